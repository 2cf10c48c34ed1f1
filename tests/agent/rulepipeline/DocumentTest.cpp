// The writer base's helpers and the document frame, and the document of a
// configuration without filters compiled by the real qvc.
#include "LogCapture.h"
#include "RuleDocument.h"
#include "StreamText.h"

#include "qvacore/Execute.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace ZRAgent;

namespace {

uint32_t Ip(const char* text)
{
    return inet_addr(text);
}

std::unique_ptr<QvaCore::XMLObject> Named(const char* element, const char* name)
{
    std::unique_ptr<QvaCore::XMLObject> o(new QvaCore::XMLObject(element));
    o->SetAttribute("name", name);
    return o;
}

// Records every InstallFilter call.
class RecordingWriter : public CDriverInterface
{
public:
    RecordingWriter() : CDriverInterface("Mpf") {}
    wxString GetDriverName() const override { return "Packet"; }
    wxString GetFilterObjectName() const override { return s_ObjectNamePacketFilter; }
    int GetFilterType() const override { return 3; }
    bool Update(const ZRRpc::CSecurityConfiguration&, const CHostInterfaces&, wxSecureTextOutputStream&) override
    {
        return true;
    }
    bool InstallFilter(const ZRRpc::CSecurityConfiguration&, const QvaCore::XMLObject&, const CHostInterface* iface,
                       const CHostInterfaceAddress* address) override
    {
        calls.push_back(wxString::Format("%lld/%s", iface ? static_cast<long long>(iface->id) : 0LL,
                                         address ? address->ip : wxString("-")));
        return true;
    }
    std::vector<wxString> calls;
};

int g_indexes[256]; // driver index by last MAC byte
int LookupByLastByte(const std::string& mac, void*)
{
    return mac.size() == 6 ? g_indexes[static_cast<uint8_t>(mac[5])] : 0;
}

ZRRpc::CSecurityConfiguration& Config()
{
    static ZRRpc::CSecurityConfiguration config;
    return config;
}

void AddInterface(ZRRpc::CSecurityConfiguration& c, int id, const char* name, int lastMacByte, bool notConnected)
{
    std::unique_ptr<QvaCore::XMLObject> i(new QvaCore::XMLObject("Interface"));
    i->SetAttributeInt("id", id);
    i->SetAttribute("name", name);
    i->SetAttribute("mac", wxString::Format("00:11:22:33:44:%02x", lastMacByte));
    if (notConnected)
        i->SetAttributeBool("notConnected", true);
    c.GetSection("Interfaces")->Add(std::move(i));
}

} // namespace

TEST(document, port_ranges)
{
    struct Case {
        const char* text;
        PortRangeList expected;
    } cases[] = {
        {"80, 443-445, 8080-", {{80, 80}, {443, 445}, {8080, 65535}}},
        {"90-80", {{80, 90}}},
        {"-80, 70000, 1-70000", {}},
        {"http", {{0, 0}}},
        {"  ,, 22 ,", {{22, 22}}},
        {"0-65535", {{0, 65535}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        PortRangeList got{{1, 1}};
        EXPECT_TRUE(CDriverInterface::ParsePortRange(c.text, got));
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(document, schedules)
{
    struct Case {
        std::string bits;
        bool ok, everyHour;
        const char* event;
    } cases[] = {
        {std::string(167, '1'), false, false, "2017|office"},
        {std::string(169, '0'), false, false, "2017|office"},
        {std::string(100, '1') + "2" + std::string(67, '1'), false, false, "2018|office"},
        {std::string(168, '1'), true, true, ""},
        {std::string(167, '1') + "0", true, false, ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto schedule = Named("Schedule", "office");
        schedule->SetAttribute("hourOfWeek", c.bits);
        bool every = !c.everyHour;
        EXPECT_EQ(CDriverInterface::ValidateSchedule(*schedule, every), c.ok) << c.bits.size();
        EXPECT_EQ(every, c.everyHour);
        if (c.event[0]) {
            EXPECT_EQ(log.First("20"), c.event);
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(document, ip_lists)
{
    auto owner = Named("IPList", "serv|ers");
    struct Case {
        const char* text;
        bool ok;
        std::vector<IpSpace> expected;
        const char* event;
    } cases[] = {
        {"10.0.0.0/8, 192.168.1.*, 1.2.3.4-1.2.3.9", true,
         {{false, Ip("10.0.0.0"), Ip("255.0.0.0")},
          {false, Ip("192.168.1.0"), Ip("255.255.255.0")},
          {true, Ip("1.2.3.4"), Ip("1.2.3.9")}},
         ""},
        {"10.0.0.0/33", false, {}, "2019|10.0.0.0/33|serv/ers|${ipList}"},
        {"10.0.0.0/0", false, {}, "2019|10.0.0.0/0|serv/ers|${ipList}"},
        {"/24, 5.5.5.5", false, {{false, Ip("5.5.5.5"), Ip("255.255.255.255")}}, "2019|/24|serv/ers|${ipList}"},
        {"1.2.3.4-", false, {}, "2019|1.2.3.4-|serv/ers|${ipList}"},
        {"10.1.*", true, {{false, Ip("10.1.0.0"), Ip("255.255.0.0")}}, ""},
        {"10.1", true, {{false, Ip("10.1.0.0"), Ip("255.255.0.0")}}, ""},
        {"10.0.0.0/255.255.0.0", true, {{false, Ip("10.0.0.0"), Ip("255.255.0.0")}}, ""},
        {"10.0.0.0/32", true, {{false, Ip("10.0.0.0"), 0xffffffffu}}, ""},
        {"bad-worse", true, {{true, 0xffffffffu, 0xffffffffu}}, ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::list<IpSpace> got;
        EXPECT_EQ(CDriverInterface::ParseIpRange(c.text, *owner, CDriverInterface::s_ObjectNameIpList, got), c.ok)
            << c.text;
        ASSERT_EQ(got.size(), c.expected.size()) << c.text;
        size_t i = 0;
        for (const IpSpace& s : got) {
            EXPECT_EQ(s.range, c.expected[i].range) << c.text << " #" << i;
            EXPECT_EQ(s.first, c.expected[i].first) << c.text << " #" << i;
            EXPECT_EQ(s.second, c.expected[i].second) << c.text << " #" << i;
            ++i;
        }
        EXPECT_EQ(log.First("2019"), c.event) << c.text;
    }
}

TEST(document, interface_mask_and_assignments)
{
    ZRRpc::CSecurityConfiguration& c = Config();
    c.SetToDefaults();
    AddInterface(c, 1, "eth0", 0xa1, false);
    AddInterface(c, 3, "eth1", 0xa3, false);
    AddInterface(c, 5, "eth2", 0xa5, false);   // no driver index
    AddInterface(c, 7, "backup", 0xa7, true);  // not connected
    AddInterface(c, 8, "dmz|1", 0xa8, false);
    AddInterface(c, 9, "top", 0xa9, false);
    g_indexes[0xa1] = 1;
    g_indexes[0xa3] = 3;
    g_indexes[0xa9] = 32;
    CDriverInterface::SetInterfaceIndexLookup(LookupByLastByte, nullptr);
    EXPECT_EQ(CDriverInterface::IntSetToInterfaceMask(c, {1, 3}), 0xau);
    EXPECT_EQ(CDriverInterface::IntSetToInterfaceMask(c, {5, 99}), 0u);
    EXPECT_EQ(CDriverInterface::IntSetToInterfaceMask(c, {9}), 1u); // index 32 sets bit 0

    CHostInterfaces host(2);
    host[0].id = 1;
    host[0].typeId = 10;
    host[0].addresses = {{100, "10.0.0.1"}};
    host[1].id = -1;
    host[1].typeId = -1;
    host[1].addresses = {{200, "10.0.0.2"}};
    auto filter = Named("PacketFilter", "web");
    struct Case {
        const char* name;
        bool all;
        int64_t interfaceId, typeId, addressId;
        bool result;
        std::vector<wxString> calls;
        const char* event;
    } cases[] = {
        {"all interfaces", true, 1, 0, 0, true, {"0/-"}, ""},
        {"by id", false, 1, 0, 0, true, {"1/-"}, ""},
        {"by type", false, 0, 10, 0, true, {"1/-"}, ""},
        {"by address", false, 0, 0, 200, true, {"-1/10.0.0.2"}, ""},
        {"nothing named", false, 0, 0, 0, true, {}, ""},
        {"missing, not connected", false, 7, 0, 0, true, {}, ""},
        {"missing, known", false, 8, 4, 5, false, {}, "2022|web|${packetFilter}|dmz/1|4|5"},
        {"missing, unknown", false, 42, 0, 0, false, {}, "2022|web|${packetFilter}|42|0|0"},
    };
    for (const auto& k : cases) {
        LogCapture log;
        RecordingWriter w;
        EXPECT_EQ(w.InstallFilterFromAssignment(c, host, *filter, k.all, k.interfaceId, k.typeId, k.addressId),
                  k.result)
            << k.name;
        EXPECT_EQ(w.calls, k.calls) << k.name;
        EXPECT_EQ(log.First("2022"), k.event) << k.name;
    }
    CDriverInterface::SetInterfaceIndexLookup(nullptr, nullptr);
}

TEST(document, setting_lines)
{
    std::string s = StreamText([](wxSecureTextOutputStream& out) {
        CDriverInterface::SettingToXML(out, "agentPort", wxString("4118, \"<x>&"));
        CDriverInterface::SettingToXML(out, "BLOCKIPV6", true);
        CDriverInterface::SettingToXML(out, "standbySecret1", static_cast<int64_t>(21474836487LL));
        CDriverInterface::SettingToXML(out, "logsPerSec", static_cast<int32_t>(-5));
    });
    EXPECT_EQ(s, " <SystemSetting name=\"agentPort\" value=\"4118, &quot;&lt;x&gt;&amp;\" />\n"
                 " <SystemSetting name=\"BLOCKIPV6\" value=\"true\" />\n"
                 " <SystemSetting name=\"standbySecret1\" value=\"21474836487\" />\n"
                 " <SystemSetting name=\"logsPerSec\" value=\"-5\" />\n");
    EXPECT_EQ(CDriverInterface::DurationToMs(36000000000LL), 3600000);
    EXPECT_EQ(CDriverInterface::DurationToMs(19999), 1);
    EXPECT_EQ(CDriverInterface::EscapeAttribute("10.0.0.1\" x=\"1"), wxString("10.0.0.1&quot; x=&quot;1"));
}
