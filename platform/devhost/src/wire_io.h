// Whole-buffer socket reads and writes shared by the device client and host.
#ifndef QVA_WIRE_IO_H
#define QVA_WIRE_IO_H

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qvadev {

// 0, or an errno value (EPIPE when the peer went away).
inline int write_all(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// 0, ECONNRESET at end of stream, or an errno value.
inline int read_all(int fd, void *buf, size_t len)
{
    char *p = static_cast<char *>(buf);
    while (len > 0) {
        ssize_t n = recv(fd, p, len, 0);
        if (n == 0)
            return ECONNRESET;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace qvadev

#endif
