// CAgentControlApp: qva_control's application object. Each run validates its
// command line into one selected command with its settings, sends it to the
// local agent's command interface and ends with an exit status.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/intl.h>
#include <wx/string.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

class wxOutputStream;

namespace QvaCore {
class CSSLContext;
class CHTTPClient;
class XMLObject;
} // namespace QvaCore

namespace ZRRpc {
class CMessageRequest;
} // namespace ZRRpc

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
    static const char* const kUserAgent;           // "qva_control (<QVA_VERSION>)"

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

    // The TLS context with the agent's credentials and the HTTPS client on
    // it; false (with an error logged) when the credentials do not load.
    bool ConnectToAgent();
    bool AddVerifyLocations();
    // Sends the selected command; 0 when an answer came, 1 otherwise.
    int SendCommand(wxString& url, wxOutputStream& out);
    // A `cmd` request of one item of `type` with its payload: its answer
    // goes to `out`, or is decoded with the bundle and diagnostic messages
    // when `decode`.
    int SendCmd(wxString& url, int type, std::unique_ptr<QvaCore::XMLObject> payload, bool decode, bool retry,
                wxOutputStream& out);
    int SendScript(wxString& url, wxOutputStream& out);
    int SendGet(const wxString& url, bool retry, wxOutputStream& out);
    void AddUserDataHeaders();
    // The restore and harden requests: 0 when an answer came (its item
    // errors printed), 1 after a transport failure. Appends "cmd" to `url`.
    int PostCmd(wxString& url, ZRRpc::CMessageRequest& request);
    // POSTs the envelope to `url` + "cmd": the answer into `raw`, or (null)
    // decoded for a 2xx answer, with the messages when `messages`.
    int PostEnvelope(wxString& url, const ZRRpc::CMessageRequest& request, bool retry, wxOutputStream* raw,
                     bool messages);
    // Runs `attempt` again while it fails without a connection, one second
    // apart, as often as the retry count allows (`retry`), else once; 0
    // when it succeeded, 1 after the connection message or a failure on
    // a held connection.
    int WithRetries(bool retry, const std::function<bool()>& attempt);
    // The answer of a `cmd` request: item errors on standard error; with
    // `messages` also the bundle and diagnostic messages.
    void DecodeResponses(const std::string& answer, bool messages) const;
    // The success text of the command for a 2xx answer, or empty.
    wxString SuccessText() const;
    // The whole file; false when it cannot be opened or read.
    static bool ReadWholeFile(const wxString& path, std::string& bytes);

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
