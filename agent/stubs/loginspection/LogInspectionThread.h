// STAND-IN of the log-inspection host thread; replaced by the log inspection
// component (agent/loginspection/).
// Like the real one, its constructor reads the rule and decoder counts of the
// configuration, which decide whether the application starts it.
#pragma once

#include "ConfigUpdateThread.h"
#include "StubThread.h"

#include "rpc/Events.h"

#include <wx/utils.h>

namespace ZRAgent {

class CLogInspectionThread : public CStubThread
{
public:
    explicit CLogInspectionThread(CConfigUpdateThread* config) : CStubThread("CLogInspectionThread")
    {
        if (config != nullptr)
            config->getLogInspectionRuleCounts(m_ruleCount, m_decoderCount);
    }
    // Activation clears the log-inspection event store.
    static void OnActivation(void* /*caller*/) { QvaCore::LogTrace("Appl", "stub CLogInspectionThread::OnActivation"); }
    // No event store: an empty reply.
    static ZRRpc::CEvents* GetEvents(void* /*caller*/, int64_t, int64_t, int64_t, int, int&, wxString&)
    {
        QvaCore::LogTrace("Appl", "stub CLogInspectionThread::GetEvents");
        return new ZRRpc::CEvents;
    }
    unsigned long GetRuleCount() const { return m_ruleCount; }
    unsigned long GetDecoderCount() const { return m_decoderCount; }

    // Tells the engine to stop and yields until the thread reports it stopped.
    bool StopThread()
    {
        QvaCore::LogTrace("LCA", "StopThread() called");
        requestExit();
        while (isRunning())
            wxMilliSleep(1);
        return true;
    }

private:
    unsigned long m_ruleCount = 0;
    unsigned long m_decoderCount = 0;
};

} // namespace ZRAgent
