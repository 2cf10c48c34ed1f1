// Run-time tables: the agent-side calls, the TABLE_ operations, dispatch
// set-up and the debug dispatch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_fixture.h"

using namespace qvxtest;


namespace {

// Each case starts and leaves the tables empty (a case that fills them to
// the limit would refuse the tables of the cases after it).
struct Tables : ::testing::Test {
  void SetUp() override {
    qvx_table_cleanup();
    qvx_table_init();
    log_records().clear();
  }
  void TearDown() override {
    qvx_table_cleanup();
    qvx_table_init();
  }
};

std::string key32(const qvx_tnode *n) { return std::string(qvx_tnode_key(n), strnlen(qvx_tnode_key(n), 32)); }

// The calls with a NUL-terminated key.
uint32_t tget(const char *path, const char *key) { return qvx_table_get(path, key, strlen(key)); }
int tset(const char *path, const char *key, uint32_t v) { return qvx_table_set(path, key, strlen(key), v); }
const qvx_tnode *twalk(const char *path, const char *key) {
  return qvx_table_walk(path, key, key ? strlen(key) : 0);
}

TEST_F(Tables, get_set_walk) {
  uint32_t g0 = qvx_table_generation();
  EXPECT_EQ(tset("a/b", "k", 5), 0);
  EXPECT_EQ(tget("a/b", "k"), 5u);
  EXPECT_EQ(tget("/a/b", "k"), 5u);   // leading slashes are ignored
  EXPECT_EQ(tget("//a/b/", "k"), 5u);
  EXPECT_EQ(tget("a", "b"), 0u);      // b names a table
  EXPECT_EQ(tget("a/b/k", "x"), 0u);  // a value node on the path
  uint32_t g1 = qvx_table_generation();
  EXPECT_GT(g1, g0);
  tset("a/b", "k", 6);
  EXPECT_EQ(qvx_table_generation(), g1 + 1);   // every set counts
  tset("a/b", "c", 1);
  tset("a/b", "z", 2);
  const qvx_tnode *n = twalk("a/b", nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(key32(n), "c");
  n = twalk("a/b", "c");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(key32(n), "k");
  EXPECT_EQ(qvx_tnode_value(n), 6u);
  EXPECT_EQ(twalk("a/b", "z"), nullptr);   // after the last key
  EXPECT_EQ(twalk("a/b", "q"), nullptr);   // a missing key
  // Keys longer than 32 bytes are refused, 32 bytes fit.
  std::string k32(32, 'k'), k33(33, 'k');
  tset("a", k32.c_str(), 9);
  EXPECT_EQ(tget("a", k32.c_str()), 9u);
  tset("a", k33.c_str(), 9);
  EXPECT_EQ(tget("a", k33.c_str()), 0u);
}

// A key of 32 bytes has no NUL: its length is passed, and the bytes behind
// it are never read as part of it.
TEST_F(Tables, a_32_byte_key_is_its_32_bytes) {
  const std::string k = std::string(32, 'k') + "tail";
  EXPECT_EQ(qvx_table_set("w", k.data(), 32, 4), 0);
  tset("w", "a", 1);
  tset("w", "z", 2);
  EXPECT_EQ(qvx_table_get("w", k.data(), 32), 4u);
  EXPECT_EQ(tget("w", std::string(32, 'k').c_str()), 4u);
  EXPECT_EQ(qvx_table_get("w", k.data(), 36), 0u);  // 36 bytes: refused
  const qvx_tnode *n = twalk("w", "a");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(memcmp(qvx_tnode_key(n), k.data(), 32), 0);
  n = qvx_table_walk("w", k.data(), 32);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(key32(n), "z");
  // The node's own key, all 32 zero-padded bytes, names the node.
  n = qvx_table_walk("w", qvx_tnode_key(twalk("w", nullptr)), 32);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(memcmp(qvx_tnode_key(n), k.data(), 32), 0);
}

TEST_F(Tables, walk_is_ordered_by_unsigned_bytes) {
  const char *keys[] = {"\xff", "b", "a", "ab", "\x01", "B"};
  for (const char *k : keys) tset("o", k, 1);
  std::vector<std::string> seen;
  for (const qvx_tnode *n = twalk("o", nullptr); n != nullptr;
       n = twalk("o", key32(n).c_str()))
    seen.push_back(key32(n));
  EXPECT_EQ(seen, (std::vector<std::string>{"\x01", "B", "a", "ab", "b", "\xff"}));
}

TEST_F(Tables, traffic_cannot_grow_them_without_bound) {
  uint32_t before = qvx_table_refusals();
  char key[16];
  for (int i = 0; i < 70000; i++) {
    snprintf(key, sizeof(key), "k%d", i);
    tset("t", key, (uint32_t)i);
  }
  EXPECT_GT(qvx_table_refusals(), before);
  EXPECT_EQ(tget("t", "k100"), 100u);
  EXPECT_EQ(tget("t", "k69999"), 0u);
}

TEST_F(Tables, concurrent_agent_and_rules) {
  std::atomic<bool> stop{false};
  std::thread agent([&] {
    for (uint32_t i = 0; !stop; i++) tset("c", "n", i);
  });
  DirectConn c;
  uint32_t at = c.fs.prog.add("TABLE_SET r0, $m, 1; TABLE_GET r0, $n, r1; BREAK");
  c.open();
  for (int i = 0; i < 20000; i++) {
    ASSERT_EQ(execblock(&c.bag, at), 0);
    twalk("c", nullptr);
  }
  stop = true;
  agent.join();
  EXPECT_EQ(tget("", "m"), 1u);
}

struct TableOps : DirectTest<Tables> {
  int run(const std::string &text) {
    uint32_t at = fs.prog.add(text);
    fs.finish();
    return execblock(&bag, at);
  }
};

TEST_F(TableOps, find_set_get_iterate) {
  // t1 = table "x/y"; set k1=7, k2=8 in it; iterate with t2.
  ASSERT_EQ(run("TABLE_FIND r0, $x/y, 1; LOADIMM r3, 8; TABLE_SET r1, $k1, 7; "
                "TABLE_SET r1, $k2, r3; TABLE_GET r1, $k1, r4; BREAK"), 0);
  EXPECT_EQ(r(4), 7u);
  EXPECT_EQ(tget("x/y", "k2"), 8u);
  ASSERT_EQ(run("TABLE_FIRST r1, 2, r5; BREAK"), 0);
  EXPECT_FALSE(cond());
  EXPECT_EQ(r(5), 7u);
  ASSERT_EQ(run("TABLE_NEXT r1, 2, r5; BREAK"), 0);
  EXPECT_EQ(r(5), 8u);
  EXPECT_FALSE(cond());
  ASSERT_EQ(run("TABLE_NEXT r1, 2, r5; BREAK"), 0);
  EXPECT_TRUE(cond());
  // An empty table: TABLE_FIRST sets the condition flag.
  ASSERT_EQ(run("TABLE_FIND r0, $empty, 3; TABLE_FIRST r3, 4, r5; BREAK"), 0);
  EXPECT_TRUE(cond());
  // An empty key does nothing.
  ASSERT_EQ(run("TABLE_SET r0, $, 1; BREAK"), 0);
}

TEST_F(TableOps, a_program_iterates_a_table) {
  char key[16];
  for (int i = 0; i < 1000; i++) {
    snprintf(key, sizeof(key), "k%04d", i);
    tset("big", key, (uint32_t)i);
  }
  r(6) = 0;
  r(7) = 0;
  ASSERT_EQ(run("TABLE_FIND r0, $big, 1; TABLE_FIRST r1, 2, r5; IFTHEN @done;"
                "loop: ADD r6, 1; ADD r7, r5; TABLE_NEXT r1, 2, r5; IFTHEN @done; JUMP @loop;"
                "done: BREAK"), 0);
  EXPECT_EQ(r(6), 1000u);
  EXPECT_EQ(r(7), 999u * 1000u / 2);
}

TEST_F(TableOps, image_errors_are_refused) {
  struct { const char *what; qvx_insn in; } cases[] = {
      {"GET into the instruction", {QVX_OP_TABLE_GET, 0, 0, 0, 4}},
      {"FIRST into the instruction", {QVX_OP_TABLE_FIRST, 0, 0, 1, 4}},
      {"handle register 8", {QVX_OP_TABLE_FIRST, 8, 0, 1, 4 | 0}},
      {"operand 2 register 9", {QVX_OP_TABLE_GET, QVX_INSN_OP2_REG, 0, 0, 9}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log_records().clear();
    uint32_t at = (uint32_t)fs.prog.insns().size();
    fs.prog.raw(c.in.qi_op, c.in.qi_flags, c.in.qi_op1, c.in.qi_op2);
    fs.prog.raw(QVX_OP_BREAK, 0, 0, 0);
    fs.finish();
    EXPECT_EQ(execblock(&bag, at), QVX_ERR_RUNTIME_OP);
  }
}

TEST(dispatch, duplicate_rows_are_refused) {
  qvx_opinit bad[] = {{"NOP", 0, qvx_op_nop}, {"NOP2", 0, qvx_op_nop}, {nullptr, 0, nullptr}};
  qvx_opinit range[] = {{"X", 251, qvx_op_nop}, {nullptr, 0, nullptr}};
  EXPECT_EQ(qvx_op_init_from(bad), -1);
  EXPECT_EQ(qvx_op_init_from(range), -1);
  EXPECT_EQ(qvx_op_init(), 0);  // the real table
  unsigned filled = 0;
  for (unsigned i = 0; i < QVX_NOPCODES; i++) filled += qvx_reg_optab[i] != nullptr;
  EXPECT_EQ(filled, (unsigned)QVX_NOPERATIONS);
  EXPECT_STREQ(qvx_opnames[QVX_OP_NPGCMPEQNODUP], "!PGCMPEQNODUP");
}

TEST(dispatch, debug_table_audits_and_dumps) {
  FilterSet fs;
  fs.rec()[QVX_FS_DEBUG] = QVX_FSDBG_ALL;
  qvx_op_set_options(fs.rec());
  EXPECT_EQ(qvx_optab, qvx_dbg_optab);
  qvx_conndesc d{};
  qvx_constate *cs = qvx_constate_alloc(&d);
  qvx_capture cap{};
  cap.cc_recording = 1;
  cs->cs_capture = &cap;
  qvx_bag bag;
  direct_bag(&bag, fs, cs);
  log_records().clear();
  uint32_t at = fs.prog.add("LOADIMM r1, 3; ADD r1, 4; DROP r0, $bye");
  fs.finish();
  EXPECT_EQ(execblock(&bag, at), QVX_ST_DROP);
  EXPECT_EQ(cap.cc_seq, 3u);
  EXPECT_EQ(cap.cc_audit[1][0], (1u << 20) | (QVX_OP_ADD + 4096));
  EXPECT_EQ(cap.cc_audit[1][1], at + 1);
  EXPECT_EQ(cap.cc_audit[1][4], 3u);  // r1 before the ADD
  EXPECT_EQ(cap.cc_audit[1][6], 4u);
  bool dump = false;
  for (auto &l : log_records())
    if (l.action == QVX_ACT_DUMP && l.note == "DROP") {
      dump = true;
      EXPECT_EQ(l.status, QVX_ERR_DUMP);
      EXPECT_EQ(l.data.substr(0, 16), "pos=0           ");
      EXPECT_NE(l.data.find("r1=00000007"), std::string::npos);
    }
  EXPECT_TRUE(dump);
  fs.rec()[QVX_FS_DEBUG] = 0;
  qvx_op_set_options(fs.rec());
  EXPECT_EQ(qvx_optab, qvx_reg_optab);
  qvx_docleanup(&bag);
  qvx_constate_free(cs);
}

}  // namespace
