// The listener's heartbeat timing on the 32-bit millisecond tick: every
// comparison is modulo 2^32, so the tick may wrap between two heartbeats.
// Pure functions of the tick values, for the listener and its tests.
#pragma once

#include <cstdint>

namespace ZRAgent {

const uint32_t kHeartbeatSuspensionMs = 1200000; // 20 minutes
const uint32_t kHeartbeatSoonMs = 2000;          // HeartbeatNow: due in about 2 s

// A heartbeat is due when none was timed yet (last 0) or a period has
// passed since `last`.
inline bool HeartbeatDue(uint32_t now, uint32_t last, uint32_t period)
{
    return last == 0 || now - last >= period;
}

// The suspension end for `ms` (0: the 20-minute default); never 0, which
// means "not suspended". A longer suspension is cut to 20 minutes, the
// longest that SuspensionHolds recognises (a longer one would end at once).
inline uint32_t SuspensionEnd(uint32_t now, uint32_t ms)
{
    uint32_t end = now + (ms == 0 || ms > kHeartbeatSuspensionMs ? kHeartbeatSuspensionMs : ms);
    return end == 0 ? 1 : end;
}

// True while a suspension end lies at most the suspension time ahead.
inline bool SuspensionHolds(uint32_t now, uint32_t end)
{
    return end != 0 && end - now <= kHeartbeatSuspensionMs;
}

// The last-heartbeat tick from which the next one is timed: `now` moved
// back by the jitter (random modulo the period, a tenth of that unless
// `fullJitter`), or `now - period + 2 s` when the next one is wanted soon.
inline uint32_t TimedLastHeartbeat(uint32_t now, uint32_t period, bool soon, bool fullJitter, uint64_t random)
{
    if (soon)
        return now - period + kHeartbeatSoonMs;
    if (period == 0)
        return now;
    uint64_t jitter = random % period;
    if (!fullJitter)
        jitter /= 10;
    return now - static_cast<uint32_t>(jitter);
}

// How long the listener may wait for connections before it looks at the
// heartbeat again (0xFFFFFFFF: without a limit).
inline uint32_t ListenWaitMillis(uint32_t now, uint32_t last, uint32_t period, bool heartbeatRunning)
{
    if (period == 0)
        return 0xFFFFFFFFu;
    uint32_t elapsed = now - last;
    if (!heartbeatRunning && last != 0 && elapsed < period)
        return period - elapsed;
    return period;
}

} // namespace ZRAgent
