// The bypass filter: which table a packet is looked up in (interface and
// direction), which bit decides (protocol before ports, destination port
// inbound, source port outbound), which packets are never looked up
// (later fragments, no transport header) and which are dropped (no
// interface, interface id above 31), with the trace each case writes.
#include <memory>

#include "packet_fixture.h"

namespace {

constexpr uint16_t kTcp = 6, kUdp = 17, kIcmp = 1, kGre = 47;
constexpr int kNoDevice = -1;

void set_bit(uint8_t *table, size_t base, uint32_t bit)
{
    size_t off = base + 4 * (bit / 32);
    qvx_put_u32(table, off, qvx_get_u32(table, off) | 1u << (bit % 32));
}

// Table 0 (every interface but 31): inbound TCP 80, UDP 53 and protocol 1;
// outbound TCP 80. Table 1 (interface 31): inbound and outbound TCP 8080.
void bypass_tables(qib *b)
{
    uint8_t *in0 = qib_elem(b, QVX_TAG_MICRO_IN, 0);
    set_bit(in0, QVX_MT_TCP, 80);
    set_bit(in0, QVX_MT_UDP, 53);
    set_bit(in0, QVX_MT_PROTO, kIcmp);
    set_bit(qib_elem(b, QVX_TAG_MICRO_OUT, 0), QVX_MT_TCP, 80);
    set_bit(qib_add(b, QVX_TAG_MICRO_IN, nullptr), QVX_MT_TCP, 8080);
    set_bit(qib_add(b, QVX_TAG_MICRO_OUT, nullptr), QVX_MT_TCP, 8080);
    qvx_put_u32(qib_header(b), QVX_HDR_MICRO_IDX + 4 * 31, 1);
}

struct MicroCase {
    const char *what;
    uint16_t proto;
    uint16_t sport, dport;
    bool out;
    uint16_t frag;     // offset bits and CORE_FRAG_MF
    uint16_t trans_hlen;
    int ifid;          // kNoDevice: the packet has no interface
    int verdict;
    const char *trace; // a line the case writes
};

void PrintTo(const MicroCase &c, std::ostream *os) { *os << c.what; }

class Micro : public PacketDriver, public ::testing::WithParamInterface<MicroCase> {};

TEST_P(Micro, VerdictAndTrace)
{
    const MicroCase &c = GetParam();
    ASSERT_EQ(load_default(bypass_tables), 0);
    auto pkt = std::make_unique<core_pkt>();
    zrdev dev{};
    dev.dom = dom_;
    dev.id = c.ifid == kNoDevice ? 0 : static_cast<uint32_t>(c.ifid);
    pkt->conf = static_cast<uint8_t *>(qva_get_filter_config(dom_));
    ASSERT_NE(pkt->conf, nullptr);
    pkt->zrdev = c.ifid == kNoDevice ? nullptr : &dev;
    pkt->flags = c.out ? CORE_PKT_IS_OUTGOING : CORE_PKT_IS_INCOMING;
    pkt->ethertype = ETHERTYPE_IP;
    pkt->proto = c.proto;
    pkt->frag = c.frag;
    pkt->trans_hlen = c.trans_hlen;
    const uint8_t ports[4] = {static_cast<uint8_t>(c.sport >> 8), static_cast<uint8_t>(c.sport),
                              static_cast<uint8_t>(c.dport >> 8), static_cast<uint8_t>(c.dport)};
    memcpy(pkt->trans_hdr, ports, sizeof ports);

    uint32_t level = qva_trace_level;
    qva_trace_level = 3;
    take_log();
    int v = micro_packet_hook_common(pkt.get());
    qva_trace_level = level;
    std::string log = take_log();
    EXPECT_EQ(v, c.verdict);
    EXPECT_NE(log.find(c.trace), std::string::npos) << log;
    EXPECT_EQ(micro_packet_hook_v4(pkt.get()), c.verdict);
    EXPECT_EQ(micro_packet_hook_v6(pkt.get()), c.verdict);
}

constexpr uint16_t kLater = 10;  // a fragment offset, 8-byte units

INSTANTIATE_TEST_SUITE_P(
    Stage, Micro,
    ::testing::Values(
        MicroCase{"tcp_in_to_80", kTcp, 40000, 80, false, 0, 20, 1, 2,
                  "MICRO: bypassing TCP port: 80 "},
        MicroCase{"tcp_in_to_81", kTcp, 40000, 81, false, 0, 20, 1, 0,
                  "MICRO: [in] checking TCP dport 81 "},
        MicroCase{"tcp_in_from_80_uses_dport", kTcp, 80, 40000, false, 0, 20, 1, 0,
                  "MICRO: [in] checking TCP dport 40000 "},
        MicroCase{"tcp_out_from_80", kTcp, 80, 40000, true, 0, 20, 1, 2,
                  "MICRO: [out] checking TCP sport 80"},
        MicroCase{"tcp_out_to_80_uses_sport", kTcp, 40000, 80, true, 0, 20, 1, 0,
                  "MICRO: [out] checking TCP sport 40000"},
        MicroCase{"udp_in_to_53", kUdp, 40000, 53, false, 0, 8, 1, 2,
                  "MICRO: bypassing UDP port: 53 "},
        MicroCase{"udp_in_to_80_uses_udp_bits", kUdp, 40000, 80, false, 0, 8, 1, 0,
                  "MICRO: [in] checking UDP dport 80 "},
        MicroCase{"udp_out_from_53", kUdp, 53, 40000, true, 0, 8, 1, 0,
                  "MICRO: [out] checking UDP sport 53 "},
        MicroCase{"icmp_protocol_bit", kIcmp, 0, 0, false, 0, 8, 1, 2,
                  "MICRO: bypassing protocol: 1 "},
        MicroCase{"icmp_outbound_without_bit", kIcmp, 0, 0, true, 0, 8, 1, 0, ""},
        MicroCase{"first_fragment_looked_up", kTcp, 40000, 80, false, CORE_FRAG_MF, 20, 1, 2,
                  "MICRO: bypassing TCP port: 80 "},
        MicroCase{"later_fragment_passes", kTcp, 40000, 80, false, CORE_FRAG_MF | kLater, 20, 1,
                  0, "MICRO: fragmented, pass"},
        MicroCase{"last_fragment_passes", kTcp, 40000, 80, false, kLater, 20, kNoDevice, 0,
                  "MICRO: fragmented, pass"},
        MicroCase{"interface_31_uses_entry_31", kTcp, 40000, 8080, false, 0, 20, 31, 2,
                  "MICRO: bypassing TCP port: 8080 "},
        MicroCase{"interface_31_table_lacks_80", kTcp, 40000, 80, false, 0, 20, 31, 0,
                  "MICRO: [in] checking TCP dport 80 "},
        MicroCase{"interface_30_uses_table_0", kTcp, 40000, 8080, false, 0, 20, 30, 0,
                  "MICRO: [in] checking TCP dport 8080 "},
        MicroCase{"interface_32_drops", kTcp, 40000, 80, false, 0, 20, 32, 1,
                  "MICRO: interface ID 32 is too high, drop"},
        MicroCase{"no_device_drops", kTcp, 40000, 80, false, 0, 20, kNoDevice, 1,
                  "MICRO: no device for packet, drop"},
        MicroCase{"no_transport_header_passes", kTcp, 40000, 80, false, 0, 0, kNoDevice, 0,
                  "MICRO: no transport header, pass"},
        MicroCase{"other_protocol_passes", kGre, 0, 0, false, 0, 4, kNoDevice, 0,
                  "MICRO: no transport header, pass"}),
    [](const ::testing::TestParamInfo<MicroCase> &i) { return std::string(i.param.what); });

using MicroDispatch = PacketDriver;

// The dispatcher's own stage table reaches the filter: a bypassed segment
// ends with the "Bypass" reason, any other goes on through the stages.
TEST_F(MicroDispatch, FramesToABypassedPortAreBypassed)
{
    ASSERT_EQ(load_default(bypass_tables), 0);
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_tcp({1}, 40000, 80)), 0);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Bypass"});
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_tcp({1}, 40000, 81)), 0);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Pass"});
}

}  // namespace
