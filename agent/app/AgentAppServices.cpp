// CAgentApp: the services the modules reach through the application object
// (reactions to manager events, the diagnostic hand-off, hand-offs to the
// modules, authentication and program execution). Each service checks that
// the thread it needs exists; the answer without it is part of the service.
#include "AgentApp.h"

#include "AgentEventLog.h"
#include "AntiMalware.h"
#include "ConfigPipelineHost.h"
#include "ConfigUpdateThread.h"
#include "HostPlatform.h"
#include "HostServices.h"
#include "AsyncExecute.h"
#include "CreateDiagnosticThread.h"
#include "InterfaceWatcherThread.h"
#include "ListenThread.h"
#include "LogInspectionThread.h"
#include "LogReaderThread.h"
#include "RelayServer.h"
#include "SSLCertThread.h"
#include "ScheduledTaskThread.h"
#include "SystemIntegrityThread.h"
#include "SyncoraThread.h"
#include "TestFaults.h"
#include "Urep.h"

#include "qvacore/Bytes.h"
#include "qvacore/Execute.h"
#include "qvacore/Files.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <string>

#include <unistd.h>

namespace {

// Removes a file; true when it is gone (a missing file counts as removed),
// else false with errno kept.
bool RemoveFile(const wxString& path)
{
    std::string bytes = QvaCore::ToBytes(path);
    return unlink(bytes.c_str()) == 0 || errno == ENOENT;
}

bool IsDecimalToken(const wxString& token)
{
    if (token.empty())
        return false;
    for (wxUniChar c : token)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

// --- reactions to manager events -----------------------------------------

int CAgentApp::GetInterfaceIndex(const std::string& mac) const
{
    return ZRAgent::ConfigRulePipeline().getInterfaceIndex(mac);
}

int CAgentApp::GetInterfaceID(int driverIndex) const
{
    return ZRAgent::ConfigRulePipeline().getInterfaceID(driverIndex);
}

void CAgentApp::OnSecurityConfigurationChanged()
{
    wxMutexLocker hold(m_moduleThreadLock);
    if (m_configThread != nullptr)
        m_configThread->getAgentConfigurationHostMetaDatas(&CAgentApp::AgentConfigHmdCB, this);
    if (m_sslCertThread != nullptr)
        m_sslCertThread->OnSecurityConfigurationChanged();
    if (m_logReaderThread != nullptr)
        m_logReaderThread->OnSecurityConfigurationChanged();
    if (m_listenThread != nullptr)
        m_listenThread->OnSecurityConfigurationChanged();
    if (m_antiMalwareThread != nullptr)
        m_antiMalwareThread->OnSecurityConfigurationChanged();
    if (m_vxThread != nullptr)
        m_vxThread->OnSecurityConfigurationChanged();
    if (m_relayServer != nullptr)
        m_relayServer->OnSecurityConfigurationChanged();
    if (m_scheduledTaskThread != nullptr)
        m_scheduledTaskThread->OnSecurityConfigurationChanged();
    StartSystemIntegrityThread();
    if (m_integrityThread != nullptr)
        m_integrityThread->OnSecurityConfigurationChanged();
    StopLogInspectionThread();
    StartLogInspectionThread();
    if (m_testDataGenThread != nullptr) {
        StopTestModeDataGenThread();
        StartTestModeDataGenThread();
    }
}

bool CAgentApp::ResetConfiguration(void* caller, int& code, wxString& text)
{
    if (m_configThread == nullptr) {
        text = "Configuration reset but a firewall/DPI driver communication error occurred";
        code = 202;
    } else if (!m_configThread->Reset()) {
        text = "Configuration reset but the firewall/DPI driver could not be reset";
        code = 202;
    }
    // After the driver reset, whose configuration change takes the lock too.
    wxMutexLocker hold(m_moduleThreadLock);
    if (m_antiMalwareThread != nullptr)
        m_antiMalwareThread->OnDeactivate(caller);
    ZRAgent::CUrep::OnDeactivate(caller);
    if (m_integrityThread != nullptr) {
        m_integrityThread->OnDeactivate(caller);
        StopSystemIntegrityThread();
    }
    StopLogInspectionThread();
    StopTestModeDataGenThread();
    if (m_listenThread != nullptr)
        m_listenThread->OnSecurityConfigurationChanged();

    if (!RemoveFile(m_managerCertPath)) {
        code = 550;
        text = m_managerCertPath + ": " + QvaCore::ErrnoToString(errno);
    } else if (!RemoveFile(m_agentCredentialsPath)) {
        code = 551;
        text = m_agentCredentialsPath + ": " + QvaCore::ErrnoToString(errno);
    } else if (!LoadCredentials()) {
        code = 552;
        text = "Unable to load default credentials.";
    } else if (ZRAgent::CAgentLogWatcher* watcher = ZRAgent::CAgentLogWatcher::GetInstance()) {
        watcher->Clear();
    }

    StartSystemIntegrityThread();
    StartLogInspectionThread();
    SetLastAgentToMgrSession(0);
    SetLastMgrToAgentSession(0);
    SetLastMgrVersion(wxString());
    return code >= 200 && code <= 299;
}

bool CAgentApp::OnActivation(void* caller)
{
    wxMutexLocker hold(m_moduleThreadLock);
    StopLogInspectionThread();
    ZRAgent::CLogInspectionThread::OnActivation(caller);
    StartSystemIntegrityThread();
    if (m_integrityThread != nullptr)
        m_integrityThread->OnActivation(caller);
    return true;
}

bool CAgentApp::OnSystemIntegrityCommand(bool rebuildBaseline, const wxString& ruleIds)
{
    wxMutexLocker hold(m_moduleThreadLock);
    StartSystemIntegrityThread();
    return m_integrityThread != nullptr && m_integrityThread->OnSystemIntegrityCommand(rebuildBaseline, ruleIds);
}

void CAgentApp::OnInterfacesChanged()
{
    if (m_interfaceWatcherThread != nullptr)
        m_interfaceWatcherThread->OnInterfacesChanged();
}

bool CAgentApp::IsInterfacesChanged()
{
    wxMutexLocker hold(m_notificationLock);
    return m_interfacesChanged;
}

void CAgentApp::SetInterfacesChanged(bool changed)
{
    wxMutexLocker hold(m_notificationLock);
    m_interfacesChanged = changed;
}

void CAgentApp::SetInterfacesReported(bool reported)
{
    wxMutexLocker hold(m_notificationLock);
    m_interfacesReported = reported;
}

bool CAgentApp::PerformCacheMaintenance() const
{
    ZRAgent::ReapEndedPrograms();
    return ZRAgent::PerformCacheMaintenance(*this);
}

void CAgentApp::SetIMUTCOffset()
{
    if (m_configThread != nullptr)
        ZRAgent::SendUtcOffsetToDriver(*m_configThread);
}

// --- diagnostics ------------------------------------------------------------

bool CAgentApp::CreateDiagnostic(uint32_t items, uint64_t largestFileSize, int& code, wxString& text)
{
    wxMutexLocker hold(m_diagnosticLock);
    if (m_diagnosticThread != nullptr) {
        if (m_diagnosticThread->isRunning() && m_diagnosticThread->IsPackageInProgress()) {
            code = 503;
            text = "Diagnostic generation in progress for token " + m_diagnosticThread->GetToken();
            return false;
        }
        StopThread(m_diagnosticThread);
        delete m_diagnosticThread;
        m_diagnosticThread = nullptr;
    }
    m_diagnosticThread = new (std::nothrow) ZRAgent::CCreateDiagnosticThread(items, largestFileSize);
    if (m_diagnosticThread == nullptr || !m_diagnosticThread->start(50, true, 0)) {
        delete m_diagnosticThread;
        m_diagnosticThread = nullptr;
        code = 500;
        text = "Failed to create diagnostic thread";
        return false;
    }
    // The thread counts as running from start(); wait until it has opened its
    // package or ended.
    while (m_diagnosticThread->isRunning() && !m_diagnosticThread->IsPackageInProgress() && !IsTerminating())
        wxMilliSleep(250);
    if (m_diagnosticThread->IsPackageInProgress()) {
        text = m_diagnosticThread->GetToken();
        return true;
    }
    StopThread(m_diagnosticThread);
    code = m_diagnosticThread->GetStatusCode();
    text = m_diagnosticThread->GetStatusText();
    delete m_diagnosticThread;
    m_diagnosticThread = nullptr;
    return false;
}

bool CAgentApp::GetDiagnosticResult(const wxString& token, int& code, wxString& text, wxString& path)
{
    // Digits only: no path separator or ".." can reach the file system.
    if (!IsDecimalToken(token)) {
        code = 404;
        text = "Not Found";
        return false;
    }
    wxMutexLocker hold(m_diagnosticLock);
    wxString base = m_diagDir + "/" + token;
    if (wxFileName::FileExists(base + ".tmp")) {
        if (m_diagnosticThread != nullptr && m_diagnosticThread->GetToken() == token) {
            code = 503;
            text = "Service Unavailable - diagnostic report still in progress";
            return false;
        }
        RemoveFile(base + ".tmp"); // left by an agent that ended abnormally
    }
    if (wxFileName::FileExists(base + ".zip")) {
        if (m_diagnosticThread != nullptr && !m_diagnosticThread->isRunning()) {
            StopThread(m_diagnosticThread);
            delete m_diagnosticThread;
            m_diagnosticThread = nullptr;
        }
        path = base + ".zip";
        return true;
    }
    code = 404;
    text = "Not Found";
    return false;
}

// --- hand-offs ----------------------------------------------------------------

bool CAgentApp::GetSystemIntegrityStatus(void* caller, void* status)
{
    wxMutexLocker hold(m_moduleThreadLock);
    if (m_integrityThread == nullptr || status == nullptr)
        return false;
    return m_integrityThread->GetStatus(caller, *static_cast<ZRRpc::CImScanStatus*>(status));
}

// The integrity monitor asks this too, through its host, from threads that
// a stop of the monitor waits for while it holds the lock: it never waits
// for the lock. While a start, stop or reaction holds it the answer is
// "running", so that a fetch reports the scan in progress and is tried again.
bool CAgentApp::IsSystemIntegrityScanRunning() const
{
    if (m_moduleThreadLock.TryLock() != wxMUTEX_NO_ERROR)
        return true;
    const bool running = !IsTerminating() && m_integrityThread != nullptr && m_integrityThread->isRunning() &&
                         m_integrityThread->IsSystemIntegrityScanRunning();
    m_moduleThreadLock.Unlock();
    return running;
}

bool CAgentApp::GetLogData(int log, long from, long to, const wxString& filter, void* callback, void* context)
{
    if (m_logReaderThread == nullptr || IsTerminating())
        return m_testMode;
    return m_logReaderThread->GetLogData(log, from, to, filter, callback, context);
}

bool CAgentApp::GetLogFilename(int log, wxString& name) const
{
    name.clear();
    return m_logReaderThread != nullptr && m_logReaderThread->GetLogFilename(log, name);
}

bool CAgentApp::IsListenPortOpen(int protocol, int port) const
{
    return m_interfaceWatcherThread != nullptr && m_interfaceWatcherThread->IsListenPortOpen(protocol, port);
}

int CAgentApp::GetListenIpVersion() const
{
    return m_listenThread != nullptr ? m_listenThread->GetIpVersion() : 0;
}

bool CAgentApp::SetHeartbeatUserParams(void* params)
{
    return m_listenThread != nullptr && m_listenThread->SetHeartbeatUserParams(params);
}

bool CAgentApp::CommandHook(bool before, void* session, void* request, void* response, bool& handled)
{
    if (ZRAgent::TestFaultActive(before ? "cmd-hook-before" : "cmd-hook-after"))
        return false;
    wxMutexLocker hold(m_moduleThreadLock);
    if (m_integrityThread == nullptr)
        return true;
    return m_integrityThread->CommandHook(before, session, request, response, handled);
}

QvaCore::XMLObject* CAgentApp::GetVxComponentInfo(int& code, wxString& text)
{
    if (m_relayEnabled && m_relayServer != nullptr)
        return m_relayServer->GetComponentInfo(code, text);
    if (m_vxThread != nullptr)
        return m_vxThread->GetComponentInfo(code, text);
    return nullptr;
}

void CAgentApp::OnReceivedExternalEntityData(QvaCore::XMLObjectList* list, bool flag)
{
    wxMutexLocker hold(m_moduleThreadLock);
    if (m_integrityThread != nullptr) {
        m_integrityThread->OnReceivedExternalEntityData(list, flag);
        return;
    }
    wxLogWarning("CAgentApp::OnReceivedExternalEntityData() - IM thread not running.");
    delete list;
}

void CAgentApp::AddUrepEvent(const QvaCore::CRunnable* caller, ZRRpc::CSqlUrepEvent& event)
{
    event.SetRecordTime(QvaCore::TimeNowMillis());
    std::lock_guard<std::mutex> lock(ZRAgent::CUrep::s_configCS);
    ZRAgent::CUrep::do_syslog(event);
    ZRAgent::CUrep::addEvent(caller, event);
}

ZRRpc::CEvents* CAgentApp::GetEventsSiteRating(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                               int& code, wxString& text)
{
    return ZRAgent::CUrep::GetUrepEvents(caller, lastId, from, to, max, code, text);
}

ZRRpc::CEvents* CAgentApp::GetEventsAntiSpyware(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                                int& code, wxString& text)
{
    return ZRAgent::CAntiMalware::GetAsEvents(caller, lastId, from, to, max, code, text);
}

ZRRpc::CEvents* CAgentApp::GetEventsAntiMalware(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                                int& code, wxString& text)
{
    return ZRAgent::CAntiMalware::GetAmEvents(caller, lastId, from, to, max, code, text);
}

ZRRpc::CEvents* CAgentApp::GetEventsLogInspection(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                                  int& code, wxString& text)
{
    return ZRAgent::CLogInspectionThread::GetEvents(caller, lastId, from, to, max, code, text);
}

ZRRpc::CEvents* CAgentApp::GetEventsIntegrity(void* caller, int64_t lastId, int64_t maxEntityId, int64_t from,
                                              int64_t to, int max, int& code, wxString& text)
{
    return ZRAgent::CSystemIntegrityThread::GetEvents(caller, lastId, maxEntityId, from, to, max, code, text);
}

ZRRpc::CEntitys* CAgentApp::GetEntities(void* caller, int64_t lastEntityId, int max, int& code, wxString& text)
{
    return ZRAgent::CSystemIntegrityThread::GetEntities(caller, lastEntityId, max, code, text);
}

bool CAgentApp::GetHostCredentialInfo(void* credentials, int& code, wxString& text)
{
    return ZRAgent::GetPlatformCredentials(credentials, code, text);
}

bool CAgentApp::RequestVxUpdate(const void* request, bool rollback, int& code, wxString& text)
{
    const auto* components = static_cast<const ZRRpc::CVxUpdateComponents*>(request);
    if (!rollback && m_relayServer != nullptr)
        return m_relayServer->RequestUpdate(components, code, text);
    if (m_vxThread != nullptr)
        return m_vxThread->RequestUpdate(components, code, text);
    code = 1;
    text = "Nothing to update";
    return true;
}

bool CAgentApp::SetRelayServer(bool enable, int& code, wxString& text)
{
    if (!m_relayEnabled || m_relayServer == nullptr) {
        code = 1;
        text = "Not a Relay Server";
        return true;
    }
    bool ok = enable ? m_relayServer->EnableWebServer() : m_relayServer->DisableWebServer();
    code = ok ? 0 : 1;
    text = ok ? wxString() : wxString(enable ? "Failed to enable Relay Server" : "Failed to disable Relay Server");
    return true;
}

bool CAgentApp::ActivateWithManager(const wxString& host, int port, void* params, wxString& error)
{
    {
        wxMutexLocker hold(m_activationLock);
        m_activationHost = host;
        m_activationPort = port;
    }
    if (host.empty() || m_listenThread == nullptr)
        return true;
    return m_listenThread->InitiateActivation(host, port, params, error);
}

bool CAgentApp::WaitUntilThreadsStarted() const
{
    while (!m_threadsStarted.load(std::memory_order_acquire)) {
        if (IsTerminating())
            return false;
        wxMilliSleep(10);
    }
    return true;
}

bool CAgentApp::IsFinishedInitializing() const
{
    if (IsTerminating() || m_configThread == nullptr || !m_configThread->getConfigOK() || m_listenThread == nullptr)
        return false;
    return m_listenThread->IsListening();
}

// --- authentication and execution ----------------------------------------------

bool CAgentApp::Authenticate(const wxString& expectedPassword, const wxString& /*user*/, const wxString& password)
{
    std::string expected = QvaCore::ToBytes(expectedPassword);
    std::string given = QvaCore::ToBytes(password);
    // Constant time over the expected length; the lengths must match too.
    bool same = expected.size() == given.size();
    const std::string& other = same ? given : expected;
    same = CRYPTO_memcmp(expected.data(), other.data(), expected.size()) == 0 && same;
    QvaCore::Scrub(expected);
    QvaCore::Scrub(given);
    return same;
}

bool CAgentApp::Authenticate(const wxString& user, const wxString& password) const
{
    if (m_configThread == nullptr)
        return false;
    wxString expected = m_configThread->getAgentHardenPassword();
    bool ok = Authenticate(expected, user, password);
    QvaCore::Scrub(expected);
    return ok;
}

bool CAgentApp::Execute(const wxString& program, const wxString& arguments, wxString& output)
{
    QvaCore::LogTrace(s_Trace, "Executing: %.256s %s", program, arguments);
    return QvaCore::Execute(program, arguments, output, true);
}

void CAgentApp::GetNotificationFlags(bool& interfacesChanged, bool& interfacesReported, bool& updateComponentPending)
{
    wxMutexLocker hold(m_notificationLock);
    interfacesChanged = m_interfacesChanged;
    interfacesReported = m_interfacesReported;
    updateComponentPending = m_updateComponentPending;
}
