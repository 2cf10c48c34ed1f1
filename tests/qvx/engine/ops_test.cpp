// Block runner and core operations, driven through execblock with a
// connection whose filter arrays were built by a first empty chunk.
#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

struct Ops : DirectTest<> {
  void SetUp() override {
    fs.add_set(1, 2, 4);
    sets = {1};
    DirectTest::SetUp();
  }
  int run(const std::string &text) {
    uint32_t at = fs.prog.add(text);
    direct_bag(&bag, fs, cs);
    return execblock(&bag, at);
  }
  bool logged(const char *note) const {
    for (auto &l : log_records())
      if (l.note == note) return true;
    return false;
  }
};

// Each test is followed by "LOADIMM r7, 1": skipped when the test is false.
TEST_F(Ops, comparisons) {
  struct { const char *op; uint32_t rd, v; bool truth; } cases[] = {
      {"EQ", 5, 5, true},           {"EQ", 6, 5, false},
      {"!EQ", 5, 5, false},         {"!EQ", 6, 5, true},
      {"MASK", 0xff, 0x0f, true},   {"MASK", 0xf0, 0x0f, false},
      {"GT", 0xffffffff, 1, false}, {"UGT", 0xffffffff, 1, true},
      {"LT", 0xffffffff, 0, true},  {"ULT", 0xffffffff, 0, false},
      {"MGT", 2, 0xfffffffe, true}, {"MLT", 2, 0xfffffffe, false},
      {"!MGT", 2, 0xfffffffe, false}, {"!ULT", 1, 2, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.rd) + " " + std::to_string(c.v));
    r(0) = c.rd;
    r(1) = c.v;
    r(7) = 0;
    EXPECT_EQ(run(std::string(c.op) + " r0, r1; LOADIMM r7, 1; BREAK"), 0);
    EXPECT_EQ(r(7), c.truth ? 1u : 0u);
    EXPECT_EQ(cond(), !c.truth);
  }
}

TEST_F(Ops, arithmetic) {
  struct { const char *op; uint32_t rd, v, want; } cases[] = {
      {"AND", 0xf0f0, 0xff00, 0xf000}, {"OR", 0xf0, 0x0f, 0xff},
      {"XOR", 0xff, 0x0f, 0xf0},       {"ADD", 0xffffffff, 2, 1},
      {"SUB", 1, 2, 0xffffffff},       {"MUL", 0x10000, 0x10001, 0x10000},
      {"DIV", 7, 2, 3},                {"MOD", 7, 2, 1},
      {"SHIFTL", 1, 33, 2},            {"SHIFTR", 0x80000000, 31, 1},
      {"LOADIMM", 9, 5, 5},            {"LOADIMMH", 0x12345678, 0xabcd, 0xabcd5678},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    r(2) = c.rd;
    r(3) = c.v;
    EXPECT_EQ(run(std::string(c.op) + " r2, r3; BREAK"), 0);
    EXPECT_EQ(r(2), c.want);
  }
}

TEST_F(Ops, divide_by_zero) {
  for (const char *op : {"DIV", "MOD"}) {
    SCOPED_TRACE(op);
    log_records().clear();
    r(2) = 7;
    EXPECT_EQ(run(std::string(op) + " r2, 0; BREAK"), -1);
    EXPECT_EQ(r(2), 7u);
    EXPECT_TRUE(logged("runtime-err"));
    EXPECT_EQ(cs->cs_flags & QVX_CSF_RTERR, 0);
  }
  // A detect-only filter tolerates run-time errors.
  fs.pfilter(0)[QVX_PF_FLAGS] = QVX_PFF_PASSIVE;
  log_records().clear();
  EXPECT_EQ(run("DIV r2, 0; BREAK"), 0);
  EXPECT_TRUE(logged("runtime-err"));
}

TEST_F(Ops, bit_stack) {
  bag.qb_bits = 0b0110;  // low pair 10: LOR sets bit 0
  uint32_t at = fs.prog.add("LOR r0, 0; BREAK");
  fs.finish();
  execblock(&bag, at);
  EXPECT_EQ(bag.qb_bits, 0b1u | (0b0110u >> 2));
  bag.qb_bits = 0b0111;
  at = fs.prog.add("LAND r0, 0; BREAK");
  fs.finish();
  execblock(&bag, at);
  EXPECT_EQ(bag.qb_bits, 0b1u | (0b0111u >> 2));
  EXPECT_TRUE(cond());
  bag.qb_bits = 0b10;
  execblock(&bag, at);
  EXPECT_FALSE(cond());
  EXPECT_EQ(bag.qb_bits, 0u);
  at = fs.prog.add("LNOT r0, 0; BREAK");
  fs.finish();
  bag.qb_bits = 0;
  execblock(&bag, at);
  EXPECT_EQ(bag.qb_bits, 1u);
  EXPECT_TRUE(cond());
}

TEST_F(Ops, control) {
  // JUMP and IFTHEN to labels; IFTHEN follows the condition flag, which
  // LNOT sets when bit 0 of the bit stack was clear.
  const char *p = "LNOT r0, 0; IFTHEN @no; LOADIMM r7, 1; BREAK; no: LOADIMM r7, 2; BREAK";
  uint32_t at = fs.prog.add(p);
  fs.finish();
  r(7) = 0;
  bag.qb_bits = 0;
  EXPECT_EQ(execblock(&bag, at), 0);
  EXPECT_EQ(r(7), 2u);
  bag.qb_bits = 1;
  EXPECT_EQ(execblock(&bag, at), 0);
  EXPECT_EQ(r(7), 1u);
  // A false test skips the IFTHEN behind it.
  r(0) = 1;
  EXPECT_EQ(run("EQ r0, 2; IFTHEN @no2; LOADIMM r7, 3; BREAK; no2: LOADIMM r7, 4; BREAK"), 0);
  EXPECT_EQ(r(7), 3u);
  EXPECT_EQ(run("JUMP @end; LOADIMM r7, 9; end: BREAK"), 0);
  EXPECT_EQ(r(7), 3u);
  // SKIP: the skip-until position and status 2.
  bag.qb_pos = 100;
  at = fs.prog.add("SKIP r0, 20");
  fs.finish();
  EXPECT_EQ(execblock(&bag, at), 2);
  EXPECT_EQ(cs->cs_fwd.qd_skipuntil, 120u);
}

TEST_F(Ops, bad_programs_raise_runtime_errors) {
  struct { const char *what; std::vector<qvx_insn> code; } cases[] = {
      {"jump outside the vector", {{QVX_OP_JUMP, 0, 0, 1000000, 0}}},
      {"empty opcode 20", {{20, 0, 0, 0, 0}}},
      {"opcode past the table", {{300, 0, 0, 0, 0}}},
      {"DRULE_ADD without a record", {{QVX_OP_DRULE_ADD, 0, 0, 0, 0}}},
      {"running off the end", {{QVX_OP_NOP, 0, 0, 0, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log_records().clear();
    // The program sits at the very end of the vector.
    FilterSet f2;
    f2.add_set(1, 1, 0);
    uint32_t at = (uint32_t)f2.prog.insns().size();
    for (auto &i : c.code) f2.prog.raw(i.qi_op, i.qi_flags, i.qi_op1, i.qi_op2);
    qvx_bag b2;
    qvx_conndesc d{};
    qvx_constate *c2 = qvx_constate_alloc(&d);
    direct_bag(&b2, f2, c2);
    EXPECT_EQ(execblock(&b2, at), QVX_ERR_RUNTIME_OP);
    EXPECT_TRUE(logged("runtime-err"));
    qvx_docleanup(&b2);
    qvx_constate_free(c2);
  }
}

TEST_F(Ops, endless_loop_is_cut_by_the_budget) {
  uint64_t before = stat(QVA_STAT_PAYLOAD_EXEC_OPS);
  EXPECT_EQ(run("top: ADD r0, 1; JUMP @top"), QVX_ERR_RUNTIME_OP);
  EXPECT_TRUE(logged("runtime-err"));
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_EXEC_OPS) - before, (uint64_t)QVX_EXEC_BUDGET);
}

TEST_F(Ops, register_fields_are_masked) {
  // Operand register 0x13 is r3; destination 15 is connection register r15.
  r(3) = 42;
  uint32_t at = (uint32_t)fs.prog.insns().size();
  fs.prog.raw(QVX_OP_LOADIMM, 15 | QVX_INSN_OP1_REG, 0x13, 0);
  fs.prog.raw(QVX_OP_LOADIMM, 0 | QVX_INSN_OP1_REG, -13, 0);  // -13 & 15 = r3
  fs.prog.raw(QVX_OP_BREAK, 0, 0, 0);
  fs.finish();
  EXPECT_EQ(execblock(&bag, at), 0);
  EXPECT_EQ(cs->cs_creg[7], 42u);
  EXPECT_EQ(r(0), 42u);
}

TEST_F(Ops, loads_across_the_chunk_boundary) {
  // A scan module record with 4 look-back bytes "WXYZ" and data "abcdef"
  // starting at stream offset 100.
  qvx_scanmod m{};
  const char *data = "abcdef";
  m.sm_head.qm_type = QVX_MOD_SCAN;
  m.sm_head.qm_data = (const uint8_t *)data;
  m.sm_head.qm_len = 6;
  m.sm_head.qm_start = 100;
  memcpy(m.sm_lookback, "WXYZ", 4);
  m.sm_lbcount = 4;
  struct { const char *op; uint32_t lastend; int off; uint32_t want; } cases[] = {
      {"LOAD2BE", 102, 0, ('c' << 8) | 'd'},     // the last matched byte and the next
      {"LOAD2LE", 102, 0, ('d' << 8) | 'c'},
      {"LOAD2BE", 100, -1, ('Z' << 8) | 'a'},    // straddles the boundary
      {"LOAD4BE", 100, -2, 0x595a6162},          // "YZab"
      {"LOAD1", 100, -4, 'W'},
      {"LOAD1", 100, -5, 0xffffffff},            // before the saved bytes
      {"LOAD4LE", 104, 0, 0xffffffff},           // past the end
      {"LOAD4LE", 102, 0, 0x66656463},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.off));
    uint32_t at = fs.prog.add(std::string(c.op) + " r4, " + std::to_string(c.off) + "; BREAK");
    fs.finish();
    bag.qb_cur = &m.sm_head;
    bag.qb_regs->rb_lastend = c.lastend;
    EXPECT_EQ(execblock(&bag, at), 0);
    EXPECT_EQ(r(4), c.want);
  }
  // With absolute offsets (rule flag 1) a negative offset fails.
  uint8_t rule[QVX_RR_SIZE] = {};
  rule[QVX_RR_FLAGS] = QVX_RRF_ABSOLUTE;
  bag.qb_rule = rule;
  uint32_t at = fs.prog.add("LOAD1 r4, 1; LOAD1 r5, -1; BREAK");
  fs.finish();
  EXPECT_EQ(execblock(&bag, at), 0);
  EXPECT_EQ(r(4), (uint32_t)'b');
  EXPECT_EQ(r(5), 0xffffffffu);
}

TEST_F(Ops, connection_variables) {
  // Set 1 has 4 words; set 2 is not on the connection.
  EXPECT_EQ(run("LOADIMM r1, 77; STOREVAR r1, 0x10003; LOADVAR r2, 0x10003; BREAK"), 0);
  EXPECT_EQ(r(2), 77u);
  r(3) = 5;
  EXPECT_EQ(run("LOADVAR r3, 0x20000; STOREVAR r3, 0x20000; BREAK"), 0);
  EXPECT_EQ(r(3), 5u);
  log_records().clear();
  EXPECT_EQ(run("STOREVAR r1, 0x10004; BREAK"), QVX_ERR_RUNTIME_OP);  // word 4 of 4
  EXPECT_TRUE(logged("runtime-err"));
}

TEST_F(Ops, global_variables) {
  fs.gvars()[2] = 10;
  EXPECT_EQ(run("GLOADVAR r1, 2; LOADIMM r2, 5; GADD r2, 2; GLOADVAR r3, 2; GSTOREVAR r2, 3; BREAK"), 0);
  EXPECT_EQ(r(1), 10u);
  EXPECT_EQ(r(3), 15u);
  EXPECT_EQ(fs.gvars()[3], 5u);
  for (const char *p : {"GLOADVAR r1, 4; BREAK", "GADD r1, -1; BREAK"}) {
    log_records().clear();
    EXPECT_EQ(run(p), QVX_ERR_RUNTIME_OP) << p;
    EXPECT_TRUE(logged("runtime-err"));
  }
}

TEST_F(Ops, gadd_loses_no_concurrent_increment) {
  uint32_t at = fs.prog.add("LOADIMM r1, 1; GADD r1, 0; BREAK");
  fs.finish();
  fs.gvars()[0] = 0;
  const int threads = 4, rounds = 20000;
  // Each thread is one connection; the set-up runs before they start.
  std::vector<qvx_constate *> conns(threads);
  std::vector<qvx_bag> bags(threads);
  for (int i = 0; i < threads; i++) {
    qvx_conndesc d{};
    conns[i] = qvx_constate_alloc(&d);
    direct_bag(&bags[i], fs, conns[i]);
  }
  std::vector<std::thread> t;
  for (int i = 0; i < threads; i++)
    t.emplace_back([&, i] {
      for (int k = 0; k < rounds; k++) execblock(&bags[i], at);
    });
  for (auto &x : t) x.join();
  for (int i = 0; i < threads; i++) {
    qvx_docleanup(&bags[i]);
    qvx_constate_free(conns[i]);
  }
  EXPECT_EQ(fs.gvars()[0], (uint32_t)(threads * rounds));
}

TEST_F(Ops, pattern_groups) {
  r(7) = 0;
  EXPECT_EQ(run("PGSET r0, 3; PGSET r0, 3; PGCMPEQNODUP r0, 1; LOADIMM r7, 1; BREAK"), 0);
  EXPECT_EQ(r(7), 0u);  // false: a duplicate
  EXPECT_EQ(bag.qb_regs->rb_pgmask, 0u);  // reset either way
  EXPECT_EQ(run("PGSET r0, 3; PGSET r0, 5; PGCMPEQ r0, 2; LOADIMM r7, 2; BREAK"), 0);
  EXPECT_EQ(r(7), 2u);
  EXPECT_EQ(run("PGSET r0, 35; PGTEST r0, 3; LOADIMM r7, 3; PGCLR r0, 3; !PGTEST r0, 3; LOADIMM r7, 4; BREAK"), 0);
  EXPECT_EQ(r(7), 4u);
  EXPECT_EQ(bag.qb_regs->rb_pgcount, 0);
  // 255: the filter's own required count.
  qvx_put_u16(fs.pfilter(0), QVX_PF_PGREQ, 2);
  r(7) = 0;
  EXPECT_EQ(run("PGSET r0, 1; PGSET r0, 2; PGCMPEQ r0, 255; LOADIMM r7, 5; BREAK"), 0);
  EXPECT_EQ(r(7), 5u);
}

}  // namespace
