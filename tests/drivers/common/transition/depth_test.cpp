// Nesting: MAX_TUNNEL_DEPTH with and without MAX_TUNNEL_DEPTH_EXCEEDED on
// IPv6 in IPv4 in IPv4, and tunnels inside streamed fragments inside
// tunnels, which the dispatcher's re-entry cap stops whatever the variables
// allow.
#include "tr_fixture.h"

namespace tr {
namespace {

struct DepthCase {
    const char *what;
    uint32_t max_depth, exceeded;
    int verdict;
    std::vector<uint16_t> protos;  // of the packets the rules stage saw, outermost first
    int deepest_rc;                // the tunnel handler's on the innermost of them
};

class DepthLimit : public Tunnels, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthLimit, DecapsulatesUpToTheLimit)
{
    const DepthCase &c = GetParam();
    load_vars([&](qib *b) {
        qib_set_var(b, TR_VAR_MAX_TUNNEL_DEPTH, c.max_depth);
        qib_set_var(b, TR_VAR_MAX_TUNNEL_DEPTH_EXCEEDED, c.exceeded);
    });
    int rc = 1;
    inside() = [&](core_pkt *p) { rc = handler_rc(p); };
    EXPECT_EQ(send(frame4(ip4(4, ip4(41, tcp6())))), c.verdict);
    EXPECT_EQ(rc, c.deepest_rc);
    std::vector<uint16_t> protos;
    for (size_t i = 0; i < seen().size(); i++) {
        protos.push_back(seen()[i].proto);
        EXPECT_EQ(seen()[i].depth, i) << "tunnels around packet " << i;
    }
    EXPECT_EQ(protos, c.protos);
}

INSTANTIATE_TEST_SUITE_P(
    All, DepthLimit,
    ::testing::Values(DepthCase{"depth_0_filters_the_outer_packet_only", 0, 0, 0, {4}, 0},
                      DepthCase{"depth_0_exceeded_drops", 0, 1, 1, {4}, ZR_ERR_TUNNEL_DEPTH},
                      DepthCase{"depth_1_filters_the_first_inner_packet", 1, 0, 0, {4, 41}, 0},
                      DepthCase{"depth_1_exceeded_drops_the_whole_frame", 1, 1, 1, {4, 41}, ZR_ERR_TUNNEL_DEPTH},
                      DepthCase{"depth_2_reaches_the_ipv6_packet", 2, 1, 0, {4, 41, 6}, 0}),
    [](const ::testing::TestParamInfo<DepthCase> &i) { return std::string(i.param.what); });

// `steps` times: an IPv4-in-IPv4 tunnel carrying the first fragment (more
// fragments set) of an IPv4-in-IPv4 packet around what is inside. Each step
// is three re-entries: the tunnel, the streamed reassembly, the tunnel.
Bytes nested(int steps)
{
    Bytes in = tcp4();
    for (int k = 0; k < steps; k++)
        in = ip4(4, frag4(4, in, 0, true, static_cast<uint16_t>(0x100 + k)));
    return frame4(in);
}

struct CapCase {
    const char *what;
    int steps;
    uint32_t max_depth, exceeded;
    int verdict;
    uint8_t deepest;    // largest re-entry count the rules stage saw
    bool reached_tcp;   // the innermost segment was filtered
};

class ReentryCap : public Tunnels, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ReentryCap, StopsNestedTunnelsAndFragments)
{
    const CapCase &c = GetParam();
    load_vars([&](qib *b) {
        qib_set_var(b, 69, 1);  // streaming: the first fragment alone is handed out
        qib_set_var(b, TR_VAR_MAX_TUNNEL_DEPTH, c.max_depth);
        qib_set_var(b, TR_VAR_MAX_TUNNEL_DEPTH_EXCEEDED, c.exceeded);
    });
    EXPECT_EQ(send(nested(c.steps)), c.verdict);
    uint8_t deepest = 0;
    bool tcp = false;
    for (const Seen &s : seen()) {
        deepest = std::max(deepest, s.reentry);
        if (s.proto == 6) {
            tcp = true;
            EXPECT_EQ(s.depth, 2u * static_cast<uint32_t>(c.steps)) << "reassembly keeps the tunnels around it";
        }
    }
    EXPECT_EQ(deepest, c.deepest);
    EXPECT_EQ(tcp, c.reached_tcp);
}

INSTANTIATE_TEST_SUITE_P(
    All, ReentryCap,
    ::testing::Values(CapCase{"six_deep_is_filtered", 2, 100, 1, 0, 6, true},
                      CapCase{"nine_deep_is_dropped_at_the_cap", 3, 100, 1, 1, 8, false},
                      CapCase{"nine_deep_is_dropped_without_the_exceeded_flag", 3, 100, 0, 1, 8, false},
                      CapCase{"the_depth_limit_counts_tunnels_only", 2, 4, 1, 0, 6, true},
                      CapCase{"one_tunnel_fewer_than_needed_drops", 2, 3, 1, 1, 5, false}),
    [](const ::testing::TestParamInfo<CapCase> &i) { return std::string(i.param.what); });

}  // namespace
}  // namespace tr
