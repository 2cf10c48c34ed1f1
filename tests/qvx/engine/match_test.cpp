// Match processing: the rule records of automaton events and counters,
// their checks, histories and contexts, the order of counters and events,
// bad indices from the image, and the invariance of what fires under any
// cut of the stream; plus a differential test of walk and processing
// against a naive multi-pattern search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <random>
#include <tuple>

#include "engine_fixture.h"
#include "qvx_chartab.h"
#include "qvx_litfilter.h"

using namespace qvxtest;

namespace {

// What one fired rule saw: position, filter, rule record, r0.
struct Fired {
  uint32_t pos, filter, record, r0;
  bool operator==(const Fired &o) const {
    return std::tie(pos, filter, record, r0) == std::tie(o.pos, o.filter, o.record, o.r0);
  }
};
std::ostream &operator<<(std::ostream &os, const Fired &f) {
  return os << "{pos " << f.pos << " filter " << f.filter << " rec " << f.record << " r0 " << f.r0 << "}";
}

std::vector<Fired> &fired() {
  static std::vector<Fired> v;
  return v;
}
const uint8_t *g_rules;

// NOP, while a Match case runs, records the rule that runs it.
int probe(qvx_bag *bag, const qvx_insn *, unsigned) {
  uint32_t rec = bag->qb_rule && g_rules ? (uint32_t)((bag->qb_rule - g_rules) / QVX_RR_SIZE) : 0;
  fired().push_back({bag->qb_pos, qvx_pf_id(bag->qb_filter), rec, bag->qb_regs->rb_r[0]});
  return QVX_ST_NEXT;
}

struct Match : ::testing::Test {
  FilterSet fs;
  qvx_opfn saved_reg, saved_dbg;
  uint32_t hit;  // a program that records and ends
  void SetUp() override {
    saved_reg = qvx_reg_optab[QVX_OP_NOP];
    saved_dbg = qvx_dbg_optab[QVX_OP_NOP];
    qvx_reg_optab[QVX_OP_NOP] = qvx_dbg_optab[QVX_OP_NOP] = probe;
    fired().clear();
    log_records().clear();
    fs.set_generation(1);
    hit = fs.prog.add("NOP; BREAK");
  }
  void TearDown() override {
    qvx_reg_optab[QVX_OP_NOP] = saved_reg;
    qvx_dbg_optab[QVX_OP_NOP] = saved_dbg;
    g_rules = nullptr;
    // The context cases fill the engine's run-time tables; they are left
    // empty for the cases after them (a driver's unload would free them).
    qvx_table_cleanup();
    qvx_table_init();
  }
  void automaton(const std::vector<AcRule> &rules, const std::vector<AcRule> &initial = {},
                 uint32_t depth = 1, bool nocase = true) {
    fs.set_tables(0, build_ac(fs, rules, depth, nocase, initial));
    g_rules = fs.tables(0).rules.data();
  }
  AcRule rule(const std::string &lit, uint16_t pfidx = 0) {
    AcRule r;
    r.lit = lit;
    r.pfidx = pfidx;
    r.insn = hit;
    return r;
  }
  // Runs data through a new connection of set 1, cut after each length
  // in cuts (one packet per chunk); the fired rules.
  std::vector<Fired> run(const std::string &data, const std::vector<size_t> &cuts = {}, int *rc = nullptr) {
    fired().clear();
    Conn c(fs, {1});
    size_t at = 0;
    int st = 0;
    for (size_t n : cuts) {
      if (at >= data.size() || st != 0) break;
      st = c.packet(data.substr(at, n));
      at += n;
    }
    if (st == 0 && at < data.size()) st = c.packet(data.substr(at));
    if (rc) *rc = st;
    return fired();
  }
};

std::vector<uint32_t> positions(const std::vector<Fired> &f) {
  std::vector<uint32_t> v;
  for (auto &x : f) v.push_back(x.pos);
  return v;
}

std::string random_text(std::mt19937 &rng, size_t n, const std::string &alphabet) {
  std::string s(n, ' ');
  for (auto &c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

TEST_F(Match, events_across_chunks_and_case) {
  fs.add_set(1, 1, 0);
  // Depth 1 is full (filled for both cases), deeper states compressed.
  automaton({rule("abc")});
  struct {
    const char *what, *data;
    std::vector<size_t> cuts;
    std::vector<uint32_t> want;
  } cases[] = {
      {"ends on a chunk's last byte: once", "xxabc", {5}, {4}},
      {"ends on the last byte, more follows", "xxabcyy", {5}, {4}},
      {"split across two chunks", "xxabcyy", {3}, {4}},
      {"split byte by byte", "abcabc", {1, 1, 1, 1, 1, 1}, {2, 5}},
      {"upper case through compressed states", "xABCxAbC", {}, {3, 7}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(positions(run(c.data, c.cuts)), c.want);
  }
  // Full states hold only the case that was filled: a case-exact build
  // with every state full finds no capitals.
  automaton({rule("abc")}, {}, 8, false);
  EXPECT_EQ(positions(run("ABC abc")), (std::vector<uint32_t>{6}));
}

// A long call is walked in four lanes side by side (from bytes 0, 512,
// 1024 and 1536 of 2048); a literal longer than a lane's lead that crosses
// a lane's first byte (with more than the lead before it, the lane reaches
// its first byte in another state and is walked again) is still found
// once, as are the ones inside a lane; so are literals in both the
// compiler's automaton and the reference one.
TEST_F(Match, long_literal_across_the_middle_of_a_call) {
  fs.add_set(1, 1, 0);
  std::mt19937 rng(5);
  std::string lit = random_text(rng, 100, "bcd");
  // Rules that never match make most bytes leave the start state, the
  // case for the side-by-side walk.
  std::vector<AcRule> rules{rule(lit), rule("bb")};
  for (char c = 'e'; c <= 'v'; c++) rules.push_back(rule(std::string(1, c) + "#"));
  std::string data = random_text(rng, 2048, "xyz");
  std::vector<size_t> ats{0u, 900u, 960u, 990u, 1000u, 1050u, 1948u};
  for (size_t lane : {512u, 1024u, 1536u})
    for (size_t before : {99u, 80u, 65u, 64u, 40u, 1u, 0u}) ats.push_back(lane - before);
  for (bool qvc : {false, true}) {
    if (qvc) {
      fs.set_tables(0, build_qvc(fs, rules));
      g_rules = fs.tables(0).rules.data();
    } else {
      automaton(rules);
    }
    for (size_t at : ats) {
      SCOPED_TRACE(std::to_string(at) + (qvc ? ", compiler's automaton" : ""));
      std::string d = data;
      d.replace(at, lit.size(), lit);
      std::vector<uint32_t> want;
      for (size_t p = 1; p < d.size(); p++) {
        if (p + 1 >= lit.size() && d.compare(p + 1 - lit.size(), lit.size(), lit) == 0) want.push_back((uint32_t)p);
        if (d[p - 1] == 'b' && d[p] == 'b') want.push_back((uint32_t)p);
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(positions(run(d)), want);
    }
  }
}

TEST_F(Match, rule_checks) {
  fs.add_set(1, 1, 0);
  auto dist = [&](uint16_t dmin, uint16_t dmax) {
    AcRule r = rule("ab");
    r.dmin = dmin;
    r.dmax = dmax;
    return r;
  };
  struct {
    const char *what;
    AcRule r;
    const char *data;
    std::vector<uint32_t> want;
  } cases[] = {
      // distance from the filter's last match end (0 at first)
      {"minimum 10 refuses at 5", dist(10, 0), "....ab", {}},
      {"minimum 10 fires at 10", dist(10, 0), ".........ab", {10}},
      {"minimum 5, then from the last end", dist(5, 0), "...ab....ab.ab", {10}},
      {"maximum 4", dist(0, 4), "ab..ab....ab", {1, 5}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    automaton({c.r});
    EXPECT_EQ(positions(run(c.data)), c.want);
  }
}

// The instructions a call's rules run are in the stats once the packet is
// done, every one counted once, however the stream is cut into calls.
TEST_F(Match, rule_instructions_reach_the_stats) {
  fs.add_set(1, 1, 0);
  automaton({rule("ab")});
  auto ops = [&](const std::string &data, const std::vector<size_t> &cuts) {
    uint64_t before = stat(QVA_STAT_PAYLOAD_EXEC_OPS);
    run(data, cuts);
    return stat(QVA_STAT_PAYLOAD_EXEC_OPS) - before;
  };
  const std::vector<std::vector<size_t>> cutss = {{}, {4}, {1, 1, 1, 1, 1, 1, 1, 1}};
  for (auto &cuts : cutss) {
    SCOPED_TRACE(testing::PrintToString(cuts));
    uint64_t none = ops("xx.xx.xx", cuts);
    // each firing runs "NOP; BREAK"
    EXPECT_EQ(ops("ab.ab.ab", cuts) - none, 3u * 2);
  }
}

// A rule with no program (one BREAK) ends through the dispatch table's
// BREAK as any program does: one instruction counted for each firing, and
// a handler put in BREAK's place, or the debug table's audit, sees it.
int breaks_seen;
int break_probe(qvx_bag *, const qvx_insn *, unsigned) {
  breaks_seen++;
  return QVX_ST_BREAK;
}

TEST_F(Match, empty_program_ends_through_the_table) {
  fs.add_set(1, 1, 0);
  AcRule r = rule("ab");
  r.insn = fs.prog.add("BREAK");
  automaton({r});
  struct {
    const char *what;
    bool probe, debug;
    int probed, audited;
  } cases[] = {
      {"plain table", false, false, 0, 0},
      {"a handler in BREAK's place", true, false, 3, 0},
      {"debug table", false, true, 0, 3},
  };
  const qvx_opfn plain = qvx_reg_optab[QVX_OP_BREAK];
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto go = [&](const std::string &data) {
      Conn conn(fs, {1});
      qvx_capture cap{};
      cap.cc_recording = 1;
      conn.cs->cs_capture = &cap;
      uint64_t before = stat(QVA_STAT_PAYLOAD_EXEC_OPS);
      EXPECT_EQ(conn.packet(data), 0);
      int audited = 0;
      for (uint32_t i = 0; i < cap.cc_seq && i < 32; i++)
        audited += (cap.cc_audit[i][0] & 0xFFFFFu) == QVX_OP_BREAK + 4096u;
      conn.cs->cs_capture = nullptr;
      return std::make_pair(stat(QVA_STAT_PAYLOAD_EXEC_OPS) - before, audited);
    };
    breaks_seen = 0;
    if (c.probe) qvx_reg_optab[QVX_OP_BREAK] = break_probe;
    fs.rec()[QVX_FS_DEBUG] = c.debug ? QVX_FSDBG_ALL : 0;
    qvx_op_set_options(fs.rec());
    auto none = go("xx.xx.xx");
    auto three = go("ab.ab.ab");
    qvx_reg_optab[QVX_OP_BREAK] = plain;
    fs.rec()[QVX_FS_DEBUG] = 0;
    qvx_op_set_options(fs.rec());
    EXPECT_EQ(three.first - none.first, 3u);
    EXPECT_EQ(breaks_seen, c.probed);
    EXPECT_EQ(three.second - none.second, c.audited);
  }
}

TEST_F(Match, class_bytes_and_exact_text) {
  fs.add_set(1, 1, 0);
  const std::string D(1, (char)QVX_CC_DIGIT), A(1, (char)QVX_CC_ALPHA);
  auto classes = [&](std::string pre, std::string suf, uint8_t gap = 0, uint8_t flags = 0) {
    AcRule r = rule("ab");
    r.prefix = pre;
    r.suffix = suf;
    r.gap = gap;
    r.flags = flags;
    return r;
  };
  struct {
    const char *what;
    AcRule r;
    std::string data;
    std::vector<size_t> cuts;
    std::vector<uint32_t> want;
  } cases[] = {
      {"prefix digit", classes(D, ""), "xab1ab", {}, {5}},
      {"prefix from the look-back", classes(D + D, ""), "x12ab", {3}, {4}},
      {"prefix before the stream", classes(D, ""), "ab", {}, {}},
      {"two suffix bytes in the next chunk", classes("", D + D), "ab12", {2}, {3}},
      {"suffix byte by byte", classes("", D + D), "ab12ab1x", {1, 1, 1, 1, 1, 1, 1}, {3}},
      {"suffix that does not fit", classes("", A), "ab1", {}, {}},
      {"prefix and suffix", classes(A, D), "1ab2xab3", {}, {7}},
      // every byte between the last end and the pattern a digit
      {"between class", classes("", "", QVX_CC_DIGIT), "12ab3xab", {}, {3}},
      {"between class, none between", classes("", "", QVX_CC_DIGIT), "ab", {}, {1}},
      {"exact text refuses other case", classes("", "", 0, QVX_RRF_EXACT), "AB ab", {}, {4}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    automaton({c.r});
    EXPECT_EQ(positions(run(c.data, c.cuts)), c.want);
  }
}

TEST_F(Match, counters_and_events_in_stream_order) {
  fs.add_set(1, 1, 0);
  // An initial counter (a record without pattern) runs at position 0 of
  // a new stream, before any pattern event.
  automaton({rule("a")}, {rule("")});
  auto f = run("xa");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].record, fs.tables(0).nlistrules + 1);
  EXPECT_EQ(f[0].pos, 0u);
  EXPECT_EQ(f[1].pos, 1u);
  // A counter due at an event's position runs after the event's records
  // that come before its own and before those that come after it.  "m"
  // with one suffix class byte queues its counter at the next byte.
  AcRule m = rule("m");
  m.suffix = std::string(1, (char)QVX_CC_ALPHA);
  automaton({rule("a"), m, rule("z")});
  const AcTables &t = fs.tables(0);
  std::vector<uint32_t> rec(3);
  for (uint32_t i = 1; i <= t.nlistrules; i++) rec[t.rule_of_record[i]] = i;
  ASSERT_TRUE(rec[0] < rec[1] && rec[1] < rec[2]);
  struct {
    const char *data;
    std::vector<uint32_t> want;
  } cases[] = {
      {"ma", {rec[0], rec[1]}},
      {"mz", {rec[1], rec[2]}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.data);
    f = run(c.data);
    std::vector<uint32_t> got;
    for (auto &x : f) got.push_back(x.record);
    EXPECT_EQ(got, c.want);
    for (auto &x : f) EXPECT_EQ(x.pos, 1u);
  }
}

TEST_F(Match, filter_state) {
  fs.add_set(1, 2, 0);
  // "go" needs r0 2, which the program of "set" (same filter) leaves.
  // Filter 2's "x" counts r4 up and shows it in r0.
  uint32_t set2 = fs.prog.add("LOADIMM r0, 2; BREAK");
  uint32_t bump = fs.prog.add("ADD r4, 1; ADD r2, 1; LOADIMM r0, r4; NOP; BREAK");
  AcRule s = rule("set"), need = rule("go", 0), x = rule("x");
  s.insn = set2;
  need.r0req = 2;
  x.insn = bump;
  x.pfidx = 1;
  automaton({s, need, x});
  EXPECT_EQ(positions(run("go set go")), (std::vector<uint32_t>{8}));
  // Chunk reset (filter 1): r0 and r4-r7 are cleared when a new chunk
  // comes, r1-r3 are kept.
  fs.pfilter(2)[QVX_PF_FLAGS] = QVX_PFF_CHUNKRESET;
  auto f = run("xx" "x", {2});
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].r0, 1u);
  EXPECT_EQ(f[1].r0, 2u);
  EXPECT_EQ(f[2].r0, 1u);  // r4 was reset by the new chunk
  fs.pfilter(2)[QVX_PF_FLAGS] = 0;
  f = run("xxx", {2});
  EXPECT_EQ(f.back().r0, 3u);
}

TEST_F(Match, connection_register_interface_and_set) {
  fs.add_set(1, 1, 0);
  fs.add_set(2, 1, 0);
  struct {
    const char *what;
    uint8_t creg, set;
    uint32_t r8, ifmask;
    size_t want;
  } cases[] = {
      {"mask 3 value 1, r8 5", 0x13, 1, 5, ~0u, 1},
      {"mask 3 value 1, r8 6", 0x13, 1, 6, ~0u, 0},
      {"no mask, value 4: r8 needs the bit", 0x40, 1, 3, ~0u, 0},
      {"no mask, value 4, r8 4", 0x40, 1, 4, ~0u, 1},
      {"set not on the connection", 0, 2, 0, ~0u, 0},
      {"interface 31 masked out", 0, 1, 0, 0x7FFFFFFFu, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    AcRule r = rule("k");
    r.creg = c.creg;
    r.set = c.set;
    automaton({r});
    qvx_put_u32(fs.pfilter(1), QVX_PF_IFMASK, c.ifmask);
    fired().clear();
    Conn conn(fs, {1});
    conn.cs->cs_creg[0] = c.r8;
    ASSERT_EQ(conn.packet("k"), 0);
    EXPECT_EQ(fired().size(), c.want);
  }
}

TEST_F(Match, pattern_group_history) {
  fs.add_set(1, 1, 0);
  // Slot 1: "ab" contributes bit 0, "ef" bit 2; "cd" contributes bit 2
  // and fires when the history has bit 2, i.e. a part ended 2 bytes
  // before "cd" ended.
  auto part = [&](const char *lit, uint8_t bit, uint8_t req) {
    AcRule r = rule(lit);
    r.pgslot = 1;
    r.pgbit = bit;
    r.pgreq = req;
    return r;
  };
  automaton({part("ab", 0, 31), part("cd", 2, 2), part("ef", 2, 31)});
  struct {
    const char *what;
    std::string data;
    std::vector<uint32_t> want;
  } cases[] = {
      {"parts 2 apart", "abcd", {3}},
      {"parts 3 apart", "ab.cd", {}},
      // "ef" leaves bit 2 in the history; 32 bytes later the history
      // starts anew as 1, the old bits do not survive the shift
      {"distance 32 starts anew", "abef" + std::string(30, '.') + "cd", {}},
      {"distance 31 shifts", "abef" + std::string(29, '.') + "cd", {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(positions(run(c.data)), c.want);
  }
  // Bit 31 survives a shift by 31.
  automaton({part("ab", 0, 31), part("cd", 31, 31)});
  EXPECT_EQ(positions(run("ab" + std::string(29, '.') + "cd")), (std::vector<uint32_t>{32}));
  EXPECT_TRUE(run("ab" + std::string(30, '.') + "cd").empty());
}

TEST_F(Match, contexts) {
  fs.add_set(1, 1, 0);
  automaton({rule("q")});
  uint32_t no = fs.prog.add("LOADIMM r3, 0; BREAK"), yes = fs.prog.add("LOADIMM r3, 1; BREAK");
  uint32_t table = fs.pool_string("ctxtab"), key = fs.pool_string("k1"), n;
  fs.add_context(&n);
  qvx_put_u32(fs.pfilter(1), QVX_PF_CONTEXT, n);
  uint8_t *rec = (uint8_t *)qvx_fs_ptr(fs.rec(), QVX_FS_CTX) + n * QVX_CX_SIZE;
  // A keyed context is true exactly when the table value is odd.
  qvx_put_u32(rec, QVX_CX_TABLE, table);
  qvx_put_u32(rec, QVX_CX_KEY, key);
  for (uint32_t v : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(v);
    ASSERT_EQ(qvx_table_set("ctxtab", "k1", 2, v), 0);
    EXPECT_EQ(run("q").size(), v % 2);
  }
  // A program context: false refuses; with a lifetime the cached value
  // holds until it expires.
  qvx_put_u32(rec, QVX_CX_KEY, 0);
  qvx_put_u32(rec, QVX_CX_INSN, no);
  EXPECT_TRUE(run("q").empty());
  qvx_put_u32(rec, QVX_CX_INSN, yes);
  qvx_put_u32(rec, QVX_CX_LIFETIME, 60);
  EXPECT_EQ(run("q").size(), 1u);  // evaluated, expires in 60 s
  qvx_put_u32(rec, QVX_CX_INSN, no);
  EXPECT_EQ(run("q").size(), 1u);  // cached
  qvx_put_u32(rec, QVX_CX_EXPIRY, 1);
  EXPECT_TRUE(run("q").empty());   // expired: evaluated again
  // Cached by generations: unchanged image and tables keep the value.
  qvx_put_u32(rec, QVX_CX_LIFETIME, 0);
  rec[QVX_CX_FLAGS] = QVX_CXF_GENCACHE;
  qvx_put_u32(rec, QVX_CX_INSN, yes);
  EXPECT_EQ(run("q").size(), 1u);
  qvx_put_u32(rec, QVX_CX_INSN, no);
  EXPECT_EQ(run("q").size(), 1u);
  ASSERT_EQ(qvx_table_set("ctxtab", "k2", 2, 3), 0);  // the tables change
  EXPECT_TRUE(run("q").empty());
}

// A filter's schedule, interface mask and context are looked at for every
// rule on a connection, not only at its first: one packet after another
// on the same connection, each condition passes, refuses and passes again
// with the time, the interface or the table value of the packet.  A
// filter with none of them fires in every packet.
TEST_F(Match, conditions_looked_at_in_every_packet_of_a_connection) {
  fs.add_set(1, 1, 0);
  automaton({rule("q")});
  uint32_t table = fs.pool_string("condtab"), key = fs.pool_string("k"), ctx;
  uint8_t *cx = fs.add_context(&ctx);
  qvx_put_u32(cx, QVX_CX_TABLE, table);
  qvx_put_u32(cx, QVX_CX_KEY, key);
  const uint32_t day = 1699920000;  // a midnight UTC
  const uint32_t noon = day + 12 * 3600, evening = day + 20 * 3600, next_noon = noon + 86400;
  struct Packet {
    uint32_t now, ifindex, value;
  };
  struct {
    const char *what;
    std::function<void(uint8_t *)> condition;
    std::vector<Packet> packets;
    std::vector<size_t> want;  // rules fired per packet
  } cases[] = {
      {"no condition", [](uint8_t *) {}, {{noon, 3, 1}, {evening, 4, 2}, {next_noon, 35, 3}}, {1, 1, 1}},
      {"schedule 09:00-17:00",
       [](uint8_t *pf) {
         qvx_put_u16(pf, QVX_PF_START_HOUR, 9);
         qvx_put_u16(pf, QVX_PF_START_MIN, 0);
         qvx_put_u16(pf, QVX_PF_END_HOUR, 17);
         qvx_put_u16(pf, QVX_PF_END_MIN, 0);
       },
       {{noon, 0, 0}, {evening, 0, 0}, {next_noon, 0, 0}}, {1, 0, 1}},
      {"interface 3 only", [](uint8_t *pf) { qvx_put_u32(pf, QVX_PF_IFMASK, 1u << 3); },
       {{noon, 3, 0}, {noon, 4, 0}, {noon, 35, 0}}, {1, 0, 1}},
      {"keyed context", [ctx](uint8_t *pf) { qvx_put_u32(pf, QVX_PF_CONTEXT, ctx); },
       {{noon, 0, 1}, {noon, 0, 2}, {noon, 0, 3}}, {1, 0, 1}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t saved[QVX_PF_SIZE];
    memcpy(saved, fs.pfilter(1), QVX_PF_SIZE);
    c.condition(fs.pfilter(1));
    fs.finish();
    Conn conn(fs, {1});
    std::vector<size_t> got;
    for (auto &p : c.packets) {
      ASSERT_EQ(qvx_table_set("condtab", "k", 1, p.value), 0);
      fired().clear();
      memset(&conn.bag, 0, sizeof(conn.bag));
      conn.bag.qb_time = p.now;
      conn.bag.qb_fs = fs.rec();
      conn.bag.qb_cs = conn.cs;
      conn.bag.qb_dir = &conn.cs->cs_fwd;
      conn.bag.qb_dirflag = 1;
      conn.bag.qb_ifindex = p.ifindex;
      EXPECT_EQ(qvx_process(&conn.bag, (const uint8_t *)"q", 1), 0);
      qvx_docleanup(&conn.bag);
      got.push_back(fired().size());
    }
    EXPECT_EQ(got, c.want);
    memcpy(fs.pfilter(1), saved, QVX_PF_SIZE);
  }
}

// A new image (a new generation) gives a connection new register blocks:
// a filter that had no condition under the old image and has one under
// the new is checked by the new one's record.
TEST_F(Match, new_image_checks_the_filter_anew) {
  fs.add_set(1, 1, 0);
  automaton({rule("q")});
  Conn conn(fs, {1});
  ASSERT_EQ(conn.packet("q"), 0);
  EXPECT_EQ(fired().size(), 1u);
  qvx_put_u32(fs.pfilter(1), QVX_PF_IFMASK, 0);
  fs.set_generation(2);
  fired().clear();
  ASSERT_EQ(conn.packet("q"), 0);
  EXPECT_TRUE(fired().empty());
}

TEST_F(Match, bad_indices_from_the_image) {
  fs.add_set(1, 1, 0);
  struct {
    const char *what;
    std::function<void(AcTables &)> spoil;
    uint32_t context;
    bool tolerant;
    int rc;
  } cases[] = {
      {"filter index past the set", [](AcTables &t) { qvx_put_u16(&t.rules[QVX_RR_SIZE], QVX_RR_PFIDX, 5); }, 0, false, 1},
      {"context number past the contexts", [](AcTables &) {}, 9, false, 1},
      {"context number, tolerant filter", [](AcTables &) {}, 9, true, 0},
      {"rule list past the records", [](AcTables &t) { t.first[1] = 77; }, 0, false, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    AcTables t = build_ac(fs, {rule("z")}, 1, true);
    c.spoil(t);
    fs.set_tables(0, t);
    g_rules = fs.tables(0).rules.data();
    qvx_put_u32(fs.pfilter(1), QVX_PF_CONTEXT, c.context);
    fs.pfilter(1)[QVX_PF_FLAGS] = c.tolerant ? QVX_PFF_PASSIVE : 0;
    fs.pfilter(0)[QVX_PF_FLAGS] = 0;
    log_records().clear();
    int rc = -99;
    EXPECT_TRUE(run("z", {}, &rc).empty());
    EXPECT_EQ(rc, c.rc);
    bool logged = false;
    for (auto &l : log_records()) logged |= l.status == QVX_ERR_RUNTIME && l.note == "runtime-err";
    EXPECT_TRUE(logged);
  }
}

std::vector<size_t> random_cuts(std::mt19937 &rng, size_t len, size_t most) {
  std::vector<size_t> cuts;
  for (size_t at = 0; at < len;) {
    size_t n = 1 + rng() % most;
    cuts.push_back(n);
    at += n;
  }
  return cuts;
}

// The walk and match processing against a naive search: every literal
// that ends at a position fires its rule there, in rule order, whatever
// the automaton's shape (how many states are full), however the data is
// cut, and in the engine's walk form or the image's encoding.  With
// literals of three bytes and more the form has its literal filter, and
// every call goes through it.
void differential(std::mt19937 &rng, size_t minlen, size_t maxlen, bool filtered) {
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    std::vector<std::string> lits;
    while (lits.size() < 40) {
      std::string l = random_text(rng, minlen + rng() % (maxlen - minlen + 1), "abcd");
      if (std::find(lits.begin(), lits.end(), l) == lits.end()) lits.push_back(l);
    }
    FilterSet f;
    f.set_generation(1);
    f.add_set(1, (uint32_t)lits.size(), 0);
    uint32_t prog = f.prog.add("NOP; BREAK");
    std::vector<AcRule> rules;
    for (size_t i = 0; i < lits.size(); i++) {
      AcRule r;
      r.lit = lits[i];
      r.pfidx = (uint16_t)i;
      r.insn = prog;
      rules.push_back(r);
    }
    // Literals that never match the data make every other round's start
    // state dense (most bytes leave it), so both walks are compared.
    if (round % 2)
      for (char c = 'e'; c <= 'v'; c++) {
        AcRule r = rules[0];
        r.lit = std::string(1, c) + std::string(minlen > 1 ? minlen - 1 : 1, '#');
        rules.push_back(r);
      }
    std::string data = random_text(rng, 3000, "abcdABCD.");
    std::vector<std::pair<uint32_t, uint32_t>> want, got;
    for (size_t p = 0; p < data.size(); p++)
      for (size_t i = 0; i < lits.size(); i++) {
        size_t n = lits[i].size();
        if (n > p + 1) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; k++) same = trlower[(uint8_t)data[p + 1 - n + k]] == (uint8_t)lits[i][k];
        if (same) want.push_back({(uint32_t)p, 1000u + (uint32_t)i});
      }
    for (size_t cut : {data.size(), (size_t)7, (size_t)2500, (size_t)0})
    for (bool form : {true, false}) {
      SCOPED_TRACE(form ? "walk form" : "image encoding");
      // the reference builder at this round's depth; the compiler's own split
      bool qvc = cut == 0;
      size_t most = qvc ? 13 : cut;
      f.use_walk_form(form);
      f.set_tables(0, qvc ? build_qvc(f, rules) : build_ac(f, rules, round % 4, true));
      const qvx_wform *wf = qvx_wform_find(f.rec() + QVX_FS_TAG(0));
      ASSERT_EQ(wf != nullptr, form);
      if (form && filtered) {
        ASSERT_NE(wf->wf_filter, nullptr);
        const_cast<qvx_litfilter *>(wf->wf_filter)->lf_maxcand = 64;
      }
      fired().clear();
      Conn c(f, {1});
      uint64_t hits = stat(QVA_STAT_PAYLOAD_FILTER_HITS);
      ASSERT_EQ(c.packet(data, random_cuts(rng, data.size(), most)), 0);
      EXPECT_EQ(stat(QVA_STAT_PAYLOAD_FILTER_HITS) - hits, want.size());
      got.clear();
      for (auto &x : fired()) got.push_back({x.pos, x.filter});
      ASSERT_EQ(got, want) << "chunks of at most " << most << (qvc ? ", compiler's automaton" : "");
    }
  }
}

TEST_F(Match, differential_against_naive_search) {
  std::mt19937 rng(2024);
  differential(rng, 1, 6, false);
}

TEST_F(Match, differential_with_the_literal_filter) {
  std::mt19937 rng(2025);
  differential(rng, 3, 9, true);
}

// What fires (position, filter, record, r0) does not depend on where the
// stream is cut: distances, prefix and suffix classes from the look-back,
// suffix rules waiting as counters, initial counters, required r0, the
// between class and pattern-group histories.
TEST_F(Match, chunk_split_invariance) {
  const std::string D(1, (char)QVX_CC_DIGIT), A(1, (char)QVX_CC_ALPHA), S(1, (char)QVX_CC_SPACE);
  fs.add_set(1, 4, 0);
  uint32_t set2 = fs.prog.add("LOADIMM r0, 2; NOP; BREAK"), clr = fs.prog.add("LOADIMM r0, 0; NOP; BREAK");
  std::vector<AcRule> rules;
  auto add = [&](const char *lit, uint16_t pf, std::function<void(AcRule &)> f) {
    AcRule r = rule(lit, pf);
    f(r);
    rules.push_back(r);
  };
  add("ab", 0, [&](AcRule &r) { r.insn = set2; });
  add("ba", 0, [&](AcRule &r) { r.r0req = 2; r.insn = clr; });
  add("a1", 1, [&](AcRule &r) { r.prefix = S + A; });
  add("b", 1, [&](AcRule &r) { r.suffix = D + D + A; });
  add("xa", 2, [&](AcRule &r) { r.dmin = 3; r.dmax = 20; r.gap = QVX_CC_ALPHA | QVX_CC_SPACE; });
  add("1b", 2, [&](AcRule &r) { r.prefix = A; r.suffix = S; });
  add("ab", 3, [&](AcRule &r) { r.pgslot = 2; r.pgbit = 0; r.pgreq = 31; });
  add("x", 3, [&](AcRule &r) { r.pgslot = 2; r.pgbit = 3; r.pgreq = 3; });
  AcRule init = rule("", 3);
  for (bool qvc : {false, true})
  for (bool form : {true, false}) {
    SCOPED_TRACE(qvc ? "compiler's automaton" : "reference automaton");
    SCOPED_TRACE(form ? "walk form" : "image encoding");
    fs.use_walk_form(form);
    if (qvc) {
      fs.set_tables(0, build_qvc(fs, rules, {init}));
      g_rules = fs.tables(0).rules.data();
    } else {
      automaton(rules, {init}, 2);
    }
    std::mt19937 rng(7);
    std::string data = random_text(rng, 6000, "ab1 x");
    auto whole = run(data, {data.size()});
    std::set<uint32_t> records;
    for (auto &f : whole) records.insert(f.record);
    ASSERT_GE(records.size(), rules.size());  // every rule (and the counter) fires somewhere
    for (int trial = 0; trial < 12; trial++) {
      SCOPED_TRACE(trial);
      auto cuts = random_cuts(rng, data.size(), trial < 6 ? 9 : 3000);
      ASSERT_EQ(run(data, cuts), whole);
    }
  }
}

// With the filter set's profile bit, each rule record counts how often it
// was evaluated, refused by the connection register, refused for a set
// not on the connection, and fired; command 55 reads them back.
TEST_F(Match, profile_counters) {
  fs.add_set(1, 1, 0);
  fs.add_set(2, 1, 0);
  AcRule fires = rule("p"), cond = rule("p"), absent = rule("p");
  cond.creg = 0x11;  // r8 bit 0 must be 1
  absent.set = 2;
  automaton({fires, cond, absent});
  fs.rec()[QVX_FS_DEBUG] = QVX_FSDBG_PROFILE;
  run("pxpp");
  fs.rec()[QVX_FS_DEBUG] = 0;
  run("p");  // not counted without the bit
  uint32_t size = qvx_profile_size(fs.rec());
  ASSERT_EQ(size, (fs.tables(0).nlistrules + 1) * QVX_PC_SIZE);
  std::vector<uint8_t> out(size);
  ASSERT_EQ(qvx_profile_write(fs.rec(), out.data(), size, 0), (int)size);
  const uint32_t want[3][4] = {{3, 0, 0, 3}, {3, 3, 0, 0}, {3, 0, 3, 0}};
  for (uint32_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const uint8_t *c = &out[(size_t)(i + 1) * QVX_PC_SIZE];
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_EVALUATED), want[i][0]);
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_REFUSED_COND), want[i][1]);
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_REFUSED_SET), want[i][2]);
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_FIRED), want[i][3]);
  }
}

TEST_F(Match, match_nodes_grow_in_chunks) {
  Conn c(fs);
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 8; i++) {
    ASSERT_NE(qvx_cq_extendfreelist(c.cs), nullptr);
    sizes.push_back(c.cs->cs_mchunksz);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{4, 8, 16, 32, 64, 128, 128, 128}));
  size_t n = 0;
  for (qvx_mnode *m = c.cs->cs_mfree; m; m = m->mn_right) n++;
  EXPECT_EQ(n, 4u + 8 + 16 + 32 + 64 + 128 * 3);
}

}  // namespace
