// The engine over a payload image written record by record with the image
// builder and read with the image reader: the forward stream is base64
// below the default scan module; "key:" has two rule records (one opens a
// secondary-scan region searched for "bad", one starts the counter that
// closes it), "bad" drops and logs, and the filter runs 09:00 to 17:00.
// The backward stream edits a region after "swap".  What the engine does
// with it is the same however the streams are cut, and command 55 exports
// the counters qvx_process produced through the driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <tuple>

#include "core_dom.h"
#include "driver_fixture.h"
#include "engine_fixture.h"
#include "qva_sol.h"
#include "payload_image_util.h"
#include "qvx_opcodes.h"

using namespace qvxtest;

namespace {

constexpr uint32_t kNoon = 1699963200;     // 2023-11-14 12:00 UTC
constexpr uint32_t kEvening = 1699992000;  // 2023-11-14 20:00 UTC
constexpr uint32_t kFilterId = 501, kEditFilterId = 502;
constexpr uint32_t kCloseAfter = 40;       // the counter closes the region
constexpr uint32_t kLoadIoctl = 0x0100E800, kProfileIoctl = 0x37000004;

// The image; with `profile` the rule records count what they did.
void payload_image(qib *b, bool profile) {
  // Filter set 0 is empty; set 1 has the two filters (1 and 2 of the image).
  qib_one_set(b, 2);
  payload_filter(b, kFilterId, QVX_PFF_LOGDROPS, true);
  payload_filter(b, kEditFilterId, 0, false);

  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);  // instruction 0: no program
  uint32_t init = qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 0, 0);
  qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_BASE64, 0, 0);
  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
  uint32_t open = qib_insn(b, QVX_OP_OPEN, 0, 9, 0);
  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
  uint32_t count = qib_insn(b, QVX_OP_STARTCOUNT, 0, (int32_t)kCloseAfter, 0);
  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
  uint32_t close = qib_insn(b, QVX_OP_CLOSE, 0, 9, 0);
  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
  uint32_t drop = qib_insn(b, QVX_OP_DROP, 0, (int32_t)qib_pool_str(b, "bad seen"), 0);
  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
  uint32_t swap = qib_insn(b, QVX_OP_OPEN, 0, 3, 0);
  qib_insn(b, QVX_OP_EDREPLACE, 0, edv(0, qib_pool_str(b, "SWAP")), 0);
  qib_insn(b, QVX_OP_EDINSERT, 0, edv(6, qib_pool_str(b, "<+>")), 0);
  qib_insn(b, QVX_OP_STARTCOUNT, 0, 8, 0);
  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
  uint32_t swapclose = qib_insn(b, QVX_OP_CLOSE, 0, 3, 0);
  qib_insn(b, QVX_OP_BREAK, 0, 0, 0);

  // Connection type 1 of set 1: the forward stream is base64 below scan.
  qvx_put_u32(qib_elem(b, QVX_TAG_CTYPES, 1), QVX_CT_FWD, init);
  if (profile) qib_fset(b)[QVX_FS_DEBUG] = QVX_FSDBG_PROFILE;

  AcRule opens, counts;
  opens.lit = counts.lit = "key:";
  opens.insn = open;
  counts.insn = count;
  set_automaton(b, 0, {opens, counts}, {close});
  AcRule bad;
  bad.lit = "bad";
  bad.insn = drop;
  set_automaton(b, 9, {bad});
  AcRule edit;
  edit.lit = "swap";
  edit.pfidx = 1;
  edit.insn = swap;
  set_automaton(b, 1, {edit}, {swapclose});
}

std::string base64(const std::string &s) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
    uint32_t v = (uint32_t)(uint8_t)s[i] << 16;
    if (i + 1 < s.size()) v |= (uint32_t)(uint8_t)s[i + 1] << 8;
    if (i + 2 < s.size()) v |= (uint8_t)s[i + 2];
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < s.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < s.size() ? digits[v & 63] : '=';
  }
  return out;
}

// The forward stream: plain text in base64 lines of 76 digits, split into
// packets of whole lines.
std::vector<std::string> encoded_packets(const std::string &plain, size_t lines_per_packet) {
  std::string enc = base64(plain);
  std::vector<std::string> packets;
  size_t lines = 0;
  for (size_t at = 0; at < enc.size(); at += 76) {
    if (lines++ % lines_per_packet == 0) packets.emplace_back();
    packets.back() += enc.substr(at, 76) + "\r\n";
  }
  return packets;
}

TEST(PayloadImage, literal_drops_and_logs_within_the_schedule) {
  Image image([](qib *b) { payload_image(b, false); });
  ASSERT_NE(image.fs, nullptr);
  // "key:" at 100 opens the region at 104; "bad" ends at 120.
  std::string plain = std::string(100, '.') + "key:" + std::string(14, '-') + "bad" + std::string(200, '.');
  std::vector<std::string> packets = encoded_packets(plain, 1);
  ASSERT_GE(packets.size(), 3u);
  Result noon = run(image.fs, true, packets, kNoon);
  // The packet carrying "bad" (the third line: plain bytes 114-170) is
  // dropped; inspection stops there.
  EXPECT_EQ(noon.status, (std::vector<int>{0, 0, 1}));
  ASSERT_EQ(noon.log.size(), 1u);
  EXPECT_EQ(noon.log[0], std::make_tuple((int)QVX_ACT_DROP, kFilterId, (uint64_t)120, std::string("bad seen")));
  // Outside the schedule the same data passes unchanged with no event.
  Result evening = run(image.fs, true, packets, kEvening);
  EXPECT_EQ(evening.status, std::vector<int>(packets.size(), 0));
  EXPECT_TRUE(evening.log.empty());
  std::string all;
  for (auto &p : packets) all += p;
  EXPECT_EQ(evening.out, all);
}

// The same statuses, output and log records however the streams are cut:
// match processing and the counter that closes the secondary region over
// base64 (dropping or not), and the edits of the backward region.
TEST(PayloadImage, chunk_split_invariance) {
  Image image([](qib *b) { payload_image(b, false); });
  ASSERT_NE(image.fs, nullptr);
  std::mt19937 rng(2107);
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    // Forward: regions after "key:" that the counter closes 40 bytes on;
    // "bad" only after they closed, but in even rounds in the last region.
    std::string plain;
    for (int k = 0; k < 6; k++) {
      plain += std::string(30 + rng() % 200, 'a' + k) + "key:";
      bool last = k == 5 && round % 2 == 0;
      size_t gap = last ? rng() % 37 : 45 + rng() % 20;
      plain += std::string(gap, '.') + (last || rng() % 2 ? "bad" : "bid") + std::string(50, '.');
    }
    std::vector<std::string> fwd = encoded_packets(plain, 1 + rng() % 4);
    // Backward: plain text edited after each "swap".
    std::vector<std::string> bwd;
    for (int k = 0; k < 4; k++) bwd.push_back(std::string(20 + rng() % 300, 'x') + "swap0123456789" + std::string(40, 'y'));
    Result fwhole = run(image.fs, true, fwd, kNoon), bwhole = run(image.fs, false, bwd, kNoon);
    EXPECT_EQ(fwhole.status.back(), round % 2 == 0 ? 1 : 0);
    EXPECT_EQ(fwhole.log.size(), round % 2 == 0 ? 1u : 0u);
    // "0123" replaced, "<+>" inserted before the region's "6".
    EXPECT_NE(bwhole.out.find("swapSWAP45<+>6789y"), std::string::npos);
    EXPECT_EQ(bwhole.out.size(), 4 * 3 + [&] { size_t n = 0; for (auto &p : bwd) n += p.size(); return n; }());
    for (size_t most : {(size_t)1, (size_t)7, (size_t)300}) {
      SCOPED_TRACE(most);
      ASSERT_EQ(run(image.fs, true, fwd, kNoon, &rng, most), fwhole);
      ASSERT_EQ(run(image.fs, false, bwd, kNoon, &rng, most), bwhole);
    }
  }
}

// Command 55 with the image loaded through the driver: a u32 size, then one
// counter block per rule record of each tag (record 0 included), holding
// what qvx_process counted on the installed image.
// The driver starts the statistics and sets its own engine host while
// loaded; the program's statistics and the recording host come back for
// the cases after this one.
class ProfileExport : public LoadedDriver {
 protected:
  void SetUp() override {
    core_stats_exit();
    LoadedDriver::SetUp();
  }
  void TearDown() override {
    LoadedDriver::TearDown();
    qvx_set_host(saved_host_);
    ASSERT_EQ(core_stats_init(), 0);
  }
  const qvx_host_ops *saved_host_ = qvx_host;
};

TEST_F(ProfileExport, counters_of_the_installed_image) {
  std::vector<uint8_t> img = qva::test::BuildImage([](qib *b) { payload_image(b, true); });
  ASSERT_FALSE(img.empty());
  ASSERT_EQ(issue_ioctl(h_, kLoadIoctl, img.data(), (uint32_t)img.size(), nullptr, 0).rc, 0);
  uint8_t *cfg = (uint8_t *)qva_get_filter_config(core_dom_alloc());
  ASSERT_NE(cfg, nullptr);
  uint8_t *fs = (uint8_t *)qvx_get_ptr(cfg, QVX_HDR_FSET);
  // Tag 0: records 0-2 and the counter's; tag 1: 0-1 and its counter; tag 9: 0-1.
  const uint32_t records = 4 + 3 + 2;
  uint32_t size = qvx_profile_size(fs);
  EXPECT_EQ(size, records * QVX_PC_SIZE);

  std::string plain = std::string(10, '.') + "key:bad" + std::string(60, '.') + "key:..";
  run(fs, true, encoded_packets(plain, 1), kNoon);    // drops at "bad"
  run(fs, true, encoded_packets(plain, 1), kEvening);  // refused by the schedule

  std::vector<uint8_t> out(4 + size + 4, 0xee);
  IoctlResult r = issue_ioctl(h_, kProfileIoctl, nullptr, 0, out.data(), (uint32_t)out.size());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out_len, 4 + size);
  EXPECT_EQ(qvx_get_u32(out.data(), 0), size);
  EXPECT_EQ(out[4 + size], 0xee);
  std::vector<uint8_t> direct(size);
  ASSERT_EQ(qvx_profile_write(fs, direct.data(), size, 0), (int)size);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 4 + size), direct);
  // Blocks: tag 0 (records 0-2, the counter's), tag 1 (0-1, counter), tag 9
  // (0-1).  The two "key:" records are evaluated at noon once (the
  // connection is dropped before the second "key:") and twice in the
  // evening, refused there by the schedule.  The counter is due at noon;
  // firing it hands the region up to the secondary scan first, which finds
  // "bad" and drops, so the counter itself does not fire.
  const uint32_t want[records][4] = {{0, 0, 0, 0}, {3, 0, 0, 1}, {3, 0, 0, 1}, {1, 0, 0, 0},
                                     {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                                     {0, 0, 0, 0}, {1, 0, 0, 1}};
  for (uint32_t blk = 0; blk < records; blk++) {
    SCOPED_TRACE(blk);
    const uint8_t *c = &out[4 + (size_t)blk * QVX_PC_SIZE];
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_EVALUATED), want[blk][0]);
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_REFUSED_COND), want[blk][1]);
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_REFUSED_SET), want[blk][2]);
    EXPECT_EQ(qvx_get_u32(c, QVX_PC_FIRED), want[blk][3]);
  }
  EXPECT_EQ(issue_ioctl(h_, kProfileIoctl, nullptr, 0, out.data(), 4 + size - 1).rc, -10002);
}

}  // namespace
