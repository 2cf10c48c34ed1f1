// In-process checks of connection type bodies: init blocks chained per
// internal type, connection variables numbered when the group is complete
// (also when an equal earlier type absorbs the group), subs and events.
// The elements are driven one by one, as the reader calls them; the
// instructions a block's code would have are added by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "qvc.h"
}

namespace {

struct State
{
    struct qvc_config cfg = {};
    struct qvc_parse st;
    State()
    {
        qvc_init_case_tables();
        qvc_parse_setup(&st, &cfg);
    }
    ~State() { qvc_parse_release(&st); }

    // <conType ctype=qvm tcp=1 port=port more=more> ... </conType>, its body
    // given as (element, code lines) pairs; vars as names of connection
    // variables.
    void ConType(int qvm, const char *port, bool more, std::vector<std::pair<const char *, int>> blocks,
                 std::vector<const char *> vars = {})
    {
        std::string q = std::to_string(qvm);
        const char *atts[] = {"ctype", q.c_str(), "tcp", "1", "port", port, "more", more ? "1" : "0", nullptr};
        qvc_contype_start(&st, "conType", atts);
        st.state = QVC_ST_CONTYPE;
        for (const char *v : vars) {
            const char *va[] = {"name", v, "scope", "connection", nullptr};
            parseConType(&st, "var", va);
        }
        for (auto [el, lines] : blocks) {
            const char *none[] = {nullptr};
            parseConType(&st, el, none);
            for (int i = 0; i < lines; i++)
                ((struct qvx_insn *)qvc_vec_push(&st.insn))->qi_op = QVX_OP_NOP;
            qvc_ctbody_end(&st, el);
        }
        int64_t open = st.ct_qvm;
        int ssl = st.ct_ssl;
        qvc_contype_end(&st);
        if (!more)
            qvc_ctbody_group_done(&st, open, ssl);
        st.state = QVC_ST_TOP;
    }
    const struct qvc_contype *First(uint32_t ictype)
    {
        return (const struct qvc_contype *)qvc_vec_at(&st.contypes, st.ct_first[ictype]);
    }
    const struct qvx_insn *Insn(uint32_t i) { return (const struct qvx_insn *)qvc_vec_at(&st.insn, i); }
    int64_t Var(const char *name)
    {
        int64_t v = -1;
        (void)smap_find(&st.var_words, name, &v);
        return v;
    }
};

// Each block ends in its two closing instructions; a newer block's first
// closer jumps to the block the type had before.
TEST(contype_body, init_blocks_chain_per_type)
{
    State s;
    s.ConType(10, "80", false, {{"fwd", 2}}); // insns 1, 2 + closers 3, 4
    ASSERT_EQ(s.st.errors, 0);
    EXPECT_EQ(s.First(1)->fwd, 1u);
    EXPECT_EQ(s.First(1)->bwd, 0u);
    EXPECT_EQ(s.Insn(3)->qi_op, QVX_OP_BREAK);
    // The same ports under another number: absorbed by type 1, its blocks
    // put in front of type 1's.
    s.ConType(11, "80", false, {{"fwd", 1}, {"bwd", 1}}); // fwd 5 (+6, 7), bwd 8 (+9, 10)
    ASSERT_EQ(s.st.errors, 0);
    EXPECT_EQ(s.st.ct_count, 2u);
    EXPECT_EQ(s.First(1)->fwd, 5u);
    EXPECT_EQ(s.Insn(6)->qi_op, QVX_OP_JUMP);
    EXPECT_EQ(s.Insn(6)->qi_op1, 1);
    EXPECT_EQ(s.Insn(7)->qi_op, QVX_OP_BREAK);
    EXPECT_EQ(s.First(1)->bwd, 8u);
    EXPECT_EQ(s.Insn(9)->qi_op, QVX_OP_BREAK); // no older bwd block
    // Two elements of one group: chained among themselves, then joined.
    s.ConType(12, "90", true, {{"bwd", 1}});  // 11 (+12, 13)
    s.ConType(12, "91", false, {{"bwd", 1}}); // 14 (+15, 16)
    ASSERT_EQ(s.st.errors, 0);
    EXPECT_EQ(s.First(2)->bwd, 14u);
    EXPECT_EQ(s.Insn(15)->qi_op, QVX_OP_JUMP);
    EXPECT_EQ(s.Insn(15)->qi_op1, 11);
    EXPECT_EQ(s.Insn(12)->qi_op, QVX_OP_BREAK);
    EXPECT_EQ(s.First(2)->fwd, 0u);
}

TEST(contype_body, connection_variables_get_their_type)
{
    State s;
    s.ConType(10, "80", false, {}, {"h:a", "h:b"});
    s.ConType(20, "81", true, {}, {"m:a"});
    EXPECT_EQ(s.Var("m:a"), -1); // its group is still open
    s.ConType(20, "82", false, {}, {"m:b"});
    s.ConType(11, "80", false, {}, {"h:a"}); // absorbed by type 1: the same word
    ASSERT_EQ(s.st.errors, 0);
    EXPECT_EQ(s.Var("h:a"), (1 << 16) | 0);
    EXPECT_EQ(s.Var("h:b"), (1 << 16) | 1);
    EXPECT_EQ(s.Var("m:a"), (2 << 16) | 0);
    EXPECT_EQ(s.Var("m:b"), (2 << 16) | 1);
    EXPECT_EQ(s.st.ct_nwords[1], 2u);
    EXPECT_EQ(s.st.ct_nwords[2], 2u);
    testing::internal::CaptureStderr();
    s.ConType(30, "83", false, {}, {"h:b"}); // another type: a second definition
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.st.errors, 1);
    EXPECT_NE(err.find("duplicate var definition h:b"), std::string::npos) << err;
}

TEST(contype_body, subs_and_events)
{
    State s;
    const char *sub[] = {"name", "s1", nullptr}, *ev1[] = {"name", "e1", nullptr}, *ev2[] = {"name", "e2", nullptr};
    const char *gvar[] = {"name", "s:g", "scope", "global", nullptr};
    const char *atts[] = {"ctype", "10", "tcp", "1", "port", "80", nullptr};
    qvc_contype_start(&s.st, "conType", atts);
    s.st.state = QVC_ST_CONTYPE;
    parseConType(&s.st, "event", ev1);
    parseConType(&s.st, "event", ev2);
    parseConType(&s.st, "sub", sub);
    parseConType(&s.st, "var", gvar); // in a sub: a global variable
    ((struct qvx_insn *)qvc_vec_push(&s.st.insn))->qi_op = QVX_OP_NOP;
    qvc_ctbody_end(&s.st, "sub");
    EXPECT_EQ(s.st.errors, 0);
    int64_t v = -1;
    ASSERT_TRUE(smap_find(&s.st.subs, "s1", &v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(s.st.insn.n, 4u); // its line and the closers
    ASSERT_TRUE(smap_find(&s.st.event_names, "e2", &v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(s.st.event_index.n, 2u);
    ASSERT_TRUE(smap_find(&s.st.var_globals, "s:g", &v));
    EXPECT_EQ(s.st.gvars, 1u);
    EXPECT_EQ(s.st.code.kind, QVC_CODE_NONE);
}

} // namespace
