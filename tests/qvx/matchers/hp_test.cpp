// Horspool matcher: the design's cases and a differential test against a
// naive search in both case modes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "qvx_chartab.h"
#include "qvx_match_str.h"

namespace {

long naive(const std::string &pat, const std::string &text, long start, bool nocase) {
  if (start < 0) start = 0;
  for (long i = start; i + (long)pat.size() <= (long)text.size(); i++) {
    bool eq = true;
    for (size_t j = 0; j < pat.size() && eq; j++) {
      unsigned char a = text[i + j], b = pat[j];
      eq = nocase ? trlower[a] == trlower[b] : a == b;
    }
    if (eq) return i + (long)pat.size();
  }
  return -1;
}

long hp(std::string pat, const std::string &text, long start, bool nocase) {
  qvx_hprec rec;
  hp_prep((uint8_t *)&pat[0], (uint32_t)pat.size(), &rec, nocase);
  return hp_scan(&rec, (const uint8_t *)pat.data(), (const uint8_t *)text.data(),
                 (long)text.size(), start);
}

TEST(hp, cases) {
  struct { const char *pat, *text; long start; bool nocase; long want; } cases[] = {
      {"abc", "xxabcxx", 0, false, 5},
      {"abc", "xxabcxx", 3, false, -1},
      {"ABC", "xxaBcxx", 0, true, 5},
      {"abc", "xxaBcxx", 0, false, -1},
      {"abc", "ab", 0, false, -1},  // text shorter than the pattern
      {"", "xyz", 2, false, 2},     // an empty pattern matches at once
      {"aaab", "aaaaaaab", 0, false, 8},
      {"abc", "abc", -5, false, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pat);
    EXPECT_EQ(hp(c.pat, c.text, c.start, c.nocase), c.want);
  }
}

TEST(hp, nocase_prep_lowers_pattern) {
  std::string pat = "AbC";
  qvx_hprec rec;
  hp_prep((uint8_t *)&pat[0], 3, &rec, 1);
  EXPECT_EQ(pat, "abc");
  EXPECT_EQ(rec.hp_len, 3u);
  EXPECT_EQ(rec.hp_nocase, 1u);
  EXPECT_EQ(rec.hp_shift['a'], 2u);
  EXPECT_EQ(rec.hp_shift['A'], 2u);
  EXPECT_EQ(rec.hp_shift['c'], 3u);
}

TEST(hp, zero_shifts_do_not_stall) {
  // A record from an image with every shift 0 still ends, and still finds.
  qvx_hprec rec;
  memset(&rec, 0, sizeof(rec));
  rec.hp_len = 3;
  const std::string text = "xxxxxabcxx";
  EXPECT_EQ(hp_scan(&rec, (const uint8_t *)"abc", (const uint8_t *)text.data(), (long)text.size(), 0), 8);
  EXPECT_EQ(hp_scan(&rec, (const uint8_t *)"abd", (const uint8_t *)text.data(), (long)text.size(), 0), -1);
}

TEST(hp, differential_against_naive) {
  std::mt19937 rng(7);
  const char alphabet[] = "aAbB\xe4\xc4";
  for (int iter = 0; iter < 20000; iter++) {
    std::string pat, text;
    int m = 1 + rng() % 5, n = rng() % 30;
    for (int i = 0; i < m; i++) pat += alphabet[rng() % 6];
    for (int i = 0; i < n; i++) text += alphabet[rng() % 6];
    long start = (long)(rng() % 8);
    bool nocase = rng() & 1;
    ASSERT_EQ(hp(pat, text, start, nocase), naive(pat, text, start, nocase))
        << pat << " in " << text << " from " << start << " nocase " << nocase;
  }
}

}  // namespace
