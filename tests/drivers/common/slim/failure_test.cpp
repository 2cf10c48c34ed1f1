// Failures: allocations of the set-up and of the queue, the engine
// deciding against the connection, and the capture-group history the
// tracker writes when it is enabled.
#include "slim_fixture.h"

#include "ulk/harness.h"

using namespace slimtest;

// Without a tracker or its payload state the SYN is refused (-305) and the
// connection dropped, so that its retransmission tries again.
TEST_F(Slim, setup_without_memory_refuses_the_syn)
{
    open();  // its host entry stays: the tracker is the next allocation of a SYN
    for (unsigned nth : {1u, 2u}) {
        SCOPED_TRACE(nth == 1 ? "tracker" : "payload state");
        lport_ = static_cast<uint16_t>(46000 + nth);
        ct::Pkt syn = ct::tcp_pkt(OUT, fb::kTcpSyn, 1000, 0);
        syn.lport = lport_;
        size_t live = ulk_kmem_live();
        ulk_fault_kmem(nullptr, nth);
        ct::Seen s = send(syn);
        ulk_fault_kmem(nullptr, 0);
        EXPECT_EQ(s.verdict, 1);
        EXPECT_EQ(s.reason, static_cast<uint32_t>(CT_REASON_TRACKER));
        EXPECT_EQ(ulk_kmem_live(), live) << "nothing of the tracker is left";
        open();
        EXPECT_NE(tracker(), nullptr);
    }
}

// A segment ahead of a gap needs a copy of its data and a queue element:
// without the copy it passes uninspected (and is never inspected), without
// the element it is dropped (reason 120, "queueseg-alloc").
TEST_F(Slim, queue_without_memory)
{
    const struct {
        const char *name;
        unsigned nth;
        int verdict;
        const char *note;
        std::string seen;  // after the gap is filled
    } cases[] = {
        {"copy", 1, 0, "", "0123456789"},
        {"element", 2, 1, "queueseg-alloc", "0123456789"},
        {"none", 0, 0, "", "0123456789abcdefghij"},
    };
    uint16_t port = 47000;
    for (Dir d : {IN, OUT})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + side(d));
            fresh(port++);
            open();
            ulk_fault_kmem(nullptr, c.nth);
            ct::Seen s = seg(d, 10, "abcdefghij");
            ulk_fault_kmem(nullptr, 0);
            EXPECT_EQ(s.verdict, c.verdict);
            EXPECT_EQ(s.note, c.note);
            if (c.note[0] != '\0') {
                EXPECT_EQ(s.note_reason, SLIM_REASON_QUEUE);
            }
            EXPECT_EQ(seg(d, 0, "0123456789").verdict, 0);
            EXPECT_EQ(engine().seen[d], c.seen);
        }
}

// An engine refusal, in place or for released data, resets the connection.
TEST_F(Slim, engine_refusal_resets_the_connection)
{
    const struct {
        const char *name;
        Dir d;
        uint32_t first_off;  // a segment sent before the refused one (or none)
        const char *first;
        uint32_t off;
        const char *refused;
        int kind;  // the engine call that refused
    } cases[] = {
        {"in order, input", IN, 0, "", 0, "EVIL", 0},
        {"in order, output", OUT, 0, "", 0, "EVIL", 0},
        {"released, input", IN, 4, "EVIL", 0, "good", 2},
        {"released, output", OUT, 4, "EVIL", 0, "good", 2},
        {"partial retransmission, output", OUT, 0, "good", 2, "odEVIL", 1},
    };
    uint16_t port = 48000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh(port++);
        engine().refuse = "EVIL";
        open();
        uint64_t resets = stat(QVA_STAT_PAYLOAD2_TCP_CONN_RESET);
        if (c.first[0] != '\0') {
            ASSERT_EQ(seg(c.d, c.first_off, c.first).verdict, 0);
        }
        ct::Seen s = seg(c.d, c.off, c.refused);
        EXPECT_EQ(s.verdict, 1);
        EXPECT_EQ(s.payload_result, ZR_ERR_CONN_RESET);
        EXPECT_EQ(engine().refused_kind, c.kind);
        EXPECT_EQ(stat(QVA_STAT_PAYLOAD2_TCP_CONN_RESET) - resets, 1u);
        EXPECT_EQ(tcp(conn())->tcd_status, CT_TCP_ST_RESET_BY_FILTER);
    }
}

// With the capture group's history on, each step leaves its entry: the
// first word is the history stamp << 20 | the event id (the input
// out-of-order event writes its bare id), its values follow.
TEST_F(Slim, history_records_the_steps)
{
    open();
    qvx_capture cap{};
    cap.cc_recording = 1;
    cap.cc_seq = 7;
    tracker()->cs->cs_capture = &cap;
    memset(cap.cc_audit, 0xEE, sizeof cap.cc_audit);
    uint32_t s10 = seq_of(IN, 10), s0 = seq_of(IN, 0), ack = seq_of(OUT, 0);
    ASSERT_EQ(seg(IN, 10, "abcd").verdict, 0);
    ASSERT_EQ(seg(IN, 0, "0123456789").verdict, 0);
    tracker()->cs->cs_capture = nullptr;
    const std::vector<std::vector<uint32_t>> want = {
        {7u << 20 | 0x10003, s10, 4, 10, ack, 0, 0, 0},
        {0x10005},
        {9u << 20 | 0x1000b, s10, 4},
        {10u << 20 | 0x10003, s0, 10, 0, ack, 0, 0, 0},
        {0x10005},
        {12u << 20 | 0x1000b, s0, 10},
        {13u << 20 | 0x10008, s0, 10},
        {14u << 20 | 0x10008, s10, 4},
    };
    EXPECT_EQ(cap.cc_seq, 7u + want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const uint32_t *e = cap.cc_audit[(7 + i) % 32];
        std::vector<uint32_t> got(e, e + want[i].size());
        EXPECT_EQ(got, want[i]) << "entry " << i;
        if (want[i].size() < 8) {
            EXPECT_EQ(e[want[i].size()], 0xEEEEEEEEu) << "entry " << i << " wrote past its values";
        }
    }
}
