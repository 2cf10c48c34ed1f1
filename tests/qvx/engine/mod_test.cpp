// Module stacks: insertion and removal by relative position, partial
// hand-ups, program names of errors and the debug dump text.
#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

struct Mods : DirectTest<> {
  std::vector<uint32_t> types() {
    std::vector<uint32_t> v;
    for (qvx_module *m = cs->cs_fwd.qd_bottom; m; m = m->qm_next) v.push_back(m->qm_type);
    return v;
  }
};

TEST_F(Mods, insert_and_remove_by_position) {
  qvx_dirstate *dir = &cs->cs_fwd;
  dir->qd_pos = 500;
  bag.qb_cur = dir->qd_bottom;  // the top record alone
  // Below the bottom: the new module is the bottom, start 0, end = position.
  ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0);
  EXPECT_EQ(bag.qb_cur, dir->qd_bottom);
  EXPECT_EQ(dir->qd_bottom->qm_start, 0u);
  EXPECT_EQ(dir->qd_bottom->qm_end, 500u);
  qvx_module *first = dir->qd_bottom;
  first->qm_start = 300;
  // Position 1 from the bottom module: below the top, above `first`; not current.
  ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 1), 0);
  EXPECT_EQ(bag.qb_cur, first);
  ASSERT_EQ(types(), (std::vector<uint32_t>{QVX_MOD_SCAN, QVX_MOD_SCAN, QVX_MOD_TOP}));
  qvx_module *second = first->qm_next;
  EXPECT_EQ(second->qm_start, 300u);  // the start of the module below it
  EXPECT_EQ(second->qm_pos, 1u);
  EXPECT_EQ(dir->qd_top.qm_pos, 2u);
  // Bad positions and types.
  EXPECT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, -1), -1);
  EXPECT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 3), -1);
  EXPECT_EQ(qvx_modinsert(&bag, 0, 0), -1);
  EXPECT_EQ(qvx_modinsert(&bag, 6, 0), -1);
  // Removing the top record fails and counts a run-time error.
  bag.qb_cur = second;
  uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
  EXPECT_EQ(qvx_modremove(&bag, 1), -1);
  EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - errs, 1u);
  EXPECT_EQ(qvx_modremove(&bag, -1), -1);
  // Removing the current module leaves it current and readable.
  EXPECT_EQ(qvx_modremove(&bag, 0), 0);
  EXPECT_TRUE(second->qm_flags & QVX_MODF_REMOVED);
  EXPECT_EQ(bag.qb_cur, second);
  ASSERT_EQ(types(), (std::vector<uint32_t>{QVX_MOD_SCAN, QVX_MOD_TOP}));
  EXPECT_EQ(dir->qd_top.qm_pos, 1u);
  // Removing the bottom makes the top the bottom.
  bag.qb_cur = first;
  EXPECT_EQ(qvx_modremove(&bag, 0), 0);
  EXPECT_EQ(dir->qd_bottom, &dir->qd_top);
}

// A module that hands up the first 3 bytes, then the rest, one call each.
int partial_process(qvx_bag *bag, const uint8_t *, uint32_t len) {
  return qvx_pushup_more(bag, len < 3 ? len : 3);
}

TEST_F(Mods, partial_hand_up_keeps_the_rest_pending) {
  qvx_dirstate *dir = &cs->cs_fwd;
  bag.qb_cur = dir->qd_bottom;
  ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0);
  dir->qd_bottom->qm_process = partial_process;
  fs.finish();
  const char *data = "abcdefgh";
  qvx_bag b;
  memset(&b, 0, sizeof(b));
  b.qb_fs = fs.rec();
  b.qb_cs = cs;
  b.qb_dir = dir;
  ASSERT_EQ(qvx_process(&b, (const uint8_t *)data, 8), 0);
  std::string out;
  size_t ranges = 0;
  for (qvx_outrange *r = b.qb_outhead; r; r = r->or_next, ranges++) out.append((const char *)r->or_data, r->or_len);
  EXPECT_EQ(out, "abcdefgh");
  EXPECT_EQ(ranges, 1u);  // contiguous parts join one range
  EXPECT_FALSE(b.qb_changed);
  EXPECT_EQ(dir->qd_pos, 8u);
  qvx_docleanup(&b);
}

// Hands up 3 bytes and keeps the rest pending, then fails once.
int fail_after_partial(qvx_bag *bag, const uint8_t *data, uint32_t len) {
  static int calls;
  if (calls++ == 0) {
    qvx_pushup_more(bag, 3);
    return -7;
  }
  return qvx_pushup_async(bag, data, len);
}

TEST_F(Mods, failed_chunk_leaves_nothing_pending) {
  qvx_dirstate *dir = &cs->cs_fwd;
  bag.qb_cur = dir->qd_bottom;
  ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0);
  dir->qd_bottom->qm_process = fail_after_partial;
  fs.finish();
  for (int pkt = 0; pkt < 2; pkt++) {
    std::string data = pkt ? "second" : "firstchunk";
    qvx_bag b;
    memset(&b, 0, sizeof(b));
    b.qb_fs = fs.rec();
    b.qb_cs = cs;
    b.qb_dir = dir;
    int rc = qvx_process(&b, (const uint8_t *)data.data(), (uint32_t)data.size());
    EXPECT_EQ(rc, pkt ? 0 : -7);
    for (qvx_module *m = dir->qd_bottom; m; m = m->qm_next) {
      EXPECT_EQ(m->qm_data, nullptr);
      EXPECT_EQ(m->qm_pendlink, nullptr);
    }
    if (pkt) {
      std::string out;
      for (qvx_outrange *r = b.qb_outhead; r; r = r->or_next) out.append((const char *)r->or_data, r->or_len);
      EXPECT_EQ(out, "second");
    }
    qvx_docleanup(&b);
  }
}

TEST_F(Mods, hand_overs_are_recorded_while_the_capture_context_records)
{
    qvx_dirstate *dir = &cs->cs_fwd;
    bag.qb_cur = dir->qd_bottom;
    ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0); // no automaton: hands data up
    qvx_capture cap{};
    cs->cs_capture = &cap;
    for (uint32_t recording : {0u, 1u}) {
        cap.cc_recording = recording;
        qvx_bag b;
        memset(&b, 0, sizeof(b));
        b.qb_fs = fs.rec();
        b.qb_cs = cs;
        b.qb_dir = dir;
        ASSERT_EQ(qvx_process(&b, (const uint8_t *)"abcdef", 6), 0);
        qvx_docleanup(&b);
    }
    cs->cs_capture = nullptr;
    // Only the second packet, which climbed from the scan module to the top.
    ASSERT_EQ(cap.cc_seq, 2u);
    const uint32_t scan[8] = {QVX_MOD_SCAN, 0, 6, 12, 6, 0, 0, 0};
    const uint32_t top[8] = {(1u << 20) | QVX_MOD_TOP, 1, 6, 12, 6, 0, 0, 0};
    EXPECT_EQ(std::vector<uint32_t>(cap.cc_audit[0], cap.cc_audit[0] + 8), std::vector<uint32_t>(scan, scan + 8));
    EXPECT_EQ(std::vector<uint32_t>(cap.cc_audit[1], cap.cc_audit[1] + 8), std::vector<uint32_t>(top, top + 8));
}

TEST_F(Mods, error_names_its_program) {
  uint32_t name = fs.pool_string("http-check");
  uint32_t at = (uint32_t)fs.prog.insns().size();
  fs.prog.raw(QVX_OP_BREAK, 0, (int32_t)name, 0);  // the named start marker
  fs.prog.raw(QVX_OP_NOP, 0, 0, 0);
  fs.prog.raw(QVX_OP_NOP, 0, 0, 0);
  fs.finish();
  EXPECT_EQ(qvx_log_addr(&bag, -5, nullptr, &fs.prog.insns()[at + 2]), -5);
  ASSERT_EQ(log_records().size(), 1u);
  EXPECT_EQ(log_records()[0].action, QVX_ACT_DUMP);
  EXPECT_EQ(log_records()[0].note, "http-check");
}

TEST_F(Mods, dump_hides_decrypted_data) {
  bag.qb_cur = cs->cs_fwd.qd_bottom;
  ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0);
  qvx_module *m = cs->cs_fwd.qd_bottom;
  m->qm_data = (const uint8_t *)"SECRETDATA";
  m->qm_len = 10;
  for (int nodata = 0; nodata < 2; nodata++) {
    log_records().clear();
    bag.qb_flags = nodata ? QVX_BAGF_NODATA : 0;
    qvx_dbgdump(&bag, 0, "note");
    ASSERT_EQ(log_records().size(), 1u);
    const std::string &t = log_records()[0].data;
    EXPECT_LE(t.size(), 2048u);
    EXPECT_NE(t.find(":fwd"), std::string::npos);
    EXPECT_NE(t.find("scan0"), std::string::npos);
    EXPECT_NE(t.find("[current]"), std::string::npos);
    EXPECT_EQ(t.find("SECRETDATA") != std::string::npos, nodata == 0);
  }
  m->qm_data = nullptr;
  m->qm_len = 0;
}

TEST_F(Mods, errors_write_dumps_by_class) {
  // Error-class word 2 (codes -200..-299) asks for a dump.
  qvx_put_u32(fs.rec(), QVX_FS_ERRCLASS + 4 * 2, QVX_ERRCLASS_DUMP);
  qvx_log_err(&bag, -201, 7, nullptr, "x");
  qvx_log_err(&bag, -301, 7, nullptr, "y");
  int dumps = 0;
  for (auto &l : log_records()) dumps += l.action == QVX_ACT_DUMP;
  EXPECT_EQ(dumps, 1);
  EXPECT_EQ(log_records()[0].status, -201);
  EXPECT_EQ(log_records()[0].action, QVX_ACT_DROP);
  EXPECT_EQ(log_records()[0].pos, 7u);
}

}  // namespace
