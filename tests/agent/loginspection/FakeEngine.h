// A link-time fake of the engine's entry points (LQ_LequarInit,
// LQ_LogCollectorStart, LQ_LogCollectorEnd, LQ_StopThread,
// LQ_StopRequested, LQ_SetCycleCallback): it records what the host did and runs the test's hooks
// where the engine would read its files or collect.
#pragma once

#include "shim/lequar2zr.h"

#include <atomic>
#include <functional>

namespace fakeengine {

struct State {
    std::atomic<int> inits{0};
    std::atomic<int> collectorRuns{0};
    std::atomic<int> ends{0};
    std::atomic<int> stop{0};
    bool filesAtInit = false; // all three engine files existed during init
    LequarHostRecord* record = nullptr;
    LQ_HostCallback cycleEnd = nullptr; // as the host set it
    std::function<void(LequarHostRecord*)> onInit;      // inside LQ_LequarInit
    std::function<void(LequarHostRecord*)> inCollector; // once the collector runs

    void Reset()
    {
        inits = collectorRuns = ends = stop = 0;
        filesAtInit = false;
        record = nullptr;
        cycleEnd = nullptr;
        onInit = nullptr;
        inCollector = nullptr;
    }
};

extern State g;

} // namespace fakeengine
