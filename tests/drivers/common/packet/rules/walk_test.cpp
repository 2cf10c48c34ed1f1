// The rule walk as a table of (rules, packet) -> (verdict, log word, log
// flags, records written), with the cases that decide the walk's order,
// its log word and the address families of list entries.
#include "rules_fixture.h"

namespace rules {
namespace {

constexpr uint8_t kDeny = PACKET_LOG_DENY, kOnly = PACKET_LOG_ONLY, kReason = PACKET_LOG_REASON,
                  kForce = PACKET_LOG_FORCE;

struct WalkCase {
    const char *name;
    std::vector<Rule> rules;
    Pkt pkt;
    int verdict;
    uint32_t log_id;
    uint8_t log_flags;
    std::vector<Rec> records;
    uint32_t locked_mask = 0;
};

void PrintTo(const WalkCase &c, std::ostream *os) { *os << c.name; }

Pkt tcp_to(uint16_t dport)
{
    Pkt p;
    p.dport = dport;
    return p;
}

Pkt ip6_to(const char *dst, uint8_t proto = 6)
{
    Pkt p;
    p.eth = ETHERTYPE_IPV6;
    p.dst6 = dst;
    p.proto = proto;
    return p;
}

Pkt ip4_to(uint32_t dst)
{
    Pkt p;
    p.dst4 = dst;
    return p;
}

Rule deny_dst_range(uint32_t id, Ip first, Ip last)
{
    return deny(id).with([=](Rule &r) { r.dst.ranges = {{first, last}}; });
}

Rule deny_dst_mask(uint32_t id, Ip addr, Ip mask)
{
    return deny(id).with([=](Rule &r) { r.dst.masks = {{addr, mask}}; });
}

// The compiler's form of 2001:db8::-2001:db9:: (both ends zero past byte 3):
// the range up to the last address minus one, and the last one exact.
Rule deny_split_range(uint32_t id)
{
    return deny(id).with([](Rule &r) {
        r.dst.ranges = {{v6("2001:db8::"), v6("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff")}};
        r.dst.masks = {{v6("2001:db9::"), ones6()}};
    });
}

// 184.13.1.32: the IPv4 address whose host-order word is the first word of
// 2001:db8:: as an entry holds it, so only the family keeps them apart.
uint32_t doc_word()
{
    uint32_t w;
    Ip a = v6("2001:db8::");
    memcpy(&w, a.data(), 4);
    return w;
}
const uint32_t kDoc4 = doc_word();

const WalkCase kWalk[] = {
    {"only_allow_rules_none_matching_logged", {allow(1).tcp_dport(443), allow(2).tcp_dport(22).nolog()},
     tcp_to(80), 1, 123, kDeny | kReason, {{1, 0, 123}}},
    {"only_allow_rules_none_matching_unlogged", {allow(1).tcp_dport(443).nolog()}, tcp_to(80), 1, 0, 0,
     {}},
    {"matching_allow_passes", {allow(1).tcp_dport(443), allow(2).tcp_dport(80)}, tcp_to(80), 0, 0, 0,
     {}},
    {"failing_allow_then_unlogged_deny", {allow(1).tcp_dport(443), deny(2).nolog()}, tcp_to(80), 1, 0, 0,
     {}},
    {"failing_allow_logonly_then_unlogged_deny", {allow(1).tcp_dport(443), logonly(3), deny(2).nolog()},
     tcp_to(80), 1, 3, kOnly, {{6, 3, 0}}},
    {"logged_deny_names_the_rule", {deny(4).tcp_dport(80)}, tcp_to(80), 1, 4, kDeny, {{1, 4, 0}}},
    {"first_terminal_rule_wins", {allow(5), deny(6)}, tcp_to(80), 0, 0, 0, {}},
    {"logonly_then_allow_record_names_logonly", {logonly(7), logonly(8), allow(9)}, tcp_to(80), 0, 8,
     kOnly, {{6, 8, 0}}},
    {"bypass_after_logonly_logs_nothing", {logonly(7), bypass(10), deny(11)}, tcp_to(80), 2, 0, kOnly,
     {}},
    {"force_allow_marks_the_packet", {force(12), deny(13)}, tcp_to(80), 0, 0, kForce, {}},
    {"locked_interface_without_context_drops_silently", {allow(14)}, tcp_to(80), 1, 0, 0, {}, ~0u},
    {"other_interface_locked", {deny(14).nolog()}, tcp_to(80), 1, 0, 0, {}, 1u},
    {"inactive_rule_is_not_applied", {deny(15).with([](Rule &r) { r.flags &= ~QVX_PRF_ACTIVE; })},
     tcp_to(80), 0, 0, 0, {}},
    {"outgoing_rule_skips_incoming_packet",
     {deny(16).with([](Rule &r) { r.flags &= ~QVX_PRF_INCOMING; })}, tcp_to(80), 0, 0, 0, {}},
    {"rule_for_another_interface", {deny(17).with([](Rule &r) { r.ifmask = 1u << 5; })}, tcp_to(80), 0, 0,
     0, {}},
    {"arp_meets_frame_type_any", {deny(18).with([](Rule &r) { r.frame = 0; })},
     Pkt{0x0806}, 1, 18, kDeny, {{1, 18, 0}}},
    {"frame_0800_matches_ipv6", {deny(19)}, ip6_to("2001:db8:2::2"), 1, 19, kDeny, {{1, 19, 0}}},
    {"frame_1000_skips_ipv6", {deny(20).with([](Rule &r) { r.frame = QVX_PR_FT_IPV4_ONLY; })},
     ip6_to("2001:db8:2::2"), 0, 0, 0, {}},
    {"frame_1000_matches_ipv4", {deny(20).with([](Rule &r) { r.frame = QVX_PR_FT_IPV4_ONLY; })},
     tcp_to(80), 1, 20, kDeny, {{1, 20, 0}}},
    {"frame_type_negated", {deny(21).with([](Rule &r) { r.frame = 0x86DD; r.flags |= QVX_PRF_FRAMENOT; })},
     tcp_to(80), 1, 21, kDeny, {{1, 21, 0}}},
    {"ipv6_range_holds_5", {deny_dst_range(22, v6("2001:db8::1"), v6("2001:db8::ff"))},
     ip6_to("2001:db8::5"), 1, 22, kDeny, {{1, 22, 0}}},
    {"ipv6_range_lacks_100", {deny_dst_range(22, v6("2001:db8::1"), v6("2001:db8::ff"))},
     ip6_to("2001:db8::100"), 0, 0, 0, {}},
    // a range across the middle of the address: the high half decides
    // before the low half
    {"ipv6_range_across_halves_holds",
     {deny_dst_range(22, v6("2001:db8::ffff:ffff:ffff:fff0"), v6("2001:db8:0:1::10"))},
     ip6_to("2001:db8:0:1::5"), 1, 22, kDeny, {{1, 22, 0}}},
    {"ipv6_range_across_halves_lacks",
     {deny_dst_range(22, v6("2001:db8::ffff:ffff:ffff:fff0"), v6("2001:db8:0:1::10"))},
     ip6_to("2001:db8::ffff:ffff:ffff:ffef"), 0, 0, 0, {}},
    {"exact_ipv6_zero_tail_meets_ipv6", {deny_dst_mask(23, v6("2001:db8::"), ones6())},
     ip6_to("2001:db8::"), 1, 23, kDeny, {{1, 23, 0}}},
    {"exact_ipv6_zero_tail_skips_ipv4", {deny_dst_mask(23, v6("2001:db8::"), ones6())}, ip4_to(kDoc4), 0,
     0, 0, {}},
    {"handmade_ipv6_prefix_with_ipv4_mask_skips_ipv6",
     {deny_dst_mask(24, v6("2001:db8::"), v6("ffff:ffff::"))}, ip6_to("2001:db8::5"), 0, 0, 0, {}},
    {"split_range_holds_its_range", {deny_split_range(25)}, ip6_to("2001:db8:0:1::"), 1, 25, kDeny,
     {{1, 25, 0}}},
    {"split_range_holds_its_last_address", {deny_split_range(25)}, ip6_to("2001:db9::"), 1, 25, kDeny,
     {{1, 25, 0}}},
    {"split_range_ends_there", {deny_split_range(25)}, ip6_to("2001:db9::1"), 0, 0, 0, {}},
    {"split_range_skips_ipv4", {deny_split_range(25)}, ip4_to(kDoc4), 0, 0, 0, {}},
    {"ipv4_entries_skip_ipv6", {deny_dst_mask(26, v4(0), mask4(0))}, ip6_to("::"), 0, 0, 0, {}},
    {"ipv4_mask_entry", {deny_dst_mask(27, v4(0x0A000000), mask4(0xFF000000))}, tcp_to(80), 1, 27, kDeny,
     {{1, 27, 0}}},
    {"protocol_0_ignores_ports_and_flags",
     {deny(28).with([](Rule &r) { r.dst.ports = {{443, 443}}; r.tcp_flags = 0x02; })}, tcp_to(80), 1, 28,
     kDeny, {{1, 28, 0}}},
    {"icmpv6_skips_rules_of_other_protocols", {deny(29)}, ip6_to("2001:db8:2::2", 58), 0, 0, 0, {}},
    {"icmpv6_meets_protocol_58_in_any_direction",
     {deny(30).with([](Rule &r) {
         r.proto = 58;
         r.flags = QVX_PRF_ACTIVE | QVX_PRF_LOG | QVX_PRF_ANYFLAGS;  // an outgoing rule
         r.ifmask = 0;
     })},
     ip6_to("2001:db8:2::2", 58), 1, 30, kDeny, {{1, 30, 0}}},
};

class Walk : public RulesStage, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, VerdictLogWordFlagsAndRecords)
{
    const WalkCase &c = GetParam();
    ASSERT_EQ(load_rules(c.rules, [&](qib *b) { qib_set_var(b, PACKET_VAR_LOCKED_IFMASK, c.locked_mask); }),
              0);
    Seen s = run(frame(c.pkt));
    EXPECT_EQ(s.verdict, c.verdict);
    EXPECT_EQ(s.log_id, c.log_id);
    EXPECT_EQ(s.log_flags, c.log_flags);
    EXPECT_EQ(s.hook, c.verdict);
    EXPECT_EQ(records(), c.records);
}

INSTANTIATE_TEST_SUITE_P(Table, Walk, ::testing::ValuesIn(kWalk),
                         [](const ::testing::TestParamInfo<WalkCase> &i) { return std::string(i.param.name); });

// A fragment meets the rules once before reassembly: a denial waits for the
// whole datagram, a bypass takes effect.
TEST_F(RulesStage, FragmentsIgnoreADenialButTakeABypass)
{
    Pkt first = tcp_to(80);
    first.mf = true;
    ASSERT_EQ(load_rules({deny(1).nolog()}), 0);
    EXPECT_EQ(run(frame(first)).verdict, 0);
    ulk_clock_advance(2 * 1000000);
    ASSERT_EQ(load_rules({bypass(2), deny(1)}), 0);
    EXPECT_EQ(run(frame(first)).verdict, 2);
    EXPECT_TRUE(records().empty());
}

// An agent-communication rule's pass is marked in the second flag byte.
TEST_F(RulesStage, AgentRuleMarksItsPass)
{
    ASSERT_EQ(load_rules({allow(1).tcp_dport(80).with([](Rule &r) { r.logopt = QVX_PRL_AGENT; }),
                          allow(2).tcp_dport(81)}),
              0);
    EXPECT_EQ(run(frame(tcp_to(80))).log_flags2, PACKET_LOG2_AGENT);
    EXPECT_EQ(run(frame(tcp_to(81))).log_flags2, 0);
}

// The log data options: logData always; logPduFirst once per period.
TEST_F(RulesStage, DataIsAttachedAsTheRuleSays)
{
    ASSERT_EQ(load_rules({deny(1).tcp_dport(80).with([](Rule &r) { r.logopt = QVX_PRL_DATA; }),
                          deny(2).tcp_dport(81).with([](Rule &r) {
                              r.logopt = QVX_PRL_PDUFIRST;
                              r.pdu_period = 30;
                          })},
                         [](qib *b) { qib_set_var(b, QVA_VAR_PDU_SNAP_LENGTH, 4096); }),
              0);
    std::vector<bool> data;
    for (uint16_t port : {80, 80, 81, 81}) {
        Seen s = run(frame(tcp_to(port)));
        data.push_back((s.log_flags & PACKET_LOG_DATA) != 0);
    }
    ulk_clock_advance(31ull * 1000000);
    data.push_back((run(frame(tcp_to(81))).log_flags & PACKET_LOG_DATA) != 0);
    EXPECT_EQ(data, (std::vector<bool>{true, true, true, false, true}));
    auto recs = read_records();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].data_flags & QVA_LOG_DF_PDU, QVA_LOG_DF_PDU) << "payload attached";
    EXPECT_EQ(recs[3].data_flags & QVA_LOG_DF_PDU, 0) << "within the period: headers only";
}

}  // namespace
}  // namespace rules
