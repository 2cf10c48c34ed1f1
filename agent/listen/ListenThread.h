// ZRAgent::CListenThread: the command interface's listen socket (the
// agent's listen port), one connection thread per accepted session up to
// MaxConnections, the reaping of finished sessions, and the scheduling of
// heartbeats and of the retries of an agent-initiated activation.
//
// Main loop (OnRun):
//   reap -> refresh settings (when something changed) -> open the socket
//   when needed (failure terminates the agent) -> ready -> heartbeat when
//   due -> select on the socket and the wake pair for at most the time
//   to the next heartbeat -> again, until the agent stops.
#pragma once

#include "CommandHandler.h"

#include "qvacore/Runnable.h"

#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

namespace ZRAgent {

class CConnectionThread;

class CListenThread : public QvaCore::CRunnable
{
public:
    CListenThread();
    ~CListenThread() override;

    wxString GetThreadName() const override { return "CListenThread"; }

    // Set after the first pass of the loop.
    bool IsListening() const { return m_ready.load(std::memory_order_acquire); }
    // 4 IPv4, 6 IPv6 only, 10 dual stack, 0 closed.
    int GetIpVersion() const { return static_cast<int>(m_ipVersion.load()); }

    void Awaken() override;
    void OnSecurityConfigurationChanged();
    void SuspendHeartbeatsTemporarily(bool suspend, uint32_t ms);
    bool UpdateLastHeartbeatTimestamp(bool fullJitter, bool now);
    bool SetHeartbeatUserParams(void* params);
    bool InitiateActivation(const wxString& host, int port, void* params, wxString& result);
    bool TriggerActivate(const wxString& url, const MapStringToString& params, wxString& result);
    bool IsHeartbeatRunning();

    static uint64_t maxConnections;
    static uint32_t maxActivationRetryCount;
    static uint32_t maxActivationRetryInterval;

protected:
    void OnRun() override;

private:
    // Change bits of UpdateAgentSettings.
    enum { CHANGED_DIRECT = 1, CHANGED_URL = 2, CHANGED_HEARTBEAT_ON = 4 };
    unsigned UpdateAgentSettings();
    bool SetupListenSocket();
    bool BindListenSocket(uint32_t version);
    void CloseListenSocket();
    bool CheckForIncomingConnection(uint32_t waitMs);
    void AcceptConnection();
    bool ReapConnectionThreads();
    void DoHeartbeatIfNecessary();
    bool TakeActivationAttempt(wxString& url, MapStringToString& params);
    void SettleActivationRetries();
    void StartHeartbeatThread();
    void ArmActivationRetries(const wxString& url, const MapStringToString& params);
    void DrainWakePair();
    void StopConnectionThreads();

    wxMutex m_activationLock;
    bool m_activationRunning = false; // [m_activationLock]
    std::atomic<bool> m_settingsChanged{false};
    std::atomic<bool> m_ready{false};
    bool m_allowDirect = true;
    wxMutex m_connectionLock;
    std::list<std::unique_ptr<CConnectionThread>> m_connections; // [m_connectionLock]
    std::atomic<uint32_t> m_period{0};
    wxMutex m_userParamsLock;
    MapStringToString m_userParams; // [m_userParamsLock]
    std::atomic<uint32_t> m_ipVersion{0};
    std::atomic<uint32_t> m_lastHeartbeat{0};
    wxString m_url; // [m_activationLock] while retries are armed
    std::atomic<uint32_t> m_suspensionEnd{0};
    MapStringToString m_activationParams; // [m_activationLock]
    bool m_activationPending = false;     // [m_activationLock]
    uint32_t m_activationRetries = 0;     // [m_activationLock]
    int m_socket = -1;
    int m_wake[2] = {-1, -1};
};

} // namespace ZRAgent
