// The engine's walk form of a tag automaton: for every state and byte it
// gives the word the image's encoding gives; it is not built for an
// automaton the walk could not follow, nor without memory (the automaton is
// then walked in the image's encoding); and an image's forms go when the
// image is released.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine_fixture.h"
#include "ulk/harness.h"

using namespace qvxtest;

namespace {

// The image's step from the word of state s (flags as its kind says).
uint32_t image_step(const struct qvx_automaton &a, uint32_t s, uint8_t b) {
  if (s < a.au_nfull) return a.au_full[(size_t)s * 256 + b];
  return qvx_step_compressed(&a, (s << 2) | QVX_TW_COMPRESSED, b);
}

std::vector<AcRule> rules_of(std::initializer_list<const char *> lits) {
  std::vector<AcRule> rules;
  for (const char *l : lits) {
    AcRule r;
    r.lit = l;
    rules.push_back(r);
  }
  return rules;
}

std::vector<AcRule> random_rules(std::mt19937 &rng, size_t n) {
  const std::string alphabet = "abcAB_\x80\xe9";
  std::vector<AcRule> rules;
  for (size_t i = 0; i < n; i++) {
    AcRule r;
    for (size_t k = 1 + rng() % 7; k > 0; k--) r.lit += alphabet[rng() % alphabet.size()];
    rules.push_back(r);
  }
  return rules;
}

TEST(WalkForm, every_state_and_byte_gives_the_image_word) {
  std::mt19937 rng(11);
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    FilterSet fs;
    std::vector<AcRule> rules = random_rules(rng, 30 + 20 * round);
    // the compiler's split, and the reference builder with full rows to
    // depth 0-2, in any case or only the literals' own
    if (round < 2)
      fs.set_tables(0, build_qvc(fs, rules));
    else
      fs.set_tables(0, build_ac(fs, rules, (uint32_t)(round % 3), round % 2 == 0));
    const uint8_t *ta = fs.rec() + QVX_FS_TAG(0);
    const qvx_wform *f = qvx_wform_find(ta);
    ASSERT_NE(f, nullptr);
    struct qvx_automaton a;
    qvx_automaton(ta, &a);
    ASSERT_LT(a.au_nfull, a.au_nstates) << "compressed states are compared too";
    EXPECT_LT(f->wf_ncls, 256u);
    // a module's word of a state it does not have is walked in the image
    for (uint32_t w : {a.au_nfull << 2, (a.au_nfull - 1) << 2 | QVX_TW_COMPRESSED,
                       a.au_nstates << 2 | QVX_TW_COMPRESSED})
      EXPECT_FALSE(qvx_wform_has(f, w)) << w;
    for (uint32_t s = 0; s < a.au_nstates; s++) {
      uint32_t w = (s << 2) | (s < a.au_nfull ? 0 : QVX_TW_COMPRESSED);
      ASSERT_TRUE(qvx_wform_has(f, w));
      uint32_t fw = qvx_wform_enter(f, w | QVX_TW_ACCEPT);
      ASSERT_EQ(qvx_wform_leave(f, fw), w | QVX_TW_ACCEPT);
      for (int b = 0; b < 256; b++)
        ASSERT_EQ(qvx_wform_leave(f, qvx_wform_step(f, fw, (uint8_t)b)), image_step(a, s, (uint8_t)b))
            << "state " << s << " byte " << b;
    }
  }
}

// Automata the walk can only follow with the image's checks: no form.
TEST(WalkForm, not_built_for_what_the_walk_could_not_follow) {
  struct Case {
    const char *what;
    std::function<void(AcTables &)> spoil;
  } cases[] = {
      {"full row word past the states", [](AcTables &t) { t.full[5] = (t.nstates + 3) << 2; }},
      {"full row word of a full state marked compressed",
       [](AcTables &t) { t.full[5] = (0u << 2) | QVX_TW_COMPRESSED; }},
      {"list word past the states",
       [](AcTables &t) {
         size_t e = 0;
         while (QVX_CE_CHAR(t.ctrans[e]) == QVX_CE_END) e++;
         t.ctrans[e] = QVX_CE_CHAR(t.ctrans[e]) | ((((t.nstates + 1) << 2) | QVX_TW_COMPRESSED) << 12);
       }},
      {"failure chain in a loop",
       [](AcTables &t) { t.fail[t.nstates - 1] = ((t.nstates - 1) << 1) | QVX_FL_COMPRESSED; }},
      {"failure link past the states", [](AcTables &t) { t.fail[t.nstates - 1] = t.nstates << 1; }},
      {"no full state", [](AcTables &t) { t.nfull = 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FilterSet fs;
    AcTables t = build_ac(fs, rules_of({"abc", "bcd", "cab"}), 1, true);
    fs.set_tables(0, t);
    ASSERT_NE(qvx_wform_find(fs.rec() + QVX_FS_TAG(0)), nullptr) << "unspoilt";
    c.spoil(t);
    fs.set_tables(0, t);
    EXPECT_EQ(qvx_wform_find(fs.rec() + QVX_FS_TAG(0)), nullptr);
    EXPECT_EQ(qvx_wform_build(fs.rec() + QVX_FS_TAG(0)), nullptr);
  }
}

// No memory for any one of the form's pieces: no form, nothing of it kept.
TEST(WalkForm, not_built_without_memory) {
  FilterSet fs;
  AcTables t = build_ac(fs, rules_of({"abc", "bcd", "cab"}), 1, true);
  fs.set_tables(0, t);
  for (unsigned n = 1;; n++) {
    SCOPED_TRACE(n);
    fs.use_walk_form(false);
    size_t live = ulk_kmem_live();
    fs.use_walk_form(true);
    ulk_fault_kmem(nullptr, n);
    fs.set_tables(0, t);  // the form again, its n-th piece refused
    ulk_fault_reset();
    if (qvx_wform_find(fs.rec() + QVX_FS_TAG(0)) != nullptr) {
      EXPECT_EQ(n, 5u) << "four pieces";
      break;
    }
    EXPECT_EQ(ulk_kmem_live(), live);
  }
}

// Each image's forms are found by their automaton and go with the image;
// the forms of another image stay.
TEST(WalkForm, released_with_their_image) {
  FilterSet one, two;
  one.set_tables(0, build_ac(one, rules_of({"abc"}), 1, true));
  one.set_tables(2, build_ac(one, rules_of({"xyz"}), 0, true));
  two.set_tables(1, build_ac(two, rules_of({"abc"}), 1, true));
  const uint8_t *t0 = one.rec() + QVX_FS_TAG(0), *t2 = one.rec() + QVX_FS_TAG(2);
  const uint8_t *u1 = two.rec() + QVX_FS_TAG(1);
  ASSERT_NE(qvx_wform_find(t0), nullptr);
  ASSERT_NE(qvx_wform_find(t2), nullptr);
  EXPECT_EQ(qvx_wform_find(one.rec() + QVX_FS_TAG(1)), nullptr) << "a tag without states";
  ASSERT_NE(qvx_wform_find(u1), nullptr);
  qvx_release_options(one.rec());
  EXPECT_EQ(qvx_wform_find(t0), nullptr);
  EXPECT_EQ(qvx_wform_find(t2), nullptr);
  EXPECT_NE(qvx_wform_find(u1), nullptr);
}

}  // namespace
