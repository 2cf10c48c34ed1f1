// Handlers of the `cmd` request types that hand off to the application:
// agent events and status, integrity scans, hardening, update bundles.
#include "AgentApp.h"
#include "AgentEventLog.h"
#include "CommandHandler.h"
#include "ConnectionThread.h"

#include "qvacore/Trace.h"
#include "rpc/AgentEvent.h"
#include "rpc/AgentStatus.h"
#include "rpc/CommandRecords.h"

namespace ZRAgent {

namespace {

const char* const s_NeedsData = "Command requires additional data";

void SetOk(int& status, wxString& text)
{
    status = 0;
    text.clear();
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
    if (session->IsLocal()) {
        record->SetAgentFingerprint(app.GetSslOurFingerprint());
        record->SetManagerFingerprint(app.GetSslManagerFingerprint());
    }
    return record;
}

bool CCommandHandler::ScanForChanges(const ZRRpc::CScanForChanges* request, int& status, wxString& text)
{
    if (request == nullptr) {
        status = 400;
        text = s_NeedsData;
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
        status = 400;
        text = s_NeedsData;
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
    // This agent's relay server has no bundle builder.
    status = 501;
    text = "Not Implemented";
    return false;
}

} // namespace ZRAgent
