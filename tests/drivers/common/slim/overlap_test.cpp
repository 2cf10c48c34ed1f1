// Overlaps with queued segments. The stream S (50 bytes) has S[10,20) and
// S[30,40) queued behind gaps:
//
//   0         10        20        30        40        50
//   |  gap    |  Q1     |  gap    |  Q2     |  unsent |
//
// A segment whose bytes differ from a queued copy in the overlap is dropped
// with reason 139 and a note, and leaves the queue as it was: once the gaps
// are filled the engine gets S exactly. Equal bytes are kept once.
#include "slim_fixture.h"

using namespace slimtest;

namespace {

const std::string S = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";

// S[from, to) with the bytes of [bad_from, bad_to) changed.
std::string bytes(uint32_t from, uint32_t to, uint32_t bad_from = 0, uint32_t bad_to = 0)
{
    std::string s = S.substr(from, to - from);
    for (uint32_t i = std::max(from, bad_from); i < std::min(to, bad_to); i++)
        s[i - from] = '#';
    return s;
}

class Overlap : public Slim {
protected:
    uint32_t queued(Dir d) { return d == IN ? tracker()->in_q.count : tracker()->out_q.count; }
    // A new connection on `port` whose direction d has Q1 and Q2 queued.
    void queue_two(Dir d, uint16_t port)
    {
        fresh(port);
        open();
        ASSERT_EQ(seg(d, 10, bytes(10, 20)).verdict, 0);
        ASSERT_EQ(seg(d, 30, bytes(30, 40)).verdict, 0);
        ASSERT_EQ(queued(d), 2u);
    }
    void fill_gaps(Dir d)
    {
        EXPECT_EQ(seg(d, 0, bytes(0, 10)).verdict, 0);
        EXPECT_EQ(seg(d, 20, bytes(20, 30)).verdict, 0);
        EXPECT_EQ(seg(d, 40, bytes(40, 50)).verdict, 0);
        EXPECT_EQ(engine().seen[d], S);
    }
};

}  // namespace

TEST_F(Overlap, differing_bytes_are_dropped_and_the_queue_kept)
{
    const struct {
        const char *name;
        uint32_t from, to, bad_from, bad_to;
        const char *note;
        unsigned counter;
    } cases[] = {
        {"into Q1's end", 15, 25, 17, 18, "prev-full", QVA_STAT_SLIM_SEGQ_MISMATCH_PREV_PART},
        {"inside Q1", 12, 18, 15, 16, "prev-full", QVA_STAT_SLIM_SEGQ_MISMATCH_PREV_FULL},
        {"over all of Q2", 25, 45, 39, 40, "next-full", QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_FULL},
        {"into Q2's start", 25, 35, 30, 31, "next-part", QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_PART},
        // the first overlap agrees, a later one does not: nothing changes
        {"over Q1, Q2 differs", 5, 45, 35, 36, "next-full", QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_FULL},
        {"into Q1's end, Q2 differs", 15, 35, 34, 35, "next-part",
         QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_PART},
    };
    uint16_t port = 43000;
    for (Dir d : {IN, OUT})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + side(d));
            queue_two(d, port++);
            uint64_t before = stat(c.counter);
            ct::Seen s = seg(d, c.from, bytes(c.from, c.to, c.bad_from, c.bad_to));
            EXPECT_EQ(s.verdict, 1);
            EXPECT_EQ(s.note, c.note);
            EXPECT_EQ(s.note_reason, SLIM_REASON_EVASION);
            EXPECT_EQ(stat(c.counter) - before, 1u);
            fill_gaps(d);
        }
}

TEST_F(Overlap, equal_bytes_are_kept_once)
{
    const struct {
        const char *name;
        uint32_t from, to;
        uint32_t queued;  // elements queued afterwards
    } cases[] = {
        {"over both and the gap between", 10, 40, 1},
        {"over both and both gaps", 5, 45, 1},
        {"inside Q1", 12, 18, 2},
        {"Q1 again", 10, 20, 2},
        {"Q1 and more", 10, 25, 2},
        {"from Q1's end into Q2", 15, 35, 3},
    };
    uint16_t port = 44000;
    for (Dir d : {IN, OUT})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + side(d));
            queue_two(d, port++);
            EXPECT_EQ(seg(d, c.from, bytes(c.from, c.to)).verdict, 0);
            EXPECT_EQ(queued(d), c.queued);
            EXPECT_EQ(engine().seen[d], "");
            fill_gaps(d);
        }
}
