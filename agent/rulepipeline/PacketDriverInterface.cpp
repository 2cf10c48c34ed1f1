// ZRAgent::CPacketDriverInterface: settings, stateful configurations and
// packet filters of the rule-definition document.
#include "PacketDriverInterface.h"

#include "AgentHelpers.h"

#include "qvacore/Bytes.h"
#include "qvacore/Http.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"
#include "rpc/PacketEngine.h"

#include <wx/log.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace ZRAgent {

const char* const CPacketDriverInterface::s_Trace = "Mpf";
const char* const CPacketDriverInterface::s_IniSettingsKey = "PacketFilterSettings";
const int CPacketDriverInterface::s_DefaultManagerPort;

namespace {

const char kPacketAssignment[] = "PacketFilterAssignment";
const char kStatefulAssignment[] = "StatefulConfigurationAssignment";

void AppendAssignments(const QvaCore::XMLObject* owner, const char* element,
                       std::vector<const QvaCore::XMLObject*>& out)
{
    if (owner == nullptr)
        return;
    for (const auto& c : owner->GetChildren())
        if (c->GetElementName() == element)
            out.push_back(c.get());
}

wxString Decimal(int64_t value)
{
    return wxString::Format("%lld", static_cast<long long>(value));
}

// The IPv4 address of the first result for the host, network byte order;
// an IPv6 result gives its IPv4-mapped part, anything else 0.
uint32_t ResolveHost(const wxString& host, bool ipv6)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* result = nullptr;
    std::string name = QvaCore::ToBytes(host);
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return 0;
    uint32_t address = 0;
    if (result->ai_family == AF_INET) {
        address = reinterpret_cast<const struct sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    } else if (result->ai_family == AF_INET6) {
        const struct in6_addr& a = reinterpret_cast<const struct sockaddr_in6*>(result->ai_addr)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            memcpy(&address, a.s6_addr + 12, 4);
    }
    freeaddrinfo(result);
    return address;
}

bool IsTrue(const QvaCore::XMLObject& record, const char* name)
{
    return record.GetAttributeBool(name, false);
}

} // namespace

std::vector<const QvaCore::XMLObject*> ProfileAssignments(const ZRRpc::CSecurityConfiguration& config,
                                                          const char* element)
{
    std::vector<const QvaCore::XMLObject*> out;
    AppendAssignments(config.FindChild("SecurityProfile"), element, out);
    return out;
}

std::vector<const QvaCore::XMLObject*> HostAssignments(const ZRRpc::CSecurityConfiguration& config, const char* element)
{
    std::vector<const QvaCore::XMLObject*> out;
    if (const QvaCore::XMLObject* hosts = config.FindChild("HostFilters"))
        for (const auto& host : hosts->GetChildren())
            if (host->GetElementName() == "HostFilter")
                AppendAssignments(host.get(), element, out);
    return out;
}

CPacketDriverInterface::CPacketDriverInterface() : CDriverInterface(s_Trace) {}

void CPacketDriverInterface::Init()
{
    m_interfaceAssignments.clear();
    m_addressAssignments.clear();
}

bool CPacketDriverInterface::PostUpdateCleanup()
{
    CDriverInterface::PostUpdateCleanup();
    Init();
    m_resolved.clear();
    return true;
}

void CPacketDriverInterface::WriteRecord(wxSecureTextOutputStream& out, std::string& bytes) const
{
    out.WriteBytes(bytes.data(), bytes.size());
    QvaCore::Scrub(bytes);
}

// --- PreUpdate ------------------------------------------------------------------------

std::vector<CResolvedHost> CPacketDriverInterface::ResolveManagerHosts(const wxString& managerUrl)
{
    std::vector<CResolvedHost> out;
    std::vector<wxString> entries;
    Tokenize(entries, managerUrl, ",");
    for (const wxString& entry : entries) {
        CResolvedHost resolved;
        int port = 0;
        if (!QvaCore::CHTTP::SplitURL(entry, resolved.host, resolved.ipv6, port))
            continue;
        resolved.address = ResolveHost(resolved.host, resolved.ipv6);
        out.push_back(resolved);
        if (resolved.address != 0)
            break;
    }
    return out;
}

void CPacketDriverInterface::PrepareUnlocked(const wxString& managerUrl, int heartbeatSeconds)
{
    m_resolved.clear();
    if (heartbeatSeconds >= 1)
        m_resolved = ResolveManagerHosts(managerUrl);
}

void CPacketDriverInterface::WriteAgentPort(const QvaCore::XMLObject* agent, wxSecureTextOutputStream& out) const
{
    wxString text;
    int64_t updatePort = agent != nullptr ? agent->GetAttributeInt("relayPort", 0) : 0;
    if (updatePort != 0)
        text = Decimal(updatePort);
    bool direct = agent != nullptr ? agent->GetAttributeBool("allowDirectCommunication", true) : true;
    if (direct) {
        if (!text.empty())
            text += ", ";
        text += Decimal(m_listenPort);
    }
    if (!text.empty())
        SettingToXML(out, "agentPort", text);
}

void CPacketDriverInterface::WriteManagerSettings(const QvaCore::XMLObject* agent,
                                                  const std::vector<CResolvedHost>& resolved,
                                                  wxSecureTextOutputStream& out) const
{
    if (agent == nullptr || agent->GetAttributeInt("heartbeatSeconds", 0) < 1)
        return;
    wxString url = agent->GetAttribute("managerUrl2");
    if (url.empty())
        url = agent->GetAttribute("managerUrl");
    std::vector<wxString> entries;
    Tokenize(entries, url, ",");
    if (entries.empty())
        return;

    std::set<int> ports;
    uint32_t standby = 0;
    for (const wxString& entry : entries) {
        wxString host;
        bool ipv6 = false;
        int port = 0;
        if (!QvaCore::CHTTP::SplitURL(entry, host, ipv6, port))
            continue;
        ports.insert(port < 1 ? s_DefaultManagerPort : port);
        for (const CResolvedHost& r : resolved)
            if (standby == 0 && r.host == host && r.ipv6 == ipv6)
                standby = r.address;
    }
    wxString portText;
    for (int port : ports)
        portText += (portText.empty() ? "" : ",") + Decimal(port);
    SettingToXML(out, "managerPort", portText);
    // The address bytes in network order, read as one little-endian u32.
    uint8_t b[4];
    memcpy(b, &standby, 4);
    uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    SettingToXML(out, "standbyDestIp", static_cast<int64_t>(value));
}

bool CPacketDriverInterface::PreUpdate(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out)
{
    std::vector<CResolvedHost> resolved;
    resolved.swap(m_resolved);
    Init();
    const QvaCore::XMLObject* agent = config.GetAgentConfiguration();
    WriteAgentPort(agent, out);
    WriteManagerSettings(agent, resolved, out);
    return SettingsToXML(config.GetPacketFilterSetting(), out);
}

bool CPacketDriverInterface::SettingsToXML(const QvaCore::XMLObject* settings, wxSecureTextOutputStream& out)
{
    ZRRpc::CPacketFilterSetting ini;
    return DeclaredSettingsToXML(
        ini, settings, "packet-filter", s_IniSettingsKey,
        wxString::Format("parsing the ini value \"%s\" failed; its settings are ignored", s_IniSettingsKey), out);
}

// --- Update ---------------------------------------------------------------------------

bool CPacketDriverInterface::Update(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                                    wxSecureTextOutputStream& out)
{
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "Update()");
    bool result = StatefulConfigurationsToXML(config, out, interfaces);
    WriteStandbyAdapter(config, out);
    const QvaCore::XMLObject* agent = config.GetAgentConfiguration();
    SettingToXML(out, "allowEncryptedDataCollection",
                 agent != nullptr && IsTrue(*agent, "allowEncryptedDataCollection"));
    if (!UpdatePacketFilters(config, interfaces))
        result = false;

    out << " <PacketEngine>";
    out.EndLine();
    static const char* const kLists[] = {"IPLists", "MacLists", "PortLists", "Schedules", "LoggingPolicies"};
    for (const char* name : kLists) {
        if (const QvaCore::XMLObjectList* list = config.GetSection(name)) {
            std::string bytes;
            list->PrintChildElements(bytes, 2);
            WriteRecord(out, bytes);
        }
    }
    if (!FiltersToXML(config, interfaces, out))
        result = false;
    out << " </PacketEngine>";
    out.EndLine();
    return result;
}

void CPacketDriverInterface::WriteStandbyAdapter(const ZRRpc::CSecurityConfiguration& config,
                                                 wxSecureTextOutputStream& out) const
{
    const QvaCore::XMLObjectList* list = config.GetSection("Interfaces");
    if (list == nullptr)
        return;
    for (size_t i = 0; i < list->GetCount(); ++i) {
        const QvaCore::XMLObject* iface = list->GetItem(i);
        uint8_t mac[6];
        int index = 0;
        if (ZRRpc::CSecurityConfiguration::ParseMac(iface->GetAttribute("mac"), mac))
            index = GetInterfaceIndex(std::string(reinterpret_cast<const char*>(mac), 6));
        int key = static_cast<int>(iface->GetAttributeInt("standbyDeviceKey", 0));
        wxString macText = iface->GetAttribute("mac");
        if (m_trace)
            QvaCore::LogTrace(s_Trace, "Use standby adapter device key = %d mac=%s index = %d", key, macText, index);
        if (IsTrue(*iface, "notConnected")) {
            if (m_trace)
                QvaCore::LogTrace(s_Trace, "skipped...interface not connected");
            continue;
        }
        if (index > 0 && key != 0) {
            if (m_trace)
                QvaCore::LogTrace(s_Trace, "setting standby adapter device key = %d mac=%s index = %d", key, macText,
                                  index);
            SettingToXML(out, "standbyAdapter", static_cast<int32_t>(index));
            return;
        }
    }
}

// --- filter assignments ---------------------------------------------------------------

bool CPacketDriverInterface::UpdatePacketFilters(const ZRRpc::CSecurityConfiguration& config,
                                                 const CHostInterfaces& interfaces)
{
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "UpdatePacketFilters()");
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "InstallFilters()");
    FilterFinder find = &ZRRpc::CSecurityConfiguration::FindPacketFilter;
    bool profile = InstallFilters(config, interfaces, ProfileAssignments(config, kPacketAssignment), find);
    bool host = InstallFilters(config, interfaces, HostAssignments(config, kPacketAssignment), find);
    return profile && host;
}

bool CPacketDriverInterface::InstallFilter(const ZRRpc::CSecurityConfiguration&, const QvaCore::XMLObject& filter,
                                           const CHostInterface* iface, const CHostInterfaceAddress* address)
{
    int64_t id = filter.GetAttributeInt("id");
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "InstallFilter(filtID=%d, ifID=%d, ip=%.64s)", static_cast<int>(id),
                          static_cast<int>(iface != nullptr ? iface->id : 0),
                          address != nullptr ? address->ip : wxString("<none>"));
    if (address != nullptr)
        m_addressAssignments[id].insert(address->ip);
    else
        m_interfaceAssignments[id].insert(iface != nullptr ? iface->id : 0);
    return true;
}

// --- stateful configurations ------------------------------------------------------------

bool CPacketDriverInterface::StatefulConfigurationsToXML(const ZRRpc::CSecurityConfiguration& config,
                                                         wxSecureTextOutputStream& out,
                                                         const CHostInterfaces& interfaces)
{
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "StatefulConfigurationToXML()");
    bool result = StatefulConfigurationToXML(config, out, nullptr);
    for (const CHostInterface& iface : interfaces)
        if (!StatefulConfigurationToXML(config, out, &iface))
            result = false;
    return result;
}

// Four passes: host then profile assignments for this interface, then host
// then profile assignments for all interfaces. Disabled ones never match.
const QvaCore::XMLObject* CPacketDriverInterface::FindStatefulAssignment(const ZRRpc::CSecurityConfiguration& config,
                                                                         const CHostInterface* iface) const
{
    const std::vector<const QvaCore::XMLObject*> host = HostAssignments(config, kStatefulAssignment);
    const std::vector<const QvaCore::XMLObject*> profile = ProfileAssignments(config, kStatefulAssignment);
    const std::vector<const QvaCore::XMLObject*>* passes[] = {&host, &profile};
    if (iface != nullptr) {
        for (const auto* pass : passes)
            for (const QvaCore::XMLObject* a : *pass) {
                if (IsTrue(*a, "disabled") || IsTrue(*a, "allInterfaces"))
                    continue;
                int64_t typeId = a->GetAttributeInt("interfaceTypeId");
                int64_t interfaceId = a->GetAttributeInt("interfaceId");
                if ((typeId != 0 && typeId == iface->typeId) || (interfaceId != 0 && interfaceId == iface->id))
                    return a;
            }
    }
    for (const auto* pass : passes)
        for (const QvaCore::XMLObject* a : *pass)
            if (!IsTrue(*a, "disabled") && IsTrue(*a, "allInterfaces"))
                return a;
    return nullptr;
}

bool CPacketDriverInterface::StatefulConfigurationToXML(const ZRRpc::CSecurityConfiguration& config,
                                                        wxSecureTextOutputStream& out, const CHostInterface* iface)
{
    const QvaCore::XMLObject* assignment = FindStatefulAssignment(config, iface);
    if (assignment == nullptr)
        return true;
    int64_t id = assignment->GetAttributeInt("filterId");
    if (iface != nullptr && m_trace)
        QvaCore::LogTrace(s_Trace, "Installing statefulFilterID=%d on interfaceID=%d with MAC=%.128s",
                          static_cast<int>(id), static_cast<int>(iface->id),
                          QvaCore::toHexString(iface->mac.data(), iface->mac.size(), false));
    const QvaCore::XMLObject* stateful = config.FindStatefulConfiguration(id);
    if (stateful == nullptr) {
        ReportMissing(id, s_ObjectNameStatefulFilter);
        return false;
    }
    std::unique_ptr<QvaCore::XMLObject> copy = stateful->Clone();
    int index = 0;
    if (iface != nullptr) {
        index = GetInterfaceIndex(iface->mac);
        if (index < 1)
            return true;
        copy->SetAttribute("name", iface->name);
    } else {
        copy->SetAttribute("name", "global");
    }
    out << " <InterfaceConfig interface=\"" << static_cast<int64_t>(index) << "\" statefulConfiguration=\""
        << EscapeAttribute(stateful->GetAttribute("name")) << "\"";
    std::string bytes;
    copy->PrintAttributes(bytes);
    WriteRecord(out, bytes);
    out << "/>";
    out.EndLine();
    return true;
}

// --- packet filters -------------------------------------------------------------------------

bool CPacketDriverInterface::FiltersToXML(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces&,
                                          wxSecureTextOutputStream& out)
{
    bool result = true;
    for (const auto& entry : m_addressAssignments) {
        const QvaCore::XMLObject* filter = config.FindPacketFilter(entry.first);
        if (filter == nullptr) {
            ReportMissing(entry.first, s_ObjectNamePacketFilter);
            continue;
        }
        // The host-side endpoint: the destination of an incoming filter.
        const char* side = filter->GetAttributeInt("packetDirection") == 1 ? "DestInfo" : "SourceInfo";
        for (const wxString& address : entry.second) {
            std::unique_ptr<QvaCore::XMLObject> copy = filter->Clone();
            QvaCore::XMLObject* endpoint = copy->GetOrAddChild(side);
            endpoint->SetAttribute("ip", address);
            for (const char* cleared : {"ipMask", "ipFrom", "ipTo", "ipListId"})
                endpoint->SetNull(cleared);
            endpoint->SetAttributeBool("ipNot", false);
            endpoint->SetAttributeInt("ipType", 1);
            if (!FilterToXML(config, out, *copy, std::set<int64_t>()))
                result = false;
        }
    }
    for (const auto& entry : m_interfaceAssignments) {
        const QvaCore::XMLObject* filter = config.FindPacketFilter(entry.first);
        if (filter == nullptr) {
            ReportMissing(entry.first, s_ObjectNamePacketFilter);
            continue;
        }
        if (!FilterToXML(config, out, *filter, entry.second))
            result = false;
    }
    return result;
}

bool CPacketDriverInterface::FilterToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                                         const QvaCore::XMLObject& filter, const std::set<int64_t>& interfaceIds)
{
    wxString interfaces;
    if (!InterfacesAttribute(config, filter, interfaceIds, interfaces))
        return true;
    const wxString& element = filter.GetElementName();
    std::string bytes = "  <" + QvaCore::ToBytes(element) + QvaCore::ToBytes(interfaces);
    filter.PrintAttributes(bytes);
    bytes += ">\n";
    filter.PrintChildElements(bytes, 3);
    bytes += "  </" + QvaCore::ToBytes(element) + ">\n";
    WriteRecord(out, bytes);
    return true;
}

} // namespace ZRAgent
