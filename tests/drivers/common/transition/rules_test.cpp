// A compiled firewall rule meeting tunnelled traffic: qvc compiles a small
// document (a deny for an IPv6 range), the driver loads the image with its
// own stages, and an IPv6 packet inside IPv6-in-IPv4 is filtered by the
// rule like the same packet sent bare, unless the document turns tunnel
// filtering off.
#include "qvc_harness.h"
#include "tr_fixture.h"

namespace tr {
namespace {

class CompiledRule : public PacketDriver {
protected:
    // Compiles the rule with the given settings and loads the image.
    void load_document(const std::string &settings)
    {
        std::string doc = qvctest::Doc(
            "<SystemSetting name='logRules' value='0'/>\n"
            "<SystemSetting name='firewallEnabled' value='true'/>\n" +
            settings +
            "<PacketEngine>\n"
            "<PacketFilter type='1' id='1' filterAction='2' frameType='0x800' packetDirection='1'>"
            "<DestInfo ipFrom='2001:470:2::' ipTo='2001:470:2::ffff'/></PacketFilter>\n"
            "</PacketEngine>\n");
        ASSERT_EQ(load(qvctest::CompileImage(doc)), 0);
        take_log();
    }
};

// 2001:470:1::1 to 2001:470:<group>::<last> (the documentation prefix
// would meet the verifier's bogon table first).
Bytes tcp6_to(uint8_t group, uint8_t last)
{
    fb::Ip6Addr src = {0x20, 0x01, 0x04, 0x70, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    fb::Ip6Addr dst = {0x20, 0x01, 0x04, 0x70, 0, group, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
    return fb::ipv6(src, dst, 6, {}, fb::tcp(40000, 80, 1000, 2000, fb::kTcpSyn, {}, {}, nullptr, &src, &dst));
}

TEST_F(CompiledRule, FiltersTheInnerPacketOfA6in4Tunnel)
{
    load_document("<SystemSetting name='filterIPv4Tunnels' value='1'/>\n");
    struct {
        const char *what;
        Bytes frame;
        int verdict;
    } cases[] = {
        {"bare IPv6 in the range", frame6(tcp6_to(2, 2)), 1},
        {"bare IPv6 outside the range", frame6(tcp6_to(3, 2)), 0},
        {"6in4 in the range", frame4(ip4(41, tcp6_to(2, 2))), 1},
        {"6in4 outside the range", frame4(ip4(41, tcp6_to(3, 2))), 0},
        {"GRE carrying IPv6 in the range", frame4(ip4(47, gre(0x1000, 0x86DD, tcp6_to(2, 9)))), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(deliver(ULK_NET_IN, c.frame), c.verdict) << c.what;
}

TEST_F(CompiledRule, TunnelFilteringOffLetsTheTunnelPass)
{
    load_document("<SystemSetting name='filterIPv4Tunnels' value='0'/>\n");
    EXPECT_EQ(deliver(ULK_NET_IN, frame4(ip4(41, tcp6_to(2, 2)))), 0);
    EXPECT_EQ(deliver(ULK_NET_IN, frame6(tcp6_to(2, 2))), 1);
}

}  // namespace
}  // namespace tr
