// Retransmissions of data the engine has seen, with dropEvasiveRetransmit
// (variable 70) off and on, and the jam of either side with its hook.
#include "slim_fixture.h"

using namespace slimtest;

namespace {

const std::string S = "0123456789abcdefghijklmnopqrstuvwxyz";

struct HookLog {
    int calls = 0;
    bool release = false;
} g_hook;

int test_hook(qva_slim *t, core_pkt *)
{
    g_hook.calls++;
    if (g_hook.release)
        qva_slim_unjam(t);
    return g_hook.release ? 1 : 0;
}

}  // namespace

// After S[0,20) was inspected: an old retransmission passes and is not
// inspected again (dropped with "prev-retransmit" while variable 70 is set,
// on the input side only); a partial one hands only its new part.
TEST_F(Slim, retransmissions_with_and_without_variable_70)
{
    const struct {
        Dir d;
        uint32_t var70, from, to;
        int verdict;
        const char *note;
        std::string seen;
    } cases[] = {
        {IN, 0, 5, 15, 0, "", S.substr(0, 20)},
        {IN, 1, 5, 15, 1, "prev-retransmit", S.substr(0, 20)},
        {IN, 1, 0, 20, 1, "prev-retransmit", S.substr(0, 20)},
        {IN, 0, 10, 30, 0, "", S.substr(0, 30)},
        {IN, 1, 10, 30, 0, "", S.substr(0, 30)},
        {OUT, 1, 5, 15, 0, "", S.substr(0, 20)},
        {OUT, 1, 10, 30, 0, "", S.substr(0, 30)},
    };
    uint16_t port = 45000;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(side(c.d)) + " [" + std::to_string(c.from) +
                     "," + std::to_string(c.to) + ") var70=" + std::to_string(c.var70));
        fresh(port++);
        set_var(SLIM_VAR_DROP_EVASIVE_RTR, c.var70);
        open();
        ASSERT_EQ(seg(c.d, 0, S.substr(0, 20)).verdict, 0);
        uint64_t old = stat(QVA_STAT_SLIM_RX_RTR_OLD);
        ct::Seen s = seg(c.d, c.from, S.substr(c.from, c.to - c.from));
        EXPECT_EQ(s.verdict, c.verdict);
        EXPECT_EQ(s.note, c.note);
        EXPECT_EQ(engine().seen[c.d], c.seen);
        if (c.d == IN) {
            EXPECT_EQ(stat(QVA_STAT_SLIM_RX_RTR_OLD) - old, c.to <= 20 ? 1u : 0u);
        } else {
            EXPECT_EQ(engine().calls[1], c.to > 20 ? 1 : 0) << "the new part skips in place";
        }
        EXPECT_EQ(seg(c.d, 30, S.substr(30)).verdict, 0) << "the stream goes on";
        EXPECT_EQ(engine().seen[c.d], c.to == 30 ? S : S.substr(0, 20)) << "in order only";
    }
}

// Input side held from S[10] on: in-order data is inspected and held; a
// retransmission asks the hook, and is dropped ("rxjammed") while the hook
// keeps the hold. Once released, the held data passes again even with
// variable 70 set, while older data is still refused.
TEST_F(Slim, input_jam_holds_inspected_data_until_released)
{
    g_hook = HookLog{};
    set_var(SLIM_VAR_DROP_EVASIVE_RTR, 1);
    open();
    ASSERT_EQ(seg(IN, 0, S.substr(0, 10)).verdict, 0);
    qva_slim_jam(tracker(), seq_of(IN, 10), test_hook);
    EXPECT_EQ(seg(IN, 10, S.substr(10, 10)).verdict, 1);
    EXPECT_EQ(engine().seen[IN], S.substr(0, 20)) << "inspected, then held";
    ct::Seen again = seg(IN, 10, S.substr(10, 10));
    EXPECT_EQ(again.verdict, 1);
    EXPECT_EQ(again.note, "rxjammed");
    EXPECT_EQ(g_hook.calls, 1);
    g_hook.release = true;
    EXPECT_EQ(seg(IN, 10, S.substr(10, 10)).verdict, 0);
    EXPECT_EQ(g_hook.calls, 2);
    EXPECT_EQ(tracker()->flags & SLIM_F_RX_JAMMED, 0);
    EXPECT_EQ(tracker()->jam_seq, seq_of(IN, 10)) << "the jam sequence stays";
    ct::Seen older = seg(IN, 0, S.substr(0, 10));
    EXPECT_EQ(older.verdict, 1);
    EXPECT_EQ(older.note, "prev-retransmit");
    EXPECT_EQ(seg(IN, 20, S.substr(20)).verdict, 0);
    EXPECT_EQ(engine().seen[IN], S);
}

// Output side held: the in-order request is inspected and dropped; its
// retransmission calls the hook, which decides; once released it passes
// without being inspected again.
TEST_F(Slim, output_jam_holds_the_request_until_the_hook_releases_it)
{
    g_hook = HookLog{};
    open();
    qva_slim_jam_tx(tracker(), test_hook);
    ct::Seen first = seg(OUT, 0, S.substr(0, 10));
    EXPECT_EQ(first.verdict, 1);
    EXPECT_FALSE(first.noted);
    EXPECT_EQ(engine().seen[OUT], S.substr(0, 10));
    EXPECT_EQ(seg(OUT, 0, S.substr(0, 10)).verdict, 1);
    EXPECT_EQ(g_hook.calls, 1);
    g_hook.release = true;
    EXPECT_EQ(seg(OUT, 0, S.substr(0, 10)).verdict, 0);
    EXPECT_EQ(g_hook.calls, 2);
    EXPECT_EQ(seg(OUT, 10, S.substr(10)).verdict, 0);
    EXPECT_EQ(engine().seen[OUT], S);
    qva_slim_jam(tracker(), seq_of(IN, 0), test_hook);
    qva_slim_unjam(tracker());
    EXPECT_EQ(tracker()->flags & (SLIM_F_RX_JAMMED | SLIM_F_TX_JAMMED), 0);
    EXPECT_EQ(tracker()->jam_hook, nullptr);
}
