// Connection tracking throughput: look-ups with 100k live connections on
// 1 to 8 threads, SYN-flood creation and refusal, the per-packet cost of the
// stateful stage on established connections (inspection off, on, and on
// with an empty segment tracker), the per-datagram cost through the payload
// glue and engine (inspection off, on without a filter set, on with a rule
// set), a cleanup pass over 100k connections, and UDP churn at the table's
// limit (new flows at a steady rate of virtual time,
// the expired ones reclaimed by the bounded passes only).
//
// The table runs on a domain of its own with a hand-made configuration;
// packets are parsed packet objects built here (no frame, no hook), so the
// figures are those of connection tracking alone. The clock is virtual and
// stands still: touches never move a connection.
//
// The look-ups report wall time (UseRealTime: several threads share the
// table's locks); the other cases run on one thread in memory (the virtual
// clock runs any callout in the thread that advances it) and report CPU
// time.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "buffer_pkt.h"
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"
#include "zr_trace.h"

#include "ulk/clock.h"

namespace {

constexpr uint32_t kLocal = 0x0A000001;

struct Bed {
    core_dom_sdh_object dom{};
    std::vector<uint8_t> obj = std::vector<uint8_t>(8 + 4328 + 64, 0);
    std::vector<uint8_t> ifrec = std::vector<uint8_t>(QVX_IFS_SIZE, 0);
    uint8_t *img = obj.data() + 8;

    Bed()
    {
        ulk_clock_use_virtual(1000ull * 1000000, 1700000000ull * 1000000);
        core_stats_init();
        zr_prng_init();
        qva_trace_level = 0;
        qvx_put_ptr(img, QVX_HDR_DOM, &dom);
        var(CT_VAR_TIMEOUT_ESTAB, 7200000);
        var(CT_VAR_TIMEOUT_OTHER, 120000);
        var(CT_VAR_TIMEOUT_UDP, 60000);
        var(CT_VAR_TCP_LOW, 1000000);
        var(CT_VAR_TCP_HIGH, 2000000);
        var(CT_VAR_UDP_LOW, 1000000);
        var(CT_VAR_UDP_HIGH, 2000000);
        var(CORE_VAR_FIREWALL_ENABLED, 1);
        qvx_put_u32(ifrec.data(), QVX_IFS_MARKER, QVX_IFS_MARKER_VALUE);
        qvx_put_u32(ifrec.data(), QVX_IFS_TCP, 1);
        qvx_put_u32(ifrec.data(), QVX_IFS_UDP, 1);
        dom.id = QVA_DOMAIN_ID;
        dom.current = reinterpret_cast<core_config_obj *>(obj.data());
        dom_conntrack_init(&dom);
    }
    ~Bed()
    {
        dom_conntrack_exit(&dom);
        zr_prng_exit();
        core_stats_exit();
        ulk_clock_use_real();
    }
    void var(uint32_t id, uint32_t v) { qvx_put_u32(img, QVX_HDR_VAR(id), v); }
    conntrack_table *table() { return conntrack_dom_table(&dom); }

    // A parsed TCP packet of conversation i (remote address and port from i).
    void tcp(core_pkt &p, uint32_t i, bool out, uint8_t flags, uint32_t seq, uint32_t ack)
    {
        memset(&p, 0, CORE_PKT_CLEAR_SIZE);
        p.conf = img;
        p.ifrec = ifrec.data();
        p.flags = out ? CORE_PKT_IS_OUTGOING : CORE_PKT_IS_INCOMING;
        p.ethertype = ETHERTYPE_IP;
        p.ip_hlen = 20;
        p.proto = 6;
        p.trans_hlen = 20;
        uint32_t local = htonl(kLocal), remote = htonl(0x0B000000 + (i >> 10));
        uint16_t lport = htons(static_cast<uint16_t>(20000 + (i & 1023))), rport = htons(443);
        memset(p.ip_hdr, 0, sizeof p.ip_hdr);
        p.ip_hdr[0] = 0x45;
        p.ip_hdr[9] = 6;
        memcpy(p.ip_hdr + 12, out ? &local : &remote, 4);
        memcpy(p.ip_hdr + 16, out ? &remote : &local, 4);
        memset(p.trans_hdr, 0, sizeof p.trans_hdr);
        memcpy(p.trans_hdr, out ? &lport : &rport, 2);
        memcpy(p.trans_hdr + 2, out ? &rport : &lport, 2);
        uint32_t s = htonl(seq), a = htonl(ack);
        memcpy(p.trans_hdr + 4, &s, 4);
        memcpy(p.trans_hdr + 8, &a, 4);
        p.trans_hdr[12] = 0x50;
        p.trans_hdr[13] = flags;
    }

    // A parsed outgoing UDP datagram of flow i.
    void udp(core_pkt &p, uint32_t i)
    {
        tcp(p, i, true, 0, 0, 0);
        p.proto = 17;
        p.ip_hdr[9] = 17;
        p.trans_hlen = 8;
        p.payload_len = 18;
        uint16_t len = htons(26);
        memcpy(p.trans_hdr + 4, &len, 2);
        memset(p.trans_hdr + 6, 0, sizeof p.trans_hdr - 6);
    }

    // n established connections (picked up mid-stream by an outgoing ACK).
    void fill(uint32_t n)
    {
        core_pkt p;
        for (uint32_t i = 0; i < n; i++) {
            tcp(p, i, true, CT_TH_ACK, 1000, 5000);
            conntrack_lookup(&p, img);
            stateful_process(&p);
        }
    }

    void empty()
    {
        conntrack_invalidate_all(&dom);
        ulk_clock_advance(2000000);
        deadl_cleanup(table(), 0xFFFFFFFFu);
    }
};

Bed &bed()
{
    static Bed *b = new Bed;  // lives for the program; the table is reused
    return *b;
}

constexpr uint32_t kLive = 100000;
std::once_flag filled;

void BM_lookup_100k(benchmark::State &state)
{
    Bed &b = bed();
    if (state.thread_index() == 0)
        std::call_once(filled, [&] {
            b.empty();
            b.fill(kLive);
        });
    std::vector<core_pkt> pkts(256);
    uint32_t base = static_cast<uint32_t>(state.thread_index()) * 7919u;
    for (uint32_t i = 0; i < pkts.size(); i++)
        b.tcp(pkts[i], (base + i * 389u) % kLive, i & 1, CT_TH_ACK, 1000, 5000);
    size_t k = 0, hits = 0;
    for (auto _ : state) {
        core_pkt &p = pkts[k++ & 255];
        p.conn = nullptr;
        p.conn_hash = 0;
        hits += conntrack_lookup_attach(&p, b.img);
    }
    if (hits != k)
        state.SkipWithError("a live connection was not found");
    state.SetItemsProcessed(static_cast<int64_t>(k));
}
BENCHMARK(BM_lookup_100k)->ThreadRange(1, 8)->UseRealTime();

// SYN flood from many hosts: every SYN makes a connection (the table is
// emptied, untimed, every 50k).
void BM_synflood_create(benchmark::State &state)
{
    Bed &b = bed();
    b.empty();
    b.var(CT_VAR_TCP_HIGH, 2000000);
    core_pkt p;
    uint32_t i = 0;
    for (auto _ : state) {
        b.tcp(p, 200000 + (i % 50000), false, CT_TH_SYN, i, 0);
        conntrack_lookup(&p, b.img);
        benchmark::DoNotOptimize(stateful_process(&p));
        if (++i % 50000 == 0) {
            state.PauseTiming();
            b.empty();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    b.empty();
}
BENCHMARK(BM_synflood_create);

// SYN flood against a full table: every SYN is refused (table cap), or
// against one host's half-open limit.
void BM_synflood_refuse(benchmark::State &state)
{
    Bed &b = bed();
    b.empty();
    bool per_host = state.range(0) != 0;
    b.fill(1000);
    b.var(CT_VAR_TCP_HIGH, per_host ? 2000000 : 1000);
    qvx_put_u32(b.ifrec.data(), QVX_IFS_HALFOPEN, per_host ? 1 : 0);
    core_pkt p;
    uint32_t i = 0, refused = 0;
    for (auto _ : state) {
        // one host (per_host) or many: tuples 5120.. share the remote address
        uint32_t tuple = (per_host ? 5120 : 300000) + (i & 1023);
        b.tcp(p, tuple, false, CT_TH_SYN, i++, 0);
        conntrack_lookup(&p, b.img);
        refused += stateful_process(&p) == CORE_VERDICT_DROP;
        if (p.hostent != nullptr) {
            hostent_put(p.hostent);
            p.hostent = nullptr;
        }
    }
    state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
    qvx_put_u32(b.ifrec.data(), QVX_IFS_HALFOPEN, 0);
    b.var(CT_VAR_TCP_HIGH, 2000000);
    b.empty();
}
BENCHMARK(BM_synflood_refuse)->Arg(0)->Arg(1)->ArgNames({"per_host"});

// ---- Per-packet cost on an established connection -------------------------

void *tr_init(const void *, void **, void *, core_pkt *) { return new qvx_constate{}; }
qvx_constate *tr_constate(void *t) { return static_cast<qvx_constate *>(t); }
int tr_feed(void *, core_pkt *) { return 0; }
void tr_free(void *t) { delete static_cast<qvx_constate *>(t); }
int one_type(const void *, core_pkt *, uint32_t, void *, int) { return 1; }

void BM_established_packet(benchmark::State &state)
{
    Bed &b = bed();
    b.empty();
    int mode = static_cast<int>(state.range(0));  // 0 off, 1 on, 2 on + tracker
    static ct_glue g;
    g = conntrack_default_glue;
    if (mode == 2) {
        g.ctypes_find = one_type;
        g.slim_init = tr_init;
        g.slim_constate = tr_constate;
        g.slim_input = tr_feed;
        g.slim_output = tr_feed;
        g.slim_free = tr_free;
    }
    conntrack_set_glue(&g);
    b.fill(kLive / 10);
    qvx_put_u32(b.ifrec.data(), QVX_IFS_TCP, mode == 0 ? 0 : 1);
    core_pkt p;
    // the measured connection, opened by a SYN so that it can get a tracker
    b.tcp(p, 900000, true, CT_TH_SYN, 1000, 0);
    conntrack_lookup(&p, b.img);
    stateful_process(&p);
    b.tcp(p, 900000, false, CT_TH_SYN | CT_TH_ACK, 5000, 1001);
    conntrack_lookup(&p, b.img);
    stateful_process(&p);
    b.tcp(p, 900000, true, CT_TH_ACK, 1001, 5001);
    conntrack_lookup(&p, b.img);
    stateful_process(&p);
    uint32_t seq = 1001, drops = 0;
    for (auto _ : state) {
        b.tcp(p, 900000, true, CT_TH_ACK | CT_TH_PSH, seq, 5001);
        p.payload_len = 100;
        seq += 100;
        conntrack_lookup(&p, b.img);
        drops += stateful_process(&p) != 0;
    }
    if (drops)
        state.SkipWithError("established packets were dropped");
    state.SetItemsProcessed(state.iterations());
    qvx_put_u32(b.ifrec.data(), QVX_IFS_TCP, 1);
    b.empty();  // the trackers go back through this table's free
    conntrack_set_glue(nullptr);
}
BENCHMARK(BM_established_packet)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"inspect"});

// ---- Per-datagram cost through the payload glue ----------------------------

// The filter set of the payload image (set 1 scans for "ab"), read once.
uint8_t *payload_fset()
{
    static uint8_t *fs = [] {
        qib *q = qib_new();
        qib_payload_ab(q, 1);
        uint8_t *img = nullptr;
        size_t len = 0;
        if (qib_build(q, &img, &len) != 0)
            return static_cast<uint8_t *>(nullptr);
        qib_free(q);
        auto *copy = static_cast<uint8_t *>(aligned_alloc(8, (len + 7) & ~size_t{7}));
        memcpy(copy, img, len);
        qib_image_free(img);
        if (qvx_read_filters(len, copy) != QVX_READ_OK)
            return static_cast<uint8_t *>(nullptr);
        uint8_t *set = static_cast<uint8_t *>(qvx_get_ptr(copy, QVX_HDR_FSET));
        qvx_put_u32(set, QVX_FS_GEN, 1);
        return set;
    }();
    return fs;
}

uint8_t g_udp_set;  // filter set of new UDP connections (0: none)

// A statistics counter summed over the CPU blocks.
uint64_t stat_sum(unsigned idx)
{
    auto *blocks = reinterpret_cast<qva_stats_cpu *>(static_cast<uintptr_t>(qva_stats.blocks));
    uint64_t n = 0;
    for (unsigned i = 0; blocks && i < qva_stats.nblocks; i++)
        n += blocks[i].b.counters[idx];
    return n;
}
int udp_type(const void *, core_pkt *, uint32_t, void *query, int)
{
    static_cast<qvx_conndesc *>(query)->cd_sets[0] = g_udp_set;
    return 1;
}

// One established UDP flow; every datagram carries 1,000 bytes without
// the literal. inspect 0: no connection type; 1: inspected, no filter set;
// 2: inspected by the "ab" rule set.
void BM_udp_payload_packet(benchmark::State &state)
{
    Bed &b = bed();
    b.empty();
    int mode = static_cast<int>(state.range(0));
    static std::once_flag engine;
    std::call_once(engine, [] { (void)qvx_init(); });
    uint8_t *fs = payload_fset();
    if (fs == nullptr) {
        state.SkipWithError("the payload image does not build");
        return;
    }
    qvx_put_ptr(b.img, QVX_HDR_FSET, fs);
    static ct_glue g;
    g = conntrack_default_glue;
    g_udp_set = mode == 2 ? 1 : 0;
    if (mode != 0)
        g.ctypes_find = udp_type;
    conntrack_set_glue(&g);
    bench::BufferPkt raw{28 + 1000};  // one datagram from its IP header
    core_pkt p;
    uint32_t drops = 0;
    uint64_t scanned = stat_sum(QVA_STAT_PAYLOAD_BYTES_IN);
    // a flow of its own per mode: clearing the table leaves UDP connections
    uint32_t flow = 700000 + static_cast<uint32_t>(mode);
    for (auto _ : state) {
        b.udp(p, flow);
        p.raw_pkt = &raw.base;
        p.payload_off = 28;
        p.payload_len = 1000;
        p.dgram_len = static_cast<uint32_t>(raw.bytes.size());
        conntrack_lookup(&p, b.img);
        drops += stateful_process(&p) != 0;
    }
    if (drops)
        state.SkipWithError("datagrams were dropped");
    // bytes the engine took in per datagram: 0 without inspection
    state.counters["engine_bytes"] = benchmark::Counter(
        static_cast<double>(stat_sum(QVA_STAT_PAYLOAD_BYTES_IN) - scanned) /
        static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    b.empty();
    conntrack_set_glue(nullptr);
    qvx_put_ptr(b.img, QVX_HDR_FSET, nullptr);
}
BENCHMARK(BM_udp_payload_packet)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"inspect"});

// One bounded pass over 100k connections: nothing expired (the walks stop
// at once), and everything expired (the pass marks its maximum per list).
void BM_cleanup_pass(benchmark::State &state)
{
    Bed &b = bed();
    b.empty();
    b.fill(kLive);
    bool expired = state.range(0) != 0;
    if (expired)
        ulk_clock_advance(8000ull * 1000000);
    uint32_t n = 0;
    for (auto _ : state) {
        n += lru_cleanup(b.table(), b.img, 100);
        if (expired && b.table()->ct_estab.next == &b.table()->ct_estab) {
            state.PauseTiming();
            b.empty();
            b.fill(kLive);
            ulk_clock_advance(8000ull * 1000000);
            state.ResumeTiming();
        }
    }
    state.counters["marked_per_pass"] =
        benchmark::Counter(static_cast<double>(n) / static_cast<double>(state.iterations()));
    b.empty();
}
BENCHMARK(BM_cleanup_pass)->Arg(0)->Arg(1)->ArgNames({"expired"});

// UDP churn at the limit: 100k connections at most (low mark 90k), each new
// flow one datagram, offered at `rate` flows per second of virtual time; a
// connection expires 60 s after its datagram. Expired connections go only
// through the bounded passes: the periodic one (at most 1,000 every 10 s)
// and the look-up's pass above the low mark (at most 10 every 256th
// packet). The counters give the share of new flows refused for a full
// table once the churn is steady, and the connections live at the end.
void BM_udp_churn_at_limit(benchmark::State &state)
{
    Bed &b = bed();
    b.empty();
    const uint64_t rate = static_cast<uint64_t>(state.range(0));
    b.var(CT_VAR_UDP_LOW, 90000);
    b.var(CT_VAR_UDP_HIGH, 100000);
    b.var(CT_VAR_HOOK_MAX, 10);
    b.var(CT_VAR_PERIODIC_MAX, 1000);
    core_pkt p;
    uint64_t step_usec = 1000000 / rate, since_pass = 0, n = 0, refused = 0, offered = 0;
    uint32_t flow = 0;
    for (auto _ : state) {
        b.udp(p, 400000 + (flow++ & 0xFFFFF));
        conntrack_lookup(&p, b.img);
        bool drop = stateful_process(&p) == CORE_VERDICT_DROP;
        if (++n > 300 * rate) {  // steady: five minutes of virtual time in
            offered++;
            refused += drop;
        }
        ulk_clock_advance(step_usec);
        if ((since_pass += step_usec) >= 10000000) {
            since_pass = 0;
            conntrack_cleanup(b.table(), b.img, 1000);
        }
    }
    state.counters["refused_share"] =
        benchmark::Counter(offered ? static_cast<double>(refused) / static_cast<double>(offered) : 0);
    state.counters["live"] = b.table()->ct_udp_count;
    state.SetItemsProcessed(state.iterations());
    b.var(CT_VAR_UDP_LOW, 1000000);
    b.var(CT_VAR_UDP_HIGH, 2000000);
    b.empty();
}
// offered new flows per virtual second; enough iterations for 10 virtual minutes
// (1,666 a second fill the table with live connections)
BENCHMARK(BM_udp_churn_at_limit)->ArgName("flows_per_s")->Arg(1000)->Iterations(600000);
BENCHMARK(BM_udp_churn_at_limit)->ArgName("flows_per_s")->Arg(1500)->Iterations(900000);
BENCHMARK(BM_udp_churn_at_limit)->ArgName("flows_per_s")->Arg(3000)->Iterations(1800000);

}  // namespace

BENCHMARK_MAIN();
