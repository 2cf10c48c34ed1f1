// CListenThread: the listen socket and the accepting of sessions.
#include "ListenThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "ConnectionThread.h"

#include "qvacore/Trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char* const kTrace = "Lstn";

// The socket of the first family that works: dual-stack IPv6 (10), IPv4
// (4), IPv6 only (6); -1 when none does.
int CreateListenSocket(uint32_t& version)
{
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        int off = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
            version = 10;
            return fd;
        }
        close(fd);
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        version = 4;
        return fd;
    }
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        version = 6;
    return fd;
}

} // namespace

bool CListenThread::SetupListenSocket()
{
    QvaCore::LogTrace(kTrace, "SetupListenSocket()");
    CloseListenSocket();
    uint32_t version = 0;
    m_socket = CreateListenSocket(version);
    if (m_socket < 0) {
        wxLogSysError("Error on socket creation: ");
        return false;
    }
    if (!BindListenSocket(version)) {
        close(m_socket);
        m_socket = -1;
        return false;
    }
    m_ipVersion.store(version);
    return true;
}

// Any address with direct communication allowed, else loopback only.
bool CListenThread::BindListenSocket(uint32_t version)
{
    const int port = RunningAgentApp()->GetListenPort();
    sockaddr_storage address = {};
    socklen_t length;
    if (version == 4) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        in->sin_addr.s_addr = htonl(m_allowDirect ? INADDR_ANY : INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        in6->sin6_addr = m_allowDirect ? in6addr_any : in6addr_loopback;
        length = sizeof *in6;
    }
    linger lingerOn = {1, 30};
    if (setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &lingerOn, sizeof lingerOn) != 0) {
        wxLogSysError("Error on setsockopt SO_LINGER: ");
        return false;
    }
    int on = 1;
    if (setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        wxLogSysError("Error on setsockopt SO_REUSEADDR: ");
        return false;
    }
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        wxLogSysError("!3005!bind() to port %d|", port);
        return false;
    }
    if (listen(m_socket, static_cast<int>(maxConnections)) != 0) {
        wxLogSysError("!3005!listen() on port %d|", port);
        return false;
    }
    return true;
}

void CListenThread::CloseListenSocket()
{
    QvaCore::LogTrace(kTrace, "CloseListenSocket()");
    m_ipVersion.store(0);
    if (m_socket >= 0) {
        if (close(m_socket) != 0)
            wxLogSysError("3005|closesocket|");
        m_socket = -1;
    }
}

void CListenThread::DrainWakePair()
{
    char buffer[32];
    while (recv(m_wake[0], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {}
}

bool CListenThread::CheckForIncomingConnection(uint32_t waitMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    int top = -1;
    for (int fd : {m_socket, m_wake[0]})
        if (fd >= 0) {
            FD_SET(fd, &readable);
            top = fd > top ? fd : top;
        }
    timeval timeout = {static_cast<time_t>(waitMs / 1000), static_cast<suseconds_t>((waitMs % 1000) * 1000)};
    if (waitMs == 0xFFFFFFFFu)
        QvaCore::LogTrace(kTrace, "Doing select() with infinite timeout");
    else
        QvaCore::LogTrace(kTrace, "Doing select() with timeout of %ld.%06ld", static_cast<long>(timeout.tv_sec),
                          static_cast<long>(timeout.tv_usec));
    int ready = select(top + 1, &readable, nullptr, nullptr, waitMs == 0xFFFFFFFFu ? nullptr : &timeout);
    if (ready < 0) {
        // A signal (the stop request's interrupt) is no failure.
        if (errno == EINTR)
            return true;
        wxLogSysError("Error on select");
        return false;
    }
    if (RunningAgentApp()->IsTerminating() || TestDestroy(0) || ready == 0)
        return true;
    if (m_wake[0] >= 0 && FD_ISSET(m_wake[0], &readable))
        DrainWakePair();
    if (m_socket >= 0 && FD_ISSET(m_socket, &readable))
        AcceptConnection();
    return true;
}

void CListenThread::AcceptConnection()
{
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    int fd = accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        wxLogSysError("Error on accept");
        return;
    }
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    int rc = getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, service, sizeof service,
                         NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0) {
        wxLogError("Error on getnameinfo: %s", gai_strerror(rc));
        host[0] = '\0';
    }
    QvaCore::LogTrace(kTrace, "Connection from %.64s source port %.*s", host, 16, service);

    wxMutexLocker hold(m_connectionLock);
    if (m_connections.size() >= maxConnections) {
        QvaCore::LogTrace(kTrace, "We're busy. Closing connection since the connection limit is %llu",
                          static_cast<unsigned long long>(maxConnections));
        close(fd);
        return;
    }
    m_connections.emplace_back(new CConnectionThread(this, fd, wxString(host)));
    if (CConfigUpdateThread* config = RunningAgentApp()->GetConfigUpdateThread())
        config->SetStandbyIp(peer);
    if (!m_connections.back()->start(50, true, 0)) {
        wxLogError("Caught exception when starting connection thread.");
        m_connections.pop_back();
    }
}

} // namespace ZRAgent
