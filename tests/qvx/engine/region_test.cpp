// Regions and edits: OPEN, CLOSE, CANCEL, FLUSH, IFOPEN, the edit queue
// and its application, EDCOPY.  The programs run directly on the default
// scan module of the forward direction, fed with data as the hand-over
// loop feeds it; what reaches the top record is the region's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

struct Region : DirectTest<> {
  void SetUp() override {
    fs.add_set(1, 2, 4);
    sets = {1};
    DirectTest::SetUp();
    chunks.clear();
    streampos = 0;
    bag.qb_out0 = qvx_outrange{};
    bag.qb_outhead = bag.qb_outtail = &bag.qb_out0;
  }
  qvx_module *scan() { return cs->cs_fwd.qd_bottom; }
  qvx_dirstate &dir() { return cs->cs_fwd; }
  // The next block of the stream reaches the scan module.
  void feed(const std::string &data) {
    chunks.push_back(data);
    qvx_module *m = scan();
    m->qm_data = (const uint8_t *)chunks.back().data();
    m->qm_len = (uint32_t)data.size();
    m->qm_start = streampos;
    m->qm_end = streampos + (uint32_t)data.size();
    streampos += (uint32_t)data.size();
  }
  // Runs a program as the rule of a match ending at stream position pos.
  int run(const std::string &text, uint32_t pos) {
    uint32_t at = fs.prog.add(text);
    fs.finish();
    bag.qb_pos = pos;
    bag.qb_cur = scan();
    bag.qb_regs->rb_r[1] = pos;
    return execblock(&bag, at);
  }
  // The end of the block: what is left in the window goes up.
  void done() {
    qvx_module *m = scan();
    bag.qb_cur = m;
    if (m->qm_data != nullptr && m->qm_len != 0) {
      EXPECT_EQ(qvx_pushup(&bag, m->qm_data, m->qm_len), 0);
    }
    m->qm_data = nullptr;
    m->qm_len = 0;
  }
  std::string out() const {
    std::string s;
    for (const qvx_outrange *r = bag.qb_outhead; r != nullptr; r = r->or_next)
      s.append((const char *)r->or_data, r->or_len);
    return s;
  }
  static std::string edv(int hi, int lo) {
    return std::to_string((int32_t)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo));
  }
  std::vector<LogRecord> actions(int action) const {
    std::vector<LogRecord> v;
    for (auto &l : log_records())
      if ((l.action & 0x7f) == action && l.status == 0) v.push_back(l);
    return v;
  }
  std::list<std::string> chunks;
  uint32_t streampos = 0;
};

const char kData[] = "0123456789abcdefghijklmnopqrstuvwxyz";

TEST_F(Region, open_close_hands_the_region_up_whole) {
  feed(kData);
  EXPECT_EQ(run("OPEN r0, 0; IFOPEN r0, 0; LOADIMM r7, 1; !IFOPEN r0, 3; LOADIMM r6, 1; BREAK", 3), 0);
  EXPECT_EQ(r(7), 1u);
  EXPECT_EQ(r(6), 1u);
  EXPECT_EQ(out(), "0123");            // the bytes before the region went up at once
  EXPECT_EQ(dir().qd_regstart, 4u);
  EXPECT_TRUE(scan()->qm_flags & QVX_MODF_OWNER);
  EXPECT_EQ(run("CLOSE r0, 0; BREAK", 9), 0);
  EXPECT_EQ(r(2), 4u);                 // r2: the region start
  EXPECT_EQ(out(), "0123456789");
  EXPECT_EQ(dir().qd_regflags, 0);
  EXPECT_EQ(scan()->qm_flags & (QVX_MODF_OWNER | QVX_MODF_COLLECT), 0);
  done();
  EXPECT_EQ(out(), kData);
}

TEST_F(Region, second_open_and_mismatched_close_are_ignored) {
  feed(kData);
  struct { const char *prog; uint32_t pos; uint32_t regstart, type; uint8_t flags; } steps[] = {
      {"OPEN r0, 3; BREAK", 1, 2, 3, QVX_REGF_OPEN},
      {"OPEN r0, 5; BREAK", 4, 2, 3, QVX_REGF_OPEN},   // already open
      {"CLOSE r0, 5; BREAK", 6, 2, 3, QVX_REGF_OPEN},  // another type
      {"CLOSE r0, 3; BREAK", 8, 2, 3, 0},
      {"CLOSE r0, 3; BREAK", 9, 2, 3, 0},              // not open
  };
  for (auto &s : steps) {
    SCOPED_TRACE(s.prog);
    EXPECT_EQ(run(s.prog, s.pos), 0);
    EXPECT_EQ(dir().qd_regstart, s.regstart);
    EXPECT_EQ(dir().qd_regtype, s.type);
    EXPECT_EQ(dir().qd_regflags, s.flags);
  }
  done();
  EXPECT_EQ(out(), kData);
}

TEST_F(Region, bad_region_type_is_a_runtime_error) {
  feed(kData);
  r(5) = 16;
  EXPECT_EQ(run("OPEN r0, r5; BREAK", 2), QVX_ERR_RUNTIME_OP);
  EXPECT_EQ(dir().qd_regflags, 0);
}

// Edits on the region that OPEN at position 4 starts; CLOSE at 22 makes
// it "56789abcdefghijklm" (stream positions 5 to 22).
TEST_F(Region, edits) {
  const std::string tail = "nopqrstuvwxyz";
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, std::string>> edits;  // op, operand or text
    std::string want;
  } cases[] = {
      {"insert 5 at the start, delete 3 at offset 10",
       {{"EDINSERT", "HELLO"}, {"EDDELETE", edv(10, 3)}},
       "01234HELLO56789abcdeijklm" + tail},
      {"fill with 0x2A from offset 3", {{"EDREPLACEFILL", edv(3, 0x2A)}},
       "01234567" + std::string(15, '*') + tail},
      {"replace clipped at the region end", {{"EDREPLACE", "@15:WXYZ"}},
       "0123456789abcdefghijWXY" + tail},
      {"delete clipped at the region end", {{"EDDELETE", edv(14, 500)}},
       "0123456789abcdefghi" + tail},
      {"inserts at one position keep their order", {{"EDINSERT", "A"}, {"EDINSERT", "B"}},
       "01234AB56789abcdefghijklm" + tail},
      {"insert at the region end", {{"EDINSERT", "@18:Z"}},
       "0123456789abcdefghijklmZ" + tail},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    feed(kData);
    ASSERT_EQ(run("OPEN r0, 0; BREAK", 4), 0);
    std::string prog;
    for (auto &e : c.edits) {
      std::string opnd = e.second;
      if (opnd[0] == '@') {  // "@offset:text"
        size_t colon = opnd.find(':');
        opnd = edv(std::stoi(opnd.substr(1, colon - 1)), (int)fs.pool_string(opnd.substr(colon + 1)));
      } else if (!isdigit((unsigned char)opnd[0]) && opnd[0] != '-') {
        opnd = edv(0, (int)fs.pool_string(opnd));
      }
      prog += std::string(e.first) + " r0, " + opnd + "; ";
    }
    ASSERT_EQ(run(prog + "BREAK", 4), 0);
    ASSERT_EQ(run("CLOSE r0, 0; BREAK", 22), 0);
    done();
    EXPECT_EQ(out(), c.want);
  }
}

TEST_F(Region, thirty_third_edit_is_logged_and_not_applied) {
  feed(kData);
  fs.pfilter(0)[QVX_PF_FLAGS] = QVX_PFF_LOGEDITS;
  ASSERT_EQ(run("OPEN r0, 0; BREAK", 4), 0);
  uint32_t s = fs.pool_string("+");
  std::string prog;
  for (int i = 0; i < 33; i++) prog += "EDINSERT r0, " + edv(0, (int)s) + "; ";
  ASSERT_EQ(run(prog + "BREAK", 4), 0);
  auto early = actions(QVX_ACT_EDINSERT);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].action, QVX_ACT_EDINSERT | QVX_ACT_PASSIVE);
  ASSERT_EQ(run("CLOSE r0, 0; BREAK", 9), 0);
  EXPECT_EQ(out(), "01234" + std::string(32, '+') + "56789");
  auto all = actions(QVX_ACT_EDINSERT);
  EXPECT_EQ(all.size(), 33u);  // the 32 applied ones are logged too (log flag)
  EXPECT_EQ(all.back().action, QVX_ACT_EDINSERT);
}

TEST_F(Region, edits_that_cannot_apply) {
  struct { const char *what; uint8_t pflags; uint32_t passive, depth; int hi; } cases[] = {
      {"detect-only filter", QVX_PFF_PASSIVE, 0, 0, 0},
      {"passive mode", 0, 1, 0, 0},
      {"decoded data", 0, 0, 1, 0},
      {"before the region start", 0, 0, 0, -3},
      {"beyond the region end", 0, 0, 0, 40},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    feed(kData);
    fs.pfilter(0)[QVX_PF_FLAGS] = c.pflags | QVX_PFF_LOGEDITS;
    ASSERT_EQ(run("OPEN r0, 0; BREAK", 4), 0);
    bag.qb_passive = c.passive;
    bag.qb_depth = c.depth;
    ASSERT_EQ(run("EDDELETE r0, " + edv(c.hi, 2) + "; BREAK", 4), 0);
    ASSERT_EQ(run("CLOSE r0, 0; BREAK", 9), 0);
    done();
    EXPECT_EQ(out(), kData);
    auto logged = actions(QVX_ACT_EDDELETE);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].action, QVX_ACT_EDDELETE | QVX_ACT_PASSIVE);
  }
}

TEST_F(Region, edit_operands_are_checked) {
  feed(kData);
  ASSERT_EQ(run("OPEN r0, 0; BREAK", 4), 0);
  for (const std::string &p : {"EDINSERT r0, " + edv(0, 30000), "EDDELETE r0, " + edv(0, -4)}) {
    SCOPED_TRACE(p);
    log_records().clear();
    EXPECT_EQ(run(p + "; BREAK", 4), QVX_ERR_RUNTIME_OP);
    EXPECT_EQ(dir().qd_nedits, 0);
  }
  // Outside a region an edit does nothing.
  ASSERT_EQ(run("CLOSE r0, 0; EDDELETE r0, 1; BREAK", 6), 0);
  EXPECT_EQ(dir().qd_nedits, 0);
}

TEST_F(Region, spans_chunks_through_the_tag_buffer) {
  std::string a = "GET /index.html HTTP/1.1\r\n", b = "Host: example\r\n\r\n";
  feed(a);
  ASSERT_EQ(run("OPEN r0, 0; BREAK", 3), 0);           // region from "/index..."
  done();                                               // the rest is collected
  EXPECT_EQ(out(), "GET ");
  EXPECT_EQ(dir().qd_taglen, (int32_t)a.size() - 4);
  feed(b);
  uint32_t ins = fs.pool_string("X-");
  ASSERT_EQ(run("EDINSERT r0, " + edv(0, (int)ins) + "; BREAK", (uint32_t)a.size() - 1), 0);
  ASSERT_EQ(run("CLOSE r0, 0; BREAK", (uint32_t)(a.size() + 5)), 0);  // through "Host: "
  done();
  EXPECT_EQ(out(), a + "X-" + b);
  EXPECT_EQ(dir().qd_tagbuf, nullptr);
}

TEST_F(Region, region_and_edited_size_limits) {
  struct { const char *what; uint32_t region; std::vector<int> inserts; int bigdelete; int rc; const char *note; } cases[] = {
      {"7404 bytes", 7404, {}, 0, 0, nullptr},
      {"7405 bytes", 7405, {}, 0, QVX_ERR_FULL, "fixbuf-full"},
      {"edited to exactly 8172", 7404, {255, 255, 255, 3}, 0, 0, nullptr},
      {"edited to 8173", 7404, {255, 255, 255, 4}, 0, QVX_ERR_EDBUF_FULL, "edbuf-full"},
      // a huge delete near the end removes only what is left of the region
      {"inserts and a clipped delete", 7404, {250, 250, 250, 250}, 32767, QVX_ERR_EDBUF_FULL, "edbuf-full"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    log_records().clear();
    std::string first(4000, 'a'), second(c.region - 3999 + 10, 'b');
    feed(first);
    ASSERT_EQ(run("OPEN r0, 0; BREAK", 0), 0);  // region from 1
    done();
    feed(second);
    std::string prog;
    for (int n : c.inserts) prog += "EDINSERT r0, " + edv(0, (int)fs.pool_string(std::string(n, 'i'))) + "; ";
    if (c.bigdelete) prog += "EDDELETE r0, " + edv((int)c.region - 2, c.bigdelete) + "; ";
    bag.qb_regs->rb_r[1] = 0;
    uint32_t at = fs.prog.add(prog + "BREAK");
    fs.finish();
    ASSERT_EQ(execblock(&bag, at), 0);
    EXPECT_EQ(run("CLOSE r0, 0; BREAK", c.region), c.rc);
    if (c.note) {
      bool seen = false;
      for (auto &l : log_records()) seen |= l.note == c.note && l.status == c.rc;
      EXPECT_TRUE(seen);
    } else {
      size_t want = 1 + c.region + 10;
      for (int n : c.inserts) want += (size_t)n;
      done();
      EXPECT_EQ(out().size(), want);
    }
  }
}

TEST_F(Region, cancel_drops_the_edits) {
  feed(kData);
  uint64_t edits = stat(QVA_STAT_PAYLOAD_EDIT_OPS);
  ASSERT_EQ(run("OPEN r0, 0; EDDELETE r0, 3; BREAK", 4), 0);
  ASSERT_EQ(run("CANCEL r0, 0; BREAK", 9), 0);
  done();
  EXPECT_EQ(out(), kData);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_EDIT_OPS), edits);
}

TEST_F(Region, count_region_reads_a_number) {
  struct { std::string text; uint32_t want; } cases[] = {
      {"  4711;", 4711}, {"123456789x", 123456789}, {"1234567890", 0}, {"x12", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    std::string data = ":" + c.text + "|tail";
    feed(data);
    r(3) = 99;
    ASSERT_EQ(run("OPEN r0, 4; BREAK", 0), 0);
    EXPECT_EQ(r(3), 0u);
    ASSERT_EQ(run("CLOSE r0, 4; BREAK", (uint32_t)c.text.size()), 0);
    EXPECT_EQ(r(3), c.want);
    done();
    EXPECT_EQ(out(), data);
  }
}

TEST_F(Region, flush_hands_up_and_stays_open) {
  feed(kData);
  ASSERT_EQ(run("OPEN r0, 0; BREAK", 2), 0);
  ASSERT_EQ(run("FLUSH r0, 2; BREAK", 5), 0);  // the position moves to 7
  EXPECT_EQ(out(), "01234567");
  EXPECT_EQ(r(2), 3u);
  EXPECT_EQ(dir().qd_regstart, 8u);
  EXPECT_TRUE(dir().qd_regflags & QVX_REGF_OPEN);
  // A move outside the module's data is not made.
  ASSERT_EQ(run("FLUSH r0, -2000; BREAK", 9), 0);
  EXPECT_EQ(out(), "0123456789");
  ASSERT_EQ(run("CLOSE r0, 0; BREAK", 12), 0);
  done();
  EXPECT_EQ(out(), kData);
  // Not collecting: counted, nothing else.
  uint64_t before = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
  EXPECT_EQ(run("FLUSH r0, 0; BREAK", 12), 0);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - before, 1u);
}

TEST_F(Region, secondary_scan_region) {
  fs.add_automaton(9, "zz");
  feed(kData);
  ASSERT_EQ(run("OPEN r0, 9; BREAK", 10), 0);
  qvx_module *sec = scan()->qm_next;
  ASSERT_EQ(sec->qm_type, (uint32_t)QVX_MOD_SCAN);
  qvx_scanmod *sm = (qvx_scanmod *)sec;
  EXPECT_EQ(sm->sm_tag, 9u);
  EXPECT_EQ(std::string((const char *)sm->sm_lookback, sm->sm_lbcount), "0123456789a");
  EXPECT_EQ(sec->qm_start, 11u);
  EXPECT_FALSE(scan()->qm_flags & QVX_MODF_COLLECT);
  EXPECT_EQ(dir().qd_regparam & 0x2000u, 0x2000u);
  // The owner closes it: its data through the position goes up and the
  // secondary module is removed.
  ASSERT_EQ(run("CLOSE r0, 9; BREAK", 15), 0);
  EXPECT_EQ(scan()->qm_next, &dir().qd_top);
  EXPECT_EQ(dir().qd_regflags, 0);
  done();
  EXPECT_EQ(out(), kData);
}

TEST_F(Region, secondary_module_closes_its_region) {
  fs.add_automaton(9, "zz");
  feed(kData);
  ASSERT_EQ(run("OPEN r0, 9; BREAK", 10), 0);
  qvx_module *owner = scan(), *sec = owner->qm_next;
  EXPECT_EQ(out(), "0123456789a");
  // The owner's data reaches the secondary module, whose rule closes.
  sec->qm_data = owner->qm_data;
  sec->qm_len = owner->qm_len;
  sec->qm_end = sec->qm_start + sec->qm_len;
  owner->qm_data = nullptr;
  owner->qm_len = 0;
  uint32_t at = fs.prog.add("CLOSE r0, 9; LOADIMM r7, 1; BREAK");
  fs.finish();
  bag.qb_cur = sec;
  bag.qb_pos = 15;
  r(7) = 0;
  EXPECT_EQ(execblock(&bag, at), QVX_ST_STOPRULES);
  EXPECT_EQ(r(7), 0u);
  EXPECT_TRUE(sec->qm_flags & QVX_MODF_REMOVED);
  EXPECT_EQ(owner->qm_next, &dir().qd_top);
  EXPECT_EQ(dir().qd_regflags, 0);
  EXPECT_EQ(owner->qm_flags & (QVX_MODF_OWNER | QVX_MODF_COLLECT), 0);
  EXPECT_EQ(out(), kData);
  // A module that is neither owner nor above it may not close.
  ASSERT_EQ(run("OPEN r0, 3; BREAK", 20), 0);
  qvx_module other{};
  bag.qb_cur = &other;
  at = fs.prog.add("CLOSE r0, 3; BREAK");
  fs.finish();
  EXPECT_EQ(execblock(&bag, at), 0);
  EXPECT_TRUE(dir().qd_regflags & QVX_REGF_OPEN);
}

TEST_F(Region, drop_releases_the_tag_buffer) {
  feed(kData);
  ASSERT_EQ(run("OPEN r0, 0; BREAK", 2), 0);
  done();
  ASSERT_NE(dir().qd_tagbuf, nullptr);
  feed("more");
  // A detect-only filter's drop leaves the region alone.
  fs.pfilter(0)[QVX_PF_FLAGS] = QVX_PFF_PASSIVE;
  EXPECT_EQ(run("DROPQ r0, 0; BREAK", 40), 0);
  EXPECT_NE(dir().qd_tagbuf, nullptr);
  EXPECT_TRUE(dir().qd_regflags & QVX_REGF_OPEN);
  fs.pfilter(0)[QVX_PF_FLAGS] = 0;
  EXPECT_EQ(run("DROPQ r0, 0", 40), QVX_ST_DROP);
  EXPECT_EQ(dir().qd_tagbuf, nullptr);
  EXPECT_EQ(dir().qd_regflags & QVX_REGF_OPEN, 0);
  EXPECT_EQ(scan()->qm_flags & (QVX_MODF_OWNER | QVX_MODF_COLLECT), 0);
}

TEST_F(Region, edcopy_appends_region_bytes) {
  struct { int start, count; const char *want; } cases[] = {
      {0, 3, "567"}, {2, 0, "789a"}, {4, 100, "9a"}, {6, 1, ""}, {-1, 2, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.count));
    TearDown();
    SetUp();
    feed(kData);
    ASSERT_EQ(run("OPEN r0, 0; STRALLOC r6, 0; BREAK", 4), 0);
    ASSERT_EQ(run("EDCOPY r6, " + edv(c.start, c.count) + "; STRLEN r5, r6; BREAK", 10), 0);
    EXPECT_EQ(r(5), strlen(c.want));
    qvx_strslot *s = &cs->cs_strpool[r(6) & 0xff];
    EXPECT_EQ(std::string(s->u.ss_text, s->ss_len), c.want);
  }
}

// The same region with the same edits gives the same output however the
// stream is cut into blocks: OPEN at 20, three edits, CLOSE at 3000.
TEST_F(Region, output_does_not_depend_on_the_cuts) {
  std::string stream;
  for (int i = 0; i < 3600; i++) stream += (char)('a' + i % 26);
  uint32_t ins = fs.pool_string("<inserted>"), rep = fs.pool_string("REPL");
  std::string edits = "EDINSERT r0, " + edv(5, (int)ins) + "; EDDELETE r0, " + edv(100, 1500) +
                      "; EDREPLACE r0, " + edv(2900, (int)rep) + "; EDINSERT r0, " + edv(2980, (int)ins) +
                      "; BREAK";
  std::mt19937 rng(99);
  std::string first;
  for (int round = 0; round < 60; round++) {
    TearDown();
    SetUp();
    std::vector<size_t> cuts;
    for (size_t at = 0; at < stream.size();) {
      size_t n = round == 0 ? stream.size() : 1 + rng() % 700;
      n = std::min(n, stream.size() - at);
      cuts.push_back(n);
      at += n;
    }
    size_t at = 0;
    for (size_t n : cuts) {
      feed(stream.substr(at, n));
      if (20 >= at && 20 < at + n) {
        ASSERT_EQ(run("OPEN r0, 0; BREAK", 20), 0);
        ASSERT_EQ(run(edits, 20), 0);
      }
      if (3000 >= at && 3000 < at + n) {
        ASSERT_EQ(run("CLOSE r0, 0; BREAK", 3000), 0);
      }
      done();
      at += n;
    }
    if (round == 0) {
      first = out();
      EXPECT_EQ(first.size(), stream.size() + 20 - 1500);
      EXPECT_EQ(first.substr(0, 26), "abcdefghijklmnopqrstuvwxyz");
      EXPECT_EQ(first.substr(26, 10), "<inserted>");
    } else {
      ASSERT_EQ(out(), first) << "round " << round;
    }
  }
}

// Random edit queues against a model that marks the region byte by byte
// (deleted, replaced, what is inserted before it).
TEST_F(Region, edit_queue_matches_a_splicing_model) {
  std::mt19937 rng(2113);
  uint8_t *src = qvx_tagbuf_alloc(&bag), *dst = qvx_tagbuf_alloc(&bag);
  ASSERT_TRUE(src && dst);
  static const uint16_t ops[] = {QVX_OP_EDINSERT, QVX_OP_EDDELETE, QVX_OP_EDREPLACE, QVX_OP_EDREPLACEFILL};
  std::vector<std::string> texts;
  for (int round = 0; round < 3000; round++) {
    uint32_t len = rng() % 400, start = 1000 + rng() % 50;
    std::string region(len, 0);
    for (auto &ch : region) ch = (char)('a' + rng() % 26);
    int n = (int)(rng() % (QVX_NEDITS + 1));
    texts.assign((size_t)n, "");
    std::vector<qvx_edit> q;
    for (int i = 0; i < n; i++) {
      qvx_edit e{};
      e.ed_op = ops[rng() % 4];
      e.ed_pos = start + rng() % (len + 3);
      texts[(size_t)i].assign(rng() % 40, (char)('A' + i));
      if (e.ed_op == QVX_OP_EDINSERT || e.ed_op == QVX_OP_EDREPLACE)
        e.ed_data = (const uint8_t *)texts[(size_t)i].data();
      e.ed_len = (uint16_t)(e.ed_op == QVX_OP_EDDELETE ? rng() % 60 : texts[(size_t)i].size());
      e.ed_fill = (uint8_t)('0' + i % 10);
      e.ed_flags = rng() % 8 == 0 ? 2 : 0;
      auto at = std::upper_bound(q.begin(), q.end(), e.ed_pos,
                                 [](uint64_t p, const qvx_edit &x) { return p < x.ed_pos; });
      q.insert(at, e);
    }
    // the model
    std::vector<bool> del(len, false);
    std::string val = region;
    std::vector<std::string> before(len + 1);
    int applied = 0;
    for (auto &e : q) {
      uint64_t p = e.ed_pos - start;
      if (p > len || (e.ed_flags & 2)) continue;
      applied++;
      if (e.ed_op == QVX_OP_EDINSERT) before[p].append((const char *)e.ed_data, e.ed_len);
      for (uint64_t k = p; k < len; k++) {
        if (e.ed_op == QVX_OP_EDDELETE && k < p + e.ed_len) del[k] = true;
        if (e.ed_op == QVX_OP_EDREPLACE && k < p + e.ed_len) val[k] = (char)e.ed_data[k - p];
        if (e.ed_op == QVX_OP_EDREPLACEFILL) val[k] = (char)e.ed_fill;
      }
    }
    std::string want;
    for (uint32_t k = 0; k <= len; k++) {
      want += before[k];
      if (k < len && !del[k]) want += val[k];
    }
    memcpy(src, region.data(), len);
    uint32_t produced = 0;
    uint64_t copied = start;
    ASSERT_EQ(qvx_edited_length(q.data(), n, start, len), want.size()) << round;
    ASSERT_EQ(qvx_processeditq(&bag, q.data(), n, start, src, len, dst, &produced, &copied), applied);
    ASSERT_EQ(std::string((const char *)dst, produced), want) << round;
  }
}

}  // namespace
