// CAgentControlApp's command line: the option table and its validation into
// one selected command with its settings. Every rejection ends the run with
// exit status 255 before anything is sent.
#include "AgentControlApp.h"

#include "qvacore/Http.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cstdio>

namespace {

// Splits `url` with the platform's splitter and also hands out the scheme
// (the text before "://", empty without one).
bool SplitURLWithScheme(const wxString& url, wxString& scheme, wxString& host, int& port)
{
    bool ipv6 = false;
    if (!QvaCore::CHTTP::SplitURL(url, host, ipv6, port))
        return false;
    int mark = url.Find("://");
    scheme = mark == wxNOT_FOUND ? wxString() : url.Left(mark);
    return true;
}

bool IsAsciiAlnum(const wxString& text)
{
    for (wxUniChar c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return false;
    }
    return true;
}

// Values become HTTP header values: a control character (CR, LF above all)
// would split or add headers.
bool HasControlCharacter(const wxString& text)
{
    for (wxUniChar c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

void CAgentControlApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    // No call of the base class: the framework's help and verbose options
    // do not exist.
    parser.AddOption("a", "activate",
        _("Activate agent with Manager at specified URL. URL format must be 'qvm://hostOrIp:port/' where port is the Manager's heartbeat port (default 4120)."));
    parser.AddSwitch("b", "bundle", _("Create update bundle."));
    parser.AddOption("c", "cert", _("certificate file."));
    parser.AddSwitch("d", "diag", _("Generate an agent diagnostic package."));
    parser.AddOption("g", "agent", _("Agent URL. Defaults to 'https://localhost:4118/'."));
    parser.AddOption("H", "harden", _("Harden Agent. (1: enable, 0: disable)"), wxCMD_LINE_VAL_NUMBER);
    parser.AddSwitch("m", "heartbeat", _("Ask the Agent to contact the Manager now."));
    parser.AddOption("p", "passwd", _("Authentication password."));
    parser.AddSwitch("r", "reset", _("Reset agent configuration."));
    parser.AddOption("R", "restore", _("Restore quarantined file."));
    parser.AddOption("t", "retries", _("Number of times to retry connection."), wxCMD_LINE_VAL_NUMBER);
    if (m_scriptSupport)
        parser.AddOption("e", "exec", _("Send a Lua script to the agent."));
    parser.AddOption("x", "proxy", _("Assign proxy address, format must be 'qvm_proxy://hostOrIp:port/'"),
        wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
    parser.AddOption("u", "proxy_user_passwd", _("Assign proxy auth-info, ex. user:password"),
        wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
    parser.AddLongSwitch("buildBaseline", _("Build baseline for Integrity Monitoring"), wxCMD_LINE_PARAM_OPTIONAL);
    parser.AddLongSwitch("scanForChanges", _("Scan for Changes for Integrity Monitoring"), wxCMD_LINE_PARAM_OPTIONAL);
    parser.AddParam(_("Additional keyword:value data to send to Manager during activation/heartbeat"),
        wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

bool CAgentControlApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (!ParseActivate(parser) || !ParseAgent(parser))
        return false;
    m_reset = parser.Found("reset");
    m_buildBaseline = parser.Found("buildBaseline");
    m_scanForChanges = parser.Found("scanForChanges");
    m_bundle = parser.Found("bundle");
    if (parser.Found("retries", &m_retries) && m_retries < 0) {
        // A negative count would make the retry loop run (almost) forever.
        parser.Usage();
        return false;
    }
    m_diag = parser.Found("diag");
    if (!ParseExec(parser))
        return false;
    m_heartbeat = parser.Found("heartbeat");
    if (!ParseRestoreOrHarden(parser) || !ParseProxy(parser))
        return false;
    m_proxyAccount = parser.Found("proxy_user_passwd", &m_proxyAccountText);
    if (CountCommands() != 1) {
        parser.Usage();
        return false;
    }
    if (!ParseCredentials(parser))
        return false;
    parser.Found("passwd", &m_password);
    return ParseKeywords(parser);
}

bool CAgentControlApp::ParseActivate(wxCmdLineParser& parser)
{
    wxString url;
    m_activate = false;
    if (!parser.Found("activate", &url))
        return true;
    wxString scheme;
    if (!SplitURLWithScheme(url, scheme, m_managerHost, m_managerPort))
        return false;
    if (!scheme.IsSameAs("qvm", false)) {
        parser.Usage();
        return false;
    }
    m_activate = true;
    if (m_managerPort == 0)
        m_managerPort = kDefaultManagerPort;
    return true;
}

bool CAgentControlApp::ParseAgent(wxCmdLineParser& parser)
{
    if (!parser.Found("agent", &m_agentURL)) {
        m_agentURL = kDefaultAgentURL;
        return true;
    }
    wxString scheme, host;
    int port = 0;
    return SplitURLWithScheme(m_agentURL, scheme, host, port);
}

bool CAgentControlApp::ParseExec(wxCmdLineParser& parser)
{
    if (!m_scriptSupport || !parser.Found("exec", &m_scriptPath))
        return true;
    if (!wxFileName::IsFileReadable(m_scriptPath)) {
        fprintf(stderr, "%s", (const char*)wxString::Format(_("Unable to read file %s\n"), m_scriptPath).mb_str());
        return false;
    }
    m_exec = true;
    return true;
}

bool CAgentControlApp::ParseRestoreOrHarden(wxCmdLineParser& parser)
{
    if (parser.Found("restore", &m_restoreOrHardenArgument)) {
        m_restoreOrHarden = true;
        m_restoreOrHardenName = "restore";
        return true;
    }
    long harden = 0;
    if (!parser.Found("harden", &harden))
        return true;
    if (harden != 0 && harden != 1) {
        parser.Usage();
        return false;
    }
    m_restoreOrHarden = true;
    m_restoreOrHardenName = "harden";
    m_restoreOrHardenArgument = wxString::Format("%ld", harden);
    return true;
}

bool CAgentControlApp::ParseProxy(wxCmdLineParser& parser)
{
    wxString url;
    if (!parser.Found("proxy", &url))
        return true;
    if (!url.empty()) {
        wxString scheme, host;
        int port = 0;
        if (!SplitURLWithScheme(url, scheme, host, port))
            return false;
        if (port == 0 || !scheme.IsSameAs("qvm_proxy", false)) {
            parser.Usage();
            return false;
        }
    }
    m_proxyURL = url;
    m_proxy = true;
    return true;
}

int CAgentControlApp::CountCommands() const
{
    const bool flags[] = {m_activate, m_bundle, m_diag, m_reset, m_exec, m_heartbeat,
        m_restoreOrHarden, m_proxy, m_buildBaseline, m_scanForChanges, m_proxyAccount};
    int count = 0;
    for (bool flag : flags)
        count += flag ? 1 : 0;
    return count;
}

bool CAgentControlApp::ParseCredentials(wxCmdLineParser& parser)
{
    wxString entered;
    if (!parser.Found("cert", &entered))
        entered = kDefaultCredentials;
    wxFileName name(entered);
    name.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    m_credentialsPath = name.GetFullPath();
    if (!wxFileName::FileExists(m_credentialsPath)) {
        wxLogError(_("The credentials file '%.256s' does not exist or cannot be accessed."), entered);
        return false;
    }
    FILE* file = fopen(m_credentialsPath.fn_str(), "rb");
    if (file == nullptr) {
        wxLogError(_("This application requires administrative privileges on the local machine."));
        return false;
    }
    fclose(file);
    return true;
}

bool CAgentControlApp::ParseKeywords(wxCmdLineParser& parser)
{
    if (m_exec)
        m_keywords.emplace("0", m_scriptPath);
    unsigned counter = 1;
    for (size_t i = 0; i < parser.GetParamCount(); ++i) {
        wxString parameter = parser.GetParam(i);
        wxString keyword, value;
        int colon = parameter.Find(':');
        if (colon != wxNOT_FOUND) {
            keyword = parameter.Left(colon);
            value = parameter.Mid(colon + 1);
        } else if (m_exec) {
            keyword = wxString::Format("%u", counter++);
            value = parameter;
        } else {
            wxLogError(_("Invalid format for data to send to Manager. Use keyword:value."));
            return false;
        }
        if (!IsAsciiAlnum(keyword)) {
            wxLogError(_("Keywords may only contain alphanumeric ASCII characters."));
            return false;
        }
        if (HasControlCharacter(value)) {
            wxLogError(_("Values may not contain control characters."));
            return false;
        }
        m_keywords.emplace(std::string(keyword.utf8_str()), value);
    }
    return true;
}
