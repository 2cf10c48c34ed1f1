// The engine's driving loop: filter set-up with init programs, the
// hand-over loop and output chain, memory blocks, scan modules, context
// evaluation and the plug table.
#include <gtest/gtest.h>

#include <random>

#include "console_log.h"
#include "engine_fixture.h"
#include "ulk/clock.h"
#include "ulk/harness.h"

using namespace qvxtest;

namespace {

struct Core : ::testing::Test {
  FilterSet fs;
  void SetUp() override {
    log_records().clear();
    fs.set_generation(1);
  }
  bool logged(int status, const char *note) const {
    for (auto &l : log_records())
      if (l.status == status && l.note == note) return true;
    return false;
  }
};

TEST_F(Core, no_filter_sets_hand_data_out_unchanged) {
  Conn c(fs);
  for (auto cuts : std::vector<std::vector<size_t>>{{}, {3}, {1, 1, 1, 1}}) {
    ASSERT_EQ(c.packet("hello world", cuts), 0);
    EXPECT_EQ(c.out, "hello world");
    EXPECT_FALSE(c.changed);
    EXPECT_EQ(c.outbytes, 11u);
  }
  EXPECT_EQ(c.cs->cs_fwd.qd_pos, 33u);
  EXPECT_EQ(c.cs->cs_fwd.qd_bottom, &c.cs->cs_fwd.qd_top);  // no module but the top
  EXPECT_EQ(c.cs->cs_creg[2], 8u);                           // r10 counts chunks: 1+2+5
  EXPECT_EQ(c.cs->cs_creg[1], 1700000000u);                  // r9: last chunk's time
  EXPECT_TRUE(log_records().empty());
}

TEST_F(Core, init_programs_run_once_per_set_and_direction) {
  // Set 1: forward init adds 1 to g0, backward init adds 1 to g1.
  // Set 2: forward init adds 1 to g2.  Set 3 is behind a 0 in the list.
  uint32_t f1 = fs.prog.add("LOADIMM r1, 1; GADD r1, 0; BREAK");
  uint32_t b1 = fs.prog.add("LOADIMM r1, 1; GADD r1, 1; BREAK");
  uint32_t f2 = fs.prog.add("LOADIMM r1, 1; GADD r1, 2; BREAK");
  uint32_t f3 = fs.prog.add("LOADIMM r1, 1; GADD r1, 3; BREAK");
  fs.add_set(1, 1, 0, f1, b1);
  fs.add_set(2, 1, 0, f2, 0);
  fs.add_set(3, 1, 0, f3, f3);
  Conn c(fs, {1, 2, 0, 3});
  for (int i = 0; i < 3; i++) ASSERT_EQ(c.packet("abc", {}, i != 1), 0);
  EXPECT_EQ(fs.gvars()[0], 1u);
  EXPECT_EQ(fs.gvars()[1], 1u);
  EXPECT_EQ(fs.gvars()[2], 1u);
  EXPECT_EQ(fs.gvars()[3], 0u);
  EXPECT_EQ(c.cs->cs_nsets, 2u);
  EXPECT_EQ(c.cs->cs_setslot[0], 1);
  EXPECT_EQ(c.cs->cs_setslot[1], 2);
  // Both directions got a scan module.
  EXPECT_EQ(c.cs->cs_fwd.qd_bottom->qm_type, (uint32_t)QVX_MOD_SCAN);
  EXPECT_EQ(c.cs->cs_bwd.qd_bottom->qm_type, (uint32_t)QVX_MOD_SCAN);
  fs.set_generation(2);  // a new configuration: rebuilt on the next chunk
  ASSERT_EQ(c.packet("abc"), 0);
  ASSERT_EQ(c.packet("abc"), 0);
  EXPECT_EQ(fs.gvars()[0], 2u);
  EXPECT_EQ(fs.gvars()[1], 2u);
  EXPECT_EQ(c.out, "abc");
}

TEST_F(Core, init_program_results) {
  struct { const char *what, *prog; int rc; const char *note; uint8_t pf0flags; } cases[] = {
      {"BREAK", "LOADIMM r1, 1; BREAK", 0, nullptr, 0},
      {"run-time error", "DIV r1, 0; BREAK", QVX_ERR_NOMEM, "fwd-init", 0},
      {"tolerated error", "DIV r1, 0; BREAK", 0, nullptr, QVX_PFF_PASSIVE},
      {"SKIP status", "SKIP r0, 1", QVX_ERR_NOMEM, "fwd-init", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FilterSet f;
    f.set_generation(7);
    f.pfilter(0)[QVX_PF_FLAGS] = c.pf0flags;
    uint32_t p = f.prog.add(c.prog);
    f.add_set(1, 1, 0, p, 0);
    log_records().clear();
    Conn conn(f, {1});
    EXPECT_EQ(conn.packet("data"), c.rc);
    if (c.note) {
      EXPECT_TRUE(logged(QVX_ERR_NOMEM, c.note));
    }
    // A failed set-up is not retried before the next configuration.
    log_records().clear();
    EXPECT_EQ(conn.packet("more"), 0);
    EXPECT_TRUE(log_records().empty() || c.pf0flags);
  }
}

TEST_F(Core, backward_init_failure) {
  uint32_t p = fs.prog.add("DIV r1, 0; BREAK");
  fs.add_set(1, 1, 0, 0, p);
  Conn c(fs, {1});
  EXPECT_EQ(c.packet("x"), QVX_ERR_NOMEM);
  EXPECT_TRUE(logged(QVX_ERR_RUNTIME, "runtime-err"));
  EXPECT_TRUE(logged(QVX_ERR_NOMEM, "bwd-init"));
}

TEST_F(Core, output_chain_marks_changes) {
  Conn c(fs);
  c.fs.finish();
  qvx_bag &bag = c.bag;
  memset(&bag, 0, sizeof(bag));
  bag.qb_fs = fs.rec();
  bag.qb_cs = c.cs;
  bag.qb_dir = &c.cs->cs_fwd;
  const char *pkt = "0123456789", *other = "XYZ";
  ASSERT_EQ(qvx_process(&bag, (const uint8_t *)pkt, 4), 0);
  EXPECT_FALSE(bag.qb_changed);
  bag.qb_cur = &c.cs->cs_fwd.qd_top;
  // Data that continues the last range exactly lengthens it.
  ASSERT_EQ(qvx_fntop(&bag, (const uint8_t *)pkt + 4, 2), 0);
  EXPECT_FALSE(bag.qb_changed);
  EXPECT_EQ(bag.qb_outhead->or_len, 6u);
  // Bytes from elsewhere (an edited region) mark the output changed.
  ASSERT_EQ(qvx_fntop(&bag, (const uint8_t *)other, 3), 0);
  EXPECT_TRUE(bag.qb_changed);
  EXPECT_EQ(bag.qb_outbytes, 9u);
  qvx_docleanup(&bag);
}

TEST_F(Core, tag_buffer_limit) {
  Conn c(fs);
  qvx_bag bag;
  direct_bag(&bag, fs, c.cs);
  std::string part(7000, 'a');
  EXPECT_EQ(qvx_tagbuf_append(&bag, (const uint8_t *)part.data(), 7000), 0);
  EXPECT_EQ(qvx_tagbuf_append(&bag, (const uint8_t *)part.data(), 404), 0);   // 7404 fits
  EXPECT_EQ(qvx_tagbuf_append(&bag, (const uint8_t *)part.data(), 1), QVX_ERR_FULL);
  EXPECT_TRUE(logged(QVX_ERR_FULL, "tagbuf-full"));
  EXPECT_EQ(c.cs->cs_fwd.qd_taglen, 7404);
  qvx_tagbuf_free(c.cs->cs_fwd.qd_tagbuf);
  c.cs->cs_fwd.qd_tagbuf = nullptr;
  qvx_docleanup(&bag);
}

TEST_F(Core, memory_blocks_are_freed_after_the_packet) {
  Conn c(fs);
  qvx_bag bag;
  direct_bag(&bag, fs, c.cs);
  uint64_t out0 = stat(QVA_STAT_PAYLOAD_TAGBUFS_OUT), in0 = stat(QVA_STAT_PAYLOAD_TAGBUFS_IN);
  uint8_t *kept = qvx_tagbuf_alloc(&bag), *gone = qvx_tagbuf_alloc(&bag);
  ASSERT_TRUE(kept && gone);
  qvx_tagbuf_free(gone);
  qvx_tagbuf_free(gone);       // a second release trips an assertion, changes nothing
  gone[0] = 1;                 // a released block stays readable until the clean-up
  qvx_docleanup(&bag);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_TAGBUFS_OUT) - out0, 2u);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_TAGBUFS_IN) - in0, 1u);
  kept[8171] = 1;              // all 8172 bytes are usable
  qvx_tagbuf_free(kept);
  qvx_docleanup(&bag);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_TAGBUFS_IN) - in0, 2u);
}

TEST_F(Core, constate_counters_and_alloc_failure) {
  uint64_t out0 = stat(QVA_STAT_PAYLOAD_CONSTATE_OUT), in0 = stat(QVA_STAT_PAYLOAD_CONSTATE_IN);
  {
    Conn c(fs);
  }
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_CONSTATE_OUT) - out0, 1u);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_CONSTATE_IN) - in0, 1u);
  // No memory for the filter arrays in one piece: three pieces instead.
  fs.add_set(1, 3, 2);
  {
    Conn c(fs, {1});
    ulk_fault_kmem(nullptr, 1);
    EXPECT_EQ(c.packet("x"), 0);
    ulk_fault_reset();
    EXPECT_TRUE(c.cs->cs_flags & QVX_CSF_SPLIT);
    EXPECT_EQ(c.cs->cs_nslots, 4u);
  }
  // No memory for the forward scan module (the allocation after the
  // arrays): -201 "fwd-definit"; the set-up is not retried before the next
  // configuration, the data then passes without a scan module.
  Conn c(fs, {1});
  ulk_fault_kmem(nullptr, 2);
  EXPECT_EQ(c.packet("x"), QVX_ERR_NOMEM);
  ulk_fault_reset();
  EXPECT_TRUE(logged(QVX_ERR_NOMEM, "fwd-definit"));
  EXPECT_EQ(c.packet("x"), 0);
  EXPECT_EQ(c.out, "x");
}

TEST_F(Core, scan_blocks_of_2048) {
  fs.add_set(1, 1, 0);
  fs.add_automaton(0, "needle");
  Conn c(fs, {1});
  std::string data(5000, '.');
  data.replace(2045, 6, "needle");  // straddles the first block boundary
  uint64_t box0 = stat(QVA_STAT_PAYLOAD_MBOX_OUT), bytes0 = stat(QVA_STAT_PAYLOAD_SCAN_BYTES);
  uint64_t hits0 = stat(QVA_STAT_PAYLOAD_SETMATCH_HITS), push0 = stat(QVA_STAT_PAYLOAD_PUSHUPS);
  uint64_t boxin0 = stat(QVA_STAT_PAYLOAD_MBOX_IN), in0 = stat(QVA_STAT_PAYLOAD_BYTES_IN);
  ASSERT_EQ(c.packet(data), 0);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_MBOX_OUT) - box0, 3u);  // 2048, 2048, 904
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_MBOX_IN) - boxin0, 3u);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_BYTES_IN) - in0, 5000u);
  // each block handed to the scan module and from it to the top
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_PUSHUPS) - push0, 6u);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_SCAN_BYTES) - bytes0, 5000u);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_SETMATCH_HITS) - hits0, 1u);
  EXPECT_EQ(c.out, data);
  EXPECT_FALSE(c.changed);
  const qvx_scanmod *m = (const qvx_scanmod *)c.cs->cs_fwd.qd_bottom;
  EXPECT_EQ(m->sm_lbcount, 64u);
  EXPECT_EQ(memcmp(m->sm_lookback, data.data() + 5000 - 64, 64), 0);
  EXPECT_EQ(m->sm_head.qm_end, 5000u);
}

// The same events, output and stream state however the data is cut.
TEST_F(Core, split_invariance) {
  fs.add_set(1, 1, 0);
  fs.add_automaton(0, "abab");
  std::mt19937 rng(99);
  std::string data;
  for (int i = 0; i < 3000; i++) data += "ab."[rng() % 3];
  uint64_t want = 0;
  for (size_t i = 0; i + 4 <= data.size(); i++) want += data.compare(i, 4, "abab") == 0;
  for (int trial = 0; trial < 20; trial++) {
    std::vector<size_t> cuts;
    for (size_t at = 0; at < data.size();) {
      size_t n = 1 + rng() % (trial < 10 ? 7 : 2500);
      cuts.push_back(n);
      at += n;
    }
    Conn c(fs, {1});
    uint64_t hits0 = stat(QVA_STAT_PAYLOAD_SETMATCH_HITS);
    // The chunks may come as one packet or as several.
    if (trial % 2) {
      ASSERT_EQ(c.packet(data, cuts), 0);
      EXPECT_EQ(c.out, data);
    } else {
      size_t at = 0;
      for (size_t n : cuts) {
        ASSERT_EQ(c.packet(data.substr(at, n)), 0);
        EXPECT_EQ(c.out, data.substr(at, n));
        at += n;
      }
    }
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_SETMATCH_HITS) - hits0, want) << "trial " << trial;
    EXPECT_EQ(c.cs->cs_fwd.qd_pos, data.size());
  }
}

TEST_F(Core, context_evaluation) {
  uint32_t yes = fs.prog.add("LOADIMM r3, 1; BREAK");
  uint32_t no = fs.prog.add("LOADIMM r3, 0; BREAK");
  uint8_t ctx[QVX_CX_SIZE] = {};
  qvx_ctxpkt p{};
  p.cp_time = 1700000000;
  p.cp_ifindex = 0xFFFFFFFFu;
  p.cp_ipv6 = 1;  // evaluated with zero addresses and a warning
  qvx_put_u32(ctx, QVX_CX_INSN, yes);
  fs.finish();
  EXPECT_EQ(qvx_context_reval(fs.rec(), ctx, nullptr, &p), 1);
  EXPECT_TRUE(ctx[QVX_CX_FLAGS] & QVX_CXF_CACHED);
  qvx_put_u32(ctx, QVX_CX_INSN, no);
  p.cp_ipv6 = 0;
  p.cp_saddr = 1;
  EXPECT_EQ(qvx_context_reval(fs.rec(), ctx, nullptr, &p), 0);
  EXPECT_FALSE(ctx[QVX_CX_FLAGS] & QVX_CXF_CACHED);
}

// The IPv6 warning of a context evaluation is rate-limited to one a minute
// of uptime, however many IPv6 contexts are evaluated meanwhile.
struct Ipv6WarnStep {
  uint64_t advance_sec;
  int evaluations;
  size_t warnings;  // new warnings printed by this step
};

TEST_F(Core, ipv6_warning_is_rate_limited) {
  const Ipv6WarnStep steps[] = {
      {0, 1000, 1},  // the first of many
      {59, 1, 0},    // still inside the minute
      {1, 1, 1},     // the minute is over
      {0, 5, 0},
      {3600, 2, 1},
  };
  uint32_t yes = fs.prog.add("LOADIMM r3, 1; BREAK");
  uint8_t ctx[QVX_CX_SIZE] = {};
  qvx_ctxpkt p{};
  p.cp_time = 1700000000;
  p.cp_ifindex = 0xFFFFFFFFu;
  p.cp_ipv6 = 1;
  qvx_put_u32(ctx, QVX_CX_INSN, yes);
  fs.finish();
  // well past any warning an earlier case printed on the real clock
  ulk_clock_use_virtual(ulk_clock_uptime_usec() + 3600ull * 1000000, 1700000000ull * 1000000);
  ulk_log_set_target(ULK_LOG_CAPTURE);
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    ulk_log_capture_clear();
    ulk_clock_advance(steps[i].advance_sec * 1000000);
    for (int n = 0; n < steps[i].evaluations; n++)
      EXPECT_EQ(qvx_context_reval(fs.rec(), ctx, nullptr, &p), 1);
    EXPECT_EQ(count_in(take_log(), "Wouldn't it be nice if we did IPv6!"), steps[i].warnings)
        << "step " << i;
  }
  ulk_log_capture_clear();
  ulk_log_set_target(ULK_LOG_STDERR);
  ulk_clock_use_real();
}

int plug_calls;
int plug_fn(qvx_constate *, void *, const uint8_t *, uint32_t len) {
  plug_calls++;
  return (int)len;
}

TEST(plugs, register_and_call) {
  qvx_plug_reg(9, plug_fn);  // ignored
  for (auto &row : qvx_plugtab) EXPECT_EQ(row.pl_fn, nullptr);
  EXPECT_STREQ(qvx_plugtab[0].pl_name, "http:uri");
  EXPECT_EQ(qvx_plugtab[6].pl_id, 7u);
  EXPECT_EQ(qvx_plug_call(3, nullptr, nullptr, (const uint8_t *)"x", 1), 0);
  qvx_plug_reg(3, plug_fn);
  EXPECT_EQ(qvx_plug_call(3, nullptr, nullptr, (const uint8_t *)"abc", 3), 3);
  EXPECT_EQ(qvx_plug_call(200, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(plug_calls, 1);
  qvx_plug_reg(3, nullptr);
}

TEST(options, only_uri_records) {
  FilterSet fs;
  uint8_t opts[16] = {}, data[QVX_URI_SIZE] = {};
  qvx_put_u32(opts, 0, QVX_OPTTYPE_URI);
  qvx_put_u32(opts, 4, 0);
  uint8_t *r = fs.rec();
  qvx_put_u16(r, QVX_FS_NOPT, 1);
  qvx_put_ptr(r, QVX_FS_OPT, opts);
  qvx_put_ptr(r, QVX_FS_OPTDATA, data);
  qvx_put_u32(r, QVX_FS_OPTDATALEN, sizeof(data));
  EXPECT_EQ(qvx_process_options(r), 0);
  qvx_put_u32(opts, 4, 1);  // the record would run past the option data
  EXPECT_EQ(qvx_process_options(r), -1);
  qvx_put_u32(opts, 4, 0);
  qvx_put_u32(opts, 0, 2);
  EXPECT_EQ(qvx_process_options(r), -1);
}

}  // namespace
