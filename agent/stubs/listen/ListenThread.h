// STAND-IN of the HTTPS listen thread (listener, heartbeat and activation);
// replaced by the listen component (agent/listen/).
#pragma once

#include "AgentApp.h"
#include "StubThread.h"
#include "TestFaults.h"

#include <atomic>

namespace ZRAgent {

class CListenThread : public CStubThread
{
public:
    CListenThread() : CStubThread("CListenThread") {}
    // Set once the listen socket is open (the stub: at once, unless the test
    // fault "listen-never" holds it back).
    bool IsListening() const { return m_listening.load(std::memory_order_acquire); }
    int GetIpVersion() const { return 4; }
    void OnSecurityConfigurationChanged()
    {
        Note("OnSecurityConfigurationChanged");
        Awaken();
    }
    bool SetHeartbeatUserParams(void* /*params*/) { Note("SetHeartbeatUserParams"); return true; }
    bool InitiateActivation(const wxString& /*host*/, int /*port*/, void* /*params*/, wxString& log)
    {
        Note("InitiateActivation");
        log = "stub activation";
        return true;
    }
    bool UpdateLastHeartbeatTimestamp(bool /*fullJitter*/, bool /*now*/) { Awaken(); return true; }
    void SuspendHeartbeatsTemporarily(bool /*suspend*/, uint32_t /*ms*/) {}

protected:
    void OnStarted() override
    {
        if (TestFaultActive("listen-terminate"))
            TerminateApplication();
        else if (!TestFaultActive("listen-never"))
            m_listening.store(true, std::memory_order_release);
    }
    static void TerminateApplication() { wxGetApp().Terminate(false); }

private:
    std::atomic<bool> m_listening{false};
};

} // namespace ZRAgent
