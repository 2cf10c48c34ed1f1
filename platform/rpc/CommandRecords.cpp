// The command envelopes: type names, typed argument records, result data.
#include "rpc/CommandRecords.h"

namespace ZRRpc {

wxString CRequest::toString(int type)
{
    switch (type) {
    case GetAgentEvents: return "GetAgentEvents";
    case GetAgentStatus: return "GetAgentStatus";
    case GetInstallResult: return "GetInstallResult";
    case GetInterfaces: return "GetInterfaces";
    case SetSecurityConfiguration: return "SetSecurityConfiguration";
    case GetSSLCredentialInfo: return "GetSSLCredentialInfo";
    case SetSSLCredential: return "SetSSLCredential";
    case GetHostMetaData: return "GetHostMetaData";
    case GetHostMetaDataQueryCapabilities: return "GetHostMetaDataQueryCapabilities";
    case CreateDiagnostic: return "CreateDiagnostic";
    case ScanForChanges: return "ScanForChanges";
    case RebuildBaseline: return "RebuildBaseline";
    case GetEntities: return "GetEntities";
    case GetEvents: return "GetEvents";
    case GetDatabaseInfo: return "GetDatabaseInfo";
    case RequestVxUpdate: return "RequestVxUpdate";
    case GetVxComponentInfo: return "GetVxComponentInfo";
    case SetRelayServer: return "SetRelayServer";
    case HardenAgent: return "HardenAgent";
    case CreateUpdateBundle: return "CreateUpdateBundle";
    default: return "Unknown";
    }
}

std::unique_ptr<QvaCore::XMLObject> CRequest::CreateChild(const wxString& elementName) const
{
    if (elementName == "HardenAgent")
        return std::unique_ptr<XMLObject>(new CHardenAgent);
    if (elementName == "RelayServerSettings")
        return std::unique_ptr<XMLObject>(new CRelayServerSettings);
    if (elementName == "UpdateComponents")
        return std::unique_ptr<XMLObject>(new CVxUpdateComponents);
    if (elementName == "ScanForChanges")
        return std::unique_ptr<XMLObject>(new CScanForChanges);
    return XMLObject::CreateChild(elementName);
}

void CResponse::SetResponseData(std::unique_ptr<QvaCore::XMLObject> data)
{
    ClearChildren();
    if (data)
        AddChild(std::move(data));
}

QvaCore::XMLObject* CResponse::GetResponseData() const
{
    return GetChildren().empty() ? nullptr : GetChildren().front().get();
}

} // namespace ZRRpc
