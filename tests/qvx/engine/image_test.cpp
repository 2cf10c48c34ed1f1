// The engine over an image from the test image builder, read with the
// image reader: the builder's automaton encoding (full and compressed
// states, failure links) is walked the same however the data is cut.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_fixture.h"
#include "qvx_image_vector.h"

using namespace qvxtest;

namespace {

struct SampleImage {
  uint8_t *img = nullptr;
  uint8_t *fs = nullptr;
  SampleImage() {
    std::vector<uint8_t> built = qva::test::BuildImage(qib_sample);
    EXPECT_FALSE(built.empty());
    size_t len = built.size();
    img = (uint8_t *)aligned_alloc(8, (len + 7) & ~(size_t)7);
    memcpy(img, built.data(), len);
    EXPECT_EQ(qvx_read_filters(len, img), QVX_READ_OK);
    fs = (uint8_t *)qvx_get_ptr(img, QVX_HDR_FSET);
    qvx_put_u32(fs, QVX_FS_GEN, 1);
  }
  ~SampleImage() { free(img); }
};

int run(uint8_t *fs, qvx_constate *cs, bool fwd, const std::string &data, size_t cut, std::string *out) {
  qvx_bag bag;
  memset(&bag, 0, sizeof(bag));
  bag.qb_fs = fs;
  bag.qb_cs = cs;
  bag.qb_dir = fwd ? &cs->cs_fwd : &cs->cs_bwd;
  bag.qb_ifindex = 0xFFFFFFFFu;
  std::string a = data.substr(0, cut), b = data.substr(cut);
  int rc = qvx_process(&bag, (const uint8_t *)a.data(), (uint32_t)a.size());
  if (rc == 0 && !b.empty()) rc = qvx_process(&bag, (const uint8_t *)b.data(), (uint32_t)b.size());
  out->clear();
  for (qvx_outrange *r = bag.qb_outhead; r; r = r->or_next) out->append((const char *)r->or_data, r->or_len);
  qvx_docleanup(&bag);
  return rc;
}

TEST(image, sample_automaton_through_the_scan_module) {
  SampleImage s;
  ASSERT_NE(s.fs, nullptr);
  const std::string data = "xxabyyABzzaab";  // three "ab", one in capitals
  for (size_t cut = 0; cut <= data.size(); cut++) {
    SCOPED_TRACE(cut);
    qvx_conndesc d{};
    d.cd_sets[0] = 1;
    qvx_constate *cs = qvx_constate_alloc(&d);
    std::string out;
    uint64_t hits = stat(QVA_STAT_PAYLOAD_SETMATCH_HITS);
    EXPECT_EQ(run(s.fs, cs, true, data, cut, &out), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_SETMATCH_HITS) - hits, 3u);
    // Tag 1 (backward) has no automaton: the data passes unsearched.
    hits = stat(QVA_STAT_PAYLOAD_SETMATCH_HITS);
    EXPECT_EQ(run(s.fs, cs, false, data, cut, &out), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_SETMATCH_HITS) - hits, 0u);
    qvx_constate_free(cs);
  }
}

}  // namespace
