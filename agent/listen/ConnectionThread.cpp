// CConnectionThread: TLS set-up, session classification, the request loop,
// local authorization and the notification headers.
#include "ConnectionThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include "qvacore/Host.h"
#include "qvacore/HttpParse.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/base64.h>
#include <wx/filename.h>
#include <wx/mstream.h>

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <mutex>

namespace ZRAgent {

namespace {

const char* const kTrace = "Conn";
const char* const kNotifications = "X-QVM-Notifications";
const char* const kAgentStatus = "X-QVM-Agent-Status";

// The agent's private key, decrypted once per set of credentials: taking
// it from the stored credentials costs more than the handshake itself.
// Guarded by the application's credentials lock; it names the
// credentials by their certificate's fingerprint.
EVP_PKEY* s_cachedKey = nullptr;
wxString s_cachedKeyFingerprint;

// A new reference on the key of the current credentials, or null. The
// caller holds the credentials lock.
EVP_PKEY* PrivateKeyHaveLock(CAgentApp* app)
{
    const wxString& fingerprint = app->GetSslOurFingerprintHaveLock();
    if (s_cachedKey == nullptr || fingerprint.empty() || fingerprint != s_cachedKeyFingerprint) {
        bool storedEncrypted = false;
        bool renewWrap = false;
        EVP_PKEY* key = app->GetSslOurCertificatePrivateKeyHaveLock(storedEncrypted, renewWrap);
        if (key == nullptr)
            return nullptr;
        EVP_PKEY_free(s_cachedKey);
        s_cachedKey = key;
        s_cachedKeyFingerprint = fingerprint;
    }
    EVP_PKEY_up_ref(s_cachedKey);
    return s_cachedKey;
}

std::mutex s_AgentStaticCS;
wxString s_AgentPlatform; // [s_AgentStaticCS] for the first setting
wxString s_AgentVersion;  // [s_AgentStaticCS] for the first setting

} // namespace

std::atomic<uint32_t> CConnectionThread::s_AgentCapabilities{0x807d};

wxString AgentVersionText()
{
    std::lock_guard<std::mutex> hold(s_AgentStaticCS);
    return s_AgentVersion;
}

wxString AgentPlatformText()
{
    std::lock_guard<std::mutex> hold(s_AgentStaticCS);
    return s_AgentPlatform;
}

// Joinable, unlike most agent threads: the listener joins a finished
// session before it deletes the object.
CConnectionThread::CConnectionThread(QvaCore::CRunnable* parent, int socket, const wxString& peerAddress)
    : QvaCore::CRunnable(false, -1, true), m_peerAddress(peerAddress.Lower()), m_socket(socket), m_parent(parent)
{
    CAgentApp* app = RunningAgentApp();
    bool activated = app != nullptr && app->IsActivated();
    m_untrusted = !activated;
    m_unactivatedAtStart = !activated;
    std::lock_guard<std::mutex> hold(s_AgentStaticCS);
    if (s_AgentPlatform.empty()) {
        s_AgentPlatform = QvaCore::GetPlatformString();
        if (app != nullptr && app->IsRelayEnabled())
            s_AgentCapabilities.fetch_or(0xC00);
    }
    if (s_AgentVersion.empty() && app != nullptr)
        s_AgentVersion =
            app->GetVendorDisplayName() + " " + app->GetProductDisplayName() + " (" + CAgentApp::kAgentVersion + ")";
}

CConnectionThread::~CConnectionThread()
{
    QvaCore::LogTrace(kTrace, "~CConnectionThread");
    DestroyHttpObject();
    if (m_socket >= 0)
        close(m_socket);
    WakeParent();
}

void CConnectionThread::WakeParent()
{
    if (m_parent != nullptr) {
        m_parent->Awaken();
        m_parent = nullptr;
    }
}

void CConnectionThread::OnRun()
{
    QvaCore::LogTrace(kTrace, "OnRun()");
    // A peer that closes while TLS writes to it (OpenSSL writes with plain
    // write()) must end the session with EPIPE, not end the agent. The
    // signal stays pending on this thread and goes with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (ConnectToSslPeer())
        HandleCommandSession();
    DestroyHttpObject();
    QvaCore::LogTrace(kTrace, "OnExit()");
    m_finished.store(true, std::memory_order_release);
    WakeParent();
}

bool CConnectionThread::IsLoopbackAddress(const wxString& address)
{
    return address == "127.0.0.1" || address == "::ffff:127.0.0.1" || address == "::1";
}

CConnectionThread::PeerClass CConnectionThread::ClassifyPeer(bool haveCertificate, const wxString& fingerprint,
                                                             const wxString& ownFingerprint,
                                                             const wxString& managerFingerprint,
                                                             const wxString& peerAddress)
{
    if (!haveCertificate)
        return PEER_CLASS_ANONYMOUS;
    if (!ownFingerprint.empty() && fingerprint == ownFingerprint)
        return IsLoopbackAddress(peerAddress) ? PEER_CLASS_LOCAL : PEER_CLASS_OWN_REMOTE;
    if (!managerFingerprint.empty() && fingerprint == managerFingerprint)
        return PEER_CLASS_MANAGER;
    return PEER_CLASS_NONE;
}

bool CConnectionThread::ParseBasicAuthorization(const wxString& value, wxString& user, wxString& password)
{
    size_t blank = value.find(' ');
    if (blank == wxString::npos || value.substr(0, blank) != "Basic")
        return false;
    wxMemoryBuffer decoded = wxBase64Decode(value.substr(blank + 1), wxBase64DecodeMode_Strict);
    std::string text(static_cast<const char*>(decoded.GetData()), decoded.GetDataLen());
    size_t colon = text.find(':');
    bool ok = colon != std::string::npos;
    if (ok) {
        user = wxString::FromUTF8(text.substr(0, colon).c_str());
        password = wxString::FromUTF8(text.substr(colon + 1).c_str());
    }
    QvaCore::Scrub(text);
    return ok;
}

// --- virtual slots ----------------------------------------------------------

void CConnectionThread::LogQvmCommand(const wxString& command) const
{
    QvaCore::LogTrace(kTrace, "Received command %.64s", command);
}

void CConnectionThread::LogSessionDetails(const char* subject, const char* fingerprint) const
{
    if (!m_untrusted)
        return;
    const SSL_CIPHER* cipher = m_http ? m_http->GetCipher() : nullptr;
    wxLogInfo("4003|%.64s|%.128s|%.128s|%.128s", m_peerAddress, subject != nullptr ? subject : "",
              fingerprint != nullptr ? fingerprint : "", cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "");
}

void CConnectionThread::RefreshCapabilities()
{
    if (!m_http)
        return;
    int capabilities = static_cast<int>(s_AgentCapabilities.load());
    m_http->AddHTTPHeader("X-QVA-Capabilities", wxString::Format("%d", capabilities));
    QvaCore::LogTrace(kTrace, "RefreshCapabilities: X-QVA-Capabilities now set to  %d", capabilities);
}

bool CConnectionThread::ConnectToSslPeer()
{
    return m_socket >= 0 && PerformSslHandshake(nullptr);
}

void CConnectionThread::UpdateLastSessionTimestamp()
{
    if (CAgentApp* app = RunningAgentApp())
        app->SetLastMgrToAgentSession(static_cast<int64_t>(time(nullptr)));
}

// --- TLS set-up -------------------------------------------------------------

bool CConnectionThread::CreateHttpObject()
{
    DestroyHttpObject();
    CAgentApp* app = RunningAgentApp();
    if (app == nullptr || app->GetSslContext() == nullptr)
        return false;
    m_http.reset(new QvaCore::CHTTPServer(app->GetSslContext()->Get()));
    m_http->SetIdentification(AgentVersionText());
    m_http->SetStopCheck([this] { return isExitRequested(); });
    m_http->AddHTTPHeader("Platform", AgentPlatformText());
    m_http->AddHTTPHeader("X-QVA-Capabilities", wxString::Format("%u", s_AgentCapabilities.load()));
    m_http->AddHTTPHeader("X-QVM-Minimum-QVM-Version", "8.0.0");
    m_http->AddHTTPHeader("X-QVA-ListenPort", wxString::Format("%d", static_cast<int>(app->GetListenPort())));
    // Without a configured time-out the layer's default idle limit holds.
    if (CConfigUpdateThread* config = app->GetConfigUpdateThread())
        m_http->SetSocketTimeout(config->getAgentConfigurationSocketTimeout());
    bool accepted = m_http->Accept(m_socket);
    if (accepted)
        m_socket = -1; // the HTTP object owns it now
    return accepted;
}

void CConnectionThread::DestroyHttpObject()
{
    if (m_http) {
        m_http->Disconnect();
        m_http.reset();
    }
}

bool CConnectionThread::PerformSslHandshake(bool* tryFurther)
{
    if (!CreateHttpObject())
        return false;
    CAgentApp* app = RunningAgentApp();
    EVP_PKEY* key = nullptr;
    X509* own = nullptr;
    X509* verify = nullptr;
    {
        // Taken under the lock so that a credential change does not
        // interleave; the handshake runs on references of our own.
        wxMutexLocker hold(app->GetCredentialsLock());
        key = PrivateKeyHaveLock(app);
        own = app->GetSslOurCertificateHaveLock();
        verify = app->IsActivated() ? app->GetSslManagerCertificateHaveLock() : own;
        if (own != nullptr)
            X509_up_ref(own);
        if (verify != nullptr)
            X509_up_ref(verify);
    }
    bool result = key != nullptr && own != nullptr && m_http->AcceptSSL(own, key, verify, tryFurther);
    if (!result)
        QvaCore::LogTrace(kTrace, "PerformSslHandshake() failed: %s", m_http->GetLastError());
    EVP_PKEY_free(key);
    X509_free(own);
    X509_free(verify);
    OnSslHandshakeFinished(result);
    return result;
}

} // namespace ZRAgent
