// Internals shared by the files of the user-space kernel layer.
#ifndef ULK_INTERNAL_H
#define ULK_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace ulk {

// User-memory check of the calling thread: true when [addr, addr+len) lies
// inside one registered range.
bool umem_ok(const void *addr, size_t len);

// Kernel panic of the layer: message to the log sink, then abort.
[[noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Monotonic microseconds of the real clock.
uint64_t real_uptime_usec();

}  // namespace ulk

#endif
