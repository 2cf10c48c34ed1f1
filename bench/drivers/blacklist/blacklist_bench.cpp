// Address blacklist look-ups: the packet stage on incoming packets against
// tables holding 4096 IPv4 and 4096 IPv6 addresses, for listed sources (a
// drop) and unlisted ones (the whole bucket walked), on 1 to 8 threads.
//
// The blacklist runs on a domain of its own with a hand-made configuration
// header; packets are parsed packet objects built here (no frame, no hook),
// so the figures are those of the blacklist alone. Each family has one
// lock, so threads contend: the figures are wall time (UseRealTime).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core_dom.h"
#include "core_pkt.h"
#include "qva_ioctl.h"
#include "qvx_image.h"
#include "zr_trace.h"

#include "ulk/clock.h"

namespace {

constexpr uint32_t kFull = 4096;

struct Bed {
    core_dom_sdh_object dom{};
    std::vector<uint8_t> img = std::vector<uint8_t>(QVX_IMG_HDR_SIZE, 0);

    Bed()
    {
        ulk_clock_use_virtual(1000ull * 1000000, 1700000000ull * 1000000);
        zr_prng_init();
        qva_trace_level = 0;
        dom.id = QVA_DOMAIN_ID;
        qvx_put_ptr(img.data(), QVX_HDR_DOM, &dom);
        dom_blacklist_init(&dom);
        for (uint32_t i = 0; i < kFull; i++) {
            add(0, addr(i, 4).data(), 4);
            add(2, addr(i, 16).data(), 16);
        }
    }
    void add(uint8_t op, const uint8_t *a, uint8_t len)
    {
        uint8_t req[24] = {op, len};
        memcpy(req + 8, a, len);
        qva_blacklist_add_addrs(&dom, req, sizeof req, ZR_COPY_KERNEL);
    }
    // Address i of a family; i >= kFull are not listed.
    static std::vector<uint8_t> addr(uint32_t i, size_t len)
    {
        std::vector<uint8_t> a(len, 0);
        a[0] = 10;
        a[len - 3] = static_cast<uint8_t>(i >> 16);
        a[len - 2] = static_cast<uint8_t>(i >> 8);
        a[len - 1] = static_cast<uint8_t>(i);
        return a;
    }
    void packet(core_pkt &p, uint32_t i, bool six)
    {
        p.conf = img.data();
        p.flags = CORE_PKT_IS_INCOMING;
        zr_get_utc_time(&p.time);
        std::vector<uint8_t> a = addr(i, six ? 16 : 4);
        p.ethertype = six ? ETHERTYPE_IPV6 : ETHERTYPE_IP;
        p.ip_hdr[0] = six ? 0x60 : 0x45;
        memcpy(p.ip_hdr + (six ? 8 : 12), a.data(), a.size());
    }
};

Bed &bed()
{
    static Bed *b = new Bed;  // lives for the program
    return *b;
}

// Arg 0: IPv4 or IPv6 (4 or 6); arg 1: listed sources (1) or not (0).
void BM_lookup_full(benchmark::State &state)
{
    Bed &b = bed();
    bool six = state.range(0) == 6, listed = state.range(1) != 0;
    std::vector<core_pkt> pkts(256);
    uint32_t base = static_cast<uint32_t>(state.thread_index()) * 7919u;
    for (uint32_t i = 0; i < pkts.size(); i++)
        b.packet(pkts[i], (base + i * 389u) % kFull + (listed ? 0 : kFull), six);
    size_t k = 0, drops = 0;
    for (auto _ : state) {
        core_pkt &p = pkts[k++ & 255];
        drops += static_cast<size_t>(six ? blacklist_packet_hook_v6(&p) : blacklist_packet_hook_v4(&p));
    }
    if (drops != (listed ? k : 0))
        state.SkipWithError("a look-up gave the wrong answer");
    state.SetItemsProcessed(static_cast<int64_t>(k));
}
BENCHMARK(BM_lookup_full)
    ->ArgNames({"family", "listed"})
    ->ArgsProduct({{4, 6}, {1, 0}})
    ->ThreadRange(1, 8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
