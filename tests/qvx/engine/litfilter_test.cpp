// The literal filter in front of the walk form: the walk with it gives
// the events and module words of the image's encoding, call by call, for
// both builders' automata, any case, any cut of the stream, matches
// across cuts and each kind of pass; it is only built for the Aho-Corasick automaton of a trie
// with no fingerprint shorter than three bytes; and without memory the
// form stays, without a filter and without leaking.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine_fixture.h"
#include "qvx_litfilter.h"
#include "ulk/harness.h"

using namespace qvxtest;

namespace {

std::vector<AcRule> rules_of(const std::vector<std::string> &lits) {
  std::vector<AcRule> rules;
  for (auto &l : lits) {
    AcRule r;
    r.lit = l;
    rules.push_back(r);
  }
  return rules;
}

std::string random_text(std::mt19937 &rng, size_t n, const std::string &alphabet) {
  std::string s(n, ' ');
  for (auto &c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

const qvx_litfilter *filter_of(FilterSet &fs) {
  const qvx_wform *f = qvx_wform_find(fs.rec() + QVX_FS_TAG(0));
  return f ? f->wf_filter : nullptr;
}

// Every call filtered, however many candidates it has; the codes of a
// given kind.
void filter_always(FilterSet &fs, int kind = QVX_LF_SCALAR) {
  qvx_litfilter *lf = const_cast<qvx_litfilter *>(filter_of(fs));
  lf->lf_maxcand = 64;
  lf->lf_kind = kind;
}

// The code kinds this processor has.
std::vector<int> code_kinds() {
  std::vector<int> kinds;
  for (int k : {QVX_LF_SCALAR, QVX_LF_SSE2, QVX_LF_AVX2})
    if (qvx_lf_kind_ok(k)) kinds.push_back(k);
  return kinds;
}

// One call's events and the module's word after it.
struct Call {
  std::vector<uint32_t> events;
  uint32_t word;
  bool operator==(const Call &o) const { return events == o.events && word == o.word; }
};

std::vector<Call> walk(FilterSet &fs, const std::string &data, const std::vector<size_t> &cuts) {
  std::vector<Call> calls;
  std::vector<uint32_t> box(QVX_MBOX_EVENTS + 1);
  qvx_scanmod m{};
  size_t at = 0;
  for (size_t i = 0; at < data.size(); i++) {
    size_t n = std::min(cuts[i % cuts.size()], data.size() - at);
    int got = qvx_match((uint32_t)n, (const uint8_t *)data.data() + at, fs.rec() + QVX_FS_TAG(0), &m,
                        box.data());
    calls.push_back({std::vector<uint32_t>(box.begin() + 1, box.begin() + 1 + got), m.sm_word});
    at += n;
  }
  return calls;
}

// Whether a length under eight bytes has more than one bucket.
bool short_length_split(const qvx_litfilter *lf) {
  for (int b = 1; b < QVX_LF_BUCKETS; b++)
    if (lf->lf_len[b] < QVX_LF_SPAN && lf->lf_len[b] == lf->lf_len[b - 1]) return true;
  return false;
}

// Literals of 3 to 12 bytes over a small alphabet (upper and lower case,
// bytes above 127), planted in random text in any case; among the rounds
// some have a short length in several buckets.
TEST(LitFilter, walk_gives_the_image_events) {
  std::mt19937 rng(21);
  const std::string alphabet = "abcdXYZ_ \x80\xe9";
  int split = 0;
  for (int round = 0; round < 12; round++) {
    SCOPED_TRACE(round);
    std::vector<std::string> lits;
    for (int i = 0; i < 20 + 40 * round; i++)
      lits.push_back(random_text(rng, 3 + rng() % 10, alphabet));
    std::string data = random_text(rng, 6000, alphabet + "efgh.");
    for (int i = 0; i < 150; i++) {
      std::string l = lits[rng() % lits.size()];
      for (auto &c : l)
        if (round % 4 != 3 && rng() % 2) c = (char)toupper((unsigned char)c);
      data.replace(rng() % (data.size() - l.size()), l.size(), l);
    }
    FilterSet fs;
    // the compiler's split (any case); the reference builder in any case
    // with full rows to depth 0-2, or in the literals' own case with full
    // rows only
    if (round % 4 == 1)
      fs.set_tables(0, build_qvc(fs, rules_of(lits)));
    else if (round % 4 == 3)
      fs.set_tables(0, build_ac(fs, rules_of(lits), 13, false));
    else
      fs.set_tables(0, build_ac(fs, rules_of(lits), (uint32_t)(round % 3), true));
    ASSERT_NE(filter_of(fs), nullptr);
    // the first steps at once where a byte steps as its lower case
    EXPECT_EQ(filter_of(fs)->lf_jump != nullptr, round % 4 != 3);
    split += short_length_split(filter_of(fs));
    int kind = code_kinds()[round % code_kinds().size()];
    SCOPED_TRACE(kind);
    filter_always(fs, kind);
    // calls of 1 byte to 2048 (lanes), cut inside literals
    std::vector<size_t> cuts = {2048, 7, 1460, 1, 13, 600, 3, 900, 33};
    std::shuffle(cuts.begin(), cuts.end(), rng);
    auto filtered = walk(fs, data, cuts);
    fs.use_walk_form(false);
    auto image = walk(fs, data, cuts);
    size_t events = 0;
    for (auto &c : image) events += c.events.size();
    ASSERT_GT(events, 100u);
    ASSERT_EQ(filtered.size(), image.size());
    for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(filtered[i], image[i]) << "call " << i;
  }
  EXPECT_GT(split, 0);
}

// A byte's code is its case-folded value with five low bits of the byte
// before, within the mask table: two pairs share one only when they agree
// in both.
TEST(LitFilter, codes_fold_case_only) {
  std::vector<int> seen(QVX_LF_END, -1);
  for (int prev = 0; prev < 256; prev++)
    for (int c = 0; c < 256; c++) {
      uint32_t code = qvx_lf_code((uint8_t)prev, (uint8_t)c);
      ASSERT_LT(code, QVX_LF_END);
      int key = (prev & QVX_LF_PMASK) << 8 | (c & 0xdf);
      if (seen[code] < 0) seen[code] = key;
      ASSERT_EQ(seen[code], key) << prev << " " << c;
    }
}

// The deeper first steps look eight bytes up at once in lower case: every
// byte value at every place comes out as the engine's own lower case, the
// others untouched.
TEST(LitFilter, eight_bytes_in_lower_case) {
  for (int place = 0; place < 8; place++)
    for (int c = 0; c < 256; c++) {
      uint8_t b[8] = {'Q', 'z', '@', '[', 0x80, 0xc1, 'a', 'Z'};
      b[place] = (uint8_t)c;
      uint64_t got = qvx_lf_lower8(b), want = 0;
      for (int q = 0; q < 8; q++) want |= (uint64_t)trlower[b[q]] << (8 * q);
      ASSERT_EQ(got, want) << "byte " << c << " at " << place;
    }
}

// Each kind of pass gives the candidates of the one a byte at a time,
// whatever the call's length (the eight-position steps, the pieces a call
// is passed over in, their ends, and fingerprints whose first bytes end
// the call).
TEST(LitFilter, candidates_of_every_kind) {
  std::mt19937 rng(5);
  std::vector<std::string> lits;
  for (int i = 0; i < 200; i++) lits.push_back(random_text(rng, 3 + rng() % 10, "abcXY_\xe9"));
  FilterSet fs;
  fs.set_tables(0, build_ac(fs, rules_of(lits), 1, true));
  qvx_litfilter *lf = const_cast<qvx_litfilter *>(filter_of(fs));
  ASSERT_NE(lf, nullptr);
  std::string data = random_text(rng, 4096, "abcdXYZ_\xe9.");
  for (int i = 0; i < 300; i++) {
    const std::string &l = lits[rng() % lits.size()];
    data.replace(rng() % (data.size() - l.size()), l.size(), l);
  }
  for (uint32_t len : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 32u, 33u, 47u, 64u, 65u, 249u, 250u, 256u, 257u,
                       1460u, 2048u})
    for (size_t at : {(size_t)0, (size_t)1, (size_t)2000 - len % 7}) {
      SCOPED_TRACE(std::to_string(len) + " bytes at " + std::to_string(at));
      std::vector<uint64_t> want(QVX_MBOX_EVENTS / 64, ~0ull), got;
      lf->lf_kind = QVX_LF_SCALAR;
      uint32_t n = qvx_lf_scan(lf, (const uint8_t *)data.data() + at, len, want.data());
      for (int kind : code_kinds()) {
        SCOPED_TRACE(kind);
        got.assign(QVX_MBOX_EVENTS / 64, ~0ull);
        lf->lf_kind = kind;
        EXPECT_EQ(qvx_lf_scan(lf, (const uint8_t *)data.data() + at, len, got.data()), n);
        EXPECT_EQ(got, want);
      }
    }
}

// A match that ends just after a cut, a long literal across several
// calls, and a literal whose text reaches back into the call before
// while another starts: the module's word is followed across the cut.
TEST(LitFilter, matches_across_cuts) {
  FilterSet fs;
  fs.set_tables(0, build_ac(fs, rules_of({"needle", "haystack-of-many-bytes", "edlex"}), 1, true));
  ASSERT_NE(filter_of(fs), nullptr);
  const std::string data = std::string(300, '.') + "NEEDLE" + std::string(200, '.') +
                           "haystack-OF-many-bytes" + std::string(100, '.') + "needlex" +
                           std::string(300, '.');
  auto image_walk = [&](std::vector<size_t> cuts) {
    fs.use_walk_form(false);
    auto calls = walk(fs, data, cuts);
    fs.use_walk_form(true);
    filter_always(fs);
    return calls;
  };
  auto whole = image_walk({data.size()});
  size_t events = 0;
  for (auto &c : whole) events += c.events.size();
  EXPECT_EQ(events, 4u) << "needle twice, the haystack, edlex";
  for (size_t cut : {1, 2, 5, 64, 303, 305, 306, 517}) {
    SCOPED_TRACE(cut);
    auto image = image_walk({cut});
    EXPECT_EQ(walk(fs, data, {cut}), image);
  }
}

// After the deeper first steps the bytes that follow tell whether a
// literal may start at the candidate (the bytes every literal below the
// state has, at most eight); where none may, the walk goes on at the next
// candidate, those inside the eight bytes included.  Each set shares the
// text "abcdefgh": the literals in any case, each cut short and changed at
// every byte past the eight, beside literals that start inside them, in
// calls cut at every place around them.
TEST(LitFilter, bytes_after_the_deeper_steps) {
  struct Case {
    const char *what;
    std::vector<std::string> lits;
    uint32_t ahead;  // bytes of the set below "abcdefgh"; 0: any may follow
    std::vector<std::string> more;  // texts beside the literals changed
  } cases[] = {
      {"two literals, the shorter two bytes on", {"abcdefghij", "abcdefghijklmn"}, 2, {}},
      {"one byte on, then eight", {"abcdefghi", "abcdefghijklmnop"}, 1, {}},
      {"more than eight bytes on", {"abcdefghijklmnopqrst"}, 8, {}},
      {"the state itself accepts", {"abcdefgh", "abcdefghijk"}, 0, {}},
      {"several bytes on, four each", {"abcdefghijkl", "abcdefghxyz_w", "abcdefgh12\xe9" "34"}, 4, {}},
      // "ghijk" ends inside "abcdefghijkl", whose state three on accepts;
      // no literal starts at the first byte of "abcdefghq", one at the next
      {"literals starting inside", {"abcdefghijkl", "defghijkx", "bcdefghq", "ghijk"}, 3, {"abcdefghq", "abcdefghijkx"}},
  };
  std::mt19937 rng(34);
  for (const Case &c : cases)
    for (int build = 0; build < 3; build++) {
      // the compiler's automaton; the reference builder's with full rows to
      // depth 1 (lists below) or to depth 20
      SCOPED_TRACE(std::string(c.what) + ", build " + std::to_string(build));
      FilterSet fs;
      fs.set_tables(0, build == 0 ? build_qvc(fs, rules_of(c.lits))
                                  : build_ac(fs, rules_of(c.lits), build == 1 ? 1 : 20, true));
      const qvx_litfilter *lf = filter_of(fs);
      ASSERT_NE(lf, nullptr);
      ASSERT_NE(lf->lf_deep, nullptr);
      const struct qvx_lf_deep *d = qvx_lf_deep(lf, (const uint8_t *)"ABCdefgh");
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->ld_ahead & ((1u << QVX_LF_ABITS) - 1), c.ahead);
      filter_always(fs, code_kinds().back());
      std::string data;
      for (const std::string &m : c.more) data += "." + m;
      for (const std::string &l : c.lits)
        for (size_t at = QVX_LF_SPAN; at <= l.size(); at++)
          for (char with : {'\0', 'Z', '.', 'j'}) {
            std::string piece = l.substr(0, at);
            if (at < l.size()) piece += with ? std::string(1, with) + l.substr(at + 1) : "";
            for (auto &ch : piece)
              if (rng() % 2) ch = (char)toupper((unsigned char)ch);
            data += random_text(rng, rng() % 24, "xyz. ") + piece;
          }
      size_t events = 0;
      for (size_t cut : {1, 3, 9, 10, 15, 16, 17, 31, 1460}) {
        SCOPED_TRACE(cut);
        std::vector<size_t> cuts = {cut, cut + 1, 2 * cut + 5};
        auto filtered = walk(fs, data, cuts);
        fs.use_walk_form(false);
        auto image = walk(fs, data, cuts);
        fs.use_walk_form(true);
        filter_always(fs, code_kinds().back());
        for (auto &call : image) events += call.events.size();
        ASSERT_EQ(filtered, image);
      }
      EXPECT_GT(events, 0u);
    }
}

// Literals whose first three bytes have no case, in an automaton of their
// own case: the first steps' tables are built, but a step past them tells
// a byte from its lower case, so any byte there may go on to a literal
// (after an accepting state three bytes deep, and below the deeper
// steps).  The bit a byte has among the bytes that go on is that of its
// lower case.
TEST(LitFilter, own_case_past_the_first_steps) {
  for (int c = 0; c < 256; c++) ASSERT_EQ(qvx_lf_kid_bit((uint8_t)c), qvx_lf_kid_bit(trlower[c])) << c;
  std::mt19937 rng(9);
  const std::vector<std::string> lits = {"123", "123Ab", "456789012Cd", "78_", "78_x"};
  FilterSet fs;
  fs.set_tables(0, build_ac(fs, rules_of(lits), 20, false));
  ASSERT_NE(filter_of(fs), nullptr);
  ASSERT_NE(filter_of(fs)->lf_jump, nullptr);
  filter_always(fs, code_kinds().back());
  std::string data;
  for (int i = 0; i < 400; i++) {
    std::string l = lits[rng() % lits.size()];
    for (auto &ch : l)
      if (rng() % 2) ch = (char)toupper((unsigned char)ch);
    data += random_text(rng, rng() % 6, "12ab. ") + l;
  }
  const std::vector<size_t> cuts = {1460, 5, 64, 11};
  auto filtered = walk(fs, data, cuts);
  fs.use_walk_form(false);
  auto image = walk(fs, data, cuts);
  ASSERT_EQ(filtered, image);
}

// Stretches with a candidate at almost every byte between stretches with
// few, under the filter's own limit: the module walks calls without the
// filter after one with too many, more of them after each in a row, and
// takes the filter again; the events and words are the image's all along,
// literals across the calls where it switches included.
TEST(LitFilter, switches_with_the_traffic) {
  std::mt19937 rng(8);
  const std::vector<std::string> lits = {"abc", "bcab", "cabcabca", "zzyzx", "quixotic"};
  FilterSet fs;
  fs.set_tables(0, build_ac(fs, rules_of(lits), 1, true));
  const qvx_litfilter *lf = filter_of(fs);
  ASSERT_NE(lf, nullptr);
  std::string data;
  for (int stretch = 0; stretch < 90; stretch++) {
    size_t n = 40 + rng() % 900;
    if (stretch % 3 == 0) {
      for (size_t i = 0; i < n; i++) data += "abc"[i % 3];
    } else {
      std::string quiet = random_text(rng, n, "defghjklmnoprstuvw .");
      for (int i = 0; i < 3; i++) {
        const std::string &l = lits[rng() % lits.size()];
        quiet.replace(rng() % (quiet.size() - l.size()), l.size(), l);
      }
      data += quiet;
    }
  }
  const std::vector<size_t> cuts = {64, 300, 7, 1460, 129, 500, 33, 2048};
  // the cuts give calls on both sides of the limit
  size_t over = 0, under = 0, at = 0;
  std::vector<uint64_t> cand(QVX_MBOX_EVENTS / 64);
  for (size_t i = 0; at < data.size(); i++) {
    uint32_t n = (uint32_t)std::min(cuts[i % cuts.size()], data.size() - at);
    uint64_t c = qvx_lf_scan(lf, (const uint8_t *)data.data() + at, n, cand.data());
    (c * 64 > (uint64_t)n * lf->lf_maxcand ? over : under)++;
    at += n;
  }
  ASSERT_GT(over, 20u);
  ASSERT_GT(under, 20u);
  auto filtered = walk(fs, data, cuts);
  fs.use_walk_form(false);
  auto image = walk(fs, data, cuts);
  ASSERT_EQ(filtered.size(), image.size());
  for (size_t i = 0; i < image.size(); i++) ASSERT_EQ(filtered[i], image[i]) << "call " << i;
}

// What the filter is not built for; the walk form stays.
TEST(LitFilter, not_built) {
  // the row of the start state for 'z' goes to a state deeper than one
  auto skip_to_deep = [](AcTables &t) {
    uint32_t deep = t.full[(size_t)t.full['a'] / 4 * 256 + 'b'];
    t.full['z'] = deep;
  };
  // an accepting bit on one word to a state and not on the others
  auto half_accepting = [](AcTables &t) { t.full['a'] |= QVX_TW_ACCEPT; };
  struct Case {
    const char *what;
    std::vector<std::string> lits;
    std::function<void(AcTables &)> spoil;
  } cases[] = {
      {"a two-byte literal", {"abc", "xy", "bcdef"}, nullptr},
      {"a one-byte literal", {"abc", "q"}, nullptr},
      {"a step that skips the trie", {"abc", "bcd", "cab"}, skip_to_deep},
      {"accepting in one word only", {"abc", "bcd", "cab"}, half_accepting},
      // lists fall back to the row of the lower case: 'A' after "xy" is
      // not what 'A' is at the start
      {"rows in the literals' own case, lists in any", {"Abc", "xyAb"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FilterSet fs;
    bool own_case = c.lits[0] == "Abc";
    AcTables t = build_ac(fs, rules_of(c.lits), own_case ? 1 : 2, !own_case);
    if (c.spoil) {
      fs.set_tables(0, t);
      ASSERT_NE(filter_of(fs), nullptr) << "unspoilt";
      c.spoil(t);
    }
    fs.set_tables(0, t);
    EXPECT_NE(qvx_wform_find(fs.rec() + QVX_FS_TAG(0)), nullptr);
    EXPECT_EQ(filter_of(fs), nullptr);
  }
}

// No memory for a piece of the filter: the form without it, nothing kept.
TEST(LitFilter, not_built_without_memory) {
  FilterSet fs;
  AcTables t = build_ac(fs, rules_of({"abc", "bcd", "cab"}), 1, true);
  fs.set_tables(0, t);
  ASSERT_NE(filter_of(fs), nullptr);
  for (unsigned n = 5;; n++) {  // the form's own four pieces come first
    SCOPED_TRACE(n);
    fs.use_walk_form(false);
    size_t live = ulk_kmem_live();
    fs.use_walk_form(true);
    ulk_fault_kmem(nullptr, n);
    fs.set_tables(0, t);
    ulk_fault_reset();
    if (filter_of(fs) != nullptr) break;
    ASSERT_NE(qvx_wform_find(fs.rec() + QVX_FS_TAG(0)), nullptr);
    fs.use_walk_form(false);
    EXPECT_EQ(ulk_kmem_live(), live);
    fs.use_walk_form(true);
    ASSERT_LT(n, 20u);
  }
}

}  // namespace
