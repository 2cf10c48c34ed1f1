#include "rpc/SecurityConfiguration.h"

#include "rpc/PacketEngine.h"
#include "rpc/PayloadEngine.h"

#include "qvacore/Text.h"

#include <cstring>

namespace ZRRpc {

bool CScheduledTask::ComputeNextRunTime(int64_t from, int64_t& next) const
{
    if (!HasAttribute("startTime"))
        return false;
    const int64_t start = GetAttributeInt("startTime", -1);
    const int64_t interval = GetAttributeInt("intervalSeconds", 0);
    if (start < 0 || interval < 0)
        return false;
    if (start > from) {
        next = start;
        return true;
    }
    if (interval == 0)
        return false;
    // Whole intervals elapsed since the start, then one more.
    const int64_t steps = (from - start) / interval + 1;
    if (steps > (INT64_MAX - start) / interval)
        return false;
    next = start + steps * interval;
    return true;
}

bool CScheduledTask::ComputeNextRunTime(const wxDateTime& from, wxDateTime& next) const
{
    if (!from.IsValid())
        return false;
    int64_t out = 0;
    if (!ComputeNextRunTime(static_cast<int64_t>(from.GetTicks()), out))
        return false;
    next = wxDateTime(static_cast<time_t>(out));
    return true;
}

const CSecurityConfiguration::Section CSecurityConfiguration::s_Sections[] = {
    {"Interfaces", "Interface"},
    {"IPLists", "IPList"},
    {"MacLists", "MacList"},
    {"PortLists", "PortList"},
    {"Schedules", "Schedule"},
    {"LoggingPolicies", "LoggingPolicy"},
    {"ConnectionTypes", "ConnectionType"},
    {"PacketFilters", "PacketFilter"},
    {"StatefulConfigurations", "StatefulConfiguration"},
    {"PayloadFilters", "PayloadFilter"},
    {"SslCredentials", "SslCredential"},
    {"SslHostConfigurations", "SslHostConfiguration"},
    {"SslHostConfigurationAssignments", "SslHostConfigurationAssignment"},
    {"RuleContexts", "RuleContext"},
    {"IntegrityRules", "IntegrityRule"},
    {"LogInspectionRules", "LogInspectionRule"},
    {"LogInspectionDecoders", "LogInspectionDecoder"},
    {"ScheduledTasks", "ScheduledTask"},
};
const size_t CSecurityConfiguration::s_SectionCount = sizeof s_Sections / sizeof s_Sections[0];

namespace {

// A section list whose items are of a record class.
template <typename Item> class TypedList : public QvaCore::XMLObjectList
{
public:
    TypedList(const wxString& list, const wxString& item) : XMLObjectList(list, item) {}
    std::unique_ptr<QvaCore::XMLObject> NewInstance() const override
    {
        return std::unique_ptr<QvaCore::XMLObject>(new TypedList(GetElementName(), GetItemName()));
    }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new Item); }
};

// Item records of the sections without a class of their own.
class GenericList : public QvaCore::XMLObjectList
{
public:
    using XMLObjectList::XMLObjectList;
    std::unique_ptr<QvaCore::XMLObject> NewInstance() const override
    {
        return std::unique_ptr<QvaCore::XMLObject>(new GenericList(GetElementName(), GetItemName()));
    }
};

template <typename Item> std::unique_ptr<QvaCore::XMLObject> MakeTyped(const CSecurityConfiguration::Section& s)
{
    return std::unique_ptr<QvaCore::XMLObject>(new TypedList<Item>(s.list, s.item));
}

std::unique_ptr<QvaCore::XMLObject> MakeSection(const CSecurityConfiguration::Section& s)
{
    typedef std::unique_ptr<QvaCore::XMLObject> (*Maker)(const CSecurityConfiguration::Section&);
    static const struct {
        const char* item;
        Maker make;
    } typed[] = {
        {"IPList", &MakeTyped<CIpList>},
        {"MacList", &MakeTyped<CMacList>},
        {"PortList", &MakeTyped<CPortList>},
        {"Schedule", &MakeTyped<CSchedule>},
        {"LoggingPolicy", &MakeTyped<CLoggingPolicy>},
        {"PacketFilter", &MakeTyped<CPacketFilter>},
        {"StatefulConfiguration", &MakeTyped<CStatefulConfiguration>},
    };
    for (const auto& t : typed)
        if (strcmp(s.item, t.item) == 0)
            return t.make(s);
    if (strcmp(s.item, "IntegrityRule") == 0)
        return std::unique_ptr<QvaCore::XMLObject>(new TypedList<CIntegrityRule>(s.list, s.item));
    if (strcmp(s.item, "ScheduledTask") == 0)
        return std::unique_ptr<QvaCore::XMLObject>(new TypedList<CScheduledTask>(s.list, s.item));
    return std::unique_ptr<QvaCore::XMLObject>(new GenericList(s.list, s.item));
}

} // namespace

CSecurityConfiguration::CSecurityConfiguration() : XMLObject("SecurityConfiguration")
{
    ApplyDefaults();
}

void CSecurityConfiguration::ApplyDefaults()
{
    for (size_t i = 0; i < s_SectionCount; ++i)
        AddChild(MakeSection(s_Sections[i]));
    AddChild(CreateChild("AgentConfiguration"));
}

std::unique_ptr<QvaCore::XMLObject> CSecurityConfiguration::CreateChild(const wxString& elementName) const
{
    for (size_t i = 0; i < s_SectionCount; ++i)
        if (elementName == s_Sections[i].list)
            return MakeSection(s_Sections[i]);
    if (elementName == "PacketFilterSetting")
        return std::unique_ptr<QvaCore::XMLObject>(new CPacketFilterSetting);
    if (elementName == "PayloadFilterSetting")
        return std::unique_ptr<QvaCore::XMLObject>(new CPayloadFilterSetting);
    if (elementName == "UrepConfig")
        return std::unique_ptr<QvaCore::XMLObject>(new CUrepConfig);
    return XMLObject::CreateChild(elementName);
}

QvaCore::XMLObjectList* CSecurityConfiguration::GetSection(const wxString& listName) const
{
    return dynamic_cast<QvaCore::XMLObjectList*>(FindChild(listName));
}

size_t CSecurityConfiguration::GetCount(const wxString& listName) const
{
    QvaCore::XMLObjectList* list = GetSection(listName);
    return list != nullptr ? list->GetCount() : 0;
}

QvaCore::XMLObject* CSecurityConfiguration::FindById(const wxString& listName, int64_t id) const
{
    QvaCore::XMLObjectList* list = GetSection(listName);
    if (list == nullptr)
        return nullptr;
    // One pass over the children: an indexed walk (GetCount, GetItem) costs
    // a pass per item, and callers look up every filter of a large policy.
    for (const auto& child : list->GetChildren()) {
        QvaCore::XMLObject* item = child.get();
        if (item->GetElementName() == list->GetItemName() && item->HasAttribute("id") &&
            item->GetAttributeInt("id", id + 1) == id)
            return item;
    }
    return nullptr;
}

bool CSecurityConfiguration::ParseMac(const wxString& text, uint8_t mac[6])
{
    if (text.length() != 17)
        return false;
    uint8_t out[6];
    for (size_t b = 0; b < 6; ++b) {
        size_t i = b * 3;
        int hi = QvaCore::HexValue(text[i]);
        int lo = QvaCore::HexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        if (b < 5 && text[i + 2] != ':' && text[i + 2] != '-')
            return false;
        out[b] = static_cast<uint8_t>(hi * 16 + lo);
    }
    memcpy(mac, out, 6);
    return true;
}

QvaCore::XMLObject* CSecurityConfiguration::FindInterface(const uint8_t mac[6]) const
{
    QvaCore::XMLObjectList* list = GetSection("Interfaces");
    if (list == nullptr || mac == nullptr)
        return nullptr;
    for (size_t i = 0; i < list->GetCount(); ++i) {
        uint8_t m[6];
        QvaCore::XMLObject* item = list->GetItem(i);
        if (ParseMac(item->GetAttribute("mac"), m) && memcmp(m, mac, 6) == 0)
            return item;
    }
    return nullptr;
}

bool CSecurityConfiguration::ReplaceItems(const wxString& listName, const wxString& name, const wxString& value)
{
    QvaCore::XMLObjectList* list = GetSection(listName);
    if (list == nullptr)
        return false;
    QvaCore::XMLObject* item = list->FindBy("name", name);
    if (item == nullptr)
        return false;
    item->SetAttribute("items", value);
    return true;
}

QvaCore::CHostMetaDatas CSecurityConfiguration::GetHostMetaDatas() const
{
    QvaCore::CHostMetaDatas out;
    QvaCore::XMLObject* agent = GetAgentConfiguration();
    QvaCore::XMLObject* list = agent != nullptr ? agent->FindChild("HostMetaDatas") : nullptr;
    if (list == nullptr)
        return out;
    for (const auto& rec : list->GetChildren()) {
        if (rec->GetElementName() != "HostMetaData")
            continue;
        QvaCore::CHostMetaData md(rec->GetAttribute("type"), rec->GetAttribute("key"));
        for (const auto& attr : rec->GetChildren()) {
            if (attr->GetElementName() != "Attribute")
                continue;
            std::vector<wxString> values;
            for (const auto& v : attr->GetChildren())
                if (v->GetElementName() == "Value")
                    values.push_back(v->GetText());
            md.AddAttribute(attr->GetAttribute("name"), values);
        }
        out.push_back(md);
    }
    return out;
}

} // namespace ZRRpc
