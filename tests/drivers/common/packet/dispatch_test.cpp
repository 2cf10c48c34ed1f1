// Verdicts of the dispatcher and the hook, the stage order and the event
// record at the end of the filter.
#include <atomic>
#include <thread>

#include "packet_fixture.h"

extern "C" {
#include "conntrack/conntrack.h"
}

namespace {

using fb::Bytes;

class Dispatch : public PacketDriver {};

TEST_F(Dispatch, WithoutAConfigurationEveryFramePasses)
{
    use_recording_stages();
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_tcp({1, 2, 3})), 0);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"No configuration"});
    EXPECT_TRUE(stage_rec().calls.empty());
}

TEST_F(Dispatch, FilteringSwitchedOffCountsNoHook)
{
    ASSERT_EQ(load_default([](qib *b) { qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 0); }), 0);
    use_recording_stages();
    uint64_t before = stat_value(QVA_STAT_CORE_PKT_NO_HOOK);
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_tcp({1})), 0);
    EXPECT_EQ(stat_value(QVA_STAT_CORE_PKT_NO_HOOK), before + 1);
    EXPECT_TRUE(stage_rec().calls.empty());
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Pass"});
}

struct VerdictCase {
    const char *what;
    int rules;       // what the rules stage answers
    uint32_t tap;    // filter variable 16
    int hook_rc;     // 0 passed, 1 dropped
    const char *reason;
    bool warns;
};

class Verdicts : public PacketDriver, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdicts, MapToTheHooksAnswerAndProbeReason)
{
    const VerdictCase &c = GetParam();
    ASSERT_EQ(load_default([&](qib *b) { qib_set_var(b, 16, c.tap); }), 0);
    use_recording_stages();
    stage_rec().rules = c.rules;
    take_log();
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_udp({9, 9})), c.hook_rc);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{c.reason});
    std::string log = take_log();
    EXPECT_EQ(log.find("QVA: bad action value 3 (mod=?), dropping.") != std::string::npos, c.warns)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    All, Verdicts,
    ::testing::Values(VerdictCase{"pass", 0, 0, 0, "Pass", false},
                      VerdictCase{"drop", 1, 0, 1, "Drop", false},
                      VerdictCase{"bypass", 2, 0, 0, "Bypass", false},
                      VerdictCase{"bad_value_drops", 3, 0, 1, "Drop", true},
                      VerdictCase{"tap_mode_passes_a_drop", 1, 1, 0, "Tap mode", false}),
    [](const ::testing::TestParamInfo<VerdictCase> &i) { return std::string(i.param.what); });

// The platform hook passes mask 0xFFFFFFFF, whose bit 0x100 makes every
// IP packet stateful; without that bit the interface record decides.
struct StatefulCase {
    const char *what;
    uint32_t tcp_switch;
    uint32_t mask;
    std::vector<std::string> calls;
};

class StageOrder : public PacketDriver, public ::testing::WithParamInterface<StatefulCase> {};

TEST_P(StageOrder, FollowsTheMaskAndTheInterfaceRecord)
{
    const StatefulCase &c = GetParam();
    ASSERT_EQ(load_default([&](qib *b) {
        for (uint32_t i = 0; i < qib_count(b, QVX_TAG_IFSTATE); i++)
            qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, i), QVX_IFS_TCP, c.tcp_switch);
    }), 0);
    use_recording_stages();
    fb::Chain ch = fb::make_chain(fb::eth_ip4_tcp({1, 2}));
    sol_pkt pkt;
    sol_pkt_init(&pkt, ch.mp, ch.ip);
    EXPECT_EQ(core_pkt_hook(&pkt.zp, &sol_dev_get_by_devid(1)->dev, 0, c.mask), 0);
    freemsg(ch.mp);
    EXPECT_EQ(stage_rec().calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    All, StageOrder,
    ::testing::Values(
        StatefulCase{"forced_by_the_mask", 0, 0xFFFFFFFFu,
                     {"lookup", "micro", "blacklist4", "rules", "tunnels", "stateful"}},
        StatefulCase{"stateful_interface", 1, 0xFFFFFEFFu,
                     {"lookup", "micro", "blacklist4", "rules", "tunnels", "stateful"}},
        StatefulCase{"not_stateful", 0, 0xFFFFFEFFu, {"lookup", "micro", "blacklist4", "rules"}},
        StatefulCase{"replay_mask_without_rules", 0, 0xFFFFFEE0u, {"lookup", "micro"}}),
    [](const ::testing::TestParamInfo<StatefulCase> &i) { return std::string(i.param.what); });

// Four threads enter the hook at once, as the live wire's workers do, each
// with UDP flows of its own under connection tracking, while a new image is
// installed: every frame passes and every flow has one connection.
// A stage that runs the dispatcher again on every packet it sees: each run
// is one re-entry deeper, on the same device and direction, and the one past
// the hard cap is dropped without reaching the stages.
TEST_F(Dispatch, ReentryStopsAtTheHardCap)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    fb::Chain ch = fb::make_chain(fb::eth_ip4_udp({1, 2}));
    zrdev *dev = &sol_dev_get_by_devid(1)->dev;
    std::vector<int> depths, verdicts;
    stage_rec().on_rules = [&](core_pkt *p) {
        depths.push_back(p->reentry);
        EXPECT_EQ(p->zrdev, dev);
        EXPECT_TRUE(core_pkt_is_outgoing(p));
        sol_pkt inner;
        sol_pkt_init(&inner, ch.mp, ch.ip);
        verdicts.push_back(core_pkt_hook_reentry(&inner.zp, p, p->hook_mask));
    };
    sol_pkt pkt;
    sol_pkt_init(&pkt, ch.mp, ch.ip);
    EXPECT_EQ(core_pkt_hook(&pkt.zp, dev, 1, CORE_HOOK_MASK_ALL), 0);
    freemsg(ch.mp);
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(verdicts, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0})) << "innermost first";
}

TEST_F(Dispatch, FourThreadsEnterTheHookAtOnce)
{
    auto udp_tracked = [](qib *b) {
        for (uint32_t i = 0; i < qib_count(b, QVX_TAG_IFSTATE); i++)
            qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, i), QVX_IFS_UDP, 1);
        qib_set_var(b, CT_VAR_UDP_LOW, 1000);
        qib_set_var(b, CT_VAR_UDP_HIGH, 2000);
    };
    std::vector<uint8_t> img = image(udp_tracked);
    ASSERT_EQ(load(img), 0);
    constexpr int kThreads = 4, kFlows = 100, kRounds = 4;
    std::atomic<int> dropped{0}, ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int r = 0; r < kRounds; r++)
                for (int f = 0; f < kFlows; f++) {
                    uint16_t sport = static_cast<uint16_t>(10000 + t * kFlows + f);
                    fb::Chain c = fb::make_chain(fb::eth_ip4_udp({1, 2, 3, 4}, sport, 53));
                    if (ulk_net_deliver(if0_, ULK_NET_OUT, &c.mp, c.ip) != 0)
                        dropped.fetch_add(1);
                    else
                        freemsg(c.mp);
                }
        });
    while (ready.load() < kThreads)
        std::this_thread::yield();
    EXPECT_EQ(load(img), 0);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(dropped.load(), 0);
    conntrack_table *table = conntrack_dom_table(dom_);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->ct_udp_count, static_cast<uint32_t>(kThreads * kFlows));
}

TEST_F(Dispatch, ArpReachesOnlyTheRules)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    Bytes arp = fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0806), Bytes(28, 0x01)});
    EXPECT_EQ(deliver(ULK_NET_IN, arp), 0);
    EXPECT_EQ(stage_rec().calls, std::vector<std::string>{"rules"});
}

TEST_F(Dispatch, AnEarlyStageVerdictEndsTheFilterWithoutARecord)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    stage_rec().micro = 2;
    stage_rec().set_log_flags = 1;
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_tcp({1})), 0);
    EXPECT_EQ(stage_rec().calls, (std::vector<std::string>{"lookup", "micro"}));
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Bypass"});
}

struct LogCase {
    const char *what;
    uint8_t flags;
    int stateful;  // verdict of the stateful stage
    std::vector<uint32_t> want;  // {rule id, reason, type}, empty: no record
};

class EventRecord : public PacketDriver, public ::testing::WithParamInterface<LogCase> {};

TEST_P(EventRecord, TypeFollowsTheVerdictAndBit5ChoosesTheField)
{
    const LogCase &c = GetParam();
    ASSERT_EQ(load_default([](qib *b) {
        for (uint32_t i = 0; i < qib_count(b, QVX_TAG_IFSTATE); i++)
            qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, i), QVX_IFS_TCP, 1);
    }), 0);
    use_recording_stages();
    stage_rec().set_log_flags = c.flags;
    stage_rec().set_log_id = 77;
    stage_rec().stateful = c.stateful;
    deliver(ULK_NET_IN, fb::eth_ip4_tcp({1}));
    if (c.want.empty())
        EXPECT_TRUE(stage_rec().packet_logs.empty());
    else
        EXPECT_EQ(stage_rec().packet_logs, std::vector<std::vector<uint32_t>>{c.want});
}

INSTANTIATE_TEST_SUITE_P(
    All, EventRecord,
    ::testing::Values(LogCase{"no_flags_no_record", 0, 1, {}},
                      LogCase{"drop_is_type_1", 1, 1, {77, 0, 1}},
                      LogCase{"pass_is_type_6", 2, 0, {77, 0, 6}},
                      LogCase{"bit5_uses_the_reason_field", 0x21, 1, {0, 77, 1}}),
    [](const ::testing::TestParamInfo<LogCase> &i) { return std::string(i.param.what); });

// A packet refused by the dispatcher's own checks leaves the verifier's
// record: type 1, the reason, the interface, the link and IP headers (a TCP
// header shorter than 20 bytes is not copied).
TEST_F(Dispatch, ARefusedPacketLeavesTheVerifiersRecord)
{
    ASSERT_EQ(load_default([](qib *b) {
        qib_clear(b, QVX_TAG_LOGPOL);
        qib_set_var(b, QVA_VAR_MAX_LOGS_PER_SEC, 100);
    }), 0);
    Bytes frame = fb::eth_ip4_tcp({1, 2, 3, 4});
    frame[14 + 20 + 12] = 0x40;  // data offset 4 words: 16 bytes
    EXPECT_EQ(deliver(ULK_NET_IN, frame), 1);
    auto recs = read_log(dom_);
    ASSERT_EQ(recs.size(), 1u);
    const qva_log_entry_s &r = recs[0];
    EXPECT_EQ(r.data_flags & QVA_LOG_DF_DATA, 0) << "no data";
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.reason, 131);
    EXPECT_EQ(r.rule_id, 0u);
    EXPECT_EQ(r.if_id, 1u);
    EXPECT_EQ(r.frame_len, frame.size());
    EXPECT_EQ(r.time_sec, kPktUtcUsec / 1000000);
    EXPECT_EQ(r.hdr_flags, QVA_LOG_HF_FWD | QVA_LOG_HF_IFADDR | QVA_LOG_HF_ETH | QVA_LOG_HF_IPV4);
    EXPECT_EQ(r.if_addr_len, 6u);
    EXPECT_EQ(0, memcmp(r.if_addr, fb::kMacB.data(), 6));
    EXPECT_EQ(0, memcmp(r.eth_hdr, frame.data(), 14));
    EXPECT_EQ(0, memcmp(r.ip_hdr, frame.data() + 14, 20));
}

TEST_F(Dispatch, DeviceIdBeyondTheListUsesTheFirstRow)
{
    ASSERT_EQ(load_default([](qib *b) {
        qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, 0), QVX_IFS_UDP, 5);
        qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, 3), QVX_IFS_UDP, 9);
    }, 5), 0);
    uint8_t *conf = static_cast<uint8_t *>(qva_get_filter_config(dom_));
    zrdev dev7{dom_, 7, "x", 1500, nullptr, 0}, dev3{dom_, 3, "y", 1500, nullptr, 0};
    const uint8_t *r7 = core_pkt_choose_ifrec(conf, &dev7), *r3 = core_pkt_choose_ifrec(conf, &dev3);
    ASSERT_NE(r7, nullptr);
    EXPECT_EQ(qvx_get_u32(r7, QVX_IFS_UDP), 5u);
    ASSERT_NE(r3, nullptr);
    EXPECT_EQ(qvx_get_u32(r3, QVX_IFS_UDP), 9u);
    EXPECT_EQ(core_pkt_choose_ifrec(conf, nullptr), r7) << "no device: all ones, the first row";
}

TEST_F(Dispatch, ARowWithoutItsMarkerIsNoRecordAndThePacketPasses)
{
    ASSERT_EQ(load_default([](qib *b) {
        for (uint32_t i = 0; i < qib_count(b, QVX_TAG_IFSTATE); i++)
            qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, i), QVX_IFS_MARKER, 17);
    }), 0);
    use_recording_stages();
    stage_rec().rules = 1;
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_tcp({1})), 0);
    EXPECT_TRUE(stage_rec().calls.empty());
}

}  // namespace

namespace {

// A completed datagram runs the dispatcher again with the fragment's
// device, direction and mask; its verdict is the fragment's.
struct Reassembled {
    sol_pkt whole;
    fb::Chain chain;
    int released = 0;
    int error = 0;
    bool complete = true;
};
Reassembled *g_ir;

int ir_stage(core_pkt *, ir_handle **out)
{
    stage_rec().calls.push_back("reassembly");
    *out = g_ir->complete && !g_ir->error ? reinterpret_cast<ir_handle *>(g_ir) : nullptr;
    return g_ir->error;
}
zr_pkt *ir_pkt(ir_handle *h) { return &reinterpret_cast<Reassembled *>(h)->whole.zp; }
void ir_release(ir_handle *h) { reinterpret_cast<Reassembled *>(h)->released++; }

struct FragCase {
    const char *what;
    bool complete;
    int error;
    int whole_rules;  // rules verdict on the whole datagram
    int hook_rc;
    std::vector<std::string> calls;
    int released;
};

class Fragments : public PacketDriver, public ::testing::WithParamInterface<FragCase> {};

TEST_P(Fragments, RulesThenReassemblyWithReEntry)
{
    const FragCase &c = GetParam();
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    struct core_pkt_stages st = *core_pkt_stages;
    st.reassembly = ir_stage;
    st.reassembled_pkt = ir_pkt;
    st.reassembly_release = ir_release;
    core_pkt_set_stages(&st);
    Reassembled ir;
    ir.complete = c.complete;
    ir.error = c.error;
    ir.chain = fb::make_chain(fb::eth_ip4_udp(Bytes(30, 1)));
    sol_pkt_init(&ir.whole, ir.chain.mp, ir.chain.ip);
    g_ir = &ir;
    std::vector<uint16_t> frag_seen;
    stage_rec().on_rules = [&](core_pkt *p) {
        frag_seen.push_back(p->frag);
        if (p->frag == 0)
            stage_rec().rules = c.whole_rules;
    };
    fb::Ip4 ip;
    ip.proto = 17;
    ip.mf = true;
    Bytes first = fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(ip, fb::udp(1, 2, Bytes(16, 1)))});
    EXPECT_EQ(deliver(ULK_NET_OUT, first), c.hook_rc);
    EXPECT_EQ(stage_rec().calls, c.calls);
    EXPECT_EQ(ir.released, c.released);
    freemsg(ir.chain.mp);
}

INSTANTIATE_TEST_SUITE_P(
    All, Fragments,
    ::testing::Values(
        FragCase{"incomplete_passes", false, 0, 0, 0, {"rules", "reassembly"}, 0},
        FragCase{"error_drops", false, -10036, 0, 1, {"rules", "reassembly"}, 0},
        FragCase{"whole_datagram_passes", true, 0, 0, 0,
                 {"rules", "reassembly", "lookup", "micro", "blacklist4", "rules", "tunnels", "stateful"}, 1},
        FragCase{"whole_datagram_dropped", true, 0, 1, 1,
                 {"rules", "reassembly", "lookup", "micro", "blacklist4", "rules"}, 1}),
    [](const ::testing::TestParamInfo<FragCase> &i) { return std::string(i.param.what); });

}  // namespace
