// The interface list rules over made-up platform lists, and the list as
// the application gives it (manager version, test mode, listen port).
#include "InterfaceList.h"

#include "AppHarness.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QvaCore::CInterface Iface(const char* name, std::vector<uint8_t> mac, std::vector<const char*> addrs)
{
    QvaCore::CInterface i;
    i.name = name;
    if (!mac.empty())
        i.SetMACBinary(mac.data(), mac.size());
    for (const char* a : addrs)
        i.addresses.push_back(a);
    return i;
}

const std::vector<uint8_t> kMacA = {0x00, 0x16, 0x3e, 0x01, 0x02, 0x03};
const std::vector<uint8_t> kMacB = {0x00, 0x16, 0x3e, 0x0a, 0x0b, 0x0c};
const std::vector<uint8_t> kZero = {0, 0, 0, 0, 0, 0};

// "name=addr,addr" per interface, in list order.
std::vector<std::string> Describe(const QvaCore::CInterfaces& list)
{
    std::vector<std::string> out;
    for (const QvaCore::CInterface& i : list) {
        std::string s = std::string(i.name.utf8_str()) + "=";
        for (size_t k = 0; k < i.addresses.size(); k++)
            s += (k ? "," : "") + std::string(i.addresses[k].utf8_str());
        out.push_back(s);
    }
    return out;
}

TEST(InterfaceList, AliasesMergeIntoTheirPhysicalInterfaceAndMaclessOnesGo)
{
    struct Case {
        const char* what;
        QvaCore::CInterfaces in;
        std::vector<std::string> out;
    } cases[] = {
        {"alias with the physical MAC merges",
         {Iface("eth0", kMacA, {"10.0.0.1"}), Iface("eth0:1", kMacA, {"10.0.0.2"}),
          Iface("eth1", kMacB, {"10.1.0.1"})},
         {"eth0=10.0.0.1,10.0.0.2", "eth1=10.1.0.1"}},
        {"alias listed before its physical interface",
         {Iface("eth1:3", kMacB, {"10.1.0.9"}), Iface("eth1", kMacB, {"10.1.0.1"})},
         {"eth1=10.1.0.1,10.1.0.9"}},
        {"alias without a match disappears with its addresses",
         {Iface("eth0", kMacA, {"10.0.0.1"}), Iface("eth0:2", kMacB, {"10.0.0.3"})},
         {"eth0=10.0.0.1"}},
        {"zero and empty MACs are dropped",
         {Iface("lo", {}, {"127.0.0.1"}), Iface("dummy0", kZero, {"10.9.0.1"}),
          Iface("eth0", kMacA, {"10.0.0.1"})},
         {"eth0=10.0.0.1"}},
        {"a ':' in first place is not an alias",
         {Iface(":odd", kMacA, {"10.0.0.7"})},
         {":odd=10.0.0.7"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRAgent::InterfaceListPolicy p;
        p.markAddressLess = false;
        ZRAgent::ApplyInterfaceListRules(c.in, p);
        EXPECT_EQ(Describe(c.in), c.out);
    }
}

TEST(InterfaceList, AddressLessInterfacesAreMarkedForManagersBefore4_0_191)
{
    struct Case {
        bool have;
        int32_t major, minor, build;
        bool marked;
    } cases[] = {
        {false, 0, 0, 0, true}, {true, 4, 0, 190, true}, {true, 4, 0, 191, false},
        {true, 3, 9, 999, true}, {true, 5, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.have << " " << c.major << "." << c.minor << "." << c.build);
        QvaCore::CInterfaces list = {Iface("eth0", kMacA, {}), Iface("eth1", kMacB, {"10.1.0.1"})};
        ZRAgent::InterfaceListPolicy p;
        p.markAddressLess = ZRAgent::ManagerNeedsAddressLessMark(c.have, c.major, c.minor, c.build);
        ZRAgent::ApplyInterfaceListRules(list, p);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].dhcp, c.marked);
        EXPECT_EQ(list[0].dhcpNull, !c.marked);
        EXPECT_FALSE(list[1].dhcp) << "an interface with addresses is never marked";
        EXPECT_TRUE(list[1].dhcpNull);
    }
}

TEST(InterfaceList, TestModeWritesTheListenPortIntoTheFirstTwoMacBytes)
{
    QvaCore::CInterfaces list = {Iface("eth0", kMacA, {"10.0.0.1"}), Iface("eth1", kMacB, {"10.1.0.1"})};
    ZRAgent::InterfaceListPolicy p;
    p.testMode = true;
    p.listenPort = 4118;
    ZRAgent::ApplyInterfaceListRules(list, p);
    for (const QvaCore::CInterface& i : list) {
        EXPECT_EQ(i.mac[0], 0x10);
        EXPECT_EQ(i.mac[1], 0x16);
        EXPECT_TRUE(i.hasMac);
    }
    EXPECT_EQ(list[0].mac[5], 0x03) << "the rest of the MAC kept";
}

TEST(InterfaceList, TheApplicationsListFollowsItsModeAndManagerVersion)
{
    qva::test::TempDir dir;
    agenttest::Harness h("qv_agent", {"-t", "-w", dir.path(), "-p", "4120"});
    ASSERT_TRUE(h.ok);
    ZRAgent::SetPlatformInterfaceSource([](QvaCore::CInterfaces& out) {
        out = {Iface("eth0", kMacA, {}), Iface("eth0:1", kMacA, {"10.0.0.2"}), Iface("lo", {}, {"127.0.0.1"}),
               Iface("eth1", kMacB, {})};
        return true;
    });
    QvaCore::CInterfaces list;
    int code = -1;
    wxString text = "x";
    ASSERT_TRUE(ZRAgent::GetInterfaces(list, true, code, text));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"eth0=10.0.0.2", "eth1="}));
    EXPECT_EQ(list[0].mac[0], 0x10);
    EXPECT_EQ(list[0].mac[1], 0x18) << "port 4120";
    EXPECT_TRUE(list[1].dhcp) << "no manager version stored";

    h.app->SetLastMgrVersion("QVM 4.0 (4.0.191)");
    ASSERT_TRUE(ZRAgent::GetInterfaces(list, true, code, text));
    EXPECT_FALSE(list[1].dhcp);

    ZRAgent::SetPlatformInterfaceSource([](QvaCore::CInterfaces&) {
        errno = EACCES;
        return false;
    });
    EXPECT_FALSE(ZRAgent::GetInterfaces(list, true, code, text));
    EXPECT_EQ(code, EACCES);
    EXPECT_FALSE(text.empty());
    ZRAgent::SetPlatformInterfaceSource(nullptr);
}

TEST(InterfaceList, TheHostsOwnListComesFromThePlatform)
{
    QvaCore::CInterfaces list;
    int code = -1;
    wxString text;
    ASSERT_TRUE(ZRAgent::GetInterfaces(list, true, code, text));
    for (const QvaCore::CInterface& i : list) {
        EXPECT_TRUE(i.hasMac) << i.name;
        EXPECT_FALSE(ZRAgent::IsAliasInterfaceName(i.name)) << i.name;
    }
}

} // namespace
