// String registers.
#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

struct Str : DirectTest<> {
  int run(const std::string &text) {
    uint32_t at = fs.prog.add(text);
    fs.finish();
    bag.qb_flags = 0;
    return execblock(&bag, at);
  }
  std::string text(uint32_t h) {
    int invalid;
    qvx_strslot *s = qvx_str_slot(&bag, h, &invalid);
    return s ? std::string(s->u.ss_text, s->ss_len) : "<none>";
  }
};

TEST_F(Str, alloc_33_times) {
  for (int i = 0; i < 32; i++) {
    ASSERT_EQ(run("STRALLOC r0, 0; BREAK"), 0);
    EXPECT_EQ(r(0), QVX_STR_HANDLE + (uint32_t)i);
  }
  ASSERT_EQ(run("STRALLOC r0, 0; BREAK"), 0);
  EXPECT_EQ(r(0), (uint32_t)QVX_ERR_NOMEM);
  // A freed slot is handed out again.
  r(1) = QVX_STR_HANDLE + 7;
  ASSERT_EQ(run("STRFREE r1, 0; STRALLOC r2, 0; BREAK"), 0);
  EXPECT_EQ(r(2), QVX_STR_HANDLE + 7);
}

TEST_F(Str, load_cat_and_limits) {
  std::string forty(40, 'x');
  ASSERT_EQ(run("STRALLOC r0, 0; STRLOAD r0, $" + forty + "; STRLEN r1, r0; BREAK"), 0);
  EXPECT_EQ(r(1), 31u);
  ASSERT_EQ(run("STRALLOC r2, 0; STRLOAD r2, $abc; STRTRUNK r2, 40; STRLEN r3, r2; BREAK"), 0);
  EXPECT_EQ(r(3), 31u);
  EXPECT_EQ(text(r(2)), std::string("abc") + std::string(28, '\0'));
  ASSERT_EQ(run("STRTRUNK r2, 2; STRLEN r3, r2; BREAK"), 0);
  EXPECT_EQ(text(r(2)), "ab");
  // A negative length truncates to 0 and never writes the free marker.
  ASSERT_EQ(run("STRTRUNK r2, -1; STRLEN r3, r2; BREAK"), 0);
  EXPECT_EQ(r(3), 0u);
  ASSERT_EQ(run("STRLOAD r2, $hello; STRCAT r2, r2; BREAK"), 0);
  EXPECT_EQ(text(r(2)), "hellohello");
  ASSERT_EQ(run("STRSUBSTR r2, 0x203; BREAK"), 0);  // from 2, 3 characters
  EXPECT_EQ(text(r(2)), "llo");
}

TEST_F(Str, numbers) {
  struct { const char *lit, *op; uint32_t want; } cases[] = {
      {"  0042a", "STRTOD", 42},  {"1234567890", "STRTOD", 0}, {"", "STRTOD", 0},
      {"x", "STRTOD", 0},         {"1aF", "STRTOX", 0x1af},    {"12g", "STRTOX", 0xffffffff},
      {" ff", "STRTOX", 0xff},    {"123456789", "STRTOX", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lit);
    std::string load = *c.lit ? std::string("STRLOAD r0, $") + c.lit + "; " : "";
    ASSERT_EQ(run("STRALLOC r0, 0; " + load + c.op + " r0, 0; BREAK"), 0);
    EXPECT_EQ(r(0), c.want);
  }
  r(5) = 0x12345;  // not a handle
  ASSERT_EQ(run("STRTOD r5, 0; BREAK"), QVX_ERR_RUNTIME);
  EXPECT_EQ(r(5), 0xffffffffu);
}

TEST_F(Str, format_get_set) {
  ASSERT_EQ(run("STRALLOC r0, 0; STRFMTX r0, 0xdeadBEEF; STRFMTD r0, -42; BREAK"), 0);
  EXPECT_EQ(text(r(0)), "deadbeef-42");
  ASSERT_EQ(run("STRGET r0, 2; BREAK"), 0);
  EXPECT_EQ(r(0), (uint32_t)'a');
  r(0) = QVX_STR_HANDLE;
  ASSERT_EQ(run("STRGET r0, 11; BREAK"), 0);
  EXPECT_EQ(r(0), 0xffffffffu);
  r(0) = QVX_STR_HANDLE;
  ASSERT_EQ(run("STRSET r0, 0x158; STRSET r0, -0x100; STRSET r0, 0x6400; BREAK"), 0);
  EXPECT_EQ(text(r(0)), "dXadbeef-42");  // index -1 and 100 change nothing
  // More than 23 characters: STRFMTX appends nothing.
  ASSERT_EQ(run("STRLOAD r0, $0123456789abc; STRFMTX r0, 1; STRLEN r1, r0; BREAK"), 0);
  EXPECT_EQ(r(1), 24u);
}

TEST_F(Str, invalid_and_free_handles) {
  struct { const char *what; uint32_t handle; bool rterr; } cases[] = {
      {"wrong tag", 0x1510FE00, true},
      {"slot 32", QVX_STR_HANDLE + 32, true},
      {"free slot", QVX_STR_HANDLE + 3, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    log_records().clear();
    uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
    r(4) = c.handle;
    int st = run("STRLOAD r4, $abc; BREAK");
    EXPECT_EQ(st, c.rterr ? QVX_ERR_RUNTIME : 0);
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - errs, 1u);
  }
  // A literal offset outside the pool is a run-time error.
  ASSERT_EQ(run("STRALLOC r0, 0; BREAK"), 0);
  EXPECT_EQ(run("STRLOAD r0, 100000; BREAK"), QVX_ERR_RUNTIME_OP);
}

}  // namespace
