// Connection types and dynamic rules: the lookup build at a configuration
// load (10k connection type records), one classification query against
// it, and the dynamic rule walk that every packet without a connection
// costs (a list of 0, 16 and the full 1024 rules, none matching).
//
// Records are random port ranges (most short, some wide, a few single
// ports and virtual ports) over both protocols and directions, with ids
// spread over the 255 filter sets, the way a large policy looks. Packets
// are parsed packet objects built here (no frame, no hook). The clock is
// virtual and stands still. CPU time, one thread.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <vector>

#include "core_dom.h"
#include "core_pkt.h"
#include "ctypes.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

#include "ulk/clock.h"

namespace {

struct Bed {
    core_dom_sdh_object dom{};
    std::vector<uint8_t> img = std::vector<uint8_t>(4328 + 64, 0);

    Bed()
    {
        ulk_clock_use_virtual(1000ull * 1000000, 1700000000ull * 1000000);
        core_stats_init();
        zr_prng_init();
        zr_prng_seed(1);
        ctypes_init();
        qva_trace_level = 0;
        dom.id = QVA_DOMAIN_ID;
        qvx_put_ptr(img.data(), QVX_HDR_DOM, &dom);
        drule_init(&dom);
    }
};

Bed &bed()
{
    static Bed *b = new Bed;  // lives for the program
    return *b;
}

// A filter set record with n random connection type records.
struct Records {
    std::vector<uint8_t> fs = std::vector<uint8_t>(QVX_FS_SIZE, 0);
    std::vector<uint8_t> recs;

    explicit Records(uint32_t n) : recs(static_cast<size_t>(n) * QVX_CT_SIZE, 0)
    {
        std::mt19937 rng(7);
        for (uint32_t i = 0; i < n; i++) {
            uint8_t *c = recs.data() + static_cast<size_t>(i) * QVX_CT_SIZE;
            uint32_t kind = rng() % 100, lo = rng() % 65536, len;
            if (kind < 5)
                lo = 65537 + rng() % 256, len = 0;
            else if (kind < 25)
                len = 0;
            else if (kind < 95)
                len = rng() % 64;
            else
                len = rng() % 4096;
            qvx_put_u32(c, QVX_CT_LOPORT, lo);
            qvx_put_u32(c, QVX_CT_HIPORT, std::min<uint32_t>(lo + len, lo < 65536 ? 65535 : lo));
            qvx_put_u32(c, QVX_CT_IFMASK, 0xFFFFFFFFu);
            c[QVX_CT_FLAGS] = static_cast<uint8_t>((rng() % 2 ? QVX_CTF_TCP : QVX_CTF_UDP) |
                                                   (rng() % 2 ? QVX_CTF_INBOUND : 0));
            qvx_put_u32(c, QVX_CT_SETID, 1 + rng() % 255);
        }
        qvx_put_u32(fs.data(), QVX_FS_NCTYPES, n);
        qvx_put_ptr(fs.data(), QVX_FS_CTYPES, recs.data());
    }
};

void BM_ctypes_build(benchmark::State &state)
{
    bed();
    Records r(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        ctypes_build(r.fs.data());
        state.PauseTiming();
        ctypes_cleanup(r.fs.data());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ctypes_build)->Arg(10000)->ArgName("records")->Unit(benchmark::kMillisecond);

void BM_ctypes_recompute(benchmark::State &state)
{
    bed();
    Records r(static_cast<uint32_t>(state.range(0)));
    ctypes_build(r.fs.data());
    std::mt19937 rng(11);
    std::vector<qvx_conndesc> queries(4096);
    for (qvx_conndesc &q : queries) {
        q = qvx_conndesc{};
        q.cd_proto = rng() % 2 ? 6 : 17;
        q.cd_incoming = static_cast<uint16_t>(rng() % 2);
        q.cd_daddr = 0x0A000002;
        q.cd_dport = rng() % 65536;
    }
    size_t i = 0;
    for (auto _ : state) {
        qvx_conndesc &q = queries[i++ % queries.size()];
        benchmark::DoNotOptimize(ctypes_recompute(r.fs.data(), 1, &q));
    }
    ctypes_cleanup(r.fs.data());
}
BENCHMARK(BM_ctypes_recompute)->Arg(10000)->ArgName("records");

// A parsed incoming TCP SYN that no rule admits.
void syn(core_pkt &p, uint8_t *img)
{
    memset(&p, 0, CORE_PKT_CLEAR_SIZE);
    p.conf = img;
    p.ethertype = ETHERTYPE_IP;
    p.ip_hlen = 20;
    p.proto = 6;
    p.trans_hlen = 20;
    uint32_t src = htonl(0x0B000001), dst = htonl(0x0A000001);
    uint16_t sport = htons(20), dport = htons(40001);
    memset(p.ip_hdr, 0, sizeof p.ip_hdr);
    p.ip_hdr[0] = 0x45;
    memcpy(p.ip_hdr + 12, &src, 4);
    memcpy(p.ip_hdr + 16, &dst, 4);
    memset(p.trans_hdr, 0, sizeof p.trans_hdr);
    memcpy(p.trans_hdr, &sport, 2);
    memcpy(p.trans_hdr + 2, &dport, 2);
    p.trans_hdr[12] = 0x50;
    p.trans_hdr[13] = 0x02;
    zr_get_utc_time(&p.time);
}

void BM_drules_find_virtual_port(benchmark::State &state)
{
    Bed &b = bed();
    qvx_drule r{};
    r.dr_lifetime = 3600;
    r.dr_proto = 6;
    r.dr_ifmask = 0xFFFFFFFFu;
    r.dr_saddr[0] = 0x0A000002;
    r.dr_smask[0] = 0xFFFFFFFFu;
    r.dr_sport_hi = 0xFFFF;
    r.dr_dport_lo = r.dr_dport_hi = 40001;
    r.dr_vport = 77;
    r.dr_flags = QVX_DRF_INCOMING;
    drule_cleanup(&b.dom);
    drule_init(&b.dom);
    for (int64_t i = 0; i < state.range(0); i++)
        drule_add_dom(&r, &b.dom);
    core_pkt p;
    syn(p, b.img.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(drules_find_virtual_port(&p));
    drule_cleanup(&b.dom);
    drule_init(&b.dom);
}
BENCHMARK(BM_drules_find_virtual_port)->Arg(0)->Arg(16)->Arg(DRULE_LIST_MAX)->ArgName("rules");

}  // namespace

BENCHMARK_MAIN();
