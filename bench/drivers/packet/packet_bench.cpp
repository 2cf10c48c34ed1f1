// Packet path benchmarks: frames through the netinfo hook and the stage
// dispatcher (no configuration, an image with only interface records, the
// builder's sample image), small and large frames; frames of new flows
// through 10, 100 and 1000 firewall rules (the rule walk, per rule walked);
// 64-byte frames of 100k tracked UDP flows on 1 to 4 threads, replay-like
// (no I/O), without rules and with 1000 rules (which tracked frames skip);
// the software TCP checksum in bytes per second; event records into the
// ring; frames with the packet self-tests switched on.
//
// Wall time (UseRealTime) wherever the driver module is loaded: the kernel
// layer runs the module's callouts on a thread of its own, beside the one
// measured. The bare checksum over a buffer reports CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench_driver.h"
#include "feed.h"
#include "framebuilder.h"
#include "qva_sol.h"
#include "ulk/clock.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"

#include "conntrack.h"
#include "core_dom.h"
#include "core_log.h"
#include "core_pkt.h"
#include "core_self_test.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"

namespace {

struct Driver : BenchDriver {
    // 0 none, 1 interface records only, 2 sample image, 3 interface
    // records with TCP and UDP connection tracking; with `rules` deny rules
    // for outgoing frames that none of the benchmarks' frames matches
    Driver(int image, unsigned rules = 0)
    {
        if (image == 0)
            return;
        qib *b = qib_new();
        if (image == 2)
            qib_sample(b);
        qib_clear(b, QVX_TAG_IFSTATE);
        qib_add_ifstates(b, 3, image == 3 ? QIB_TRACK_TCP | QIB_TRACK_UDP : 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        qib_add_rule_mix(b, rules, 1, 0);
        if (image == 3) {  // room for every flow, no cleanup under load, no expiry
            qib_set_var(b, CT_VAR_UDP_LOW, 1000000);
            qib_set_var(b, CT_VAR_UDP_HIGH, 2000000);
            qib_set_var(b, CT_VAR_TIMEOUT_UDP, 3600000);
        }
        load(b);
    }
};

void BM_HookFrames(benchmark::State &state)
{
    Driver d(static_cast<int>(state.range(0)));
    size_t payload = static_cast<size_t>(state.range(1));
    fb::Bytes frame = fb::eth_ip4_tcp(fb::Bytes(payload, 0x61));
    fb::Chain c = fb::make_chain(frame);
    for (auto _ : state) {
        int rc = ulk_net_deliver(d.ifp, ULK_NET_IN, &c.mp, c.ip);
        benchmark::DoNotOptimize(rc);
    }
    freemsg(c.mp);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
// {image, payload}: 6-byte payload is a 60-byte frame, 1460 a 1514-byte one
BENCHMARK(BM_HookFrames)
    ->ArgNames({"image", "payload"})
    ->Args({0, 6})->Args({1, 6})->Args({2, 6})->Args({1, 1460})->Args({2, 1460})
    ->UseRealTime();

// The same frames with the three packet self-tests on every frame (the
// self-test word set inside the kernel, as nothing else can) against the
// word 0: the per-packet cost of the tests is the difference.
void BM_HookFramesSelfTests(benchmark::State &state)
{
    Driver d(1);
    uint32_t word = state.range(0) != 0
                        ? QVA_STCONF_ZR_PKT | QVA_STCONF_CORE_PKT | QVA_STCONF_SCAN_ALL << QVA_STCONF_SCAN_SHIFT
                        : 0;
    core_self_test_ioctl_set(&word, sizeof word, ZR_COPY_KERNEL);
    fb::Bytes frame = fb::eth_ip4_tcp(fb::Bytes(static_cast<size_t>(state.range(1)), 0x61));
    fb::Chain c = fb::make_chain(frame);
    for (auto _ : state) {
        int rc = ulk_net_deliver(d.ifp, ULK_NET_IN, &c.mp, c.ip);
        benchmark::DoNotOptimize(rc);
    }
    freemsg(c.mp);
    word = 0;
    core_self_test_ioctl_set(&word, sizeof word, ZR_COPY_KERNEL);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HookFramesSelfTests)
    ->ArgNames({"tests", "payload"})
    ->Args({0, 6})->Args({1, 6})->Args({0, 1460})->Args({1, 1460})
    ->UseRealTime();

// A 60-byte UDP frame from 10.0.0.1 to 11.0.0.0, port 20000 to 53.
fb::Bytes new_flow_frame()
{
    fb::Ip4 ip;
    ip.proto = 17;
    ip.dst = 0x0B000000u;
    return fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x0800), fb::ipv4(ip, fb::udp(20000, 53, fb::Bytes(18, 0x61), &ip))});
}

// 64-byte outgoing UDP frames of new flows through the rule walk: no
// connection tracking, so every frame is checked against every rule (none
// matches) as the first frame of a flow is. ns_per_rule: wall time per
// frame over the rules walked.
void BM_RuleWalk(benchmark::State &state)
{
    unsigned rules = static_cast<unsigned>(state.range(0));
    Driver d(1, rules);
    fb::Chain c = fb::make_chain(new_flow_frame());
    int dropped = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        dropped += ulk_net_deliver(d.ifp, ULK_NET_OUT, &c.mp, c.ip);
    std::chrono::duration<double, std::nano> ns = std::chrono::steady_clock::now() - t0;
    if (dropped != 0) {
        state.SkipWithError("a frame was dropped: a rule matched");
        return;
    }
    freemsg(c.mp);
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_rule"] = ns.count() / static_cast<double>(state.iterations()) / rules;
}
// Before the tracked flows, whose driver stays loaded.
BENCHMARK(BM_RuleWalk)->ArgName("rules")->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

// 64-byte outgoing UDP frames of kFlows flows, each tracked, replay-like:
// each thread copies the next frame of its own flows into the one message
// it reuses (as a reader fills its buffer) and hands it to the hook, so the
// frame is in the cache and the connection is not. The first frame of a
// flow makes its connection (untimed). The driver and the flows are made
// once and shared by every run (the module stays loaded for the program).
constexpr uint32_t kFlows = 100000;
constexpr size_t kFrameLen = 60;

struct TrackedFlows {
    Driver d;
    std::vector<uint8_t> frames;  // kFlows frames of kFrameLen bytes
    uint32_t tracked = 0;
    explicit TrackedFlows(unsigned rules) : d(3, rules), frames(static_cast<size_t>(kFlows) * kFrameLen)
    {
        fb::Chain c = fb::make_chain(frame(0));
        for (uint32_t i = 0; i < kFlows; i++) {
            fb::Bytes f = frame(i);
            memcpy(&frames[i * kFrameLen], f.data(), kFrameLen);
            deliver(c, i);
        }
        freemsg(c.mp);
        conntrack_table *t = conntrack_dom_table(core_dom_alloc());
        tracked = t != nullptr ? t->ct_udp_count : 0;
    }
    static fb::Bytes frame(uint32_t i)
    {
        fb::Ip4 ip;
        ip.proto = 17;
        ip.dst = 0x0B000000u + i / 50;
        uint16_t sport = static_cast<uint16_t>(20000 + i % 50);
        return fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x0800),
                        fb::ipv4(ip, fb::udp(sport, 53, fb::Bytes(18, 0x61), &ip))});
    }
    int deliver(fb::Chain &c, uint32_t i)
    {
        memcpy(c.ip - 14, &frames[i * kFrameLen], kFrameLen);
        return ulk_net_deliver(d.ifp, ULK_NET_OUT, &c.mp, c.ip);
    }
};

// The flows of one run, made before its threads start and dropped after
// they end, so the driver they hold is gone before the next benchmark loads
// its own.
TrackedFlows *g_flows = nullptr;

void make_tracked_flows(const benchmark::State &state)
{
    g_flows = new TrackedFlows(static_cast<unsigned>(state.range(0)));
}

void drop_tracked_flows(const benchmark::State &)
{
    delete g_flows;
    g_flows = nullptr;
}

void BM_HookTrackedFlows(benchmark::State &state)
{
    TrackedFlows &f = *g_flows;
    if (f.tracked != kFlows) {
        state.SkipWithError("the flows were not all tracked");
        return;
    }
    fb::Chain c = fb::make_chain(TrackedFlows::frame(0));
    uint32_t n = static_cast<uint32_t>(state.threads()), i = static_cast<uint32_t>(state.thread_index());
    int dropped = 0;
    for (auto _ : state) {
        dropped += f.deliver(c, i);
        i += n;
        if (i >= kFlows)
            i -= kFlows;
    }
    if (dropped != 0)
        state.SkipWithError("a tracked frame was dropped");
    else
        freemsg(c.mp);
    state.SetItemsProcessed(state.iterations());
}
// {rules}: tracked frames skip the rule walk, so 1000 rules cost them nothing
BENCHMARK(BM_HookTrackedFlows)
    ->ArgName("rules")->Arg(0)->Arg(1000)->ThreadRange(1, 4)->UseRealTime()
    ->Setup(make_tracked_flows)->Teardown(drop_tracked_flows);

void BM_TcpSoftwareChecksum(benchmark::State &state)
{
    Driver d(1);
    size_t payload = static_cast<size_t>(state.range(0));
    fb::Bytes frame = fb::eth_ip4_tcp(fb::Bytes(payload, 0x33), 1, 2, {2, 4, 5, 0xb4, 1, 1, 4, 2});
    fb::ChainOpts o;
    o.splits = {static_cast<size_t>(state.range(1))};
    fb::Chain c = fb::make_chain(frame, o);
    static benchmark::State *s;
    s = &state;
    struct core_pkt_stages stages = *core_pkt_stages;
    stages.rules = [](core_pkt *p, uint8_t *) {
        for (auto _ : *s)
            benchmark::DoNotOptimize(core_pkt_tcp_swcksum(p));
        return 0;
    };
    core_pkt_set_stages(&stages);
    ulk_net_deliver(d.ifp, ULK_NET_IN, &c.mp, c.ip);
    core_pkt_set_stages(nullptr);
    freemsg(c.mp);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size() - 14));
}
// {payload, cut}: one piece, or the payload cut in two at an odd point
BENCHMARK(BM_TcpSoftwareChecksum)->ArgNames({"payload", "cut"})->UseRealTime()
    ->Args({1460, 0})->Args({1460, 777})->Args({64, 0});

void BM_Dataxsum(benchmark::State &state)
{
    std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)) + 1, 0x5a);
    for (auto _ : state)
        benchmark::DoNotOptimize(dataxsum(buf.data() + 1, 0, static_cast<uint32_t>(state.range(0))));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Dataxsum)->Arg(64)->Arg(1500)->Arg(65536);

void BM_RingRecords(benchmark::State &state)
{
    Driver d(0);
    core_dom_sdh_object *dom = core_dom_alloc();
    std::vector<uint8_t> buf(65536), data(static_cast<size_t>(state.range(0)), 1);
    uint32_t t = 1700000000, n = 0;
    for (auto _ : state) {
        qva_log_entry_s r{};
        r.size = 176;
        r.time_sec = t + (n++ >> 7);
        zr_log_to_ring_buffer(dom, &r, data.empty() ? nullptr : data.data(),
                              static_cast<uint32_t>(data.size()), 1000000, 256);
        if ((n & 63) == 0) {
            uint32_t used;
            zr_log_get(dom, buf.data(), static_cast<uint32_t>(buf.size()), &used, ZR_COPY_KERNEL);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingRecords)->Arg(0)->Arg(200)->UseRealTime();

// Records aggregated by a policy of two key fields (FilterID, Status) with
// many distinct keys, under the node limit (variable 41): once the nodes
// are used up, new keys merge into neighbouring ranges.
void BM_TreeRecords(benchmark::State &state)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_net_reset();
    ulk_module_load(&qva_module);
    ulk_dev_handle *h = nullptr;
    cred_t self = ulk_cred_self();
    ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &h);
    qib *b = qib_new();
    uint8_t *p = qib_add(b, QVX_TAG_LOGPOL, nullptr);
    qvx_put_u16(p, QVX_LP_ID, 1);
    qvx_put_u32(p, QVX_LP_MAXNODES, 100000);
    p[QVX_LP_FIELD(0) + QVX_KF_KIND] = 5;
    qvx_put_u32(p + QVX_LP_FIELD(0), QVX_KF_HI, 0xFFFFFFFFu);
    p[QVX_LP_FIELD(1) + QVX_KF_KIND] = 6;
    qvx_put_u32(p + QVX_LP_FIELD(1), QVX_KF_HI, 0xFFFFFFFFu);
    qvx_put_u32(p, QVX_LP_NFIELDS, 2);
    qib_set_var(b, QVA_VAR_MAX_LOG_NODES, static_cast<uint32_t>(state.range(0)));
    uint8_t *img = nullptr;
    size_t len = 0;
    qib_build(b, &img, &len);
    ulk_umem_register(img, len);
    qva_ioctl_req_s blk{reinterpret_cast<uintptr_t>(img), 0, static_cast<uint32_t>(len), 0};
    ulk_umem_register(&blk, sizeof blk);
    ulk_dev_ioctl(h, 0x0100E800, reinterpret_cast<intptr_t>(&blk), FREAD | FWRITE | DATAMODEL_LP64,
                  nullptr);
    ulk_umem_clear();
    qib_image_free(img);
    qib_free(b);
    core_dom_sdh_object *dom = core_dom_alloc();
    uint32_t x = 12345;
    for (auto _ : state) {
        x = x * 1103515245u + 12345u;
        qva_log_entry_s r{};
        r.size = 176;
        r.time_sec = 1700000000;
        r.rule_id = (x >> 8) % 100000;
        r.reason = static_cast<int16_t>(x % 50);
        benchmark::DoNotOptimize(zr_log_add(dom, &r, nullptr, 0));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["nodes"] = core_log_tree_nodes(dom);
    ulk_dev_close(h);
    ulk_module_unload(&qva_module);
}
BENCHMARK(BM_TreeRecords)->ArgName("node_limit")->Arg(1000)->Arg(20000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
