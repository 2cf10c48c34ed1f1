/*
 * The device backends of the driver interface library.
 *
 * A backend offers the four calls the library makes on a device, with the
 * POSIX conventions of the target's character devices:
 *
 *   open   path -> descriptor >= 0, or -1 with errno
 *   ioctl  descriptor, code, request block (qva_ioctl_req_s of a 64-bit
 *          caller, qva_devif.h) -> 0, or -1 with errno set to the
 *          driver's negative code or to a positive system error (a failed
 *          transport among them); on 0 the block's out_len holds the bytes
 *          produced
 *   read   descriptor, buffer, length -> bytes (> 0: whole records only),
 *          or -1 with errno (EINTR when the wait was interrupted)
 *   close  descriptor -> 0, or -1 with errno
 *
 * The library never looks at the bits of the ioctl code: it passes the
 * code through and the driver interprets only its top byte.
 */
#ifndef QVI_BACKEND_H
#define QVI_BACKEND_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "qvi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qvi_backend {
    const char *name;
    void *ctx;
    int (*open)(void *ctx, const char *path);
    int (*ioctl)(void *ctx, int fd, uint32_t code, struct qva_ioctl_req_s *req);
    ssize_t (*read)(void *ctx, int fd, void *buf, size_t len);
    int (*close)(void *ctx, int fd);
    /* Ends a read blocked on fd (may be null: no way to). */
    int (*shutdown)(void *ctx, int fd);
};

/* The driver host's Unix sockets: path names a socket "<folder>/qva" or
 * "<folder>/qva_ssl". */
const struct qvi_backend *qvi_backend_socket(void);
/* The driver module loaded in this process (tests): the path's last
 * component names the minor ("qva" or "qva_ssl"). */
const struct qvi_backend *qvi_backend_inproc(void);

/* The backend qvi_open uses; the socket backend until set. Set it before
 * any open (it is read without a lock); null restores the socket backend. */
void qvi_set_default_backend(const struct qvi_backend *backend);
const struct qvi_backend *qvi_default_backend(void);

/* Opens a handle on an explicit backend (qvi_open with the default). */
int qvi_open_backend(const struct qvi_backend *backend, const char *path, qvi_handle **handle);

/* The SSL device path that belongs to a control device path: the same path
 * with "_ssl" appended. */
#define QVI_SSL_SUFFIX "_ssl"

#ifdef __cplusplus
}
#endif
#endif
