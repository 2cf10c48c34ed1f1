// The kernel's random source over getrandom, with a test override.
#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "ulk/random.h"

namespace {
std::atomic<void (*)(uint8_t *, size_t)> g_override{nullptr};
}

extern "C" int random_get_bytes(uint8_t *buf, size_t len)
{
    if (auto fn = g_override.load()) {
        fn(buf, len);
        return 0;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t n = getrandom(buf + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

extern "C" void ulk_random_set_override(void (*fn)(uint8_t *buf, size_t len))
{
    g_override.store(fn);
}
