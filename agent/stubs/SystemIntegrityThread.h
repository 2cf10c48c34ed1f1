// STUB of the integrity controller; replaced by the integrity monitoring work.
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CSystemIntegrityThread : public CStubThread
{
public:
    CSystemIntegrityThread() : CStubThread("CSystemIntegrityThread") {}
    void OnSecurityConfigurationChanged() { Note("OnSecurityConfigurationChanged"); }
    bool IsSystemIntegrityScanRunning() const { return false; }
    void OnDeactivate(void* /*caller*/) { Note("OnDeactivate"); }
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
