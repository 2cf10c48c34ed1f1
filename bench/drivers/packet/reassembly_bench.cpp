// IP reassembly benchmarks: frames per second of two-fragment datagrams
// through the hook on one core, against the same datagram unfragmented with
// the same image (replay-like: the frames are reused messages, no I/O); and
// the timeout pass with MAX_IPFRAG reassemblies pending, when all of them
// expire and when none does.
//
// Wall time: the kernel layer runs the module's callouts on a thread of its
// own beside the one measured.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_driver.h"
#include "feed.h"
#include "framebuilder.h"
#include "qva_sol.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"

#include "core_dom.h"
#include "core_pkt.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"

namespace {

// Filter variables of reassembly.
constexpr uint32_t kVarTimeout = 0, kVarMaxIpfrag = 18;

struct ReassemblyDriver : BenchDriver
{
    explicit ReassemblyDriver(uint32_t max_ipfrag)
    {
        qib *b = qib_new();
        qib_sample(b);
        qib_clear(b, QVX_TAG_IFSTATE);
        qib_add_ifstates(b, 3, 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        qib_set_var(b, kVarTimeout, 30000);
        qib_set_var(b, kVarMaxIpfrag, max_ipfrag);
        load(b);
    }
};

// The UDP datagram [from, to) of its IP payload, as a fragment or whole.
fb::Bytes datagram_part(const fb::Bytes &payload, size_t from, size_t to, uint16_t id, uint32_t src)
{
    fb::Ip4 ip;
    ip.proto = 17;
    ip.id = id;
    ip.src = src;
    ip.frag_off = static_cast<uint16_t>(from / 8);
    ip.mf = to < payload.size();
    return fb::cat(
        {fb::eth(fb::kMacB, fb::kMacA, 0x0800),
         fb::ipv4(ip, fb::Bytes(payload.begin() + static_cast<long>(from), payload.begin() + static_cast<long>(to)))});
}

// range(0): 0 the whole datagram, 1 its two fragments; range(1): UDP data
// bytes. Items are frames.
void BM_ReassemblyTwoFragments(benchmark::State &state)
{
    ReassemblyDriver d(1024);
    fb::Bytes payload = fb::udp(40000, 53, fb::Bytes(static_cast<size_t>(state.range(1)), 0x61));
    size_t half = (payload.size() / 2) & ~size_t{7};
    std::vector<fb::Chain> chains;
    if (state.range(0) == 0) {
        chains.push_back(fb::make_chain(datagram_part(payload, 0, payload.size(), 7, 0x0A000001)));
    } else {
        chains.push_back(fb::make_chain(datagram_part(payload, 0, half, 7, 0x0A000001)));
        chains.push_back(fb::make_chain(datagram_part(payload, half, payload.size(), 7, 0x0A000001)));
    }
    size_t i = 0;
    int dropped = 0;
    for (auto _ : state) {
        fb::Chain &c = chains[i];
        dropped += ulk_net_deliver(d.ifp, ULK_NET_IN, &c.mp, c.ip);
        i = i + 1 == chains.size() ? 0 : i + 1;
    }
    if (dropped != 0)
        state.SkipWithError("a frame was dropped");
    for (fb::Chain &c : chains)
        freemsg(c.mp);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReassemblyTwoFragments)
    ->ArgNames({"fragments", "data"})
    ->Args({0, 64})
    ->Args({1, 64})
    ->Args({0, 1400})
    ->Args({1, 1400})
    ->UseRealTime();

// range(0): reassemblies pending (MAX_IPFRAG); range(1): 1 all of them
// expire in the pass (refilled untimed), 0 none does. Items are
// reassemblies freed.
void BM_ReassemblyCleanupPending(benchmark::State &state)
{
    uint32_t n = static_cast<uint32_t>(state.range(0));
    bool expire = state.range(1) != 0;
    ReassemblyDriver d(n);
    core_dom_sdh_object *dom = core_dom_alloc();
    fb::Bytes payload = fb::udp(40000, 53, fb::Bytes(200, 0x61));
    std::vector<fb::Chain> firsts;
    for (uint32_t k = 0; k < n; k++)
        firsts.push_back(
            fb::make_chain(datagram_part(payload, 0, 104, static_cast<uint16_t>(k), 0x0A000000u + (k >> 16))));
    auto fill = [&]() {
        for (fb::Chain &c : firsts)
            ulk_net_deliver(d.ifp, ULK_NET_IN, &c.mp, c.ip);
    };
    fill();
    int64_t freed = 0;
    for (auto _ : state) {
        zr_time now;
        zr_get_utc_time(&now);
        if (expire)
            now.sec += 60;
        ipreassembly_cleanup(dom, &now);
        if (expire) {
            freed += n;
            state.PauseTiming();
            fill();
            state.ResumeTiming();
        }
    }
    for (fb::Chain &c : firsts)
        freemsg(c.mp);
    state.SetItemsProcessed(freed);
}
BENCHMARK(BM_ReassemblyCleanupPending)
    ->ArgNames({"pending", "expire"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->UseRealTime();

} // namespace
