// ZRAgent::CDriverInterface: the helpers shared by the rule writers.
#include "DriverInterface.h"

#include "AgentHelpers.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"
#include "rpc/XmlTree.h"

#include <wx/log.h>

#include <arpa/inet.h>

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace ZRAgent {

const char* const CDriverInterface::s_ObjectNameConnectionType = "connectionType";
const char* const CDriverInterface::s_ObjectNameIpList = "ipList";
const char* const CDriverInterface::s_ObjectNameMacList = "macList";
const char* const CDriverInterface::s_ObjectNamePacketFilter = "packetFilter";
const char* const CDriverInterface::s_ObjectNamePayloadFilter = "payloadFilter";
const char* const CDriverInterface::s_ObjectNamePortList = "portList";
const char* const CDriverInterface::s_ObjectNameStatefulFilter = "statefulFilter";
const char* const CDriverInterface::s_ObjectNameSchedule = "schedule";
const char* const CDriverInterface::s_ObjectNameSslHostConfiguration = "sslHostConfiguration";
const char* const CDriverInterface::s_Trace = "Drvr";

namespace {

const char kDelimiters[] = ", ";

CDriverInterface::InterfaceIndexLookup g_indexLookup = nullptr; // set at start-up, before the writers run
void* g_indexContext = nullptr;

// The agent event texts of the writers go through the framework log.
void LogWarningEvent(const wxString& text)
{
    wxLogWarning("%s", text);
}

wxString OwnerName(const QvaCore::XMLObject& owner)
{
    return CDriverInterface::ReplaceBars(owner.GetAttribute("name"));
}

uint32_t InetAddr(const wxString& text)
{
    std::string bytes = QvaCore::ToBytes(text);
    return inet_addr(bytes.c_str());
}

// A decimal number of the whole text; false for anything else.
bool StrictInt(const wxString& text, long& value)
{
    return !text.empty() && text.ToLong(&value, 10);
}

} // namespace

CDriverInterface::CDriverInterface(const char* traceArea)
    : m_traceArea(traceArea), m_trace(QvaCore::LogTraceIsEnabled(traceArea))
{
}

CDriverInterface::~CDriverInterface() = default;

void CDriverInterface::PrepareUnlocked(const wxString&, int) {}

void CDriverInterface::ReportMissing(int64_t id, const char* kind)
{
    LogWarningEvent(wxString::Format("2020|%d|${%.64s}", static_cast<int>(id), kind));
}

void CDriverInterface::ReportMissingError(int64_t id, const char* kind)
{
    wxLogError("%s", wxString::Format("2020|%d|${%.64s}", static_cast<int>(id), kind));
}

void CDriverInterface::ReportMissingReference(int64_t id, const char* kind, const QvaCore::XMLObject& owner,
                                              const char* ownerKind)
{
    LogWarningEvent(
        wxString::Format("2021|%d|${%.64s}|%.128s|${%.64s}", static_cast<int>(id), kind, OwnerName(owner), ownerKind));
}

void CDriverInterface::ReportRejected(int event, const QvaCore::XMLObject& owner, const char* kind)
{
    wxLogError("%s", wxString::Format("%d|%.128s|${%.64s}", event, OwnerName(owner), kind));
}

bool CDriverInterface::DeclaredSettingsToXML(QvaCore::CDeclaredRecord& ini, const QvaCore::XMLObject* settings,
                                             const char* kind, const char* iniKey, const wxString& iniError,
                                             wxSecureTextOutputStream& out)
{
    wxString text;
    if (m_ini != nullptr && m_ini->Read(iniKey, &text)) {
        wxString error;
        if (!ini.FromXML("<" + ini.GetElementName() + " " + text + " />", &error) || !ini.CheckDeclared(&error)) {
            wxLogError("%s", iniError);
            ini.SetToDefaults();
        }
    }
    const QvaCore::CDeclaredRecord* manager = dynamic_cast<const QvaCore::CDeclaredRecord*>(settings);
    for (size_t i = 0; i < ini.GetAttributeCount(); ++i) {
        const QvaCore::CDeclaredRecord* from = ini.WasParsed(i) ? &ini : nullptr;
        if (from == nullptr && manager != nullptr && manager->WasParsed(i))
            from = manager;
        if (from == nullptr)
            continue;
        int64_t value = 0;
        wxString name = from->GetAttributeName(i);
        if (!from->GetNumber(i, value)) {
            // The value is not logged: secrets are settings too.
            wxLogError("%s setting %s: the value is not of its kind; left out", kind, name);
            continue;
        }
        switch (from->GetAttributeKind(i)) {
        case QvaCore::AttributeKind::Flag: SettingToXML(out, name, value != 0); break;
        case QvaCore::AttributeKind::Duration: SettingToXML(out, name, DurationToMs(value)); break;
        default: SettingToXML(out, name, value); break;
        }
    }
    return true;
}

bool CDriverInterface::PreUpdate(const ZRRpc::CSecurityConfiguration&, wxSecureTextOutputStream&)
{
    return true;
}

bool CDriverInterface::PostUpdateCleanup()
{
    return true;
}

// --- texts ---------------------------------------------------------------------

wxString CDriverInterface::EscapeAttribute(const wxString& text)
{
    std::string out;
    QvaCore::AppendXmlEscaped(out, QvaCore::ToBytes(text), true);
    return QvaCore::FromBytes(out);
}

wxString CDriverInterface::ReplaceBars(const wxString& text)
{
    return QvaCore::ReplaceBars(text);
}

void CDriverInterface::SettingToXML(wxSecureTextOutputStream& out, const wxString& name, const wxString& value)
{
    out << " <SystemSetting name=\"" << name << "\" value=\"" << EscapeAttribute(value) << "\" />";
    out.EndLine();
}

void CDriverInterface::SettingToXML(wxSecureTextOutputStream& out, const wxString& name, bool value)
{
    SettingToXML(out, name, BoolText(value));
}

void CDriverInterface::SettingToXML(wxSecureTextOutputStream& out, const wxString& name, int64_t value)
{
    SettingToXML(out, name, wxString::Format("%lld", static_cast<long long>(value)));
}

void CDriverInterface::SettingToXML(wxSecureTextOutputStream& out, const wxString& name, int32_t value)
{
    SettingToXML(out, name, wxString::Format("%d", value));
}

// --- interfaces -------------------------------------------------------------------

void CDriverInterface::SetInterfaceIndexLookup(InterfaceIndexLookup lookup, void* context)
{
    g_indexLookup = lookup;
    g_indexContext = context;
}

int CDriverInterface::GetInterfaceIndex(const std::string& mac)
{
    return g_indexLookup != nullptr ? g_indexLookup(mac, g_indexContext) : 0;
}

uint32_t CDriverInterface::IntSetToInterfaceMask(const ZRRpc::CSecurityConfiguration& config,
                                                 const std::set<int64_t>& interfaceIds)
{
    uint32_t mask = 0;
    QvaCore::XMLObjectList* list = config.GetSection("Interfaces");
    if (list == nullptr)
        return 0;
    for (int64_t id : interfaceIds) {
        QvaCore::XMLObject* iface = list->FindBy("id", wxString::Format("%lld", static_cast<long long>(id)));
        uint8_t mac[6];
        if (iface == nullptr || !ZRRpc::CSecurityConfiguration::ParseMac(iface->GetAttribute("mac"), mac))
            continue;
        int index = GetInterfaceIndex(std::string(reinterpret_cast<const char*>(mac), 6));
        if (index >= 1 && index <= 32)
            mask |= 1u << (index % 32);
    }
    return mask;
}

bool CDriverInterface::InterfacesAttribute(const ZRRpc::CSecurityConfiguration& config,
                                           const QvaCore::XMLObject& filter, const std::set<int64_t>& interfaceIds,
                                           wxString& attribute) const
{
    attribute.clear();
    if (interfaceIds.empty() || interfaceIds.count(0) != 0)
        return true;
    uint32_t mask = IntSetToInterfaceMask(config, interfaceIds);
    if (mask == 0) {
        if (m_trace)
            QvaCore::LogTrace(m_traceArea, "filter %d: no assigned interface has a driver index",
                              static_cast<int>(filter.GetAttributeInt("id")));
        return false;
    }
    attribute = wxString::Format(" interfaces=\"%#x\"", mask);
    return true;
}

bool CDriverInterface::InstallFilters(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                                      const std::vector<const QvaCore::XMLObject*>& assignments, FilterFinder find)
{
    bool result = true;
    for (const QvaCore::XMLObject* a : assignments) {
        if (a->GetAttributeBool("disabled", false))
            continue;
        int64_t id = a->GetAttributeInt("filterId");
        const QvaCore::XMLObject* filter = (config.*find)(id);
        if (filter == nullptr) {
            ReportMissing(id, QvaCore::ToBytes(GetFilterObjectName()).c_str());
            continue;
        }
        if (!InstallFilterFromAssignment(config, interfaces, *filter, a->GetAttributeBool("allInterfaces", false),
                                         a->GetAttributeInt("interfaceId"), a->GetAttributeInt("interfaceTypeId"),
                                         a->GetAttributeInt("interfaceAddressId")))
            result = false;
    }
    return result;
}

bool CDriverInterface::InstallFilterFromAssignment(const ZRRpc::CSecurityConfiguration& config,
                                                   const CHostInterfaces& interfaces, const QvaCore::XMLObject& filter,
                                                   bool allInterfaces, int64_t interfaceId, int64_t interfaceTypeId,
                                                   int64_t addressId)
{
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "InstallFilterFromAssignment()");
    if (allInterfaces)
        return InstallFilter(config, filter, nullptr, nullptr);

    bool result = true;
    bool called = false;
    for (const CHostInterface& iface : interfaces) {
        bool match = (interfaceId != 0 && interfaceId == iface.id) ||
                     (interfaceTypeId != 0 && interfaceTypeId == iface.typeId);
        if (match) {
            result = InstallFilter(config, filter, &iface, nullptr) && result;
            called = true;
            continue;
        }
        if (addressId == 0)
            continue;
        for (const CHostInterfaceAddress& address : iface.addresses) {
            if (address.id == addressId) {
                result = InstallFilter(config, filter, &iface, &address) && result;
                called = true;
                break;
            }
        }
    }
    if (called || interfaceId == 0)
        return result;

    wxString interfaceName = wxString::Format("%lld", static_cast<long long>(interfaceId));
    if (QvaCore::XMLObjectList* list = config.GetSection("Interfaces")) {
        if (QvaCore::XMLObject* known = list->FindBy("id", interfaceName)) {
            if (known->GetAttributeBool("notConnected"))
                return result;
            interfaceName = known->GetAttribute("name");
        }
    }
    LogWarningEvent(wxString::Format("2022|%.128s|${%.64s}|%.128s|%d|%d", OwnerName(filter), GetFilterObjectName(),
                                     ReplaceBars(interfaceName), static_cast<int>(interfaceTypeId),
                                     static_cast<int>(addressId)));
    return false;
}

// --- ports and schedules --------------------------------------------------------------

bool CDriverInterface::ParsePortRange(const wxString& text, PortRangeList& ranges)
{
    ranges.clear();
    std::vector<wxString> entries;
    Tokenize(entries, text, kDelimiters);
    for (const wxString& entry : entries) {
        std::string bytes = QvaCore::ToBytes(entry);
        size_t minus = bytes.find('-');
        if (minus == std::string::npos) {
            int port = atoi(bytes.c_str()); // letters read as 0, as stored configurations expect
            if (port >= 0 && port <= 65535)
                ranges.emplace_back(port, port);
            continue;
        }
        std::string a = bytes.substr(0, minus), b = bytes.substr(minus + 1);
        if (a.empty())
            continue;
        int lo = atoi(a.c_str());
        if (lo < 0 || lo > 65535)
            continue;
        int hi = b.empty() ? 65535 : atoi(b.c_str());
        if (hi < 0 || hi > 65535)
            continue;
        if (hi < lo)
            std::swap(lo, hi);
        ranges.emplace_back(lo, hi);
    }
    return true;
}

bool CDriverInterface::ValidateSchedule(const QvaCore::XMLObject& schedule, bool& everyHour)
{
    everyHour = false;
    wxString bits = schedule.GetAttribute("hourOfWeek");
    if (bits.length() != 168) {
        LogWarningEvent(wxString::Format("2017|%.128s", OwnerName(schedule)));
        return false;
    }
    bool all = true;
    for (wxUniChar c : bits) {
        if (c != '0' && c != '1') {
            LogWarningEvent(wxString::Format("2018|%.128s", OwnerName(schedule)));
            return false;
        }
        all = all && c == '1';
    }
    everyHour = all;
    return true;
}

// --- IP lists ----------------------------------------------------------------------------

bool CDriverInterface::ToIPMask(const wxString& maskText, const wxString& entry, const QvaCore::XMLObject& owner,
                                const char* kind, uint32_t& mask)
{
    mask = 0;
    if (maskText.find('.') != wxString::npos) {
        mask = InetAddr(maskText);
        return true;
    }
    long bits = 0;
    if (!StrictInt(maskText, bits) || bits < 1 || bits > 32) {
        LogWarningEvent(wxString::Format("2019|%.128s|%.128s|${%.64s}", ReplaceBars(entry), OwnerName(owner), kind));
        return false;
    }
    mask = htonl(bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits));
    return true;
}

bool CDriverInterface::ParseIpRange(const wxString& text, const QvaCore::XMLObject& owner, const char* kind,
                                    std::list<IpSpace>& list)
{
    list.clear();
    bool ok = true;
    std::vector<wxString> entries;
    Tokenize(entries, text, kDelimiters);
    for (const wxString& entry : entries) {
        size_t minus = entry.find('-');
        size_t slash = entry.find('/');
        if (minus != wxString::npos || slash != wxString::npos) {
            size_t cut = minus != wxString::npos ? minus : slash;
            wxString a = entry.substr(0, cut), b = entry.substr(cut + 1);
            if (a.empty() || b.empty()) {
                LogWarningEvent(
                    wxString::Format("2019|%.64s|%.128s|${%.64s}", ReplaceBars(entry), OwnerName(owner), kind));
                ok = false;
                continue;
            }
            IpSpace space;
            if (minus != wxString::npos) {
                space.range = true;
                space.first = InetAddr(a);
                space.second = InetAddr(b);
            } else {
                if (!ToIPMask(b, entry, owner, kind, space.second)) {
                    ok = false;
                    continue;
                }
                space.first = InetAddr(a);
            }
            list.push_back(space);
            continue;
        }
        // Dotted address with optional "*" octets; missing octets are 0.
        uint8_t address[4] = {0, 0, 0, 0}, mask[4] = {0, 0, 0, 0};
        std::vector<wxString> octets;
        Tokenize(octets, entry, ".");
        for (size_t i = 0; i < octets.size() && i < 4; ++i) {
            if (octets[i] == "*")
                continue;
            address[i] = static_cast<uint8_t>(atoi(QvaCore::ToBytes(octets[i]).c_str()));
            mask[i] = 255;
        }
        IpSpace space;
        memcpy(&space.first, address, 4);
        memcpy(&space.second, mask, 4);
        list.push_back(space);
    }
    return ok;
}

} // namespace ZRAgent
