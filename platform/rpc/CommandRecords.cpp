// The command envelopes: type names, typed argument records, result data.
#include "rpc/CommandRecords.h"

#include "rpc/SecurityConfiguration.h"

#include "qvacore/Text.h"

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
    if (elementName == "SignedSecurityConfiguration")
        return std::unique_ptr<XMLObject>(new CSignedSecurityConfiguration);
    if (elementName == "SSLCredential")
        return std::unique_ptr<XMLObject>(new CSSLCredential);
    if (elementName == "HostMetaDataQuerys")
        return std::unique_ptr<XMLObject>(new CHostMetaDataQuerys);
    if (elementName == "EntityState")
        return std::unique_ptr<XMLObject>(new CEntityState);
    if (elementName == "EventState")
        return std::unique_ptr<XMLObject>(new CEventState);
    return XMLObject::CreateChild(elementName);
}

void CInterfaceList::AddInterface(const QvaCore::CInterface& item)
{
    auto record = std::unique_ptr<XMLObject>(new XMLObject(GetItemName()));
    record->SetAttribute("name", item.name);
    record->SetAttribute("display", item.display.empty() ? item.name : item.display);
    if (item.hasMac)
        record->SetAttribute("mac", QvaCore::toHexString(item.mac, sizeof item.mac, true));
    record->SetAttributeBool("available", item.available);
    wxString addresses;
    for (const wxString& address : item.addresses)
        addresses << (addresses.empty() ? "" : ",") << address;
    record->SetAttribute("addresses", addresses);
    if (!item.bridge.empty())
        record->SetAttribute("bridge", item.bridge);
    if (!item.dhcpNull)
        record->SetAttributeBool("dhcp", item.dhcp);
    Add(std::move(record));
}

int CHostMetaDataQuery::GetArguments(wxString (&arguments)[kArgumentCount]) const
{
    int count = 0;
    for (int k = 0; k < kArgumentCount; ++k) {
        arguments[k] = GetArgument(k);
        if (!arguments[k].empty())
            count = k + 1;
    }
    return count;
}

void CHostMetaDataQueryResults::AddResult(int64_t id, const QvaCore::CHostMetaDataQueryResult& result,
                                          const wxString& hash)
{
    auto item = std::unique_ptr<XMLObject>(new XMLObject(GetItemName()));
    item->SetAttributeInt("id", id);
    item->SetAttributeInt("value", result.GetValue());
    item->SetAttribute("hash", hash);
    for (const QvaCore::CHostMetaData& record : result.GetRecords()) {
        XMLObject* md = item->AddChild(std::unique_ptr<XMLObject>(new XMLObject("HostMetaData")));
        md->SetAttribute("type", record.GetType());
        md->SetAttribute("key", record.GetKey());
        for (const QvaCore::CHostMetaDataAttribute& attribute : record.GetAttributes()) {
            XMLObject* a = md->AddChild(std::unique_ptr<XMLObject>(new XMLObject("Attribute")));
            a->SetAttribute("name", attribute.name);
            for (const wxString& value : attribute.values)
                a->AddChild(std::unique_ptr<XMLObject>(new XMLObject("Value")))->SetText(value);
        }
    }
    Add(std::move(item));
}

void CHostMetaDataQueryCapabilitys::AddCapabilities(const QvaCore::CHostMetaDataQueryCapabilitys& capabilities)
{
    for (const QvaCore::CHostMetaDataQueryCapability& capability : capabilities) {
        auto item = std::unique_ptr<XMLObject>(new XMLObject(GetItemName()));
        item->SetAttribute("name", capability.name);
        item->SetAttributeInt("minArguments", capability.minArguments);
        item->SetAttributeInt("maxArguments", capability.maxArguments);
        Add(std::move(item));
    }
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
