// The qva_filter daemon on the live wire with an image qvc compiled from a
// deny rule: UDP from the network namespace to the rule's port stops at
// the wire and comes back as the firewall's event record through the
// daemon's control device; UDP to another port passes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "netns.h"
#include "netns_udp.h"
#include "qvc_compile.h"
#include "wire_daemon.h"

namespace {

// A (10.235.0.1 on ra0) -- W (ra1, rh1) -- H (10.235.0.2 on rh0).
const netns::Topology topo({"qvr", "ra", "rh", "10.235.0.1", "10.235.0.2"});
constexpr uint16_t kDenied = 5601, kOpen = 5602;
constexpr uint32_t kRule = 77;

// Datagrams from A to H's `port` for up to `ms`; true when one arrived.
bool udp_through(uint16_t port, int ms)
{
    return netns::udp_reaches(topo, 'a', 'h', "10.235.0.2", port, ms, 100);
}

TEST(WireDaemonRules, CompiledDenyRuleStopsItsPortAndRecordsIt)
{
    const std::string why = topo.create_or_reason();
    if (!why.empty())
        GTEST_SKIP() << why;
    netns::RemovedAtEnd removal(topo);
    qva::test::Compiled c = qva::test::CompileRules(qva::test::RuleDocument(
        "<SystemSetting name='firewallEnabled' value='true'/>\n"
        "<SystemSetting name='logsPerSec' value='1000'/>\n"
        "<InterfaceConfig interface='0'/>\n"
        "<PacketEngine>\n"
        " <PacketFilter type='1' id='77' name='deny' filterAction='2' priority='2' packetDirection='1'"
        " protocol='17' frameType='2048'>\n"
        "  <SourceInfo ip='10.235.0.1'/><DestInfo ports='5601'/><Flags anyFlags='true'/>\n"
        " </PacketFilter>\n"
        "</PacketEngine>\n"));
    ASSERT_EQ(c.rc, 0) << c.messages;
    qva::test::WireDaemon wire;  // stopped before the namespaces go
    ASSERT_TRUE(wire.Start(topo.name('w'), topo.wire_net_if(), topo.wire_host_if())) << wire.Log();
    ASSERT_EQ(qvi_load_config(wire.Handle(), c.image.data(), static_cast<uint32_t>(c.image.size())), 0);
    EXPECT_TRUE(udp_through(kOpen, 5000)) << "another port passes";
    EXPECT_FALSE(udp_through(kDenied, 1500)) << "the rule's port is stopped";
    std::vector<qva_log_entry_s> records =
        wire.RecordsUntil([](const qva_log_entry_s &r) { return r.rule_id == kRule; });
    ASSERT_FALSE(records.empty()) << wire.Log();
    const qva_log_entry_s &r = records.back();
    EXPECT_EQ(r.rule_id, kRule);
    EXPECT_EQ(r.type, 1) << "a denial";
    EXPECT_EQ(r.ip_hdr[9], 17);
    EXPECT_EQ(r.trans_hdr[2] << 8 | r.trans_hdr[3], kDenied);
    EXPECT_EQ(wire.Stop(), 0) << wire.Log();
}

} // namespace
