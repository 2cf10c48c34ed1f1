// CAgentControlApp: qva_control's application object. Each run validates its
// command line into one selected command with its settings, sends it to the
// local agent's command interface and ends with an exit status.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>
#include <wx/string.h>

#include <map>
#include <memory>
#include <string>

namespace QvaCore {
class CSSLContext;
class CHTTPClient;
} // namespace QvaCore

class CAgentControlApp : public wxAppConsole
{
public:
    CAgentControlApp();
    ~CAgentControlApp() override;

    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    int OnRun() override;
    int OnExit() override;

    static const char* const kDefaultAgentURL;     // "https://localhost:4118/"
    static const char* const kDefaultCredentials;  // "/var/opt/qv_agent/qv_agent.crt"
    static const int kDefaultManagerPort = 4120;

private:
    // Keywords sort in byte order; an insert of a present keyword keeps
    // the earlier value.
    using KeywordMap = std::map<std::string, wxString>;

    bool ParseActivate(wxCmdLineParser& parser);
    bool ParseAgent(wxCmdLineParser& parser);
    bool ParseExec(wxCmdLineParser& parser);
    bool ParseRestoreOrHarden(wxCmdLineParser& parser);
    bool ParseProxy(wxCmdLineParser& parser);
    int CountCommands() const;
    bool ParseCredentials(wxCmdLineParser& parser);
    bool ParseKeywords(wxCmdLineParser& parser);

    wxString m_agentURL;
    bool m_activate = false;
    bool m_bundle = false;
    bool m_diag = false;
    bool m_exec = false;
    bool m_heartbeat = false;
    bool m_reset = false;
    bool m_buildBaseline = false;
    bool m_scanForChanges = false;
    long m_retries = 0;
    bool m_restoreOrHarden = false;
    wxString m_restoreOrHardenName;
    wxString m_restoreOrHardenArgument;
    wxString m_credentialsPath;
    wxString m_managerHost;
    int m_managerPort = 0;
    std::unique_ptr<wxLocale> m_locale;
    QvaCore::CSSLContext* m_context = nullptr;
    QvaCore::CHTTPClient* m_client = nullptr;
    bool m_scriptSupport = false;
    wxString m_scriptPath;
    KeywordMap m_keywords;
    wxString m_password;
    bool m_proxy = false;
    wxString m_proxyURL;
    bool m_proxyAccount = false;
    wxString m_proxyAccountText;
};

wxDECLARE_APP(CAgentControlApp);
