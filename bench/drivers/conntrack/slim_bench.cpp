// The TCP segment tracker alone, with a null payload engine (every call
// takes its bytes and answers "pass"): 1 GB of 1460-byte segments in
// order, the same with 10% reordered (in each run of ten the first two
// change places: one arrives ahead of a gap, both go through the queue and
// are copied, queued and released), and heavy overlap
// (each segment repeats the second half of the one before it). Input and
// output side each. Reported: bytes per second of stream (CPU time).
//
// BM_memory_per_connection reports the state of one tracked connection:
// the tracker and its payload state, and the worst case with 128 segments
// of 1460 bytes queued in each direction (each allocation with the
// allocator's 16-byte header).
//
// Packets are parsed packet objects over one frame buffer, built here; only
// their sequence numbers change.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "buffer_pkt.h"
#include "conntrack.h"
#include "core_pkt.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "slim.h"
#include "zr_trace.h"

#include "ulk/harness.h"

namespace {

constexpr uint32_t kSeg = 1460, kHdr = 40;
constexpr int64_t kGigabyte = 1ll << 30;

// ---- The null engine -----------------------------------------------------

int null_packet(qvx_constate *, core_pkt *pkt, uint32_t) { return static_cast<int>(pkt->payload_len); }
int null_packet_gen(qvx_constate *, core_pkt *pkt, uint32_t, uint32_t)
{
    return static_cast<int>(pkt->payload_len);
}
int null_buffer(qvx_constate *, uint8_t **, uint32_t len, core_pkt *) { return static_cast<int>(len); }

struct Bed {
    std::vector<uint8_t> img = std::vector<uint8_t>(4328 + 64, 0);
    ct_glue glue = conntrack_default_glue;
    bench::BufferPkt frame{kHdr + kSeg};  // the frame the packet's iterator reads
    core_pkt pkt{};

    Bed()
    {
        core_stats_init();
        qva_trace_level = 0;
        glue.payload_packet = null_packet;
        glue.payload_packet_gen = null_packet_gen;
        glue.payload_buffer = null_buffer;
        conntrack_set_glue(&glue);
        pkt.raw_pkt = &frame.base;
        pkt.conf = img.data();
        pkt.ethertype = ETHERTYPE_IP;
        pkt.proto = 6;
        pkt.ip_hlen = 20;
        pkt.trans_off = 20;
        pkt.trans_hlen = 20;
        pkt.payload_off = kHdr;
        pkt.dgram_len = kHdr + kSeg;
        pkt.trans_hdr[12] = 0x50;
    }
    ~Bed()
    {
        conntrack_set_glue(nullptr);
        core_stats_exit();
    }

    core_pkt &segment(bool out, uint8_t flags, uint32_t seq, uint32_t len)
    {
        pkt.flags = out ? CORE_PKT_IS_OUTGOING : CORE_PKT_IS_INCOMING;
        pkt.payload_len = len;
        core_put_be32(pkt.trans_hdr + 4, seq);
        core_put_be32(pkt.trans_hdr + 8, 1);
        pkt.trans_hdr[13] = flags;
        return pkt;
    }
    // A tracker whose side `out` expects sequence number 1 next.
    void *tracker(bool out)
    {
        qvx_conndesc desc{};
        desc.cd_sets[0] = 1;
        static void *where;
        void *t = qva_slim_init(&desc, &where, nullptr, &segment(out, CT_TH_SYN, 0, 0));
        // the other side's SYN, so that acknowledgements are in range
        (void)(out ? qva_slim_input : qva_slim_output)(t, &segment(!out, CT_TH_SYN, 0, 0));
        return t;
    }
    int feed(void *t, bool out, uint32_t seq, uint32_t len)
    {
        core_pkt &p = segment(out, CT_TH_ACK | CT_TH_PSH, seq, len);
        return out ? qva_slim_output(t, &p) : qva_slim_input(t, &p);
    }
};

enum Pattern { IN_ORDER = 0, REORDER_10 = 1, OVERLAP = 2 };

// Segment i of a pattern: its offset in the stream.
uint32_t offset_of(Pattern pat, uint64_t i)
{
    switch (pat) {
    case REORDER_10: {
        uint64_t k = i % 10, base = i - k;
        // in each run of ten, segments 0 and 1 change places
        return static_cast<uint32_t>((k < 2 ? base + (1 - k) : i) * kSeg);
    }
    case OVERLAP:
        return static_cast<uint32_t>(i * (kSeg / 2));
    default:
        return static_cast<uint32_t>(i * kSeg);
    }
}

void BM_stream(benchmark::State &state)
{
    Bed b;
    Pattern pat = static_cast<Pattern>(state.range(0));
    bool out = state.range(1) != 0;
    void *t = b.tracker(out);
    uint64_t i = 0, drops = 0;
    for (auto _ : state)
        drops += b.feed(t, out, 1 + offset_of(pat, i++), kSeg) != 0;
    // what was fed beyond the last swapped pair is released
    if (drops)
        state.SkipWithError("segments were dropped");
    uint64_t stream = pat == OVERLAP ? i * (kSeg / 2) : i * kSeg;
    state.SetBytesProcessed(static_cast<int64_t>(stream));
    state.counters["queued_at_end"] =
        static_cast<double>(static_cast<qva_slim *>(t)->in_q.count + static_cast<qva_slim *>(t)->out_q.count);
    qva_slim_free(t);
}
// 1 GB of stream: 735,440 segments in order or reordered, twice that overlapping
BENCHMARK(BM_stream)
    ->ArgNames({"pattern", "out"})
    ->Args({IN_ORDER, 0})->Args({IN_ORDER, 1})
    ->Args({REORDER_10, 0})->Args({REORDER_10, 1})
    ->Iterations(kGigabyte / kSeg + 1);
BENCHMARK(BM_stream)
    ->ArgNames({"pattern", "out"})
    ->Args({OVERLAP, 0})->Args({OVERLAP, 1})
    ->Iterations(2 * (kGigabyte / kSeg) + 1);

// One connection's state, and the worst case: 128 segments queued behind a
// gap in each direction (the 128th is queued, then the side skips the gap
// and releases them all; 127 wait between segments, measured in blocks).
void BM_memory_per_connection(benchmark::State &state)
{
    Bed b;
    size_t blocks = 0;
    for (auto _ : state) {
        size_t live = ulk_kmem_live();
        void *t = b.tracker(false);
        for (bool out : {false, true}) {
            for (uint32_t k = 0; k < max_buf_segs - 1; k++)
                b.feed(t, out, 1 + kSeg * (k + 1), kSeg);
        }
        blocks = ulk_kmem_live() - live;
        qva_slim_free(t);
    }
    const double hdr = ZR_ALLOC_HEADER;
    double base = sizeof(qva_slim) + hdr + sizeof(qvx_constate) + hdr;
    double per_seg = sizeof(slim_seg) + hdr + kSeg + hdr;
    state.counters["tracker_bytes"] = sizeof(qva_slim) + hdr;
    state.counters["payload_state_bytes"] = sizeof(qvx_constate) + hdr;
    state.counters["queued_segment_bytes"] = per_seg;
    state.counters["worst_case_bytes"] = base + 2 * max_buf_segs * per_seg;
    state.counters["worst_case_blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_memory_per_connection)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
