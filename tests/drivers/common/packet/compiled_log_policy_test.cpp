// Log policies compiled by qvc meeting the driver's records: a document
// with one LoggingPolicy (and no presets) and a rule that denies IPv4
// traffic to 10.0.0.2, an IPv4 TCP segment to port 80 through the hook,
// and the aggregated records read back after a flush.
#include "qvc_harness.h"
#include "packet_fixture.h"

namespace {

struct PolicyCase {
    const char *name;
    const char *policy;  // the LoggingPolicy's attributes and children
    bool matches;
};

class CompiledLogPolicy : public PacketDriver, public ::testing::WithParamInterface<PolicyCase> {
protected:
    void load_document(const std::string &policy)
    {
        std::string doc = qvctest::Doc(
            "<SystemSetting name='logRules' value='0'/>\n"
            "<SystemSetting name='firewallEnabled' value='true'/>\n"
            "<PacketEngine>\n"
            "<LoggingPolicy id='36' priority='200' " + policy + "</LoggingPolicy>\n"
            "<PacketFilter type='1' id='1' filterAction='2' frameType='0x800' packetDirection='1'>"
            "<DestInfo ip='10.0.0.2'/></PacketFilter>\n"
            "</PacketEngine>\n");
        ASSERT_EQ(load(qvctest::CompileImage(doc)), 0);
        read_log(dom_);
    }
};

TEST_P(CompiledLogPolicy, RoutesTheDeniedSegment)
{
    const PolicyCase &c = GetParam();
    load_document(c.policy);
    ASSERT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_tcp(fb::Bytes())), 1) << "the rule denies the segment";
    ASSERT_EQ(pkt_ioctl(h_, kIoctlFlush, nullptr, 0, nullptr, 0), 0);
    uint32_t repeats = 0;
    for (const qva_log_entry_s &r : read_log(dom_)) {
        ASSERT_EQ(r.policy_id, 36);
        repeats += r.repeat;
        // every parsed policy keys on the frame identity first
        EXPECT_EQ(r.eth_hdr[12], 0x08) << "EtherType written back in network order";
        EXPECT_EQ(r.eth_hdr[13], 0x00);
        EXPECT_EQ(r.ip_hdr[9], 6) << "protocol written back";
    }
    EXPECT_EQ(repeats, c.matches ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    All, CompiledLogPolicy,
    ::testing::Values(
        PolicyCase{"any_frame", ">", true},
        PolicyCase{"ipv4_tcp", "protocol='6' frameType='2048'>", true},
        PolicyCase{"ipv4_hex", "frameType='0x800'>", true},
        PolicyCase{"tcp", "protocol='6'>", true},
        PolicyCase{"ipv6_frame", "frameType='0x86dd'>", false},
        PolicyCase{"udp", "protocol='17' frameType='2048'>", false},
        PolicyCase{"port_range_from_0", "><Field rank='0' name='DestPort' from='0' to='65535'/>", true},
        PolicyCase{"port_from_0", "><Field rank='0' name='DestPort' from='0'/>", true},
        PolicyCase{"port_range_from_1", "><Field rank='0' name='DestPort' from='1' to='65535'/>", true},
        PolicyCase{"port_range_above", "><Field rank='0' name='DestPort' from='81'/>", false},
        PolicyCase{"port_value", "protocol='6' frameType='2048'><Field rank='0' name='DestPort' value='80'/>", true}),
    [](const ::testing::TestParamInfo<PolicyCase> &i) { return std::string(i.param.name); });

}  // namespace
