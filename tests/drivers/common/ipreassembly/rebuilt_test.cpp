// The rebuilt packet the dispatcher runs again: its headers as the later
// stages read them, the verdict it hands to the current fragment, and what
// it carries over from the fragments.
#include "ir_fixture.h"

#include "qva_sol_pkt.h"

namespace {

class RebuiltFamily : public Reassembly, public ::testing::WithParamInterface<bool>
{};

// A TCP first fragment with 12 option bytes: the rebuilt packet shows a
// 20-byte header (data offset 5) and the data without the options.
TEST_P(RebuiltFamily, TcpOptionsAreLeftOut)
{
    bool v6 = GetParam();
    load_vars(IR_OVERLAP_DROP, false);
    Datagram d;
    d.v6 = v6;
    d.proto = 6;
    fb::Bytes data(268);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i);
    d.payload = fb::tcp(40000, 80, 1000, 0, fb::kTcpAck, fb::Bytes(12, 1), data);
    ASSERT_EQ(d.payload.size(), 300u);
    EXPECT_EQ(send(fragment(d, 0, 104)), 0);
    EXPECT_EQ(send(fragment(d, 104, 300)), 0);
    ASSERT_EQ(rebuilt().size(), 1u);
    const fb::Bytes &ip = rebuilt()[0].ip;
    size_t hl = v6 ? 40 : 20;
    ASSERT_EQ(ip.size(), hl + 20 + 268);
    if (v6) {
        EXPECT_EQ((ip[4] << 8 | ip[5]), 20 + 268) << "payload length";
        EXPECT_EQ(ip[6], 6) << "next header: the fragment header is gone";
    } else {
        EXPECT_EQ(ip[0], 0x45);
        EXPECT_EQ((ip[2] << 8 | ip[3]), 20 + 20 + 268) << "total length";
        EXPECT_EQ((ip[6] << 8 | ip[7]) & 0x3FFF, 0) << "no longer a fragment";
    }
    EXPECT_EQ(ip[hl + 12] >> 4, 5);
    EXPECT_EQ(fb::Bytes(ip.begin(), ip.begin() + static_cast<long>(hl + 12)).back(), d.payload[11])
        << "ports, sequence and acknowledgement as sent";
    EXPECT_EQ(run_data(rebuilt()[0]), data);
}

INSTANTIATE_TEST_SUITE_P(All, RebuiltFamily, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "v6" : "v4"; });

struct VerdictCase
{
    const char *what;
    bool streaming;
    std::vector<int> verdicts; // of the three fragments
};

class CurrentFragment : public Reassembly, public ::testing::WithParamInterface<VerdictCase>
{};

// The rules drop every whole packet: each fragment that hands out a run
// gets the rebuilt packet's drop, the others pass.
TEST_P(CurrentFragment, TakesTheRebuiltPacketsVerdict)
{
    load_vars(IR_OVERLAP_DROP, GetParam().streaming);
    whole_verdict() = CORE_VERDICT_DROP;
    Datagram d = udp_datagram(292);
    std::vector<int> got;
    for (auto r : {std::pair<size_t, size_t>{0, 104}, {104, 200}, {200, 300}})
        got.push_back(send(fragment(d, r.first, r.second)));
    EXPECT_EQ(got, GetParam().verdicts);
}

INSTANTIATE_TEST_SUITE_P(All, CurrentFragment,
                         ::testing::Values(VerdictCase{"streaming", true, {1, 1, 1}},
                                           VerdictCase{"whole", false, {0, 0, 1}}),
                         [](const ::testing::TestParamInfo<VerdictCase> &i) { return std::string(i.param.what); });

uint32_t three_tunnels(zr_pkt *, uint32_t *)
{
    return 3;
}

// One re-entry deeper than the fragment, inside as many tunnels as the
// fragment, with the event-record id of the fragment that started it.
TEST_F(Reassembly, RebuiltPacketCarriesTheFragmentsNesting)
{
    load_vars(IR_OVERLAP_DROP, false);
    Datagram d = udp_datagram(292);
    uint32_t log_ids[] = {7, 9};
    std::pair<size_t, size_t> parts[] = {{104, 300}, {0, 104}};
    for (int i = 0; i < 2; i++) {
        frag_log_id() = log_ids[i];
        fb::Chain ch = fb::make_chain(fragment(d, parts[i].first, parts[i].second));
        sol_pkt pkt;
        sol_pkt_init(&pkt, ch.mp, ch.ip);
        pkt.zp.ops.get_tunnel_depth = three_tunnels;
        EXPECT_EQ(core_pkt_hook(&pkt.zp, &sol_dev_get_by_devid(1)->dev, 0, CORE_HOOK_MASK_ALL), 0);
        freemsg(ch.mp);
    }
    ASSERT_EQ(rebuilt().size(), 1u);
    EXPECT_EQ(rebuilt()[0].reentry, 1u);
    EXPECT_EQ(rebuilt()[0].tunnel_depth, 3u);
    EXPECT_EQ(rebuilt()[0].log_id, 7u) << "the fragment that created the reassembly";
}

} // namespace

namespace {

std::vector<int> g_hook_verdicts;

int reassembly_through_hook(core_pkt *p, ir_handle **out)
{
    *out = nullptr;
    g_hook_verdicts.push_back(p->ethertype == ETHERTYPE_IP ? ipreassembly_packet_hook_v4(p)
                                                           : ipreassembly_packet_hook_v6(p));
    return 0;
}

// The self-contained form of the stage: a fragment that only joins gives 2
// (bypass), an error 1, a completed datagram the verdict of its run.
TEST_F(Reassembly, PacketHookFormGivesItsOwnVerdicts)
{
    load_vars(IR_OVERLAP_DROP, false);
    whole_verdict() = CORE_VERDICT_DROP;
    struct core_pkt_stages st = *core_pkt_stage_table();
    st.reassembly = reassembly_through_hook;
    core_pkt_set_stages(&st);
    g_hook_verdicts.clear();
    Datagram d = udp_datagram(292, true);
    for (auto r : {std::pair<size_t, size_t>{0, 104}, {0, 104}, {104, 300}})
        EXPECT_EQ(send(fragment(d, r.first, r.second)), 0) << "the stage itself lets them pass";
    EXPECT_EQ(g_hook_verdicts, (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(rebuilt().size(), 1u);
}

} // namespace
