// The URL command `cmd`: its body is a list of requests, run in order and
// answered with one response each. Dispatch authorizes each request by type,
// calls the application's command hook before and after it, runs the
// handler of its type and does the bookkeeping that belongs to the type
// (status severity, interface notification flags, install-result files).
#include "AgentApp.h"
#include "CommandHandler.h"
#include "ConnectionThread.h"

#include "qvacore/Trace.h"
#include "rpc/AgentEvent.h"
#include "rpc/AgentStatus.h"
#include "rpc/CommandRecords.h"
#include "rpc/DatabaseInfo.h"

#include <wx/filefn.h>
#include <wx/log.h>

#include <memory>
#include <string>

namespace ZRAgent {

namespace {

using Record = std::unique_ptr<QvaCore::XMLObject>;

// Attaches a handler's record; none clears `ok` when the type asks for one.
void Attach(ZRRpc::CResponse& response, QvaCore::XMLObject* record, bool nullClearsOk, bool& ok)
{
    if (record != nullptr)
        response.SetResponseData(Record(record));
    else if (nullClearsOk)
        ok = false;
}

// The status and text the handlers set, written into the response after.
struct HandlerStatus
{
    int code = 0;
    wxString text;
};

bool IsAlwaysAuthorized(int type)
{
    return type == ZRRpc::CRequest::GetAgentStatus || type == ZRRpc::CRequest::GetVxComponentInfo;
}

// Type 3's clean-up once the result was handed out: the install log, and
// the version file when the log was removed.
void RemoveInstallResultFiles(const QvaCore::XMLObject& result)
{
    CAgentApp& app = wxGetApp();
    if (result.GetAttributeInt("state") == 3)
        return;
    if (wxFileExists(app.GetLogPath()) && wxRemoveFile(app.GetLogPath()))
        wxRemoveFile(app.GetVersionFilePath());
}

// Runs the handler of the request's type; `ok` as the type's rule says.
void RunRequest(CConnectionThread* session, const ZRRpc::CRequest& request, ZRRpc::CResponse& response,
                HandlerStatus& st, bool& ok)
{
    using R = ZRRpc::CRequest;
    using H = CCommandHandler;
    CAgentApp& app = wxGetApp();
    switch (request.GetCommandType()) {
    case R::GetAgentEvents: Attach(response, H::GetAgentEvents(session, st.code, st.text), true, ok); break;
    case R::GetAgentStatus: {
        ZRRpc::CAgentStatus* status = H::GetAgentStatus(session, st.code, st.text);
        Attach(response, status, true, ok);
        if (status != nullptr)
            app.ResetHighestLogSeverity();
        break;
    }
    case R::GetInstallResult: {
        QvaCore::XMLObject* result = H::GetInstallResult(st.code, st.text);
        Attach(response, result, true, ok);
        if (result != nullptr && st.code == 0)
            RemoveInstallResultFiles(*result);
        break;
    }
    case R::GetInterfaces:
        Attach(response, H::GetInterfaces(st.code, st.text), true, ok);
        app.SetInterfacesChanged(false);
        app.SetInterfacesReported(true);
        break;
    case R::SetSecurityConfiguration:
        ok = H::SetSecurityConfiguration(request.GetArgument("SignedSecurityConfiguration"), st.code, st.text);
        break;
    case R::GetSSLCredentialInfo: Attach(response, H::GetSSLCredentialInfo(st.code, st.text), true, ok); break;
    case R::SetSSLCredential: {
        const QvaCore::XMLObject* credential = request.GetArgument("SSLCredential");
        if (credential == nullptr) {
            wxLogWarning("No SSL credentials supplied with SetSSLCredential command.");
            ok = false;
            break;
        }
        Attach(response, H::SetSSLCredential(*credential, st.code, st.text), false, ok);
        break;
    }
    case R::GetHostMetaData:
        Attach(response, H::GetHostMetaData(request.GetArgument("HostMetaDataQuerys"), st.code, st.text), false, ok);
        break;
    case R::GetHostMetaDataQueryCapabilities:
        Attach(response, H::GetHostMetaDataQueryCapabilities(st.code, st.text), false, ok);
        break;
    case R::CreateDiagnostic:
        Attach(response, H::CreateDiagnostic(request.GetArgument("CreateDiagnostic"), st.code, st.text), false, ok);
        break;
    case R::ScanForChanges: H::ScanForChanges(request.GetScanForChanges(), st.code, st.text); break;
    case R::RebuildBaseline: H::RebuildBaseline(st.code, st.text); break;
    case R::GetEntities:
        Attach(response, H::GetEntities(session, request.GetArgument("EntityState"), st.code, st.text), false, ok);
        break;
    case R::GetEvents:
        Attach(response, H::GetEvents(session, request.GetArgument("EventState"), st.code, st.text), false, ok);
        break;
    case R::GetDatabaseInfo: Attach(response, app.GetDatabaseInfo(session, st.code, st.text), false, ok); break;
    case R::RequestVxUpdate: {
        const ZRRpc::CVxUpdateComponents* components = request.GetUpdateComponents();
        ok = app.RequestVxUpdate(components, components != nullptr && components->GetRollback(), st.code, st.text);
        break;
    }
    case R::GetVxComponentInfo: Attach(response, app.GetVxComponentInfo(st.code, st.text), false, ok); break;
    case R::SetRelayServer: {
        const ZRRpc::CRelayServerSettings* settings = request.GetRelayServerSettings();
        ok = app.SetRelayServer(settings != nullptr && settings->GetEnable(), st.code, st.text);
        break;
    }
    case R::HardenAgent: ok = H::HardenAgent(request.GetHardenAgent(), st.code, st.text); break;
    case R::CreateUpdateBundle: ok = H::CreateUpdateBundle(st.code, st.text); break;
    default:
        wxLogWarning("Unknown command type received.");
        st.code = 404;
        st.text = "Unrecognized command";
        break;
    }
}

} // namespace

bool CCommandHandler::ProcessRequests(CConnectionThread* session, const wxString&, wxInputStream& body, int&,
                                      wxString&, wxOutputStream& reply, wxInputStream*&)
{
    QvaCore::LogTrace("Cmd", "ProcessRequests()");
    std::string text;
    char buffer[4096];
    while (body.CanRead()) {
        body.Read(buffer, sizeof buffer);
        if (body.LastRead() == 0)
            break;
        text.append(buffer, body.LastRead());
    }
    ZRRpc::CMessageRequest requests;
    if (text.empty() || !requests.FromXMLBytes(text)) {
        wxLogError("Error decoding received XML");
        return false;
    }
    std::vector<ZRRpc::CRequest*> list = requests.GetRequests();
    QvaCore::LogTrace("Cmd", "ProcessRequests() - got %llu requests.", static_cast<unsigned long long>(list.size()));
    ZRRpc::CMessageResponse responses;
    for (ZRRpc::CRequest* request : list) {
        auto* response = static_cast<ZRRpc::CResponse*>(responses.Add(Record(new ZRRpc::CResponse)));
        if (!ProcessRequest(session, *request, *response))
            return false;
    }
    std::string out = responses.ToXMLBytes();
    reply.Write(out.data(), out.size());
    return true;
}

bool CCommandHandler::ProcessRequest(CConnectionThread* session, ZRRpc::CRequest& request,
                                     ZRRpc::CResponse& response)
{
    QvaCore::LogTrace("Cmd", "ProcessRequest()");
    CAgentApp& app = wxGetApp();
    const int type = request.GetCommandType();
    response.SetReference(request.GetReference());
    response.SetCommandType(type);
    bool authorized = IsAlwaysAuthorized(type) || session->IsAuthorized();
    bool ok = true;
    if (!authorized) {
        response.SetStatus(403, "Forbidden");
    } else {
        if (!session->IsLocal())
            session->LogQvmCommand(ZRRpc::CRequest::toString(type));
        if (!app.CommandHook(true, session, &request, &response, authorized))
            return false;
        if (authorized) {
            HandlerStatus st;
            RunRequest(session, request, response, st, ok);
            response.SetStatus(st.code, st.text);
        }
    }
    return app.CommandHook(false, session, &request, &response, ok);
}

} // namespace ZRAgent
