// ZRAgent::CPayloadDriverInterface: settings, rule contexts, connection
// types, payload filters and SSL host configurations of the
// rule-definition document.
#include "PayloadDriverInterface.h"

#include "PacketDriverInterface.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"
#include "rpc/PayloadEngine.h"

#include <wx/log.h>


#include <algorithm>
#include <string>
#include <vector>

namespace ZRAgent {

const char* const CPayloadDriverInterface::s_Trace = "Mpld";
const char* const CPayloadDriverInterface::s_IniSettingsKey = "PayloadFilterSettings";

namespace {

const char kPayloadAssignment[] = "PayloadFilterAssignment";

// The run-time table and variables that a rule context's byvar names
// (the rule context's table-variable kind 1 to 4).
const char kSysContext[] = "sys_context";
const char* const kContextVariables[] = {"", "dc_connected", "dc_local", "dc_remote", "dc_disconnected"};

const int kProtocolIcmp = 1;
const int kProtocolTcp = 6;
const int kProtocolUdp = 17;
const int kProtocolTcpUdp = 0x1106;

wxString Decimal(int64_t value)
{
    return wxString::Format("%lld", static_cast<long long>(value));
}

wxString Attribute(const char* name, const wxString& value)
{
    return wxString(" ") + name + "=\"" + value + "\"";
}

// The decoded bytes of a secured text (base64 in the configuration); false
// when the record has none or it does not decode, which counts as absent.
bool SecuredText(const QvaCore::XMLObject& record, std::string& bytes)
{
    return QvaCore::fromBase64String(record.GetAttribute("ruleText"), bytes) && !bytes.empty();
}

// Writes the bytes unchanged and wipes them.
void WriteSecured(wxSecureTextOutputStream& out, std::string& bytes)
{
    out.WriteBytes(bytes.data(), bytes.size());
    QvaCore::Scrub(bytes);
    bytes.clear();
}

wxString PortAttribute(const std::pair<int, int>& range)
{
    if (range.first == range.second)
        return Decimal(range.first);
    return Decimal(range.first) + "-" + Decimal(range.second);
}

} // namespace

CPayloadDriverInterface::CPayloadDriverInterface() : CDriverInterface(s_Trace) {}

void CPayloadDriverInterface::Init()
{
    m_nextTypeNumber = 0;
    m_typeNumbers.clear();
    m_assignments.clear();
}

bool CPayloadDriverInterface::PostUpdateCleanup()
{
    CDriverInterface::PostUpdateCleanup();
    Init();
    return true;
}

// --- PreUpdate ------------------------------------------------------------------------

bool CPayloadDriverInterface::PreUpdate(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out)
{
    Init();
    const QvaCore::XMLObject* agent = config.GetAgentConfiguration();
    for (const char* flag : {"firewallEnabled", "dpiEnabled"})
        SettingToXML(out, flag, agent != nullptr && agent->GetAttributeBool(flag, false));
    SettingsToXML(config.GetPayloadFilterSetting(), out);
    ContextsToXML(config, out);
    return true;
}

bool CPayloadDriverInterface::SettingsToXML(const QvaCore::XMLObject* settings, wxSecureTextOutputStream& out)
{
    ZRRpc::CPayloadFilterSetting ini;
    return DeclaredSettingsToXML(
        ini, settings, "payload-filter", s_IniSettingsKey,
        "Error parsing PayloadFilterSettings value from initialization file - settings ignored.", out);
}

bool CPayloadDriverInterface::ContextsToXML(const ZRRpc::CSecurityConfiguration& config,
                                            wxSecureTextOutputStream& out)
{
    static const char kHead[] = "<context ";
    const size_t headLength = sizeof kHead - 1;
    const QvaCore::XMLObjectList* list = config.GetSection("RuleContexts");
    for (size_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        const QvaCore::XMLObject* context = list->GetItem(i);
        std::string text;
        bool hasText = SecuredText(*context, text);
        out << " <context " << Attribute("name", EscapeAttribute(context->GetAttribute("name")))
            << Attribute("id", Decimal(context->GetAttributeInt("id")))
            << Attribute("on_locked", context->GetAttributeBool("onLocked", false) ? "1" : "0");
        int64_t kind = context->GetAttributeInt("tableVariableKind", 0);
        if (kind != 0) {
            wxString variable = kind >= 1 && kind <= 4 ? kContextVariables[kind] : "";
            out << Attribute("byvar", EscapeAttribute(wxString(kSysContext) + "/" + variable));
        }
        out << " ";
        if (hasText && text.size() >= headLength && text.compare(0, headLength, kHead) == 0) {
            // The text completes the element: its own attributes, body and end tag.
            std::string rest = text.substr(headLength);
            WriteSecured(out, rest);
            QvaCore::Scrub(text);
            out.EndLine();
            continue;
        }
        out << ">";
        out.EndLine();
        if (hasText) {
            WriteSecured(out, text);
            out.EndLine();
        }
        out << "</context>";
        out.EndLine();
    }
    return true;
}

// --- Update ---------------------------------------------------------------------------

bool CPayloadDriverInterface::Update(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                                     wxSecureTextOutputStream& out)
{
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "Update()");
    bool profile = InstallPayloadFilters(config, interfaces, ProfileAssignments(config, kPayloadAssignment));
    bool host = InstallPayloadFilters(config, interfaces, HostAssignments(config, kPayloadAssignment));
    if (!profile || !host)
        return false;
    return FiltersToXML(config, interfaces, out);
}

bool CPayloadDriverInterface::InstallPayloadFilters(const ZRRpc::CSecurityConfiguration& config,
                                                    const CHostInterfaces& interfaces,
                                                    const std::vector<const QvaCore::XMLObject*>& assignments)
{
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "InstallPayloadFilters()");
    return InstallFilters(config, interfaces, assignments, &ZRRpc::CSecurityConfiguration::FindPayloadFilter);
}

bool CPayloadDriverInterface::InstallFilter(const ZRRpc::CSecurityConfiguration&, const QvaCore::XMLObject& filter,
                                            const CHostInterface* iface, const CHostInterfaceAddress*)
{
    int64_t id = filter.GetAttributeInt("id");
    int64_t ifId = iface != nullptr ? iface->id : 0;
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "InstallFilter(filtID=%d, ifID=%d)", static_cast<int>(id), static_cast<int>(ifId));
    // An address assignment counts as one to its interface.
    FilterKey key(filter.GetAttributeInt("priority", 0), id);
    m_assignments[key].insert(ifId);
    return true;
}

bool CPayloadDriverInterface::FiltersToXML(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces&,
                                           wxSecureTextOutputStream& out)
{
    bool result = ConnectionTypesToXML(config, out);
    for (auto it = m_assignments.rbegin(); it != m_assignments.rend(); ++it) {
        const QvaCore::XMLObject* filter = config.FindPayloadFilter(it->first.second);
        if (filter == nullptr) {
            ReportMissing(it->first.second, s_ObjectNamePayloadFilter);
            continue;
        }
        if (!FilterToXML(config, out, *filter, it->second))
            result = false;
    }
    const QvaCore::XMLObjectList* list = config.GetSection("SslHostConfigurations");
    for (size_t i = 0; list != nullptr && i < list->GetCount(); ++i)
        if (!SSLHostConfigurationToXML(config, out, *list->GetItem(i)))
            result = false;
    return result;
}

// --- connection types -----------------------------------------------------------------

bool CPayloadDriverInterface::ConnectionTypesToXML(const ZRRpc::CSecurityConfiguration& config,
                                                   wxSecureTextOutputStream& out)
{
    if (const QvaCore::XMLObject* urep = config.GetUrepConfig()) {
        QvaCore::XMLObject type("ConnectionType");
        type.SetAttributeInt("protocol", kProtocolTcp);
        type.SetAttributeInt("direction", 2);
        int64_t listId = urep->GetAttributeInt("portListId", 0);
        wxString ports = urep->GetAttribute("ports");
        bool usable = true;
        if (listId != 0) {
            if (m_trace)
                QvaCore::LogTrace(s_Trace, "urep use portlist id %d", static_cast<int>(listId));
            type.SetAttributeInt("portType", 3);
            type.SetAttributeInt("portListId", listId);
        } else if (!ports.empty()) {
            type.SetAttributeInt("portType", 1);
            type.SetAttribute("ports", ports);
        } else {
            if (m_trace)
                QvaCore::LogTrace(s_Trace, "no port list assigned for urep");
            usable = false;
        }
        if (usable && urep->GetAttributeBool("enabled", false))
            (void)ConnectionTypeToXML(config, out, type, 0);
    }

    for (auto it = m_assignments.rbegin(); it != m_assignments.rend(); ++it) {
        const QvaCore::XMLObject* filter = config.FindPayloadFilter(it->first.second);
        if (filter == nullptr)
            continue;
        int64_t typeId = filter->GetAttributeInt("connectionTypeId");
        if (m_typeNumbers.count(typeId) == 0)
            m_typeNumbers[typeId] = ++m_nextTypeNumber;
    }
    bool result = true;
    for (const auto& entry : m_typeNumbers)
        if (!ConnectionTypeToXML(config, out, entry.first, entry.second))
            result = false;
    return result;
}

bool CPayloadDriverInterface::ConnectionTypeToXML(const ZRRpc::CSecurityConfiguration& config,
                                                  wxSecureTextOutputStream& out, int64_t id, uint16_t number)
{
    if (m_trace)
        QvaCore::LogTrace(s_Trace, "ConnectionTypeToXML(id=%d, cTypeNumber=%u)", static_cast<int>(id),
                          static_cast<unsigned>(number));
    const QvaCore::XMLObject* type = config.FindConnectionType(id);
    if (type == nullptr) {
        ReportMissingError(id, s_ObjectNameConnectionType);
        return false;
    }
    return ConnectionTypeToXML(config, out, *type, number);
}

bool CPayloadDriverInterface::PortRanges(const ZRRpc::CSecurityConfiguration& config, const QvaCore::XMLObject& owner,
                                         const char* ownerKind, PortRangeList& ranges) const
{
    wxString text;
    switch (owner.GetAttributeInt("portType", 0)) {
    case 0: text = "0-65535"; break;
    case 1: text = owner.GetAttribute("ports"); break;
    case 3: {
        int64_t listId = owner.GetAttributeInt("portListId");
        const QvaCore::XMLObject* list = config.FindPortList(listId);
        if (list == nullptr) {
            ReportMissingReference(listId, s_ObjectNamePortList, owner, ownerKind);
            return false;
        }
        text = list->GetAttribute("items");
        break;
    }
    default: return false;
    }
    if (text.empty())
        return false;
    ParsePortRange(text, ranges);
    return true;
}

bool CPayloadDriverInterface::ConnectionTypeToXML(const ZRRpc::CSecurityConfiguration& config,
                                                  wxSecureTextOutputStream& out, const QvaCore::XMLObject& type,
                                                  uint16_t number)
{
    if (type.GetAttributeInt("unavailable", 0) != 0) {
        ReportRejected(2087, type, s_ObjectNameConnectionType);
        return false;
    }
    if (type.GetAttributeInt("unsupported", 0) != 0) {
        ReportRejected(2086, type, s_ObjectNameConnectionType);
        return false;
    }
    int64_t direction = type.GetAttributeInt("direction", 0);
    int64_t protocol = type.GetAttributeInt("protocol", 0);
    wxString head = " <conType" + Attribute("name", EscapeAttribute(type.GetAttribute("name"))) +
                    Attribute("ctype", Decimal(number)) + Attribute("qvm_id", Decimal(type.GetAttributeInt("id"))) +
                    Attribute("inbound", direction == 1 ? "1" : "0");
    std::string text;
    bool hasText = SecuredText(type, text);

    if (protocol == kProtocolIcmp) {
        int first = static_cast<int>(type.GetAttributeInt("icmpRequestType", 0)) & 0xff;
        int second = static_cast<int>(type.GetAttributeInt("icmpReplyType", 0)) & 0xff;
        if (direction == 2)
            std::swap(first, second);
        out << head << " icmp_type=\"" << Decimal(256 * first + second);
        if (!hasText) {
            out << "\" />";
            out.EndLine();
            return true;
        }
        out << "\">";
        out.EndLine();
        out << "  ";
        WriteSecured(out, text);
        out.EndLine();
        out << " </conType>";
        out.EndLine();
        return true;
    }

    int tcp = 0, udp = 0;
    if (protocol == kProtocolTcp || protocol == kProtocolTcpUdp)
        tcp = 1;
    if (protocol == kProtocolUdp || protocol == kProtocolTcpUdp)
        udp = 1;
    if (tcp == 0 && udp == 0)
        wxLogWarning("CPayloadDriverInterface::ConnectionTypeToXML() - invalid protocol value '%d'",
                     static_cast<int>(protocol));
    head += Attribute("tcp", Decimal(tcp)) + Attribute("udp", Decimal(udp));

    PortRangeList ranges;
    if (!PortRanges(config, type, s_ObjectNameConnectionType, ranges)) {
        QvaCore::Scrub(text);
        return false;
    }
    wxString dynamicPort = type.GetAttribute("dynamicPort");
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (m_trace)
            QvaCore::LogTrace(s_Trace, "Adding connection type: cTypeNumber=%u, inbound=%d, port_lo=%u, port_hi=%u)",
                              static_cast<unsigned>(number), direction == 1 ? 1 : 0,
                              static_cast<unsigned>(ranges[i].first), static_cast<unsigned>(ranges[i].second));
        out << head << Attribute("port", PortAttribute(ranges[i])) << " ";
        if (!dynamicPort.empty())
            out << Attribute("dynamic_port", EscapeAttribute(dynamicPort)) << " ";
        if (i + 1 < ranges.size()) {
            out << " more=\"1\" />";
            out.EndLine();
            continue;
        }
        out << ">";
        out.EndLine();
        if (hasText) {
            out.EndLine();
            out << "  ";
            WriteSecured(out, text);
            out.EndLine();
        }
        out << " </conType>";
        out.EndLine();
    }
    QvaCore::Scrub(text);
    return true;
}

// --- payload filters ------------------------------------------------------------------

bool CPayloadDriverInterface::FilterToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                                          const QvaCore::XMLObject& filter, const std::set<int64_t>& interfaceIds)
{
    int64_t typeId = filter.GetAttributeInt("connectionTypeId");
    auto number = m_typeNumbers.find(typeId);
    if (number == m_typeNumbers.end()) {
        ReportMissingReference(typeId, s_ObjectNameConnectionType, filter, s_ObjectNamePayloadFilter);
        return false;
    }

    wxString schedbits;
    int64_t scheduleId = filter.GetAttributeInt("scheduleId", 0);
    if (scheduleId > 0) {
        const QvaCore::XMLObject* schedule = config.FindSchedule(scheduleId);
        if (schedule == nullptr) {
            ReportMissingReference(scheduleId, s_ObjectNameSchedule, filter, s_ObjectNamePayloadFilter);
        } else {
            bool everyHour = false;
            if (!ValidateSchedule(*schedule, everyHour))
                return false;
            if (!everyHour)
                schedbits = schedule->GetAttribute("hourOfWeek");
        }
    }

    bool disabled = filter.GetAttributeBool("disableLog", false);
    bool data = filter.GetAttributeBool("logData", false);
    wxString words;
    if (disabled) {
        words = "disable";
    } else {
        static const struct {
            const char* attribute;
            const char* word;
        } kWords[] = {{"logData", "data"}, {"logDrop", "drop"}, {"logModify", "modify"}, {"logDebug", "debug"}};
        for (const auto& w : kWords)
            if (filter.GetAttributeBool(w.attribute, false))
                words += (words.empty() ? "" : ",") + wxString(w.word);
    }
    if (filter.GetAttributeInt("mode", 0) == 1)
        words += (words.empty() ? "" : ",") + wxString("passive");

    wxString interfaces;
    if (!InterfacesAttribute(config, filter, interfaceIds, interfaces))
        return true;

    out << " <PayloadFilter" << Attribute("ctype", Decimal(number->second))
        << Attribute("id", Decimal(filter.GetAttributeInt("id")))
        << Attribute("name", EscapeAttribute(filter.GetAttribute("name")));
    if (!schedbits.empty())
        out << Attribute("schedbits", schedbits);
    if (!words.empty())
        out << Attribute("log", words);
    int64_t interval = filter.GetAttributeInt("logPduPeriod", 0);
    if (!disabled && !data && interval != 0)
        out << wxString::Format(" log_first_pdu=\"1\" log_first_pdu_time_interval=\"%d\"", static_cast<int>(interval));
    out << interfaces;
    int64_t contextId = filter.GetAttributeInt("ruleContextId", 0);
    if (contextId > 0)
        out << Attribute("ruleContextId", Decimal(contextId));
    out << ">";
    out.EndLine();
    out << "  ";
    std::string text;
    if (SecuredText(filter, text))
        WriteSecured(out, text);
    out.EndLine();
    out << " </PayloadFilter>";
    out.EndLine();
    return true;
}

// --- SSL host configurations ----------------------------------------------------------

bool CPayloadDriverInterface::SSLHostConfigurationToXML(const ZRRpc::CSecurityConfiguration& config,
                                                        wxSecureTextOutputStream& out, const QvaCore::XMLObject& ssl)
{
    int64_t id = ssl.GetAttributeInt("id");
    uint32_t mask = 0;
    if (!ssl.GetAttributeBool("allInterfaces", false)) {
        std::set<int64_t> ids;
        if (const QvaCore::XMLObjectList* list = config.GetSection("SslHostConfigurationAssignments"))
            for (size_t i = 0; i < list->GetCount(); ++i)
                if (list->GetItem(i)->GetAttributeInt("sslHostConfigurationId") == id)
                    ids.insert(list->GetItem(i)->GetAttributeInt("interfaceId"));
        mask = IntSetToInterfaceMask(config, ids);
    }
    PortRangeList ranges;
    if (!PortRanges(config, ssl, s_ObjectNameSslHostConfiguration, ranges))
        return false;
    wxString specificIp = ssl.GetAttribute("specificIp");
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (m_trace)
            QvaCore::LogTrace(s_Trace, "Adding sslConfig: id=%d, port_lo=%u, port_hi=%u)", static_cast<int>(id),
                              static_cast<unsigned>(ranges[i].first), static_cast<unsigned>(ranges[i].second));
        out << "\t<sslConfig" << Attribute("id", Decimal(id)) << Attribute("name", EscapeAttribute(ssl.GetAttribute("name")))
            << Attribute("port", PortAttribute(ranges[i])) << " ";
        if (mask != 0)
            out << wxString::Format("interfaces=\"%#x\" ", mask);
        // Escaped like every other value: the compiler takes an exact
        // address only, and a quote must not end the attribute.
        if (!specificIp.empty())
            out << "specificIP=\"" << EscapeAttribute(specificIp) << "\" ";
        out << (i + 1 < ranges.size() ? "more = \"1\" />" : "/>");
        out.EndLine();
    }
    return true;
}

} // namespace ZRAgent
