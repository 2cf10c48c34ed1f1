// Rule contexts: the interface's lock, a run-time table entry, and a
// program evaluated by the payload engine, its result cached for a number
// of seconds or until a generation changes.
#include "rules_fixture.h"

extern "C" {
#include "qvx_engine.h"
#include "qvx_opcodes.h"
}

namespace rules {
namespace {

enum : int32_t { kTimed = 1, kByGeneration = 2, kByTable = 3, kOnLocked = 4 };

// Contexts 1-4 as above; programs "r3 = 1" (true).
void add_contexts(qib *b)
{
    qib_insn(b, QVX_OP_NOP, 0, 0, 0);
    uint32_t prog = qib_insn(b, QVX_OP_LOADIMM, 3, 1, 0);
    qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
    uint32_t table = qib_pool_str(b, "fwctx");
    uint32_t key = qib_pool_str(b, "k");
    qib_add(b, QVX_TAG_CONTEXTS, nullptr);
    uint8_t *c = qib_add(b, QVX_TAG_CONTEXTS, nullptr);
    qvx_put_u32(c, QVX_CX_LIFETIME, 10);
    qvx_put_u32(c, QVX_CX_INSN, prog);
    c = qib_add(b, QVX_TAG_CONTEXTS, nullptr);
    qvx_put_u32(c, QVX_CX_INSN, prog);
    c[QVX_CX_FLAGS] = QVX_CXF_GENCACHE;
    c = qib_add(b, QVX_TAG_CONTEXTS, nullptr);
    qvx_put_u32(c, QVX_CX_TABLE, table);
    qvx_put_u32(c, QVX_CX_KEY, key);
    c = qib_add(b, QVX_TAG_CONTEXTS, nullptr);
    c[QVX_CX_FLAGS] = QVX_CXF_LOCKED;
}

class Contexts : public RulesStage {
protected:
    // The payload engine is started by the payload glue, which these tests
    // do without.
    void SetUp() override
    {
        RulesStage::SetUp();
        ASSERT_EQ(qvx_init(), 0);
    }
    int load_with(int32_t ctx, uint32_t locked = 0)
    {
        return load_rules({}, [&](qib *b) {
            add_contexts(b);
            add_rules(b, {deny(1).with([ctx](Rule &r) { r.ctx = ctx; })});
            qib_set_var(b, PACKET_VAR_LOCKED_IFMASK, locked);
        });
    }
    // Verdict and whether the payload engine ran for it.
    std::pair<int, bool> verdict_and_eval()
    {
        uint64_t before = stat_value(QVA_STAT_PAYLOAD_EXEC_OPS);
        int v = run(frame(Pkt{})).verdict;
        return {v, stat_value(QVA_STAT_PAYLOAD_EXEC_OPS) != before};
    }
    void TearDown() override
    {
        qvx_exit();  // drops the run-time tables
        RulesStage::TearDown();
    }
};

TEST_F(Contexts, ResultIsKeptForTheCacheSeconds)
{
    ASSERT_EQ(load_with(kTimed), 0);
    EXPECT_EQ(verdict_and_eval(), std::make_pair(1, true));
    ulk_clock_advance(10ull * 1000000);
    EXPECT_EQ(verdict_and_eval(), std::make_pair(1, false)) << "cached until the expiry has passed";
    ulk_clock_advance(1ull * 1000000);
    EXPECT_EQ(verdict_and_eval(), std::make_pair(1, true));
}

TEST_F(Contexts, ResultIsKeptWhileTheGenerationsStay)
{
    ASSERT_EQ(load_with(kByGeneration), 0);
    EXPECT_EQ(verdict_and_eval(), std::make_pair(1, true));
    EXPECT_EQ(verdict_and_eval(), std::make_pair(1, false));
    qvx_table_set("fwctx", "other", 5, 1);
    EXPECT_EQ(verdict_and_eval(), std::make_pair(1, true)) << "the tables changed";
    EXPECT_EQ(verdict_and_eval(), std::make_pair(1, false));
}

TEST_F(Contexts, TableEntryDecides)
{
    ASSERT_EQ(load_with(kByTable), 0);
    EXPECT_EQ(run(frame(Pkt{})).verdict, 0) << "no entry";
    qvx_table_set("fwctx", "k", 1, 7);
    EXPECT_EQ(run(frame(Pkt{})).verdict, 1);
    qvx_table_set("fwctx", "k", 1, 0);
    EXPECT_EQ(run(frame(Pkt{})).verdict, 0);
}

// A locked interface starts from a drop and applies only context rules;
// an on_locked context acts there and nowhere else.
TEST_F(Contexts, OnLockedContextActsOnlyOnALockedInterface)
{
    ASSERT_EQ(load_with(kOnLocked, ~0u), 0);
    Seen s = run(frame(Pkt{}));
    EXPECT_EQ(s.verdict, 1);
    EXPECT_EQ(s.log_id, 1u) << "the context rule decided";
    EXPECT_EQ(records(), (std::vector<Rec>{{1, 1, 0}}));
    ulk_clock_advance(2ull * 1000000);
    ASSERT_EQ(load_with(kOnLocked, 0), 0);
    EXPECT_EQ(run(frame(Pkt{})).verdict, 0);
}

}  // namespace
}  // namespace rules
