// Bit-parallel matcher: the language's own cases, error cases, chunked
// scans and a differential test against std::regex.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>

#include "qvx_match_str.h"

namespace {

struct Compiled {
  qvx_bpreg rec;
  int rc;
  explicit Compiled(const std::string &pat) {
    std::memset(&rec, 0, sizeof(rec));
    rc = bpreg_compile(pat.c_str(), (int)pat.size(), &rec);
  }
  // Scans text from a fresh state; returns the decision index or -1.
  int scan(const std::string &text, uint32_t *st_out = nullptr) const {
    uint32_t st = 0;
    int r = bpreg_scan(&rec, &st, (const uint8_t *)text.data(), (int)text.size());
    if (st_out) *st_out = st;
    return r;
  }
  bool matches_at(const std::string &text, int idx) const {
    uint32_t st;
    int r = scan(text, &st);
    return r == idx && (st & rec.bp_final) != 0;
  }
};

struct ScanCase {
  const char *pattern;
  std::string text;
  int index;   // expected decision index, -1 undecided
  bool match;  // decision is a match (else an anchored failure)
};

TEST(bpreg, scan_cases) {
  const ScanCase cases[] = {
      {"ab+c", "abbbc", 4, true},
      {"ab+c", "ac", -1, false},
      {"a?b", "b", 0, true},
      {"a?b", "ab", 1, true},
      {"a*b", "b", 0, true},
      {"a*b", "aab", 2, true},
      {"xa*b", "xb", 1, true},
      {"xa*b", "xaaab", 4, true},
      {"a?c?d", "d", 0, true},
      {"a?c?d", "ad", 1, true},
      {"a?c?d", "cd", 1, true},
      {"a?c?d", "acd", 2, true},
      {"xa?c?d", "xd", 1, true},
      {"xa?c?d", "xcd", 2, true},
      {"ab|cd", "zzcd", 3, true},
      {"ab|cd", "abcd", 1, true},
      {"ab|cd", "acbd", -1, false},
      {"x|a?b", "b", 0, true},
      {"ab|cd", "abd", 1, true},
      {"^ab", "xab", 0, false},
      {"^ab", "ab", 1, true},
      {"^a?b", "xb", 0, false},
      {"^a?b", "b", 0, true},
      {"^a?b", "ab", 1, true},
      {"^a*b", "xab", 0, false},
      {"\\^ab", "xab", 0, false},  // an escaped caret also anchors
      {"\\x5eab", "xab", 0, false},
      {"[\\^]ab", "x^ab", 3, true},  // a literal caret in brackets
      {"[a-c\\d]", "b", 0, true},
      {"[a-c\\d]", "7", 0, true},
      {"[a-c\\d]", "x", -1, false},
      {"[^a-c]", "d", 0, true},
      {"[^a-c]", "a", -1, false},
      {"[a^b]", "a", -1, false},  // the caret complements the whole bracket
      {"[a^b]", "c", 0, true},
      {"[c-a]x", "bx", -1, false},  // an empty range
      {"\\x41", "A", 0, true},
      {"\\d+\\s", "x12 ", 3, true},
      {"\\W", "a_", 1, true},
      {"\\.", "\xff", 0, true},
      {".", "a.", 1, true},  // a plain dot is an ordinary byte
      {"\\c", "\x01\x7f", -1, false},
      {"a\\|b", "a|b", 2, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    Compiled re(c.pattern);
    ASSERT_EQ(re.rc, 0);
    uint32_t st;
    int r = re.scan(c.text, &st);
    EXPECT_EQ(r, c.index);
    if (r >= 0) {
      EXPECT_EQ((st & re.rec.bp_final) != 0, c.match);
      if (!c.match) {
        EXPECT_EQ(st, 0u);
      }
    }
  }
}

TEST(bpreg, compile_errors) {
  struct { const char *pattern; int rc; } cases[] = {
      {"ab*", -1}, {"ab?", -1}, {"ab+", -1},
      {"|a", -1}, {"a*|b", -1}, {"^a|b", -1},
      {"\\xg1", -1}, {"\\X41", -1}, {"\\x4", -1}, {"a\\", -1}, {"\\q", -1},
      {"[a-c", -1},       // unterminated bracket at position 0
      {"ab[a-c", -2},     // unterminated bracket at position 2: negated position
      {"[a?]", -1}, {"[a|b]", -1}, {"[^a^b]", -1}, {"[-a]", -1}, {"[\\d-z]", -1},
      {"*a", -1}, {"^*a", -1}, {"a|*b", -1},
      {"^", -1},          // no position at all
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    Compiled re(c.pattern);
    EXPECT_EQ(re.rc, c.rc);
  }
}

TEST(bpreg, empty_pattern_leaves_record) {
  qvx_bpreg rec;
  std::memset(&rec, 0xAB, sizeof(rec));
  EXPECT_EQ(bpreg_compile("", 0, &rec), 0);
  for (size_t i = 0; i < sizeof(rec); i++)
    ASSERT_EQ(((unsigned char *)&rec)[i], 0xAB);
}

TEST(bpreg, position_limits) {
  std::string p32(32, 'a'), p33(33, 'a');
  EXPECT_EQ(Compiled(p32).rc, 0);
  EXPECT_TRUE(Compiled(p32).matches_at(std::string(40, 'a'), 31));
  EXPECT_EQ(Compiled(p33).rc, -1);

  // 32 positions with a leading optional one: bit 31 is a real position.
  std::string lead = "a?" + std::string(30, 'b') + "c";
  Compiled re(lead);
  ASSERT_EQ(re.rc, 0);
  EXPECT_TRUE(re.matches_at(std::string(30, 'b') + "c", 30));
  EXPECT_TRUE(re.matches_at("a" + std::string(30, 'b') + "c", 31));
  EXPECT_EQ(re.scan(std::string(30, 'b') + "d"), -1);
  Compiled anch("^" + lead);
  ASSERT_EQ(anch.rc, 0);
  uint32_t st;
  EXPECT_EQ(anch.scan("xbc", &st), 0);
  EXPECT_EQ(st, 0u);
}

TEST(bpreg, token_array_is_bounded) {
  // "[" + members + "]": 279 tokens fit, 280 are refused.
  std::string fits = "[" + std::string(277, 'a') + "]";
  std::string over = "[" + std::string(278, 'a') + "]";
  EXPECT_EQ(Compiled(fits).rc, 0);
  EXPECT_EQ(Compiled(over).rc, -1);
  EXPECT_EQ(Compiled(std::string(5000, 'a')).rc, -1);
}

TEST(bpreg, range_up_to_ff) {
  Compiled re("[\\xf0-\\xff]");
  ASSERT_EQ(re.rc, 0);
  for (int b = 0; b < 256; b++)
    EXPECT_EQ((re.rec.bp_tab[b] & 1) != 0, b >= 0xf0) << b;
}

TEST(bpreg, nul_byte_by_escape) {
  Compiled re("a\\x00b");
  ASSERT_EQ(re.rc, 0);
  EXPECT_TRUE(re.matches_at(std::string("xa\0b", 4), 3));
}

TEST(bpreg, split_scan_straddles_chunks) {
  Compiled re("ab+c|x\\d*y");
  ASSERT_EQ(re.rc, 0);
  const std::string text = "zzabbbbczz";
  for (size_t cut = 0; cut <= text.size(); cut++) {
    uint32_t st = 0;
    int r = bpreg_scan(&re.rec, &st, (const uint8_t *)text.data(), (int)cut);
    int idx = r;
    if (r < 0) {
      r = bpreg_scan(&re.rec, &st, (const uint8_t *)text.data() + cut, (int)(text.size() - cut));
      idx = r < 0 ? -1 : (int)cut + r;
    }
    EXPECT_EQ(idx, 7) << cut;
    EXPECT_NE(st & re.rec.bp_final, 0u);
  }
}

// ---- differential test against std::regex ----

struct Atom { std::string qvx, ecma; };

const Atom kAtoms[] = {
    {"a", "a"}, {"b", "b"}, {"c", "c"}, {"1", "1"}, {" ", " "}, {"-", "\\-"},
    {".", "\\."}, {"\\d", "[0-9]"}, {"\\a", "[A-Za-z]"}, {"\\s", "[\\t\\n\\r ]"},
    {"\\w", "[A-Za-z0-9]"}, {"\\p", "[!-/:-@\\[-`{-~]"}, {"\\.", "[\\s\\S]"},
    {"\\D", "[^0-9]"}, {"\\A", "[^A-Za-z]"}, {"\\S", "[^\\t\\n\\r ]"},
    {"[ab]", "[ab]"}, {"[^a]", "[^a]"}, {"[a-c]", "[a-c]"}, {"[^b\\d]", "[^b0-9]"},
    {"\\-", "\\-"},
};
const char *kQuant[] = {"", "", "", "?", "*", "+"};

struct RandomPattern { std::string qvx, ecma; };

RandomPattern random_pattern(std::mt19937 &rng) {
  RandomPattern out;
  int nalt = 1 + rng() % 3;
  for (int a = 0; a < nalt; a++) {
    if (a) { out.qvx += "|"; out.ecma += "|"; }
    out.ecma += "(?:";
    int natoms = 1 + rng() % 4;
    for (int i = 0; i < natoms; i++) {
      const Atom &at = kAtoms[rng() % (sizeof(kAtoms) / sizeof(kAtoms[0]))];
      const char *q = (i == natoms - 1) ? "" : kQuant[rng() % 6];
      out.qvx += at.qvx + q;
      out.ecma += "(?:" + at.ecma + ")" + q;
    }
    out.ecma += ")";
  }
  return out;
}

int oracle(const std::regex &re, const std::string &text) {
  for (size_t e = 0; e < text.size(); e++)
    for (size_t s = 0; s <= e; s++)
      if (std::regex_match(text.begin() + s, text.begin() + e + 1, re)) return (int)e;
  return -1;
}

TEST(bpreg, differential_against_regex) {
  std::mt19937 rng(12345);
  const char alphabet[] = "abc1 -.xZ";
  for (int iter = 0; iter < 1500; iter++) {
    RandomPattern p = random_pattern(rng);
    Compiled re(p.qvx);
    ASSERT_EQ(re.rc, 0) << p.qvx;
    std::regex ecma(p.ecma, std::regex::ECMAScript);
    for (int t = 0; t < 4; t++) {
      std::string text;
      int len = rng() % 10;
      for (int i = 0; i < len; i++) text += alphabet[rng() % (sizeof(alphabet) - 1)];
      int want = oracle(ecma, text);
      uint32_t st = 0;
      int got = re.scan(text, &st);
      ASSERT_EQ(got, want) << "pattern " << p.qvx << " text '" << text << "'";
      // The same decision however the text is cut in two.
      size_t cut = text.empty() ? 0 : rng() % (text.size() + 1);
      st = 0;
      int r = bpreg_scan(&re.rec, &st, (const uint8_t *)text.data(), (int)cut);
      if (r < 0) {
        r = bpreg_scan(&re.rec, &st, (const uint8_t *)text.data() + cut, (int)(text.size() - cut));
        if (r >= 0) r += (int)cut;
      }
      ASSERT_EQ(r, want) << "pattern " << p.qvx << " text '" << text << "' cut " << cut;
    }
  }
}

TEST(bpreg, strchr) {
  const char *s = "abc";
  EXPECT_EQ(qvx_strchr(s, 'b'), s + 1);
  EXPECT_EQ(qvx_strchr(s, 'z'), nullptr);
  EXPECT_EQ(qvx_strchr(s, 0), nullptr);
}

}  // namespace
