// Streams through the tracker: any segmentation, order, duplication and
// same-byte overlap gives the engine each direction's bytes once and in
// order; acknowledgements alone and FINs; the give-up on a gap after 128
// queued segments.
#include <algorithm>
#include <random>

#include "slim_fixture.h"

using namespace slimtest;

namespace {

struct Span {
    uint32_t off;
    uint32_t len;
};

std::string random_bytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// The segments of one direction in the order they are sent: the stream cut
// at random, then in windows of a few segments each window shuffled, with
// duplicates and same-byte overlaps (starting up to 3000 bytes back, never
// past the window's end) mixed in. Every window delivers all of its bytes
// before the next starts, so fewer than 128 segments ever wait.
std::vector<Span> sending_order(std::mt19937 &rng, uint32_t size)
{
    std::vector<Span> cut;
    for (uint32_t off = 0; off < size;) {
        uint32_t len = std::min<uint32_t>(size - off, 1 + rng() % (rng() % 4 ? 1460 : 8));
        cut.push_back({off, len});
        off += len;
    }
    std::vector<Span> order;
    for (size_t i = 0; i < cut.size();) {
        size_t n = std::min<size_t>(cut.size() - i, 1 + rng() % 24);
        uint32_t begin = cut[i].off, end = cut[i + n - 1].off + cut[i + n - 1].len;
        std::vector<Span> w(cut.begin() + static_cast<long>(i), cut.begin() + static_cast<long>(i + n));
        for (size_t extra = rng() % 8; extra > 0; extra--) {
            uint32_t from = begin > 3000 ? begin - 3000 + rng() % (end - begin + 3000)
                                         : rng() % end;
            uint32_t len = 1 + rng() % std::min<uint32_t>(end - from, 3000);
            w.push_back(rng() % 3 ? Span{from, len} : w[rng() % w.size()]);
        }
        std::shuffle(w.begin(), w.end(), rng);
        order.insert(order.end(), w.begin(), w.end());
        i += n;
    }
    return order;
}

}  // namespace

TEST_F(Slim, any_order_and_overlap_hands_each_stream_once_in_order)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        fresh(static_cast<uint16_t>(41000 + seed));
        // every other connection starts just below 2^32 and wraps
        uint32_t isn_out = seed % 2 ? 0xFFFFFFFFu - rng() % 20000 : rng();
        uint32_t isn_in = seed % 2 ? 0xFFFFFFFFu - rng() % 20000 : rng();
        open(isn_out, isn_in);
        std::string stream[2] = {random_bytes(rng, 1 + rng() % 30000),
                                 random_bytes(rng, 1 + rng() % 30000)};
        std::vector<Span> order[2] = {sending_order(rng, static_cast<uint32_t>(stream[0].size())),
                                       sending_order(rng, static_cast<uint32_t>(stream[1].size()))};
        size_t next[2] = {0, 0}, refused = 0;
        while (next[IN] < order[IN].size() || next[OUT] < order[OUT].size()) {
            Dir d = next[OUT] == order[OUT].size() || (next[IN] < order[IN].size() && rng() % 2)
                        ? IN : OUT;
            Span p = order[d][next[d]++];
            refused += seg(d, p.off, stream[d].substr(p.off, p.len)).verdict != 0;
        }
        for (Dir d : {OUT, IN})
            refused += bare(d, static_cast<uint32_t>(stream[d].size()), fb::kTcpFin | kAck)
                           .verdict != 0;
        EXPECT_EQ(refused, 0u) << "seed " << seed;
        EXPECT_TRUE(engine().seen[OUT] == stream[OUT]) << "seed " << seed << ": outgoing";
        EXPECT_TRUE(engine().seen[IN] == stream[IN]) << "seed " << seed << ": incoming";
        EXPECT_EQ(tracker()->in_q.count + tracker()->out_q.count, 0u) << "seed " << seed;
        EXPECT_EQ(tracker()->rcv_nxt, seq_of(IN, static_cast<uint32_t>(stream[IN].size())));
    }
    EXPECT_EQ(stat(QVA_STAT_SLIM_RX_OOO_MAXBUF), 0u);
    EXPECT_GT(stat(QVA_STAT_SLIM_SEGQ_PREV_FULL), 0u);
    EXPECT_GT(stat(QVA_STAT_SLIM_SEGQ_NXT_PART), 0u);
    EXPECT_GT(stat(QVA_STAT_SLIM_TX_RTR), 0u);
}

// Acknowledgements alone pass after the counters: against what was sent
// (snd_una .. snd_max) they are duplicate, fine or beyond.
TEST_F(Slim, pure_ack_counts_and_passes)
{
    open();
    ASSERT_EQ(seg(OUT, 0, std::string(100, 'x')).verdict, 0);
    const struct {
        uint32_t ack_off;
        unsigned counter;
    } cases[] = {
        {50, QVA_STAT_SLIM_RX_OKACK},   // snd_una moves to 50
        {20, QVA_STAT_SLIM_RX_DUPACK},  // before snd_una
        {100, QVA_STAT_SLIM_RX_OKACK},  // all that was sent
        {101, QVA_STAT_SLIM_RX_BADACK}, // beyond snd_max
    };
    uint64_t pure = stat(QVA_STAT_SLIM_RX_PUREACK);
    for (const auto &c : cases) {
        uint64_t before = stat(c.counter);
        EXPECT_EQ(bare(IN, 0, kAck, seq_of(OUT, c.ack_off)).verdict, 0);
        EXPECT_EQ(stat(c.counter) - before, 1u) << "ack at " << c.ack_off;
    }
    EXPECT_EQ(stat(QVA_STAT_SLIM_RX_PUREACK) - pure, 4u);
    EXPECT_EQ(tracker()->snd_una, seq_of(OUT, 100));
    EXPECT_EQ(engine().calls[0], 1) << "no acknowledgement reaches the engine";
}

// An outgoing FIN ahead of a gap has no byte to queue: it is dropped
// ("queueseg-empty-data") and taken in order once the gap is filled. The
// segment that fills the gap releases the queued data behind it at once,
// so that the repeated FIN finds the stream complete. An incoming FIN is
// an acknowledgement to the tracker.
TEST_F(Slim, fin_ahead_of_a_gap_waits_for_the_gap)
{
    open();
    ASSERT_EQ(seg(OUT, 0, "aaaa").verdict, 0);
    ASSERT_EQ(seg(OUT, 8, "cccc").verdict, 0);
    ct::Seen fin = bare(OUT, 12, fb::kTcpFin | kAck);
    EXPECT_EQ(fin.verdict, 1);
    EXPECT_EQ(fin.note, "queueseg-empty-d") << "the record keeps 16 bytes of the note";
    EXPECT_EQ(fin.note_reason, SLIM_REASON_QUEUE);
    EXPECT_EQ(fin.note_type, 1);
    EXPECT_EQ(seg(OUT, 4, "bbbb").verdict, 0);
    EXPECT_EQ(engine().seen[OUT], "aaaabbbbcccc");
    EXPECT_EQ(tracker()->out_q.count, 0u);
    EXPECT_EQ(bare(OUT, 12, fb::kTcpFin | kAck).verdict, 0);
    EXPECT_EQ(tracker()->snd_anxt, seq_of(OUT, 13));
    EXPECT_EQ(bare(IN, 0, fb::kTcpFin | kAck, seq_of(OUT, 13)).verdict, 0);
    EXPECT_EQ(bare(OUT, 13, kAck).verdict, 0);
}

// The 128th segment waiting behind a gap makes the side give up on it: the
// gap is skipped (traced with its size, counted), the queued data goes to
// the engine, a literal in the gap is never seen and the connection goes
// on to its end.
TEST_F(Slim, gap_is_skipped_at_128_queued_segments)
{
    for (Dir d : {IN, OUT}) {
        SCOPED_TRACE(side(d));
        fresh(d == IN ? 42000 : 42001);
        engine().refuse = "EVIL";
        uint64_t maxbuf = stat(QVA_STAT_SLIM_RX_OOO_MAXBUF);
        open();
        take_log();
        ASSERT_EQ(seg(d, 0, "hello").verdict, 0);
        const uint32_t gap = 5, gap_len = 20, after = gap + gap_len;  // "..EVIL.." never sent
        std::string queued;
        for (uint32_t i = 0; i < max_buf_segs; i++) {
            std::string bytes = "seg" + std::to_string(1000 + i) + "...";  // 10 bytes
            ASSERT_EQ(seg(d, after + 10 * i, bytes).verdict, 0) << i;
            queued += bytes;
            if (i + 1 < max_buf_segs) {
                ASSERT_EQ(engine().seen[d], "hello") << "waits behind the gap at " << i;
            }
        }
        EXPECT_EQ(stat(QVA_STAT_SLIM_RX_OOO_MAXBUF) - maxbuf, 1u);
        EXPECT_EQ(engine().seen[d], "hello" + queued);
        std::string log = take_log();
        EXPECT_NE(log.find("20 bytes at seq " + std::to_string(seq_of(d, gap)) + " skipped"),
                  std::string::npos) << log;
        uint32_t end = after + 10 * max_buf_segs;
        EXPECT_EQ(seg(d, end, "tail").verdict, 0);
        EXPECT_EQ(seg(d, gap, "....EVIL............").verdict, 0) << "old data now";
        EXPECT_EQ(engine().seen[d], "hello" + queued + "tail");
        Dir o = d == IN ? OUT : IN;
        EXPECT_EQ(bare(d, end + 4, fb::kTcpFin | kAck).verdict, 0);
        EXPECT_EQ(bare(o, 0, fb::kTcpFin | kAck, seq_of(d, end + 5)).verdict, 0);
        EXPECT_EQ(bare(d, end + 5, kAck, seq_of(o, 1)).verdict, 0);
        EXPECT_EQ(tcp(conn())->tcd_state, static_cast<uint32_t>(CT_TCP_CLSD));
    }
}
