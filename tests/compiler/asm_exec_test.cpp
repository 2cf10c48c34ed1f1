// Structured code (if, then, elseif, else, for, break, continue) as the
// assembler writes it, run in the payload engine: the programs must take
// the branches and iterations their structure says, whatever the values.
#include <gtest/gtest.h>

#include <string>

#include <openssl/bio.h>

#include "asm_util.h"
#include "engine_fixture.h"

using namespace qvxtest;

namespace {

// Each case assembles one code block in a filter and runs it from its
// first instruction with the registers given.
struct AsmExec : DirectTest<>
{
    void SetUp() override
    {
        qvx_table_cleanup();
        qvx_table_init();
        DirectTest::SetUp();
    }
    void TearDown() override
    {
        DirectTest::TearDown();
        qvx_table_cleanup();
        qvx_table_init();
    }
    // Assembles the block into the engine's filter set; its first index.
    uint32_t load(const std::string &code)
    {
        qvcasm::State s;
        s.st.state = QVC_ST_FILTER;
        std::string err;
        EXPECT_EQ(qvcasm::ReadCode(&s.st, "<code>" + code + "</code>", &err), 0) << err;
        fs.prog.insns().assign(static_cast<qvx_insn *>((void *)s.st.insn.v),
                               static_cast<qvx_insn *>((void *)s.st.insn.v) + s.st.insn.n);
        fs.pool.assign(s.st.pool, s.st.pool + s.st.pool_len);
        fs.finish();
        for (const qvx_insn &in : fs.prog.insns())
            EXPECT_TRUE(qvx_opcode_known(in.qi_op)) << in.qi_op;
        return 1;
    }
    // Compiles a whole document in process and loads its code; the first
    // instruction of the first rule of tag 0.
    uint32_t loadDocument(const std::string &doc)
    {
        struct qvc_config cfg = {};
        cfg.no_preload = 1;
        struct qvc_parse st;
        qvc_init_case_tables();
        BIO *in = BIO_new_mem_buf(doc.data(), (int)doc.size());
        BIO_set_mem_eof_return(in, 0);
        testing::internal::CaptureStderr();
        int rc = parsefilters(&st, in, &cfg);
        std::string err = testing::internal::GetCapturedStderr();
        BIO_free(in);
        EXPECT_EQ(rc, 0) << err;
        uint32_t at = 0;
        if (rc == 0 && st.tags[0].n > 0) {
            at = qvx_get_u32(qvc_vec_at(&st.tags[0], 0), QVX_RR_INSN);
            fs.prog.insns().assign(static_cast<qvx_insn *>((void *)st.insn.v),
                                   static_cast<qvx_insn *>((void *)st.insn.v) + st.insn.n);
            fs.pool.assign(st.pool, st.pool + st.pool_len);
            fs.finish();
        }
        qvc_parse_release(&st);
        return at;
    }
    // Table "x/y": keys k1..k5 with the values 1..5.
    void fillTable()
    {
        for (uint32_t v = 1; v <= 5; v++) {
            std::string k = "k" + std::to_string(v);
            ASSERT_EQ(qvx_table_set("x/y", k.data(), k.size(), v), 0);
        }
    }
    int run(uint32_t at, std::initializer_list<std::pair<int, uint32_t>> regs)
    {
        for (int i = 0; i < 8; i++)
            r(i) = 0;
        for (auto &p : regs)
            r(p.first) = p.second;
        return execblock(&bag, at);
    }
};

TEST_F(AsmExec, if_elseif_else_takes_one_branch)
{
    uint32_t at = load("<if> eq r1 5 <then/> load r2 1 <elseif/> eq r1 6 <then/> load r2 2"
                       " <else/> load r2 3 </if> add r3 9");
    struct
    {
        uint32_t r1, r2;
    } cases[] = {{5, 1}, {6, 2}, {7, 3}, {0, 3}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.r1);
        ASSERT_EQ(run(at, {{1, c.r1}}), 0);
        EXPECT_EQ(r(2), c.r2);
        EXPECT_EQ(r(3), 9u); // the code after the construct runs once
    }
}

TEST_F(AsmExec, if_without_else_and_negated_tests)
{
    uint32_t at = load("<if> !eq r1 5 <then/> add r2 1 </if> <if> ugt r1 3 <then/> add r2 10 </if> add r3 1");
    struct
    {
        uint32_t r1, r2;
    } cases[] = {{5, 10}, {4, 11}, {2, 1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.r1);
        ASSERT_EQ(run(at, {{1, c.r1}}), 0);
        EXPECT_EQ(r(2), c.r2);
        EXPECT_EQ(r(3), 1u);
    }
}

// A then branch that ends in a failed test skips the NOP before its jump,
// not the jump; nested constructs keep their own labels.
TEST_F(AsmExec, nested_ifs_and_branches_ending_in_a_test)
{
    uint32_t at = load("<if> eq r1 1 <then/>"
                       "  <if> eq r4 1 <then/> load r2 11 <else/> load r2 12 </if>"
                       "  eq r5 7"
                       " <else/> load r2 20 </if> add r3 1");
    struct
    {
        uint32_t r1, r4, r2;
    } cases[] = {{1, 1, 11}, {1, 0, 12}, {2, 1, 20}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r1 << "/" << c.r4);
        ASSERT_EQ(run(at, {{1, c.r1}, {4, c.r4}}), 0);
        EXPECT_EQ(r(2), c.r2);
        EXPECT_EQ(r(3), 1u);
    }
}

// A test as the last instruction of the branch that runs to </if> (an
// else branch, or a then branch without else) skips only the construct's
// closing NOP, whichever way it comes out: the code after </if> runs once.
TEST_F(AsmExec, last_branch_ending_in_a_test)
{
    const char *codes[] = {
        "<if> eq r1 1 <then/> load r2 1 <else/> load r2 2; eq r4 7 </if> add r3 1",
        "<if> eq r1 1 <then/> load r2 1; eq r4 7 </if> add r3 1",
        "<if> eq r1 1 <then/> load r2 1 <elseif/> eq r1 2 <then/> load r2 2; !eq r4 7 </if> add r3 1",
    };
    for (const char *code : codes) {
        uint32_t at = load(code);
        for (uint32_t r1 : {1u, 2u, 3u})
            for (uint32_t r4 : {7u, 8u}) {
                SCOPED_TRACE(testing::Message() << code << " r1=" << r1 << " r4=" << r4);
                ASSERT_EQ(run(at, {{1, r1}, {4, r4}}), 0);
                EXPECT_EQ(r(3), 1u);
            }
    }
}

// A for body that ends in a test still reaches TABLE_NEXT, whichever way
// the test comes out; a continue before that test skips it and goes on.
TEST_F(AsmExec, for_body_ending_in_a_test)
{
    fillTable();
    struct
    {
        const char *body;
        uint32_t r6, r7;
    } cases[] = {
        {"add r6 r5; add r7 1; eq r5 3", 15, 5},
        {"add r6 r5; add r7 1; !eq r5 3", 15, 5},
        {"<if> eq r5 2 <then/> <continue/> </if> add r6 r5; add r7 1; eq r5 4", 13, 4},
        {"add r6 r5; <if> eq r5 3 <then/> add r7 1; eq r5 9 </if>", 15, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.body);
        uint32_t at = load(std::string("table_find t0 \"x/y\" t1\n<for map=\"t1\" i=\"t2\" v=\"r5\">") + c.body +
                           "</for> add r3 1");
        ASSERT_EQ(run(at, {}), 0);
        EXPECT_EQ(r(6), c.r6);
        EXPECT_EQ(r(7), c.r7);
        EXPECT_EQ(r(3), 1u);
    }
}

// A rule of a compiled document: its if calls a sub of the connection
// type, and its else branch ends in a test; the code after </if> runs once.
TEST_F(AsmExec, document_rule_calls_a_sub)
{
    uint32_t at = loadDocument("<fset><SystemSetting name='agentPort' value='4118'/>"
                               "<conType ctype='10' tcp='1' port='80'><sub name='twice'>add r2 r2</sub></conType>"
                               "<filter ctype='10' id='7' name='f'><rule pat='abc'>"
                               "<if> eq r1 1 <then/> load r2 3\ncall twice <else/> load r2 5\neq r4 9 </if>"
                               " add r3 1</rule></filter></fset>");
    ASSERT_NE(at, 0u);
    struct
    {
        uint32_t r1, r4, r2;
    } cases[] = {{1, 9, 6}, {2, 9, 5}, {2, 8, 5}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r1 << "/" << c.r4);
        ASSERT_EQ(run(at, {{1, c.r1}, {4, c.r4}}), 0);
        EXPECT_EQ(r(2), c.r2);
        EXPECT_EQ(r(3), 1u);
    }
}

// for over the keys k1..k5 (values 1..5) of a table: continue skips 2,
// break leaves at 4.
TEST_F(AsmExec, for_iterates_with_break_and_continue)
{
    fillTable();
    uint32_t at = load("table_find t0 \"x/y\" t1\n"
                       "<for map=\"t1\" i=\"t2\" v=\"r5\">"
                       "  <if> eq r5 2 <then/> <continue/> </if>"
                       "  <if> eq r5 4 <then/> <break/> </if>"
                       "  add r6 r5; add r7 1"
                       "</for> add r3 1");
    ASSERT_EQ(run(at, {}), 0);
    EXPECT_EQ(r(6), 1u + 3u);
    EXPECT_EQ(r(7), 2u);
    EXPECT_EQ(r(3), 1u);

    // Without break and continue every value; an empty table none.
    at = load("table_find t0 \"x/y\" t1\n<for map=\"t1\" i=\"t2\" v=\"r5\"> add r6 r5 </for> add r3 1");
    ASSERT_EQ(run(at, {}), 0);
    EXPECT_EQ(r(6), 15u);
    at = load("table_find t0 \"empty\" t1\n<for map=\"t1\" i=\"t2\" v=\"r5\"> add r6 1 </for> add r3 1");
    ASSERT_EQ(run(at, {}), 0);
    EXPECT_EQ(r(6), 0u);
    EXPECT_EQ(r(3), 1u);
}

} // namespace
