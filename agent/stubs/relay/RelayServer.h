// STAND-IN of the relay server; replaced by the relay component
// (agent/relay/). The real one is an update thread; the stand-in has a
// stand-in base of its own and answers the update thread's services.
#pragma once

#include "StubThread.h"

#include "rpc/UpdateRecords.h"

#include <wx/arrstr.h>

namespace ZRAgent {

class CRelayServer : public CStubThread
{
public:
    CRelayServer() : CStubThread("CRelayServer") {}
    bool EnableWebServer() { Note("EnableWebServer"); return m_webServerWorks; }
    bool DisableWebServer() { Note("DisableWebServer"); return m_webServerWorks; }
    void OnSecurityConfigurationChanged() { Note("OnSecurityConfigurationChanged"); }
    // Component information record (the caller owns it); none in the stand-in.
    ZRRpc::CVxComponentInfoResult* GetComponentInfo(int& code, wxString& text)
    {
        Note("GetComponentInfo");
        code = 0;
        text.clear();
        return new ZRRpc::CVxComponentInfoResult;
    }
    // Component-update requests: nothing to update in the stand-in.
    bool RequestUpdate(const ZRRpc::CVxUpdateComponents* /*request*/, int& code, wxString& text)
    {
        Note("RequestUpdate");
        code = 0;
        text.clear();
        return true;
    }
    // The relay's log, manifest and web-server files for the diagnostic
    // package: none in the stand-in.
    wxArrayString GetDiagnosticFiles() const { return wxArrayString(); }
    bool m_webServerWorks = true; // tests: false makes both fail
};

} // namespace ZRAgent
