// The fixed checks before the rule walk: filter variables and the
// interface record refuse a packet with a reason, written as a type 1
// record without rule id.
#include "rules_fixture.h"

namespace rules {
namespace {

struct PreCase {
    const char *name;
    std::vector<std::pair<uint32_t, uint32_t>> vars;
    size_t ifrec_field;  // interface record word set to 1 (0: none)
    Pkt pkt;
    int dir;
    int verdict;
    uint32_t reason;  // of the record, 0: none written
};

void PrintTo(const PreCase &c, std::ostream *os) { *os << c.name; }

Pkt with(const std::function<void(Pkt &)> &f)
{
    Pkt p;
    f(p);
    return p;
}

Pkt v6(const char *src, uint8_t proto = 6, size_t payload = 4)
{
    return with([=](Pkt &p) {
        p.eth = ETHERTYPE_IPV6;
        p.src6 = src;
        p.proto = proto;
        p.payload = payload;
    });
}

const PreCase kPre[] = {
    {"ecn_denied_by_the_interface", {}, QVX_IFS_DENYECN,
     with([](Pkt &p) { p.tcp_flags = fb::kTcpAck | 0x40; }), ULK_NET_IN, 1, 105},
    {"ecn_without_the_interface_setting", {}, 0, with([](Pkt &p) { p.tcp_flags = 0x80; }), ULK_NET_IN, 0,
     0},
    {"fragment_denied_by_the_interface", {}, QVX_IFS_DENYFRAG, with([](Pkt &p) { p.mf = true; }),
     ULK_NET_IN, 1, 108},
    {"fragment_beyond_65535", {}, 0, with([](Pkt &p) { p.frag_off = 8190; }), ULK_NET_IN, 1, 111},
    {"fragment_offset_below_the_minimum", {{PACKET_VAR_FRAG_MIN_OFFSET, 64}}, 0,
     with([](Pkt &p) { p.frag_off = 2; }), ULK_NET_IN, 1, 112},
    {"first_fragment_below_the_minimum", {{PACKET_VAR_FRAG_MIN_SIZE, 100}}, 0,
     with([](Pkt &p) { p.mf = true; }), ULK_NET_IN, 1, 110},
    {"first_fragment_of_the_minimum", {{PACKET_VAR_FRAG_MIN_SIZE, 24}}, 0,
     with([](Pkt &p) { p.mf = true; }), ULK_NET_IN, 0, 0},
    {"incoming_same_address", {{PACKET_VAR_BLOCK_SAME_SRCDST_IP, 1}}, 0,
     with([](Pkt &p) { p.src4 = p.dst4; }), ULK_NET_IN, 1, 130},
    {"outgoing_same_address", {{PACKET_VAR_BLOCK_SAME_SRCDST_IP, 1}}, 0,
     with([](Pkt &p) { p.src4 = p.dst4; }), ULK_NET_OUT, 0, 0},
    {"null_ipv4_source", {{PACKET_VAR_PASS_NULL_IP, 0}}, 0, with([](Pkt &p) { p.src4 = 0; }), ULK_NET_IN,
     1, 106},
    {"null_ipv6_source_through_the_verifier", {{PACKET_VAR_PASS_NULL_IP, 0}}, 0, v6("::"), ULK_NET_IN, 1,
     106},
    {"ipv6_reserved_class", {{86, 1}}, 0, v6("::2"), ULK_NET_IN, 1, 147},
    {"empty_ipv4_packet", {{PACKET_VAR_DROP_IP_ZERO_PAYLOAD, 1}}, 0,
     with([](Pkt &p) { p.proto = 50; p.payload = 0; }), ULK_NET_IN, 1, 145},
    {"ipv6_blocked", {{PACKET_VAR_BLOCK_IPV6, 1}}, 0, v6("2001:db8:1::1"), ULK_NET_IN, 1, 113},
    {"incoming_same_ipv6_address", {{PACKET_VAR_BLOCK_SAME_SRCDST_IP, 1}}, 0, v6("2001:db8:2::2"),
     ULK_NET_IN, 1, 130},
    {"ipv6_multicast_source", {}, 0, v6("ff02::1"), ULK_NET_IN, 1, 146},
    {"teredo_bubble_goes_on", {{PACKET_VAR_DROP_IP_ZERO_PAYLOAD, 1}}, 0, v6("2001:0:1::1", 59, 0),
     ULK_NET_IN, 0, 0},
    {"empty_ipv6_packet_not_teredo", {{PACKET_VAR_DROP_IP_ZERO_PAYLOAD, 1}}, 0, v6("2001:1::1", 59, 0),
     ULK_NET_IN, 1, 145},
};

class PreChecks : public RulesStage, public ::testing::WithParamInterface<PreCase> {};

TEST_P(PreChecks, RefuseWithTheirReason)
{
    const PreCase &c = GetParam();
    ASSERT_EQ(load_rules({}, [&](qib *b) {
        for (auto &v : c.vars)
            qib_set_var(b, v.first, v.second);
        for (uint32_t i = 0; c.ifrec_field && i < qib_count(b, QVX_TAG_IFSTATE); i++)
            qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, i), c.ifrec_field, 1);
    }), 0);
    EXPECT_EQ(run(frame(c.pkt), c.dir).verdict, c.verdict);
    std::vector<Rec> want;
    if (c.reason != 0)
        want.push_back({1, 0, c.reason});
    EXPECT_EQ(records(), want);
}

INSTANTIATE_TEST_SUITE_P(Table, PreChecks, ::testing::ValuesIn(kPre),
                         [](const ::testing::TestParamInfo<PreCase> &i) { return std::string(i.param.name); });

// A packet of a tracked connection skips the rules.
TEST_F(RulesStage, TrackedConnectionSkipsTheRules)
{
    ASSERT_EQ(load_rules({deny(1)}), 0);
    inside = [](core_pkt *p) {
        p->conn = p;  // any connection
        int v = packet_filter4(p, p->conf);
        p->conn = nullptr;
        return v;
    };
    EXPECT_EQ(run(frame(Pkt{})).verdict, 0);
    EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace rules
