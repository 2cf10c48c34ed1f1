// Each tunnel kind through the hook: the inner packet the dispatcher runs
// again (its re-entry count, tunnel depth, type, protocol and bytes), the
// GRE forms that are refused, the filtering modes, and an inner verdict
// that becomes the outer frame's.
#include "tr_fixture.h"

namespace tr {
namespace {

struct Layer {
    uint8_t reentry;
    uint32_t depth;
    uint16_t ethertype;
    uint16_t proto;
};
bool operator==(const Layer &a, const Layer &b)
{
    return a.reentry == b.reentry && a.depth == b.depth && a.ethertype == b.ethertype && a.proto == b.proto;
}
std::ostream &operator<<(std::ostream &o, const Layer &l)
{
    return o << "{" << int(l.reentry) << "," << l.depth << "," << std::hex << l.ethertype << std::dec << ","
             << l.proto << "}";
}

struct DecapCase {
    const char *what;
    Bytes frame;
    std::function<void(qib *)> vars;
    bool deny_inner;
    int verdict;
    int rc;  // of the tunnel handler on the outer packet
    std::vector<Layer> layers;  // what the rules stage saw, outermost first
    Bytes inner;                // the innermost packet's bytes, when checked
};

class Decapsulation : public Tunnels, public ::testing::WithParamInterface<DecapCase> {};

TEST_P(Decapsulation, InnerPacketRunsTheChain)
{
    const DecapCase &c = GetParam();
    if (c.vars)
        load_vars(c.vars);
    if (c.deny_inner)
        decide() = [](core_pkt *p) { return p->reentry > 0 ? CORE_VERDICT_DROP : 0; };
    int rc = 1;
    inside() = [&](core_pkt *p) {
        if (p->reentry == 0)
            rc = handler_rc(p);
    };
    EXPECT_EQ(send(c.frame), c.verdict);
    EXPECT_EQ(rc, c.rc);
    std::vector<Layer> got;
    for (const Seen &s : seen())
        got.push_back({s.reentry, s.depth, s.ethertype, s.proto});
    EXPECT_EQ(got, c.layers);
    if (!c.inner.empty() && !seen().empty()) {
        EXPECT_EQ(seen().back().ip, c.inner);
    }
}

constexpr int kBad = ZR_ERR_TUNNEL_ENCAP;

const Layer kOuter4{0, 0, 0x0800, 4}, kOuter41{0, 0, 0x0800, 41}, kOuterGre{0, 0, 0x0800, 47},
    kOuter6{0, 0, 0x86DD, 4}, kInner4{1, 1, 0x0800, 6}, kInner6{1, 1, 0x86DD, 6};

auto set(uint32_t id, uint32_t v)
{
    return [id, v](qib *b) { qib_set_var(b, id, v); };
}

// A destination-options header (next header and length filled in).
fb::Ext6 dest_opts() { return fb::Ext6{60, {1, 4, 0, 0, 0, 0}}; }

INSTANTIATE_TEST_SUITE_P(
    All, Decapsulation,
    ::testing::Values(
        DecapCase{"plain_ipv4_is_no_tunnel", frame4(tcp4()), nullptr, false, 0, 0, {{0, 0, 0x0800, 6}}, {}},
        DecapCase{"ipv4_in_ipv4", frame4(ip4(4, tcp4(0x0A010101, 0x0A020202))), nullptr, false, 0, 0,
                  {kOuter4, kInner4}, tcp4(0x0A010101, 0x0A020202)},
        DecapCase{"ipv6_in_ipv4", frame4(ip4(41, tcp6())), nullptr, false, 0, 0, {kOuter41, kInner6}, tcp6()},
        DecapCase{"gre", frame4(ip4(47, gre(0, 0x0800, tcp4()))), nullptr, false, 0, 0, {kOuterGre, kInner4},
                  tcp4()},
        DecapCase{"gre_with_the_sequence_bit_strips_8_bytes", frame4(ip4(47, gre(0x1000, 0x0800, tcp4()))),
                  nullptr, false, 0, 0, {kOuterGre, kInner4}, tcp4()},
        DecapCase{"gre_carrying_ipv6", frame4(ip4(47, gre(0, 0x86DD, tcp6()))), nullptr, false, 0, 0,
                  {kOuterGre, kInner6}, tcp6()},
        DecapCase{"gre_with_the_key_bit_is_dropped", frame4(ip4(47, gre(0x2000, 0x0800, tcp4()))),
                  nullptr, false, 1, kBad, {kOuterGre}, {}},
        DecapCase{"gre_with_the_checksum_bit_is_dropped", frame4(ip4(47, gre(0x8000, 0x0800, tcp4()))), nullptr,
                  false, 1, kBad, {kOuterGre}, {}},
        DecapCase{"gre_header_cut_short_is_dropped", frame4(ip4(47, Bytes{0, 0})), nullptr, false, 1, kBad,
                  {kOuterGre}, {}},
        DecapCase{"ipv4_in_ipv6_by_next_header_4", frame6(ip6(4, tcp4())), nullptr, false, 0, 0, {kOuter6, kInner4},
                  tcp4()},
        DecapCase{"ipv4_in_ipv6_behind_an_extension_header", frame6(ip6(4, tcp4(), {dest_opts()})), nullptr,
                  false, 0, 0, {kOuter6, kInner4}, tcp4()},
        DecapCase{"ipv4_filtering_off", frame4(ip4(4, tcp4())), set(TR_VAR_IPV4_TUNNEL_FILTERING, 0), false, 0, 0,
                  {kOuter4}, {}},
        DecapCase{"ipv4_filtering_2_drops_the_tunnel", frame4(ip4(4, tcp4())), set(TR_VAR_IPV4_TUNNEL_FILTERING, 2),
                  false, 1, kBad, {kOuter4}, {}},
        DecapCase{"ipv6_filtering_off", frame6(ip6(4, tcp4())), set(TR_VAR_IPV6_TUNNEL_FILTERING, 0), false, 0, 0,
                  {kOuter6}, {}},
        DecapCase{"ipv6_filtering_2_drops_the_tunnel", frame6(ip6(4, tcp4())), set(TR_VAR_IPV6_TUNNEL_FILTERING, 2),
                  false, 1, kBad, {kOuter6}, {}},
        DecapCase{"an_inner_deny_drops_the_outer_frame", frame4(ip4(41, tcp6())), nullptr, true, 1, 0,
                  {kOuter41, kInner6}, {}},
        DecapCase{"an_inner_deny_drops_the_gre_frame", frame4(ip4(47, gre(0x1000, 0x0800, tcp4()))),
                  nullptr, true, 1, 0, {kOuterGre, kInner4}, {}}),
    [](const ::testing::TestParamInfo<DecapCase> &i) { return std::string(i.param.what); });

}  // namespace
}  // namespace tr
