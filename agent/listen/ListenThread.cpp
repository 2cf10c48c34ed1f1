// CListenThread: construction, the main loop, settings and the calls that
// other threads make.
#include "ListenThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "ConnectionThread.h"
#include "HeartbeatSchedule.h"
#include "HeartbeatThread.h"
#include "TestFaults.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char* const kTrace = "Lstn";

uint64_t IniNumber(const char* key, uint64_t fallback)
{
    CAgentApp* app = RunningAgentApp();
    wxFileConfig* ini = app != nullptr ? app->GetIniConfig() : nullptr;
    long value = 0;
    if (ini == nullptr || !ini->Read(key, &value) || value < 0)
        return fallback;
    return static_cast<uint64_t>(value);
}

uint64_t RandomNumber()
{
    uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
        RAND_priv_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n);
    return n;
}

void MakeNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

uint64_t CListenThread::maxConnections = 5;
uint32_t CListenThread::maxActivationRetryCount = 10;
uint32_t CListenThread::maxActivationRetryInterval = 120000;

// Joinable: the application joins it before deleting it.
CListenThread::CListenThread() : QvaCore::CRunnable(false, -1, true)
{
    QvaCore::LogTrace("Appl", "thread CListenThread created");
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_wake) != 0) {
        wxLogSysError("CListenThread() - socketpair() failed");
        m_wake[0] = m_wake[1] = -1;
    } else {
        MakeNonBlocking(m_wake[0]);
        MakeNonBlocking(m_wake[1]);
    }
    maxConnections = IniNumber("MaxConnections", 5);
    maxActivationRetryCount = static_cast<uint32_t>(IniNumber("MaxActivationRetryCount", 10));
    maxActivationRetryInterval = static_cast<uint32_t>(IniNumber("MaxActivationRetryInterval", 120000));
    QvaCore::LogTrace(kTrace, "Listener: max connections = %d", static_cast<int>(maxConnections));
    QvaCore::LogTrace(kTrace, "Listener: max activation-retry = %d", static_cast<int>(maxActivationRetryCount));
    QvaCore::LogTrace(kTrace, "Listener: max activation-retry-interval = %d",
                      static_cast<int>(maxActivationRetryInterval));
}

CListenThread::~CListenThread()
{
    QvaCore::LogTrace(kTrace, "~CListenThread()");
    StopConnectionThreads();
    CloseListenSocket();
    for (int& fd : m_wake)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    QvaCore::LogTrace("Appl", "thread CListenThread deleted");
}

void CListenThread::Awaken()
{
    QvaCore::LogTrace(kTrace, "CListenThread::Awaken()");
    if (m_wake[1] >= 0) {
        char zero = 0;
        if (send(m_wake[1], &zero, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN)
            wxLogSysError("CListenThread() - send() to notify socket failed");
    }
    QvaCore::CRunnable::Awaken();
}

void CListenThread::OnSecurityConfigurationChanged()
{
    QvaCore::LogTrace(kTrace, "OnSecurityConfigurationChanged()");
    m_settingsChanged.store(true);
    Awaken();
}

void CListenThread::SuspendHeartbeatsTemporarily(bool suspend, uint32_t ms)
{
    m_suspensionEnd.store(suspend ? SuspensionEnd(QvaCore::SystemTickCount(), ms) : 0);
}

bool CListenThread::UpdateLastHeartbeatTimestamp(bool fullJitter, bool now)
{
    QvaCore::LogTrace(kTrace, "UpdateLastHeartbeatTimestamp()");
    const uint32_t tick = QvaCore::SystemTickCount();
    const uint32_t period = m_period.load();
    uint32_t last = TimedLastHeartbeat(tick, period, now, fullJitter, now || period == 0 ? 0 : RandomNumber());
    if (!now && period != 0)
        QvaCore::LogTrace(kTrace, "UpdateLastHeartbeatTimestamp() - advancing next heartbeat by %lu ms",
                          static_cast<unsigned long>(tick - last));
    m_lastHeartbeat.store(last);
    Awaken();
    return true;
}

bool CListenThread::SetHeartbeatUserParams(void* params)
{
    wxMutexLocker hold(m_userParamsLock);
    if (params != nullptr)
        m_userParams = *static_cast<const MapStringToString*>(params);
    else
        m_userParams.clear();
    return true;
}

bool CListenThread::IsHeartbeatRunning()
{
    wxMutexLocker hold(m_connectionLock);
    for (const auto& thread : m_connections)
        if (thread->IsHeartbeat())
            return true;
    return false;
}

unsigned CListenThread::UpdateAgentSettings()
{
    m_settingsChanged.store(false);
    CAgentApp* app = RunningAgentApp();
    CConfigUpdateThread* config = app != nullptr ? app->GetConfigUpdateThread() : nullptr;
    if (config == nullptr)
        return 0;
    unsigned changes = 0;
    bool direct = config->getAgentConfigurationAllowDirectCommunication();
    if (direct != m_allowDirect) {
        m_allowDirect = direct;
        changes |= CHANGED_DIRECT;
    }
    wxString url = config->getAgentConfigurationQvmUrl();
    {
        wxMutexLocker hold(m_activationLock);
        if (url != m_url) {
            m_url = url;
            changes |= CHANGED_URL;
        }
    }
    uint32_t seconds = static_cast<uint32_t>(config->getAgentConfigurationHeartbeatSeconds());
    uint32_t period = m_period.load();
    if (seconds != period / 1000) {
        if (period < 1000)
            changes |= CHANGED_HEARTBEAT_ON;
        m_period.store(seconds * 1000);
    }
    return changes;
}

void CListenThread::OnRun()
{
    QvaCore::LogTrace("Appl", "thread CListenThread started");
    QvaCore::LogTrace(kTrace, "OnRun()");
    CAgentApp* app = RunningAgentApp();
    if (TestFaultActive("listen-terminate")) {
        app->Terminate(false);
        return;
    }
    if (TestFaultActive("listen-never")) {
        while (!TestDestroy(50)) {}
        return;
    }
    if (CConfigUpdateThread* config = app->GetConfigUpdateThread())
        m_period.store(static_cast<uint32_t>(config->getAgentConfigurationHeartbeatSeconds()) * 1000);
    UpdateLastHeartbeatTimestamp(true, false);
    while (!app->IsTerminating() && !TestDestroy(0)) {
        bool reaped = ReapConnectionThreads();
        bool pending;
        {
            wxMutexLocker hold(m_activationLock);
            pending = m_activationPending;
        }
        if (!pending && (reaped || m_settingsChanged.load() || m_socket < 0)) {
            unsigned changes = UpdateAgentSettings();
            if ((m_socket < 0 || (changes & CHANGED_DIRECT)) && !SetupListenSocket()) {
                app->Terminate(false);
                break;
            }
            if (changes & CHANGED_HEARTBEAT_ON)
                UpdateLastHeartbeatTimestamp(true, false);
        }
        m_ready.store(true, std::memory_order_release);
        DoHeartbeatIfNecessary();
        uint32_t wait =
            ListenWaitMillis(QvaCore::SystemTickCount(), m_lastHeartbeat.load(), m_period.load(), IsHeartbeatRunning());
        if (!CheckForIncomingConnection(wait))
            break;
    }
    QvaCore::LogTrace(kTrace, "OnExit() enter");
    CloseListenSocket();
    QvaCore::LogTrace(kTrace, "OnExit() - Waiting for connection threads to exit...");
    StopConnectionThreads();
    QvaCore::LogTrace(kTrace, "OnExit() exit");
}

void CListenThread::StopConnectionThreads()
{
    wxMutexLocker hold(m_connectionLock);
    for (auto& thread : m_connections) {
        thread->requestExit();
        thread->interrupt();
    }
    for (auto& thread : m_connections)
        thread->join();
    m_connections.clear();
}

bool CListenThread::ReapConnectionThreads()
{
    bool any = false;
    for (;;) {
        std::unique_ptr<CConnectionThread> done;
        {
            wxMutexLocker hold(m_connectionLock);
            for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
                if ((*it)->IsFinished()) {
                    done = std::move(*it);
                    m_connections.erase(it);
                    break;
                }
        }
        if (!done)
            return any;
        done->join();
        QvaCore::LogTrace(kTrace, "ReapConnectionThreads() - reaped thread %#lx",
                          reinterpret_cast<unsigned long>(done.get()));
        bool heartbeat = done->IsHeartbeat();
        done.reset();
        if (heartbeat)
            UpdateLastHeartbeatTimestamp(false, false);
        any = true;
    }
}

} // namespace ZRAgent
