// ZRAgent::CSystemIntegrityOnChangeThreadUnix: the on-change thread of this
// platform. It starts no file or directory monitor: its only change source
// is the base's process poll.
#pragma once

#include "SystemIntegrityOnChangeThread.h"

namespace ZRAgent {

class CSystemIntegrityOnChangeThreadUnix : public CSystemIntegrityOnChangeThread
{
public:
    using CSystemIntegrityOnChangeThread::CSystemIntegrityOnChangeThread;

protected:
    void OnMainLoopSleep(unsigned int ms) override { TestDestroy(ms); }
    void StartMonitoring(const ZRRpc::CEntitySetInfoPtrList&) override {}
};

} // namespace ZRAgent
