// CHeartbeatThread: the walk over the manager URLs, one connection attempt
// (directly or through the proxy) and the failure events, reported once
// per URL, host or text.
#include "HeartbeatThread.h"

#include "AgentApp.h"
#include "AgentHelpers.h"
#include "ConfigUpdateThread.h"
#include "ProxyAccount.h"

#include "qvacore/Trace.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char* const kTrace = "Beat";

std::mutex m_StaticCS;
wxString m_LastParseFailureURL;           // [m_StaticCS]
wxString m_LastNameResolutionFailureHost; // [m_StaticCS]
wxString m_LastConnectFailureURL;         // [m_StaticCS]

// Records `key` as the last failure of its kind; true when it differs from
// the one before (so its event is reported).
bool NewFailure(wxString& last, const wxString& key)
{
    if (last.IsSameAs(key, false))
        return false;
    last = key;
    return true;
}

long Now()
{
    return static_cast<long>(time(nullptr));
}

// connect() that gives up after `timeoutMs` or when `stop` says so, so that
// a black-holed manager address does not hold the heartbeat for the
// system's SYN time-out. errno tells the failure.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length, int timeoutMs, const std::function<bool()>& stop)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return connect(fd, address, length) == 0;
    bool ok = connect(fd, address, length) == 0;
    if (!ok && errno == EINPROGRESS) {
        for (int waited = 0; !ok && waited < timeoutMs && !stop(); waited += 250) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 250) <= 0)
                continue;
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                errno = error;
                break;
            }
            ok = true;
        }
        if (!ok && errno == EINPROGRESS)
            errno = ETIMEDOUT;
    }
    fcntl(fd, F_SETFL, flags);
    return ok;
}

} // namespace

int CHeartbeatThread::ConnectTimeoutMs() const
{
    CConfigUpdateThread* config = RunningAgentApp()->GetConfigUpdateThread();
    int seconds = config != nullptr ? config->getAgentConfigurationSocketTimeout() : 0;
    return (seconds > 0 ? seconds : QvaCore::CHTTP::kDefaultSocketTimeoutSeconds) * 1000;
}

uint64_t Rng(uint64_t n)
{
    int64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        RAND_priv_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return n == 0 ? 0 : magnitude % n;
}

CHeartbeatThread::CHeartbeatThread(const MapStringToString& userParams, QvaCore::CRunnable* parent)
    : CHeartbeatThread(userParams, parent, "CHeartbeatThread()")
{}

CHeartbeatThread::CHeartbeatThread(const MapStringToString& userParams, QvaCore::CRunnable* parent, const char* trace)
    : CConnectionThread(parent, -1, wxString()), m_userParams(userParams)
{
    QvaCore::LogTrace(kTrace, "%s", trace);
}

void CHeartbeatThread::ResetFailureKeys()
{
    std::lock_guard<std::mutex> hold(m_StaticCS);
    m_LastParseFailureURL.clear();
    m_LastNameResolutionFailureHost.clear();
    m_LastConnectFailureURL.clear();
}

bool CHeartbeatThread::ConnectToSslPeer()
{
    QvaCore::LogTrace(kTrace, "ConnectToSslPeer()");
    std::vector<wxString> urls;
    Tokenize(urls, m_url, ",");
    if (urls.empty())
        return false;
    for (size_t i = urls.size(); i > 1; --i)
        std::swap(urls[i - 1], urls[static_cast<size_t>(Rng(i))]);
    std::vector<wxString> pendingEvents;
    CAgentApp* app = RunningAgentApp();
    for (const wxString& url : urls) {
        if (app->IsTerminating() || TestDestroy(0))
            return false;
        bool tryFurther = true;
        bool proxyFailure = false;
        if (ConnectToUrl(url, tryFurther, proxyFailure, pendingEvents))
            return true;
        if (!tryFurther || proxyFailure)
            break;
    }
    if (app->IsTerminating() || TestDestroy(0))
        return false;
    QvaCore::LogTrace(kTrace, "Unable to reach a manager.");
    for (const wxString& event : pendingEvents)
        wxLogError("%.4000s", event);
    wxLogError("4012|");
    return false;
}

bool CHeartbeatThread::ConnectToUrl(const wxString& url, bool& tryFurther, bool& proxyFailure,
                                    std::vector<wxString>& pendingEvents)
{
    QvaCore::LogTrace(kTrace, "Attempting contact with QVM at URL %.128s", url);
    tryFurther = true;
    CAgentApp* app = RunningAgentApp();
    const wxString proxy = app->GetSetting("qvm_proxy");
    const wxString text = proxy.empty() ? url : proxy;
    wxString host;
    bool ipv6 = false;
    int port = 0;
    {
        std::lock_guard<std::mutex> hold(m_StaticCS);
        if (!QvaCore::CHTTP::SplitURL(text, host, ipv6, port) || host.empty()) {
            if (NewFailure(m_LastParseFailureURL, text))
                pendingEvents.push_back(wxString::Format("^%ld^4010|%.128s", Now(), text));
            return false;
        }
        m_LastParseFailureURL.clear();
    }
    bool resolved = false;
    int socket = ConnectToHost(host, port, url, pendingEvents, resolved);
    if (socket < 0) {
        proxyFailure = !proxy.empty();
        return false;
    }
    if (!proxy.empty()) {
        wxString account = ReadProxyAccount(*app);
        bool tunnelled = TunnelThroughProxy(socket, proxy, account, url);
        account.clear();
        if (!tunnelled) {
            close(socket);
            proxyFailure = true;
            return false;
        }
    }
    m_socket = socket;
    return PerformSslHandshake(&tryFurther);
}

int CHeartbeatThread::ConnectToHost(const wxString& host, int port, const wxString& url,
                                    std::vector<wxString>& pendingEvents, bool& resolved)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(host.utf8_str(), service.c_str(), &hints, &list);
    {
        std::lock_guard<std::mutex> hold(m_StaticCS);
        if (rc != 0) {
            if (NewFailure(m_LastNameResolutionFailureHost, host))
                pendingEvents.push_back(
                    wxString::Format("^%ld^3006|getaddrinfo|%.128s|%.128s", Now(), host, gai_strerror(rc)));
            return -1;
        }
        m_LastNameResolutionFailureHost.clear();
    }
    resolved = true;
    int connected = -1;
    for (addrinfo* a = list; a != nullptr && connected < 0; a = a->ai_next) {
        char numeric[NI_MAXHOST] = "";
        if (getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0) {
            wxLogSysError("Error on socket getnameinfo: ");
            break;
        }
        int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            wxLogSysError("Error on socket creation: ");
            break;
        }
        linger lingerOn = {1, 30};
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOn, sizeof lingerOn) != 0)
            wxLogSysError("Error on setsockopt SO_LINGER: ");
        QvaCore::LogTrace(kTrace, "Connecting to %.128s (%.128s) on port %d", host, numeric, port);
        if (!ConnectWithin(fd, a->ai_addr, a->ai_addrlen, ConnectTimeoutMs(),
                           [this] { return isExitRequested() || QvaCore::CRunnable::IsTerminateFlagSet(); })) {
            const wxString error = strerror(errno);
            std::lock_guard<std::mutex> hold(m_StaticCS);
            if (NewFailure(m_LastConnectFailureURL, url)) {
                QvaCore::LogTrace(kTrace, "Error connecting to %.128s:%d: %.256s", host, port, error);
                pendingEvents.push_back(
                    wxString::Format("^%ld^4011|qvm://%.128s:%d/|%.128s|%.256s", Now(), host, port, numeric, error));
            }
            if (close(fd) != 0)
                wxLogSysError("Error on socket close: ");
            continue;
        }
        std::lock_guard<std::mutex> hold(m_StaticCS);
        m_LastConnectFailureURL.clear();
        m_peerAddress = wxString(numeric).Lower();
        if (CConfigUpdateThread* config = RunningAgentApp()->GetConfigUpdateThread()) {
            sockaddr_storage address = {};
            memcpy(&address, a->ai_addr, a->ai_addrlen < sizeof address ? a->ai_addrlen : sizeof address);
            config->SetStandbyIp(address);
        }
        connected = fd;
    }
    freeaddrinfo(list);
    return connected;
}

bool CHeartbeatThread::TunnelThroughProxy(int socket, const wxString& proxy, const wxString& account,
                                          const wxString& url)
{
    wxString host;
    bool ipv6 = false;
    int port = 0;
    QvaCore::CHTTP::SplitURL(proxy, host, ipv6, port);
    QvaCore::CHTTPClient client;
    client.SetStopCheck([this] { return isExitRequested(); });
    CAgentApp* app = RunningAgentApp();
    if (CConfigUpdateThread* config = app->GetConfigUpdateThread())
        client.SetSocketTimeout(config->getAgentConfigurationSocketTimeout());
    bool ok = client.Attach(socket, host, port) && client.Redirect(url, account);
    client.Detach();
    if (!ok)
        QvaCore::LogTrace(kTrace, "Proxy %.128s refused the tunnel (status %d)", proxy, client.GetStatus());
    return ok;
}

void CHeartbeatThread::OnSslHandshakeFinished(bool result)
{
    if (!result || GetHttp() == nullptr)
        return;
    for (const auto& param : m_userParams)
        GetHttp()->AddHTTPHeader(wxString(QvaCore::CHTTP::m_HeaderQvaUserdataPrefix) + param.first, param.second);
}

void CHeartbeatThread::UpdateLastSessionTimestamp()
{
    if (CAgentApp* app = RunningAgentApp())
        app->SetLastAgentToMgrSession(static_cast<int64_t>(time(nullptr)));
}

} // namespace ZRAgent
