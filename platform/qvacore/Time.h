// Tick counts and wall-clock time.
#pragma once

#include <cstdint>

namespace QvaCore {

// Milliseconds of a monotonic clock, truncated to 32 bits: it wraps about
// every 49.7 days, so callers compare ticks only by unsigned subtraction.
uint32_t SystemTickCount();

// Milliseconds since 1970-01-01 UTC.
int64_t TimeNowMillis();

// Milliseconds from `earlier` to `later`, correct across one wrap.
inline uint32_t TickElapsed(uint32_t earlier, uint32_t later) { return later - earlier; }

} // namespace QvaCore
