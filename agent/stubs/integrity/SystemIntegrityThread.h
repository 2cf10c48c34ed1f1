// STAND-IN of the integrity controller; replaced by the integrity component
// (agent/integrity/).
#pragma once

#include "StubThread.h"

#include "rpc/Events.h"

#include <cstdint>
#include <memory>

namespace ZRAgent {

class CSystemIntegrityThread : public CStubThread
{
public:
    CSystemIntegrityThread() : CStubThread("CSystemIntegrityThread") {}
    void OnSecurityConfigurationChanged() { Note("OnSecurityConfigurationChanged"); }
    bool IsSystemIntegrityScanRunning() const { return false; }
    void OnDeactivate(void* /*caller*/) { Note("OnDeactivate"); }
    // Entity data from the manager; the thread takes the list over.
    void OnReceivedExternalEntityData(QvaCore::XMLObjectList* list, bool /*flag*/)
    {
        Note("OnReceivedExternalEntityData");
        delete list;
    }
    // No integrity store: empty replies.
    static ZRRpc::CEvents* GetEvents(void* /*caller*/, int64_t, int64_t, int64_t, int64_t, int, int&, wxString&)
    {
        QvaCore::LogTrace("Appl", "stub CSystemIntegrityThread::GetEvents");
        return new ZRRpc::CEvents;
    }
    static ZRRpc::CEvents* GetEntities(void* /*caller*/, int64_t, int, int&, wxString&)
    {
        QvaCore::LogTrace("Appl", "stub CSystemIntegrityThread::GetEntities");
        return new ZRRpc::CEvents;
    }
    void OnActivation(void* /*caller*/) { Note("OnActivation"); }
    bool OnSystemIntegrityCommand(bool /*rebuildBaseline*/, const wxString& /*ruleIds*/)
    {
        Note("OnSystemIntegrityCommand");
        return true;
    }
    bool CommandHook(bool /*before*/, void* /*session*/, void* /*request*/, void* /*response*/, bool& handled)
    {
        Note("CommandHook");
        handled = false;
        return true;
    }
};

} // namespace ZRAgent
