// Tunnel handling benchmarks: frames per second through the hook on one
// core for a TCP segment sent plain, inside one to three IPv4-in-IPv4
// levels, and inside GRE (basic and with a sequence number), all with the
// same image (replay-like: the frames are reused messages, no I/O). Each
// tunnel level costs a tunnel object and a run of the whole stage chain on
// the inner packet; the goal is at least half the plain rate for one level.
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
#include "qvx_image.h"
#include "qvx_imagebuilder.h"

namespace {

// Filter variables of tunnel handling.
constexpr uint32_t kVarIpv4Tunnels = 76, kVarMaxDepth = 80;

struct TunnelDriver : BenchDriver
{
    TunnelDriver()
    {
        qib *b = qib_new();
        qib_sample(b);
        qib_clear(b, QVX_TAG_IFSTATE);
        qib_add_ifstates(b, 3, 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        qib_set_var(b, kVarIpv4Tunnels, 1);
        qib_set_var(b, kVarMaxDepth, 8);
        load(b);
    }
};

fb::Bytes outer4(uint8_t proto, const fb::Bytes &payload)
{
    fb::Ip4 ip;
    ip.proto = proto;
    ip.src = 0xC0000201;
    ip.dst = 0xC6336401;
    return fb::ipv4(ip, payload);
}

// range(0): 0 plain, 1 IPv4 in IPv4, 2 GRE, 3 GRE with a sequence number;
// range(1): tunnel levels (IPv4 in IPv4 only). Items are frames.
fb::Bytes tunnel_frame(int kind, int levels)
{
    fb::Ip4 ip;
    fb::Bytes net = fb::ipv4(ip, fb::tcp(40000, 80, 1000, 2000, fb::kTcpAck, {}, fb::Bytes(64, 0x61), &ip));
    for (int k = 0; k < levels; k++) {
        if (kind == 1)
            net = outer4(4, net);
        else if (kind == 2)
            net = outer4(47, fb::gre(0x0800, net));
        else if (kind == 3)
            net = outer4(47, fb::cat({fb::Bytes{0x10, 0x00, 0x08, 0x00, 0, 0, 0, 1}, net}));
    }
    return fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), net});
}

void BM_TunnelFrames(benchmark::State &state)
{
    TunnelDriver d;
    int kind = static_cast<int>(state.range(0));
    fb::Chain c = fb::make_chain(tunnel_frame(kind, kind == 0 ? 0 : static_cast<int>(state.range(1))));
    int dropped = 0;
    for (auto _ : state)
        dropped += ulk_net_deliver(d.ifp, ULK_NET_IN, &c.mp, c.ip);
    if (dropped != 0)
        state.SkipWithError("a frame was dropped");
    freemsg(c.mp);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TunnelFrames)
    ->ArgNames({"kind", "levels"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Args({2, 1})
    ->Args({3, 1})
    ->UseRealTime();

} // namespace
