// CConnectionThread: the command session over an established TLS
// connection: classification, the request loop and its checks, local
// authorization and the notification headers.
#include "ConnectionThread.h"

#include "AgentApp.h"
#include "AgentHelpers.h"
#include "ConfigUpdateThread.h"

#include "qvacore/HttpParse.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/filename.h>
#include <wx/mstream.h>

#include <ctime>
#include <memory>

namespace ZRAgent {

namespace {

const char* const kTrace = "Conn";

} // namespace

bool CConnectionThread::ClassifySession()
{
    CAgentApp* app = RunningAgentApp();
    X509* peer = m_http->GetPeerCertificate();
    if (peer == nullptr) {
        m_untrusted = true;
        LogSessionDetails(nullptr, nullptr);
        return true;
    }
    std::unique_ptr<QvaCore::CSSLCert, void (*)(QvaCore::CSSLCert*)> cert(QvaCore::CSSLCert::New(peer),
                                                                          &QvaCore::CSSLCert::Delete);
    if (!cert)
        return false;
    const wxString subject = cert->GetSubjectName();
    const wxString fingerprint = cert->GetFingerprint();
    PeerClass peerClass;
    {
        wxMutexLocker hold(app->GetCredentialsLock());
        peerClass = ClassifyPeer(true, fingerprint, app->GetSslOurFingerprintHaveLock(),
                                 app->GetSslManagerFingerprintHaveLock(), m_peerAddress);
    }
    switch (peerClass) {
    case PEER_CLASS_LOCAL:
        QvaCore::LogTrace(kTrace, "Peer cert DN is %.128s", subject);
        m_local = true;
        return true;
    case PEER_CLASS_OWN_REMOTE:
        QvaCore::LogTrace(kTrace, "Peer cert DN is %.128s", subject);
        // The agent's own certificate from elsewhere is trusted only when
        // the agent runs with debug; never by a later activation.
        m_untrusted = !app->IsDebugMode();
        m_unactivatedAtStart = false;
        return true;
    case PEER_CLASS_MANAGER:
        m_manager = true;
        m_untrusted = false;
        LogSessionDetails(subject.utf8_str(), fingerprint.utf8_str());
        UpdateLastSessionTimestamp();
        return true;
    default: return false;
    }
}

void CConnectionThread::HandleCommandSession()
{
    if (!ClassifySession())
        return;
    while (HandleOneRequest()) {}
}

bool CConnectionThread::AuthCommandSession()
{
    CAgentApp* app = RunningAgentApp();
    CConfigUpdateThread* config = app->GetConfigUpdateThread();
    if (config == nullptr || !config->getAgentHardening()) {
        QvaCore::LogTrace("Cmd", "Authenticate() ok: agent harden is disabled");
        return true;
    }
    wxString expected = config->getAgentHardenPassword();
    bool empty = expected.empty();
    QvaCore::Scrub(expected);
    if (empty) {
        QvaCore::LogTrace("Cmd", "Authenticate() ok: empty passowrd");
        return true;
    }
    wxString value;
    if (!m_http->GetReceivedHeader(QvaCore::CHTTP::m_HeaderAuthorization, value))
        return false;
    wxString user, password;
    bool ok = ParseBasicAuthorization(value, user, password) && app->Authenticate(user, password);
    QvaCore::Scrub(value);
    QvaCore::Scrub(password);
    return ok;
}

void CConnectionThread::AddNotifications()
{
    CAgentApp* app = RunningAgentApp();
    bool interfacesChanged = false, interfacesReported = false, updatePending = false;
    app->GetNotificationFlags(interfacesChanged, interfacesReported, updatePending);
    wxString list;
    if (interfacesChanged && !interfacesReported)
        list = "GetInterfaces";
    if (updatePending)
        list += list.empty() ? "UpdateComponent" : ",UpdateComponent";
    if (wxFileName::FileExists(app->GetLogPath()))
        list += list.empty() ? "GetInstallResult" : ",GetInstallResult";
    if (!list.empty())
        m_http->AddHTTPHeader("X-QVM-Notifications", list);
    uint32_t severity = app->GetHighestLogSeverity();
    if (severity != 0)
        m_http->AddHTTPHeader("X-QVM-Agent-Status", wxString::Format("%u", severity));
}

bool CConnectionThread::PeerAllowed(unsigned peer) const
{
    const bool trusted = m_local || !m_untrusted;
    switch (peer) {
    case PEER_ANY: return true;
    case PEER_MANAGER: return m_manager;
    case PEER_LOCAL: return m_local;
    case PEER_NOT_LOCAL: return !m_local;
    case PEER_TRUSTED_AUTHORIZED: return trusted && m_authorized;
    case PEER_TRUSTED: return trusted;
    default: return true;
    }
}

int CConnectionThread::CheckCommand(uint32_t flags, bool post, wxString& statusText) const
{
    CAgentApp* app = RunningAgentApp();
    bool refused = (CommandVerb(flags) == VERB_GET && post) ||
                   (CommandDebugOnly(flags) && !app->IsDebugMode() && !app->IsTestMode());
    if (!refused) {
        unsigned activation = CommandActivation(flags);
        if (activation == ACTIVATION_REQUIRED && !app->IsActivated()) {
            statusText = "Forbidden - activate agent first.";
            return 403;
        }
        if (activation == ACTIVATION_FORBIDDEN && app->IsActivated()) {
            statusText = "Forbidden - reset agent first.";
            return 403;
        }
        refused = !PeerAllowed(CommandPeer(flags));
    }
    if (!refused)
        return 0;
    // Trusted remote sessions do not learn that the command exists.
    if (m_untrusted || m_local) {
        statusText = "Forbidden";
        return 403;
    }
    statusText = "Not Found";
    return 404;
}

bool CConnectionThread::HandleOneRequest()
{
    CAgentApp* app = RunningAgentApp();
    if (app->IsTerminating() || TestDestroy(0) || m_http->ShouldCloseConnection())
        return false;
    wxString method, target;
    if (!m_http->ReadCommand(method, target) || !m_http->ReadHeaders())
        return false;
    int status = 200;
    wxString statusText = "OK";

    if (m_untrusted && m_unactivatedAtStart && m_activatedHere && app->IsActivated()) {
        // The session that activated the agent is trusted from now on.
        m_untrusted = false;
    }
    m_authorized = m_local ? AuthCommandSession() : (m_manager ? true : !m_untrusted);
    m_http->RemoveHTTPHeader("X-QVM-Notifications");
    wxString userAgent;
    m_http->GetReceivedHeader(QvaCore::CHTTP::m_HeaderUserAgent, userAgent);
    app->SetLastMgrVersion(userAgent);

    wxString command = target.substr(1).BeforeFirst('?');
    wxString query = target.length() > command.length() + 1 ? target.substr(command.length() + 2) : wxString();
    CommandInfo info;
    if (!FindProtocolCommand(command, info))
        return RespondAtOnce(404, "Not Found");
    const bool post = method == "POST";
    if (!post && method != "GET")
        return RespondAtOnce(405, "Method Not Allowed");

    wxMemoryOutputStream bodyBuffer;
    if (post) {
        wxString lengthText;
        uint64_t length = 0;
        if (!m_http->GetReceivedHeader(QvaCore::CHTTP::m_HeaderContentLength, lengthText) ||
            !QvaCore::ParseContentLength(lengthText.ToStdString(), length)) {
            wxLogWarning("4001|");
            return false;
        }
        if (length > CommandBodyLimit(info.flags, app->GetLargestCommandBody())) {
            RespondAtOnce(405, "Content-Length out of range");
            wxLogWarning("4000|");
            return false;
        }
        if (CommandReadsBody(info.flags) && !m_http->ReadContent(bodyBuffer, status, statusText))
            return false;
    }
    return RunCommand(command, query, info, post, bodyBuffer, status, statusText);
}

// A refusal before any check: no body and no content type.
bool CConnectionThread::RespondAtOnce(int status, const char* statusText)
{
    m_http->RemoveHTTPHeader(QvaCore::CHTTP::m_HeaderContentType);
    return m_http->Respond(status, statusText, nullptr);
}

bool CConnectionThread::RunCommand(const wxString& command, const wxString& query, const CommandInfo& info, bool post,
                                   wxMemoryOutputStream& bodyBuffer, int status, wxString statusText)
{
    CAgentApp* app = RunningAgentApp();
    wxMemoryOutputStream replyBuffer;
    std::unique_ptr<wxOutputStream> filter(m_http->AttachResponseContentFilters(replyBuffer));
    wxOutputStream& reply = filter ? *filter : replyBuffer;
    wxInputStream* replyStream = nullptr;
    const char* contentType = nullptr;

    if (status >= 200 && status <= 299) {
        int refusal = CheckCommand(info.flags, post, statusText);
        if (refusal != 0) {
            status = refusal;
        } else {
            // The handlers reach the module threads: during start-up the
            // command waits until they exist; a stop ends the session.
            if (!app->WaitUntilThreadsStarted())
                return false;
            if (!m_local && CommandLogged(info.flags))
                LogQvmCommand(command);
            size_t bodySize = static_cast<size_t>(bodyBuffer.GetLength());
            wxMemoryInputStream body(bodySize > 0 ? bodyBuffer.GetOutputStreamBuffer()->GetBufferStart() : "",
                                     bodySize);
            if (!info.handler(this, query, body, status, statusText, reply, replyStream)) {
                delete replyStream;
                return false;
            }
            if (status >= 200 && status <= 299)
                contentType = CommandContentTypeText(CommandContentType(info.flags));
        }
    }
    return SendReply(status, statusText, contentType, filter.get(), replyBuffer, replyStream);
}

bool CConnectionThread::SendReply(int status, const wxString& statusText, const char* contentType,
                                  wxOutputStream* filter, wxMemoryOutputStream& replyBuffer, wxInputStream* replyStream)
{
    if (!m_untrusted)
        AddNotifications();
    if (contentType != nullptr)
        m_http->AddHTTPHeader(QvaCore::CHTTP::m_HeaderContentType, contentType);
    else
        m_http->RemoveHTTPHeader(QvaCore::CHTTP::m_HeaderContentType);
    std::unique_ptr<wxInputStream> body(replyStream);
    if (!body) {
        if (filter != nullptr)
            filter->Close();
        size_t size = static_cast<size_t>(replyBuffer.GetLength());
        if (size > 0)
            body.reset(new wxMemoryInputStream(replyBuffer.GetOutputStreamBuffer()->GetBufferStart(), size));
    }
    m_http->AddHTTPHeader("X-QVA-Time", wxString::Format("%lld", static_cast<long long>(time(nullptr))));
    bool sent = m_http->Respond(status, statusText, body.get());
    // A file sent once (a diagnostic package) stays when the reply failed.
    if (!sent)
        if (auto* once = dynamic_cast<CDeleteOnDestroyFileInputStream*>(body.get()))
            once->KeepFile();
    return sent;
}

} // namespace ZRAgent
