// CListenThread: starting heartbeats, and the agent-initiated activation
// with its retries.
#include "ListenThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "HeartbeatSchedule.h"
#include "HeartbeatThread.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

namespace ZRAgent {

namespace {

const char* const kTrace = "Lstn";

bool StillBootstrapped()
{
    CAgentApp* app = RunningAgentApp();
    return app != nullptr && app->GetSslIsUsingBootstrapCertificate();
}

} // namespace

void CListenThread::DoHeartbeatIfNecessary()
{
    wxString url;
    {
        wxMutexLocker hold(m_activationLock);
        url = m_url;
    }
    const uint32_t period = m_period.load();
    if (period == 0 || url.empty() || url.Contains("://:"))
        return;
    const uint32_t now = QvaCore::SystemTickCount();
    if (!HeartbeatDue(now, m_lastHeartbeat.load(), period) || IsHeartbeatRunning())
        return;
    uint32_t suspension = m_suspensionEnd.load();
    if (suspension != 0) {
        if (SuspensionHolds(now, suspension))
            return;
        m_suspensionEnd.store(0);
    }
    QvaCore::LogTrace(kTrace, "DoHeartbeatIfNecessary() - starting heartbeat thread.");
    UpdateLastHeartbeatTimestamp(false, false);

    MapStringToString params;
    if (TakeActivationAttempt(url, params)) {
        wxString result;
        TriggerActivate(url, params, result);
        QvaCore::LogTrace(kTrace, "DoHeartbeatIfNecessary() - activation-result:[%s]", result);
        SettleActivationRetries();
        return;
    }
    SettleActivationRetries();
    StartHeartbeatThread();
}

bool CListenThread::TakeActivationAttempt(wxString& url, MapStringToString& params)
{
    wxMutexLocker hold(m_activationLock);
    if (!m_activationPending || m_activationRetries == 0)
        return false;
    url = m_url;
    params = m_activationParams;
    --m_activationRetries;
    return true;
}

void CListenThread::SettleActivationRetries()
{
    wxMutexLocker hold(m_activationLock);
    if (!m_activationPending)
        return;
    bool bootstrapped = StillBootstrapped();
    if (m_activationRetries == 0) {
        m_activationPending = false;
        if (bootstrapped) {
            // No more heartbeats until a configuration supplies them.
            m_period.store(0);
            m_url.clear();
        }
    } else if (!bootstrapped) {
        m_activationPending = false;
    }
}

void CListenThread::StartHeartbeatThread()
{
    wxString url;
    {
        wxMutexLocker hold(m_activationLock);
        url = m_url;
    }
    wxMutexLocker hold(m_connectionLock);
    MapStringToString params;
    {
        wxMutexLocker holdParams(m_userParamsLock);
        params.swap(m_userParams);
    }
    m_connections.emplace_back(new CHeartbeatThread(params, this));
    static_cast<CHeartbeatThread*>(m_connections.back().get())->SetUrl(url);
    if (!m_connections.back()->start(50, true, 0)) {
        wxLogError("Caught exception when starting heatbeat thread.");
        m_connections.pop_back();
    }
}

bool CListenThread::TriggerActivate(const wxString& url, const MapStringToString& params, wxString& result)
{
    {
        wxMutexLocker hold(m_activationLock);
        if (m_activationRunning) {
            result = "An activation request is already being processed.";
            return false;
        }
        m_activationRunning = true;
    }
    bool ok = true;
    {
        CActivateThread activation(params);
        activation.SetUrl(url);
        if (activation.start(50, true, 0)) {
            activation.join();
            result = activation.GetCapturedLog();
        } else {
            wxLogError("Caught exception when starting activation thread.");
            ok = false;
        }
    }
    wxMutexLocker hold(m_activationLock);
    m_activationRunning = false;
    return ok;
}

bool CListenThread::InitiateActivation(const wxString& host, int port, void* params, wxString& result)
{
    MapStringToString parameters;
    if (params != nullptr)
        parameters = *static_cast<const MapStringToString*>(params);
    const wxString url = "https://" + (host.Contains(":") ? "[" + host + "]" : host) + wxString::Format(":%d/", port);
    bool ok = TriggerActivate(url, parameters, result);
    if (StillBootstrapped())
        ArmActivationRetries(url, parameters);
    return ok;
}

void CListenThread::ArmActivationRetries(const wxString& url, const MapStringToString& params)
{
    {
        wxMutexLocker hold(m_activationLock);
        if (!m_activationPending && !m_url.empty()) {
            wxLogError("Unknown Error: not-activated agent with manager-url.");
            return;
        }
        m_activationRetries = maxActivationRetryCount;
        if (m_activationRetries == 0)
            return;
        m_activationPending = true;
        if (m_period.load() == 0) {
            CConfigUpdateThread* config = RunningAgentApp()->GetConfigUpdateThread();
            uint32_t seconds =
                config != nullptr ? static_cast<uint32_t>(config->getAgentConfigurationHeartbeatSeconds()) : 0;
            m_period.store(seconds != 0 ? seconds * 1000 : maxActivationRetryInterval);
        }
        m_url = url;
        m_activationParams = params;
        QvaCore::LogTrace(kTrace, "InitiateActivation() - retry with interval:[%d] and count:[%d] and url:[%s].",
                          static_cast<int>(m_period.load()), static_cast<int>(m_activationRetries), url);
    }
    UpdateLastHeartbeatTimestamp(false, false);
}

} // namespace ZRAgent
