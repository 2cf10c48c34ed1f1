// CALL and SIGNAL (nesting, run-time errors, signal rules), OFFSET,
// DEBUG and DUMP, and module control, run directly with execblock.
#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

struct Control : DirectTest<> {
  void SetUp() override {
    fs.add_set(1, 2, 0);
    fs.add_set(2, 1, 0);
    sets = {1};
    DirectTest::SetUp();
  }
  int run(const std::string &text) {
    uint32_t at = fs.prog.add(text);
    fs.finish();
    return execblock(&bag, at);
  }
  int logged(const char *note) const {
    int n = 0;
    for (auto &l : log_records()) n += l.note == note;
    return n;
  }
  // A chain of n CALLs; the innermost block sets r7.
  static std::string chain(int n) {
    std::string p;
    for (int i = 0; i < n; i++)
      p += "c" + std::to_string(i) + ": CALL @c" + std::to_string(i + 1) + "; BREAK; ";
    return p + "c" + std::to_string(n) + ": LOADIMM r7, 1; BREAK";
  }
};

TEST_F(Control, call_nests_at_most_five_deep) {
  struct { int depth, status, r7, opcall; } cases[] = {
      {1, 0, 1, 0}, {5, 0, 1, 0}, {6, QVX_ERR_NESTING, 0, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.depth);
    log_records().clear();
    r(7) = 0;
    EXPECT_EQ(run(chain(c.depth)), c.status);
    EXPECT_EQ(r(7), (uint32_t)c.r7);
    EXPECT_EQ(logged("op-call"), c.opcall);
    EXPECT_EQ(bag.qb_nest, 0u);
  }
}

TEST_F(Control, call_of_a_failing_block) {
  struct { const char *what; uint8_t flags; int status; uint32_t r7; } cases[] = {
      {"blocking filter: status 1", 0, QVX_ST_DROP, 0},
      {"tolerant filter goes on", QVX_PFF_PASSIVE, 0, 2},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    log_records().clear();
    fs.pfilter(0)[QVX_PF_FLAGS] = c.flags;
    r(7) = 0;
    EXPECT_EQ(run("CALL @sub; LOADIMM r7, 2; BREAK; sub: DIV r1, 0; BREAK"), c.status);
    EXPECT_EQ(r(7), c.r7);
    EXPECT_EQ(logged("runtime-err"), 1);
  }
  // A target outside the program, from a register.
  fs.pfilter(0)[QVX_PF_FLAGS] = 0;
  log_records().clear();
  r(3) = 1u << 30;
  EXPECT_EQ(run("CALL r3; BREAK"), QVX_ERR_RUNTIME_OP);
  EXPECT_EQ(logged("runtime-err"), 1);
}

// Signal rules: identifier 0 has three rules (set 1 filters 0 and 1 and a
// rule of set 2, which is not on the connection), identifier 1 one rule
// whose connection-register condition wants r8 bit 1.
struct Signals : Control {
  std::vector<uint32_t> index;
  std::vector<uint8_t> rules;
  void add_rule(uint32_t id, uint8_t set, uint16_t filter, uint32_t insn, uint8_t creg) {
    size_t at = rules.size();
    rules.resize(at + QVX_RR_SIZE, 0);
    qvx_put_u16(&rules[at], QVX_RR_PFIDX, filter);
    rules[at + QVX_RR_SETID] = set;
    qvx_put_u32(&rules[at], QVX_RR_SIGNAL, id);
    qvx_put_u32(&rules[at], QVX_RR_INSN, insn);
    rules[at + QVX_RR_CREG] = creg;
  }
  void SetUp() override {
    Control::SetUp();
    uint32_t a = fs.prog.add("LOADIMM r6, 10; BREAK");
    uint32_t b = fs.prog.add("LOADIMM r6, 20; BREAK");
    uint32_t c = fs.prog.add("LOADIMM r6, 30; BREAK");
    add_rule(0, 1, 0, a, 0);
    add_rule(0, 2, 0, c, 0);
    add_rule(0, 1, 1, b, 0);
    add_rule(1, 1, 0, c, 0x22);
    add_rule(2, 0, 0, 0, 0);  // closes the table
    index = {0, 3};
    uint8_t *rec = fs.rec();
    qvx_put_ptr(rec, QVX_FS_EVIDX, index.data());
    qvx_put_u32(rec, QVX_FS_NEVNAMES, 2);
    qvx_put_ptr(rec, QVX_FS_EVRULES, rules.data());
    qvx_put_u32(rec, QVX_FS_NEVRULES, (uint32_t)(rules.size() / QVX_RR_SIZE));
  }
  uint32_t r6(uint32_t slot) const { return cs->cs_regs[slot].rb_r[6]; }
};

TEST_F(Signals, runs_the_rules_of_the_identifier) {
  uint64_t hits = stat(QVA_STAT_PAYLOAD_FILTER_EVENTHITS);
  const qvx_regblock *mine = bag.qb_regs;
  EXPECT_EQ(run("SIGNAL r0, 0; BREAK"), 0);
  EXPECT_EQ(r6(cs->cs_setslot[0]), 10u);      // set 1 filter 0
  EXPECT_EQ(r6(cs->cs_setslot[0] + 1), 20u);  // set 1 filter 1; set 2 is skipped
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_FILTER_EVENTHITS) - hits, 2u);
  EXPECT_EQ(bag.qb_regs, mine);               // the caller's block again
  // The condition on r8: mask 2, value 2.
  struct { uint32_t r8, want; } cases[] = {{0, 10}, {1, 10}, {2, 30}, {3, 30}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.r8);
    cs->cs_regs[cs->cs_setslot[0]].rb_r[6] = 10;
    cs->cs_creg[0] = c.r8;
    EXPECT_EQ(run("SIGNAL r0, 1; BREAK"), 0);
    EXPECT_EQ(r6(cs->cs_setslot[0]), c.want);
  }
}

TEST_F(Signals, bad_identifier_and_nesting) {
  uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
  log_records().clear();
  EXPECT_EQ(run("SIGNAL r0, 2; BREAK"), QVX_ERR_RUNTIME_OP);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - errs, 1u);
  EXPECT_EQ(logged("runtime-err"), 1);
  // Five CALLs deep, a SIGNAL is the sixth level.
  std::string p = chain(5);
  p.replace(p.rfind("LOADIMM r7, 1"), 13, "SIGNAL r0, 0");
  log_records().clear();
  EXPECT_EQ(run(p), QVX_ERR_NESTING);
  EXPECT_EQ(logged("op-call"), 1);
}

TEST_F(Control, offset_stays_inside_the_data) {
  static qvx_module m;  // outlives the test: the bag keeps its address
  m = qvx_module{};
  m.qm_start = 100;
  m.qm_end = 110;
  bag.qb_cur = &m;
  struct { uint32_t pos; int v; uint32_t want; } cases[] = {
      {105, 4, 109}, {105, 5, 105}, {105, -5, 100}, {105, -6, 105},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.v);
    bag.qb_pos = c.pos;
    EXPECT_EQ(run("OFFSET r0, " + std::to_string(c.v) + "; BREAK"), 0);
    EXPECT_EQ(bag.qb_pos, c.want);
  }
}

TEST_F(Control, debug_and_dump) {
  uint32_t note = fs.pool_string("here");
  log_records().clear();
  EXPECT_EQ(run("DUMP r0, " + std::to_string(note) + "; BREAK"), 0);
  EXPECT_TRUE(log_records().empty());  // no debug flag, no dump
  EXPECT_EQ(run("DEBUG r0, 1; DUMP r0, " + std::to_string(note) + "; BREAK"), 0);
  EXPECT_TRUE(cs->cs_flags & QVX_CSF_DEBUG);
  ASSERT_FALSE(log_records().empty());
  EXPECT_EQ(log_records().back().action, QVX_ACT_DUMP);
  EXPECT_EQ(log_records().back().note, "here");
  EXPECT_EQ(run("DEBUG r0, 0; BREAK"), 0);
  EXPECT_FALSE(cs->cs_flags & QVX_CSF_DEBUG);
}

TEST_F(Control, module_control) {
  qvx_dirstate &d = cs->cs_fwd;
  qvx_module *bottom = d.qd_bottom;
  bag.qb_cur = bottom;
  ASSERT_EQ(bottom->qm_type, (uint32_t)QVX_MOD_SCAN);
  // MODINSERT takes the type from the destination field.
  EXPECT_EQ(run("MODINSERT r1, 1; BREAK"), 0);
  ASSERT_EQ(bottom->qm_next->qm_type, (uint32_t)QVX_MOD_SCAN);
  EXPECT_NE(bottom->qm_next, &d.qd_top);
  EXPECT_EQ(run("MODSCOPE r0, 1; BREAK"), 0);
  EXPECT_EQ(bag.qb_cur, bottom->qm_next);
  EXPECT_EQ(run("MODSCOPE r0, 1; BREAK"), QVX_ERR_RUNTIME_OP);  // the top record
  EXPECT_EQ(run("MODSCOPE r0, -2; BREAK"), QVX_ERR_RUNTIME_OP); // off the stack
  EXPECT_EQ(run("MODSCOPE r0, -1; MODREMOVE r0, 1; BREAK"), 0);
  EXPECT_EQ(bottom->qm_next, &d.qd_top);
  // A module type outside the table is a run-time error.  MODINSERT of
  // type 2 puts a lex module above the current one; LEXREGION inserts one
  // between them and gives it its start instruction.
  log_records().clear();
  EXPECT_EQ(run("MODINSERT r7, 1; BREAK"), QVX_ERR_RUNTIME_OP);
  EXPECT_EQ(run("MODINSERT r2, 1; LEXREGION r0, 1; BREAK"), 0);
  qvx_module *lexr = bottom->qm_next;
  ASSERT_EQ(lexr->qm_type, (uint32_t)QVX_MOD_LEX);
  EXPECT_EQ(lexr->qm_arg, 1u);
  ASSERT_EQ(lexr->qm_next->qm_type, (uint32_t)QVX_MOD_LEX);
  EXPECT_EQ(lexr->qm_next->qm_arg, 0u);
  EXPECT_EQ(lexr->qm_next->qm_next, &d.qd_top);
}

}  // namespace
