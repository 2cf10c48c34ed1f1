#include "FakeEngine.h"

#include <unistd.h>

namespace fakeengine {
State g;
}

using fakeengine::g;

extern "C" {

void LQ_LequarInit(LequarHostRecord* record)
{
    ++g.inits;
    g.record = record;
    g.filesAtInit = access(record->confFile, R_OK) == 0 && access(record->decoderFile, R_OK) == 0 &&
                    access("LArules.xml", R_OK) == 0;
    if (g.onInit)
        g.onInit(record);
    // As the engine does: a new run forgets earlier stop requests and the
    // cycle callback.
    g.stop = 0;
    g.cycleEnd = nullptr;
}

void LQ_LogCollectorStart(void)
{
    ++g.collectorRuns;
    if (g.inCollector)
        g.inCollector(g.record);
    while (g.stop.load() == 0)
        usleep(1000);
}

void LQ_LogCollectorEnd(void)
{
    ++g.ends;
    g.cycleEnd = nullptr;
}

void LQ_SetCycleCallback(LQ_HostCallback callback)
{
    g.cycleEnd = callback;
}

void LQ_StopThread(void)
{
    g.stop = 1;
}

int LQ_StopRequested(void)
{
    return g.stop.load();
}

} // extern "C"
