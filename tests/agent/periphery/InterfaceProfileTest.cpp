// The comparison of the host's interfaces with the configuration's profile,
// and the conversion between a host record and a profile item.
#include "InterfaceProfile.h"

#include "TraceLines.h"

#include "rpc/XMLObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace ZRAgent;

namespace {

CProfileInterface Eth0()
{
    CProfileInterface i;
    i.name = i.display = "eth0";
    const uint8_t mac[6] = {0, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    memcpy(i.mac, mac, 6);
    i.available = true;
    i.addresses = {{"10.1.2.3", false}, {"fe80::1", true}};
    return i;
}

} // namespace

TEST(periphery_profile, each_kind_of_difference_is_a_change)
{
    struct Case
    {
        const char* what;
        std::function<void(CProfileInterface& host, CProfileInterfaces& profile)> change;
        const char* trace;
    } cases[] = {
        {"same", [](CProfileInterface&, CProfileInterfaces&) {}, "No change"},
        {"new interface", [](CProfileInterface& h, CProfileInterfaces&) { h.mac[5] = 1; }, "'eth0' is new"},
        {"renamed", [](CProfileInterface& h, CProfileInterfaces&) { h.name = "eth9"; }, "'eth0' is new"},
        {"dhcp", [](CProfileInterface& h, CProfileInterfaces&) { h.dhcp = true; }, "its DHCP status"},
        {"bridge", [](CProfileInterface& h, CProfileInterfaces&) { h.bridge = "br0"; }, "its bridge membership"},
        {"availability", [](CProfileInterface& h, CProfileInterfaces&) { h.available = false; }, "its availability"},
        {"new ip",
         [](CProfileInterface& h, CProfileInterfaces&) {
             h.addresses.push_back({"10.9.9.9", false});
         },
         "IP '10.9.9.9' is new"},
        {"ip flag", [](CProfileInterface& h, CProfileInterfaces&) { h.addresses[0].second = true; },
         "a change in IP '10.1.2.3'"},
        {"vanished ip", [](CProfileInterface& h, CProfileInterfaces&) { h.addresses.erase(h.addresses.begin()); },
         "Profile interface 'eth0' IP '10.1.2.3' is no longer present"},
        {"flagged profile ip need not be present",
         [](CProfileInterface& h, CProfileInterfaces&) { h.addresses.pop_back(); }, "No change"},
        {"a disconnected profile interface's ips need not be present",
         [](CProfileInterface& h, CProfileInterfaces& p) {
             h.addresses.clear();
             h.available = p[0].available = false;
         },
         "No change"},
        {"dhcp interface with other addresses is unchanged",
         [](CProfileInterface& h, CProfileInterfaces& p) {
             h.dhcp = p[0].dhcp = true;
             h.addresses = {{"10.1.2.3", false}, {"192.168.7.7", false}};
         },
         "No change"},
    };
    for (const Case& c : cases) {
        CProfileInterface host = Eth0();
        CProfileInterfaces profile{Eth0()};
        c.change(host, profile);
        TraceLines t("Intf");
        bool unchanged = std::string(c.trace) == "No change";
        EXPECT_EQ(!unchanged, InterfacesDifferFromProfile({host}, profile)) << c.what;
        EXPECT_TRUE(t.Has(unchanged ? "'eth0' hasn't changed" : c.trace)) << c.what;
    }
}

TEST(periphery_profile, the_entry_with_the_same_mac_and_name_is_compared)
{
    CProfileInterface other = Eth0();
    other.name = "eth0-old";
    other.display = "eth0-old";
    CProfileInterface stale = Eth0();
    stale.dhcp = true;
    TraceLines t("Intf");
    EXPECT_FALSE(InterfacesDifferFromProfile({Eth0()}, {other, Eth0()}));
    EXPECT_TRUE(t.Has("'eth0' has a difference in its name. Look for others"));
    EXPECT_TRUE(t.Has("'eth0' hasn't changed"));
    EXPECT_TRUE(InterfacesDifferFromProfile({Eth0()}, {stale, Eth0()})) << "the first same-named entry counts";
}

TEST(periphery_profile, a_profile_built_from_the_report_compares_equal)
{
    QvaCore::CInterface host;
    host.name = "eth0";
    host.display = "Ethernet 0";
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 0x1f};
    host.SetMACBinary(mac, 6);
    host.addresses = {"10.0.0.5", "fe80::5"};
    host.available = true;
    host.bridge = "br0";
    host.dhcp = true;
    host.dhcpNull = false;

    QvaCore::XMLObject item("Interface");
    InterfaceToItem(host, item);
    EXPECT_EQ("02:00:00:00:00:1f", item.GetAttribute("mac"));
    EXPECT_FALSE(item.GetAttributeBool("notConnected"));
    QvaCore::XMLObject read("Interface");
    ASSERT_TRUE(read.FromXML(item.ToXML()));
    QvaCore::XMLObjectList profile("Interfaces", "Interface");
    profile.Add(read.Clone());
    CProfileInterfaces fromItem = ProfileFromList(profile);
    ASSERT_EQ(1u, fromItem.size());
    EXPECT_EQ("Ethernet 0", fromItem[0].display);
    EXPECT_EQ(ProfileFromHost(host).addresses, fromItem[0].addresses);
    EXPECT_FALSE(InterfacesDifferFromProfile(ProfileFromHost(QvaCore::CInterfaces{host}), fromItem));

    QvaCore::XMLObject bad("Interface");
    bad.SetAttribute("mac", "not a mac");
    CProfileInterface p;
    EXPECT_FALSE(ProfileFromItem(bad, p));
}
