// Handlers of the `cmd` request types that hand off to the application:
// agent events and status, integrity scans, hardening, update bundles.
#include "AgentApp.h"
#include "AgentEventLog.h"
#include "CommandHandler.h"
#include "ConfigUpdateThread.h"
#include "ConnectionThread.h"
#include "HandlerStatus.h"
#include "RelayServer.h"
#include "SyncoraThread.h"

#include "qvacore/Ssl.h"
#include "qvacore/Trace.h"
#include "rpc/AgentEvent.h"
#include "rpc/AgentStatus.h"
#include "rpc/CommandRecords.h"
#include "rpc/IntegrityRecords.h"

namespace ZRAgent {

namespace {

// The update activity of the thread that carries out updates: the relay
// server in relay mode, else the update client.
uint32_t UpdateActivity(CAgentApp& app)
{
    if (app.IsRelayEnabled())
        return ZRRpc::CAgentStatus::Idle; // the relay server reports no queued action
    const ZRAgent::CSyncoraThread* thread = app.GetVxThread();
    switch (thread != nullptr ? thread->GetQueuedAction() : 0) {
    case 1: return ZRRpc::CAgentStatus::Updating;
    case 2: return ZRRpc::CAgentStatus::RollingBack;
    default: return ZRRpc::CAgentStatus::Idle;
    }
}

void FillConfigurationFields(CAgentApp& app, ZRRpc::CAgentStatus& record)
{
    CConfigUpdateThread* config = app.GetConfigUpdateThread();
    record.SetConfigurationDigest(config != nullptr ? config->getConfigurationDigest() : wxString());
    record.SetLastDriverError(config != nullptr ? static_cast<uint32_t>(config->getLastDriverError()) : 0);
    record.SetDriverState(config != nullptr ? static_cast<uint32_t>(config->getDriverState()) : 0);
}

// The fields only a local session sees, read under the credentials lock.
void FillLocalFields(CAgentApp& app, ZRRpc::CAgentStatus& record)
{
    CConfigUpdateThread* config = app.GetConfigUpdateThread();
    const wxString url = config != nullptr ? config->getAgentConfigurationQvmUrl() : wxString();
    wxMutexLocker hold(app.GetCredentialsLock());
    record.SetAgentFingerprint(app.GetSslOurFingerprintHaveLock());
    record.SetManagerUrl(url);
    X509* manager = app.GetSslManagerCertificateHaveLock();
    if (manager == nullptr)
        return;
    QvaCore::CSSLCert* cert = QvaCore::CSSLCert::New(manager);
    if (cert != nullptr) {
        record.SetManagerSubject(cert->GetSubjectName());
        QvaCore::CSSLCert::Delete(cert);
    }
    record.SetManagerFingerprint(app.GetSslManagerFingerprintHaveLock());
    record.SetManagerVersion(app.GetLastMgrVersionText());
}

} // namespace

ZRRpc::CAgentEvents* CCommandHandler::GetAgentEvents(CConnectionThread* session, int& status, wxString& text)
{
    QvaCore::LogTrace("Cmd", "GetAgentEvents()");
    auto* events = new ZRRpc::CAgentEvents;
    SetOk(status, text);
    if (CAgentLogWatcher* watcher = CAgentLogWatcher::GetInstance())
        watcher->FetchAll(*events, session);
    return events;
}

ZRRpc::CAgentStatus* CCommandHandler::GetAgentStatus(CConnectionThread* session, int& status, wxString& text)
{
    QvaCore::LogTrace("Cmd", "GetAgentStatus()");
    CAgentApp& app = wxGetApp();
    auto* record = new ZRRpc::CAgentStatus;
    SetOk(status, text);
    record->SetSeverity(app.GetHighestLogSeverity());
    FillConfigurationFields(app, *record);
    record->SetLastAgentToManagerSession(static_cast<uint32_t>(app.GetLastAgentToMgrSession()));
    record->SetLastManagerToAgentSession(static_cast<uint32_t>(app.GetLastMgrToAgentSession()));
    std::unique_ptr<ZRRpc::CImScanStatus> scan(new ZRRpc::CImScanStatus);
    if (app.GetSystemIntegrityStatus(session, scan.get()))
        record->SetImScanStatus(std::move(scan));
    record->SetUpdateActivity(UpdateActivity(app));
    if (session->IsLocal())
        FillLocalFields(app, *record);
    return record;
}

bool CCommandHandler::ScanForChanges(const ZRRpc::CScanForChanges* request, int& status, wxString& text)
{
    if (request == nullptr) {
        SetNeedsData(status, text);
        return false;
    }
    return wxGetApp().OnSystemIntegrityCommand(false, request->GetRuleIds());
}

bool CCommandHandler::RebuildBaseline(int&, wxString&)
{
    return wxGetApp().OnSystemIntegrityCommand(true, wxString());
}

bool CCommandHandler::HardenAgent(const ZRRpc::CHardenAgent* request, int& status, wxString& text)
{
    if (request == nullptr) {
        SetNeedsData(status, text);
        return false;
    }
    bool done = wxGetApp().HardenAgent(request->GetHarden(), false);
    status = done ? 0 : 500;
    return done;
}

bool CCommandHandler::CreateUpdateBundle(int& status, wxString& text)
{
    CAgentApp& app = wxGetApp();
    if (!app.IsRelayEnabled() || app.GetRelayServer() == nullptr) {
        status = 500;
        text = "Only Qorvane Relays can create update bundles";
        return true;
    }
    return app.GetRelayServer()->CreateBundle(status, text);
}

} // namespace ZRAgent
