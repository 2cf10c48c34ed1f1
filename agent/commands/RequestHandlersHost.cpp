// Handlers of the `cmd` request types that describe the host: interfaces
// (type 4), host-metadata queries (type 8) and the queries answered
// (type 9).
#include "AgentApp.h"
#include "CommandHandler.h"
#include "HandlerStatus.h"
#include "HostPlatform.h"
#include "InterfaceList.h"

#include "qvacore/HmdProviders.h"
#include "qvacore/HostMetaData.h"
#include "qvacore/ListenPorts.h"
#include "qvacore/Trace.h"
#include "rpc/CommandRecords.h"

#include <wx/log.h>

#include <memory>
#include <mutex>

namespace ZRAgent {

namespace {

using Result = QvaCore::CHostMetaDataQueryResult;
typedef bool (*PlatformProvider)(Result&, int, const wxString*);
typedef bool (CAgentApp::*AppProvider)(Result&, int, const wxString*);

struct Query
{
    const char* name;
    PlatformProvider platform;
    AppProvider app;
};

// Compared without case, in this order.
const Query s_Queries[] = {
    {"getEnvironment", QvaCore::GetHmdEnvironment, nullptr},
    {"getFileInfo", QvaCore::GetHmdFileInfo, nullptr},
    {"getInstalledSoftware", nullptr, &CAgentApp::GetHmdInstalledSoftware},
    {"getListenPorts", QvaCore::GetHmdListenPorts, nullptr},
    {"getRegistryValue", nullptr, &CAgentApp::GetHmdRegistryValue},
    {"getRegistryKey", nullptr, &CAgentApp::GetHmdRegistryKey},
    {"getRunningProcesses", nullptr, &CAgentApp::GetHmdProcesses},
    {"getServices", nullptr, &CAgentApp::GetHmdServices},
    {"getFileContents", QvaCore::GetHmdFileContents, nullptr},
    {"getDirectoryListing", QvaCore::GetHmdDirectoryListing, nullptr},
    {"getWmiData", nullptr, &CAgentApp::GetHmdWmiData},
    {"getUsers", nullptr, &CAgentApp::GetHmdUsers},
    {"getGroups", nullptr, &CAgentApp::GetHmdGroups},
};

const Query* FindQuery(const wxString& name)
{
    for (const Query& query : s_Queries)
        if (name.CmpNoCase(query.name) == 0)
            return &query;
    return nullptr;
}

// The agent's own secrets (credentials, keys, databases) are not host
// metadata: the file providers refuse its work folder and files.
void RefuseAgentFiles(CAgentApp& app)
{
    static std::once_flag s_once;
    std::call_once(s_once, [&app] {
        QvaCore::AddHmdRefusedPaths({app.GetWorkDir(), app.GetAgentCredentialsPath(), app.GetManagerCertPath(),
                                     app.GetIniPath(), app.GetAgentDbPath(), app.GetConfigFilePath()});
    });
}

// Runs one query into `results`; false when it is not answered.
bool RunQuery(CAgentApp& app, const ZRRpc::CHostMetaDataQuery& query, ZRRpc::CHostMetaDataQueryResults& results)
{
    wxString arguments[ZRRpc::CHostMetaDataQuery::kArgumentCount];
    const int count = query.GetArguments(arguments);
    const wxString name = query.GetQueryName();
    QvaCore::LogTrace("Cmd", "Hmd %s: '%.256s' '%.256s' '%.256s'", name, arguments[0], arguments[1], arguments[2]);
    const Query* provider = FindQuery(name);
    if (provider == nullptr) {
        wxLogError("GetHostMetaData() - unrecognized query '%.64s' will be ignored", name);
        return false;
    }
    Result result;
    bool answered = provider->platform != nullptr ? provider->platform(result, count, arguments)
                                                  : (app.*provider->app)(result, count, arguments);
    if (answered)
        results.AddResult(query.GetId(), result, result.ComputeHash());
    return answered;
}

} // namespace

QvaCore::XMLObject* CCommandHandler::GetInterfaces(int& status, wxString& text)
{
    QvaCore::LogTrace("Cmd", "GetInterfaces()");
    SetOk(status, text);
    QvaCore::CInterfaces interfaces;
    if (!ZRAgent::GetInterfaces(interfaces, true, status, text))
        return nullptr;
    auto* list = new ZRRpc::CInterfaceList;
    for (const QvaCore::CInterface& item : interfaces)
        list->AddInterface(item);
    return list;
}

QvaCore::XMLObject* CCommandHandler::GetHostMetaData(const QvaCore::XMLObject* queries, int&, wxString&)
{
    QvaCore::LogTrace("Cmd", "GetHostMetaData()");
    const auto* list = dynamic_cast<const ZRRpc::CHostMetaDataQuerys*>(queries);
    if (list == nullptr)
        return nullptr;
    CAgentApp& app = wxGetApp();
    RefuseAgentFiles(app);
    auto* results = new ZRRpc::CHostMetaDataQueryResults;
    for (const ZRRpc::CHostMetaDataQuery* query : list->GetQuerys())
        RunQuery(app, *query, *results);
    return results;
}

QvaCore::XMLObject* CCommandHandler::GetHostMetaDataQueryCapabilities(int&, wxString&)
{
    QvaCore::CHostMetaDataQueryCapabilitys capabilities;
    if (!QvaCore::GetHmdQueryCapabilities(capabilities))
        return nullptr;
    auto* list = new ZRRpc::CHostMetaDataQueryCapabilitys;
    list->AddCapabilities(capabilities);
    return list;
}

} // namespace ZRAgent
