// The lex module: hand-assembled lexer programs run over a stream by
// the engine, with a recording module above the lexer and recording
// plugs.  The cases are the design's edge cases, the structural errors,
// an HTTP request grammar and a length-prefixed binary record; the
// grammars give the same plug calls, values and errors however the
// stream is cut into chunks.
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "lex_fixture.h"
#include "qvx_imagebuilder.h"

using namespace qvxtest;

namespace {

struct LexCase {
  const char *name;
  const char *prog;
  std::string input;
  int rc;
  const char *seen;     // plug calls and logged events (see LexWorld)
  int64_t value = -1;   // the lexer's value afterwards; -1: not checked
};

// 17 TRYs: the 17th finds the 16-entry stack full.
std::string seventeen_trys() {
  std::string p;
  for (int i = 0; i < 17; i++) p += "TRY @h;";
  return p + "h: CATCH";
}

const LexCase kCases[] = {
    // numbers in both byte orders
    {"bigend4", "BIGEND4; BLOB 99999", "\x12\x34\x56\x78", 0, "", 0x12345678},
    {"lilend2", "LILEND2; BLOB 99999", "\x34\x12", 0, "", 0x1234},
    {"lilend4", "LILEND4; BLOB 99999", "\x78\x56\x34\x12", 0, "", 0x12345678},
    {"bigend2", "BIGEND2; BLOB 99999", "\x12\x34", 0, "", 0x1234},
    // limits
    {"limit then longer blob", "LIMIT 10; BLOB 20", std::string(30, 'x'), -801, "E-801:lex-limit;"},
    {"limit caught by try",
     "TRY @h; LIMIT 10; BLOB 20; TRY_END; h: CATCH; CATCH_END; BYTE; BLOB 99999", std::string(30, 'x'),
     0, "", 801},
    {"number short of a limit", "LIMIT 1; BIGEND2", "\x12\x34", -801, "E-801:lex-limit;"},
    {"limit too deep", "LIMIT 1;LIMIT 1;LIMIT 1;LIMIT 1;LIMIT 1;LIMIT 1;LIMIT 1;LIMIT 1;LIMIT 1", "abc", -804,
     "E-804:lex-limit;"},
    {"limit end without limit", "LIMIT_END", "a", -803, "E-803:lex-limit-end;"},
    {"limit end on another entry", "TRY @h; TRY @h; LIMIT_END; h: CATCH", "a", -803, "E-803:lex-bad-toplim;"},
    {"number ends at the limit", "LIMIT 3; CLR; NUMBER 10; LIMIT_END; BYTE; BLOB 99999", "1234", 0, "", '4'},
    // NUMBER
    {"number", "CLR; NUMBER 10; BLOB 99999", "123x", 0, "", 123},
    {"number stops before other byte", "CLR; NUMBER 10; PEEK; BLOB 99999", "123x", 0, "", 'x'},
    {"number at 32 bits", "CLR; NUMBER 10; BLOB 99999", "4294967295 ", 0, "", 0xFFFFFFFF},
    {"number overflow in base 10", "CLR; NUMBER 10", "8589934590 ", -802, "E-802:lexnum-ovflow;"},
    {"number overflow past 2^32", "CLR; NUMBER 10", "4294967296 ", -802, "E-802:lexnum-ovflow;"},
    {"number overflow in base 16", "CLR; NUMBER 16", "FFFFFFFF0 ", -802, "E-802:lexnum-ovflow;"},
    {"number overflow caught", "TRY @h; CLR; NUMBER 10; h: CATCH; CATCH_END; BYTE; BLOB 99999",
     "99999999999 ", 0, "", 802},
    // scans and tokens
    {"bytescan", "BYTESCAN 58; BLOB 99999", "abc:def", 0, "", 'c'},
    {"bytescan leaves the byte", "BYTESCAN 58; PEEK; BLOB 99999", "abc:def", 0, "", ':'},
    {"munch", "MUNCH 0; PEEK; BLOB 99999", "  \tx", 0, "", 'x'},
    {"token", "TOKBUF; TOKEN $sp_cr; PLUG 7; BLOB 99999", "  GET /", 0, "P7:GET;", 'T'},
    {"token stops at the terminator", "TOKBUF; TOKEN $sp_cr; PEEK; BLOB 99999", "  GET /", 0, "", ' '},
    {"token compare", "TOKBUF; TOKEN $sp_cr; TOKCMPI $get; IF_THEN @no; PLUG 1; no: BLOB 99999", "gEt /", 0,
     "P1:gEt;"},
    {"token compare fails", "TOKBUF; TOKEN $sp_cr; TOKCMPI $get; IF_THEN @no; PLUG 1; no: BLOB 99999", "GETS /",
     0, ""},
    // strings and patterns
    {"string", "STRING 0; PEEK; BLOB 99999", "aaaaneedlebbb", 0, "", 'b'},
    {"string from a register", "DSTRING_NOCASE 0; STRING 0xFFFFFFFF; PEEK; BLOB 99999", "xxNEEdlez", 0, "",
     'z'},
    {"dstring without a string", "DSTRING 1", "a", -802, "E-802:dstring-pat;"},
    {"regex", "REGEX 0; PEEK; BLOB 99999", "xxabbbcz", 0, "", 'c'},
    // stack, flow and errors
    {"struct and null", "STRUCT @s; BYTE; BLOB 99999; s: BYTE; NULL $s", "ab", 0, "", 'b'},
    // a type's first entry is the NULL naming it, passed over on entry
    {"struct entered at its naming null", "STRUCT @s; BYTE; BLOB 99999; s: NULL $s; BYTE; NULL $s", "ab", 0, "",
     'b'},
    {"start at a naming null", "NULL $t; BYTE; BLOB 99999", "ab", 0, "", 'a'},
    {"null at top level with data", "BYTE; NULL $t", "ab", -805, "E-805:lex-stackempty;"},
    {"null at top level waits", "BYTE; NULL $t", "a", 0, "", 'a'},
    {"case reached by falling through", "CASE 1", "a", -803, "E-803:lex-bad-tip;"},
    {"type past the table", "BYTE; RAW 99 0", "ab", -803, "E-803:lex-bad-tip;"},
    {"choice", "BYTE; CHOICE; CASE 97; PLUG 1; BLOB 99999; CASE_DEFAULT; PLUG 2; BLOB 99999; CHOICE_END", "a",
     0, "P1:;"},
    {"choice default", "BYTE; CHOICE; CASE 97; PLUG 1; BLOB 99999; CASE_DEFAULT; PLUG 2; BLOB 99999; CHOICE_END",
     "b", 0, "P2:;"},
    {"no choice", "BYTE; CHOICE; CASE 97; PLUG 1; CHOICE_END", "b", -802, "E-802:lex-no-choice;"},
    {"choice without an end", "BYTE; CHOICE; CASE 97", "b", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"min", "BYTE; MIN 10", "\x05", -802, "E-802:lex-min;"},
    {"max", "BYTE; MAX 10", "\x20", -802, "E-802:lex-max;"},
    {"null loop", "l: LOOP; JUMP @l", "abc", -806, "E-806:jump-loop;"},
    {"loop that reads", "l: LOOP; BYTE; JUMP @l", "abc", 0, "", 'c'},
    {"rep", "BYTE; l: BLOB 1; REP @l; PEEK; BLOB 99999", "\x02" "abcz", 0, "", 'z'},
    {"rep without reading", "BYTE; l: LOOP; REP @l", "\x05", -806, "E-806:reploop;"},
    {"if without progress", "FALSE; l: IF_THEN @l", "a", -806, "E-806:jump-loop;"},
    {"try on a full stack", nullptr, "a", -804, "E-804:lex-try;"},
    {"try end on an empty stack", "TRY_END", "a", -803, "E-803:lex-try-end;"},
    {"try end on a limit", "LIMIT 5; TRY_END", "a", -803, "E-803:lex-try-end;"},
    {"struct on a full stack", "s: STRUCT @s", "a", -804, "E-804:lex-stackdepth;"},
    {"tokbuf twice", "TOKBUF; TOKBUF", "a", -803, "E-803:lex-tokbuf;"},
    {"tokbuf end on an empty stack", "TOKBUF_END", "a", -803, "E-803:lex-tokbuf-end;"},
    {"scope pop past the stack", "TRY @h; SCOPE_POP 2; h: CATCH", "a", -803, "E-803:lex-whilepop1;"},
    {"try disarmed by its end", "TRY @h; TRY_END; BYTE; MAX 1; h: CATCH", "\x05", -802, "E-802:lex-max;"},
    // indices outside the image
    {"struct outside", "STRUCT 999", "a", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"jump outside", "JUMP 999", "a", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"munch outside", "MUNCH 7", "a", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"string outside", "STRING 7", "a", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"regex outside", "REGEX 7", "a", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"token string outside", "TOKEN 99999", "a", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"exec outside", "EXEC 99999", "a", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    {"end of program", "BYTE", "ab", QVX_ERR_RUNTIME, "E-206:runtime-err;"},
    // plugs and rule code
    {"plug without a token buffer", "PLUG 3; PLUG 9; BLOB 99999", "a", 0, "P3:;"},
    {"exec", "BYTE; EXEC @r42; BLOB 99999", "a", 0, "", 42},
    {"exec sees the value", "BYTE; EXEC @inc; BLOB 99999", "a", 0, "", 'b'},
    {"exec logs", "BYTE; EXEC @log_if_a; BLOB 99999", "a", 0, "L:was-a;"},
    {"exec run-time error drops", "BYTE; EXEC @rterr; BLOB 99999", "a", 1, "E-206:runtime-err;"},
    {"dbg and nops", "DBG $t; PSEUDO; ONERROR; DSTRING_FINI; TRUE; BYTE; BLOB 99999", "a", 0, "", 'a'},
};

TEST(LexPrograms, table) {
  for (const LexCase &c : kCases) {
    SCOPED_TRACE(c.name);
    LexWorld w;
    w.assemble(c.prog != nullptr ? c.prog : seventeen_trys().c_str());
    LexResult r = w.run(c.input);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.seen, c.seen);
    if (c.value >= 0) {
      EXPECT_EQ(r.value, (uint32_t)c.value);
    }
    if (r.rc == 0) {
      EXPECT_EQ(r.up, c.input);  // a pass-through module
    }
  }
}

// Every case cut at every byte gives what the whole input gives.
TEST(LexPrograms, every_cut_of_every_case) {
  for (const LexCase &c : kCases) {
    SCOPED_TRACE(c.name);
    LexWorld w;
    w.assemble(c.prog != nullptr ? c.prog : seventeen_trys().c_str());
    LexResult whole = w.run(c.input);
    for (size_t cut = 1; cut < c.input.size(); cut++) {
      SCOPED_TRACE(cut);
      LexResult r = w.run(c.input, {cut});
      EXPECT_EQ(r.rc, whole.rc);
      EXPECT_EQ(r.seen, whole.seen);
      EXPECT_EQ(r.value, whole.value);
    }
  }
}

TEST(LexPrograms, limit_end_at_offset_zero_leaves_no_limit) {
  LexWorld w;
  w.assemble("LIMIT 2; BYTE; BYTE; LIMIT_END; BYTE; BLOB 99999");
  LexResult r = w.run("abcdef");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.value, (uint32_t)'c');
  EXPECT_EQ(r.flags & QVX_LEXF_LIMIT, 0);
}

TEST(LexPrograms, token_buffer_overflow) {
  LexWorld w;
  w.assemble("TOKBUF; TOKEN $sp_cr; PLUG 1; BLOB 99999");
  std::string tok(QVX_LEX_TOKMAX, 'a');
  LexResult fits = w.run(tok + " ");
  EXPECT_EQ(fits.rc, 0);
  EXPECT_EQ(fits.seen, "P1:" + tok + ";");
  LexResult over = w.run(tok + "a ");
  EXPECT_EQ(over.rc, -802);
  EXPECT_EQ(over.seen, "E-802:lextok-ovflow;");
}

// ---- grammars ----

// An HTTP request line and its headers, request after request.
const char kHttp[] =
    "req: TOKBUF\n"
    "  TOKEN $sp\n"            // method
    "  PLUG 7\n"
    "  TOKBUF_CTRL\n"
    "  TOKEN $sp\n"            // URI
    "  PLUG 1\n"
    "  TOKBUF_CTRL\n"
    "  TOKEN $crlf\n"          // version
    "  TOKBUF_CTRL\n"
    "  BYTESCAN 10; BYTE\n"
    "hdrs: LOOP; PEEK\n"
    "  CHOICE\n"
    "  CASE 13\n"
    "  JUMP @done\n"
    "  CASE_DEFAULT\n"
    "  STRUCT @header\n"
    "  JUMP @hdrs\n"
    "  CHOICE_END\n"
    "done: BYTE; BYTE\n"
    "  TOKBUF_END\n"
    "  EXEC @count\n"
    "  JUMP @req\n"
    "header: TOKBUF_CTRL\n"
    "  TOKEN $colon\n"
    "  PLUG 3\n"
    "  TOKBUF_CTRL\n"
    "  BYTE; MUNCH 0\n"
    "  TOKEN $crlf\n"
    "  PLUG 4\n"
    "  BYTE; BYTE\n"
    "  NULL $header\n";

const char kRequests[] =
    "GET /index.html HTTP/1.1\r\nHost: example.test\r\nAccept:  */*\r\n\r\n"
    "POST /form HTTP/1.0\r\nContent-Length: 3\r\n\r\n";

const char kHttpSeen[] =
    "P7:GET;P1:/index.html;P3:Host;P4:example.test;P3:Accept;P4:*/*;L:request;"
    "P7:POST;P1:/form;P3:Content-Length;P4:3;L:request;";

// A length-prefixed record: u16 big-endian length, then in the record a
// NUL-terminated name and a u32 little-endian count of bytes that must
// fit the record (else the handler reports it and goes on after the
// record).
const char kRecord[] =
    "rec: BIGEND2\n"
    "  LIMIT 0\n"
    "  TRY @bad\n"
    "  TOKBUF\n"
    "  TOKEN $nul\n"
    "  PLUG 3\n"
    "  TOKBUF_END\n"
    "  BYTE\n"
    "  LILEND4\n"
    "  BLOB 0\n"
    "  TRY_END\n"
    "  LIMIT_END\n"
    "  JUMP @rec\n"
    "bad: CATCH\n"
    "  PLUG 2\n"
    "  LIMIT_END\n"
    "  CATCH_END\n"
    "  NULL $never\n"
    "  JUMP @rec\n";

std::string record(const std::string &name, uint32_t count, const std::string &blob, int extra_len = 0) {
  std::string body = name + '\0';
  for (int i = 0; i < 4; i++) body += (char)((count >> (8 * i)) & 0xFF);
  body += blob;
  size_t len = body.size() + extra_len;
  return std::string{(char)(len >> 8), (char)(len & 0xFF)} + body;
}

TEST(LexGrammars, http_requests) {
  LexWorld w;
  w.assemble(kHttp);
  LexResult r = w.run(kRequests);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.seen, kHttpSeen);
  EXPECT_EQ(r.up, kRequests);
}

TEST(LexGrammars, length_prefixed_records) {
  LexWorld w;
  w.assemble(kRecord);
  std::string s = record("alpha", 3, "xyz") + record("beta", 9, "12345678") + record("gamma", 0, "");
  LexResult r = w.run(s);
  EXPECT_EQ(r.rc, 0);
  // beta's count passes its record: the handler runs (value 801) and the
  // lexer goes on with the next record
  EXPECT_EQ(r.seen, "P3:alpha;P3:beta;P2:;P3:gamma;");
}

// The same plug calls, values and errors however the stream is cut.
TEST(LexGrammars, split_invariance) {
  struct Grammar {
    const char *prog;
    std::string input;
  };
  const Grammar grammars[] = {
      {kHttp, kRequests},
      {kRecord, record("alpha", 3, "xyz") + record("beta", 9, "12345678") + record("gamma", 0, "")},
      {kRecord, record("x", 5000, std::string(2000, 'b')) + record("y", 1, "z")},
  };
  std::mt19937 rng(22);
  for (const Grammar &g : grammars) {
    LexWorld w;
    w.assemble(g.prog);
    LexResult whole = w.run(g.input);
    for (int round = 0; round < 200; round++) {
      std::vector<size_t> cuts;
      for (size_t at = 0; at < g.input.size();) {
        size_t n = 1 + rng() % (round % 2 ? 4 : 40);
        cuts.push_back(n);
        at += n;
      }
      LexResult r = w.run(g.input, cuts);
      ASSERT_EQ(r.rc, whole.rc) << round;
      ASSERT_EQ(r.seen, whole.seen) << round;
      ASSERT_EQ(r.value, whole.value) << round;
      if (r.rc == 0) {
        ASSERT_EQ(r.up, g.input) << round;
      }
    }
  }
}

// The builder's HTTP grammar image, loaded through the validating reader:
// the connection type's init program stacks the lexer, the plugs get the
// request's parts and each request's end runs its rule program.
TEST(LexGrammars, http_image_from_the_builder) {
  qib *b = qib_new();
  qib_lex_http(b);
  uint8_t *img;
  size_t len;
  ASSERT_EQ(qib_build(b, &img, &len), 0);
  qib_free(b);
  std::vector<uint64_t> copy((len + 7) / 8);
  memcpy(copy.data(), img, len);
  qib_image_free(img);
  ASSERT_EQ(qvx_read_filters(len, copy.data()), QVX_READ_OK);
  uint8_t *fs = (uint8_t *)qvx_get_ptr(copy.data(), QVX_HDR_FSET);
  qvx_put_u32(fs, QVX_FS_GEN, 1);
  std::mt19937 rng(7);
  for (int round = 0; round < 20; round++) {
    std::vector<size_t> cuts;
    for (size_t at = 0; round > 0 && at < sizeof(kRequests); at += cuts.back()) cuts.push_back(1 + rng() % 9);
    LexResult r = run_image_stream(fs, {1}, kRequests, cuts);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.seen,
              "P7:GET;P1:/index.html;P3:Host;P4:example.test;P3:Accept;P4:*/*;L:request;"
              "P7:POST;P1:/form;P3:Content-Length;P4:3;L:request;");
    ASSERT_EQ(r.out, kRequests);
  }
}

// ---- steering and the dump ----

TEST(LexSteering, tag_skip_bypasses_the_module_above) {
  LexWorld w;
  w.assemble("BYTE; TAG_SKIP 0; BYTE; TAG_PROCESS; TAG_SCAN; BYTE; BLOB 99999");
  LexResult r = w.run("abc");
  EXPECT_EQ(r.rc, 0);
  // "ab" went straight to the top; the recording module saw only "c"
  EXPECT_EQ(r.up, "c");
  EXPECT_EQ(r.out, "abc");
}

TEST(LexSteering, tag_process_hands_up_what_was_read) {
  LexWorld w;
  w.assemble("BYTE; BYTE; TAG_PROCESS; PLUG 1; BYTE; BLOB 99999");
  LexResult r = w.run("abc");
  EXPECT_EQ(r.rc, 0);
  // the module above ran on "ab" before the plug was called
  EXPECT_EQ(r.seen, "P1:;");
  EXPECT_EQ(r.up_at_plug, "ab");
  EXPECT_EQ(r.up, "abc");
}

TEST(LexSteering, removed_lexer_is_destroyed_with_its_bypass) {
  LexWorld w;
  w.assemble("TAG_SKIP 0; EXEC @remove_self; BLOB 99999");
  LexResult r = w.run("abc");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.types_after, "scan,top");  // the bypassed module is back
}

TEST(LexDump, shows_the_interpreter_state_and_call_stack) {
  LexWorld w;
  w.assemble(
      "STRUCT @outer\n"
      "NULL $main\n"
      "outer: STRUCT @inner\n"
      "NULL $outer\n"
      "inner: LIMIT 5\n"
      "  BYTE\n"
      "  MAX 1\n"
      "NULL $inner\n");
  w.dump_on_error();
  LexResult r = w.run("\x07zzzzzz");
  EXPECT_EQ(r.rc, -802);
  ASSERT_FALSE(r.dump.empty());
  // the lexer's fields, then the program and offset of each frame
  // (innermost first): MAX at outer's NULL + 4, and the return points
  EXPECT_NE(r.dump.find("tip=6"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("top=4"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("lim=5"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("val=7"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("try=0"), std::string::npos) << r.dump;
  size_t inner = r.dump.find("outer+3"), outer = r.dump.find("main+1"), first = r.dump.find("?+0");
  EXPECT_NE(inner, std::string::npos) << r.dump;
  EXPECT_NE(outer, std::string::npos) << r.dump;
  EXPECT_NE(first, std::string::npos) << r.dump;
  EXPECT_LT(inner, outer);
  EXPECT_LT(outer, first);
}

}  // namespace

namespace {

// The debug event ring gets an event per instruction (0x2000 + type,
// the offsets of the position, the readable end and the chunk's end, the
// instruction, the value, the argument) and one when a limit is popped.
TEST(LexDump, debug_ring_records_instructions_and_limit_pops) {
  qvx_capture cc{};
  cc.cc_recording = 1;
  LexWorld w;
  w.capture(&cc);
  w.assemble("LIMIT 2; BYTE; LIMIT_END; BLOB 99999");
  ASSERT_EQ(w.run("abc").rc, 0);
  std::vector<std::vector<uint32_t>> events;
  for (uint32_t i = 0; i < cc.cc_seq && i < 32; i++) {
    const uint32_t *e = cc.cc_audit[i];
    if ((e[0] & 0xFFFFF) >= QVX_LEX_RING_INSN) events.push_back({e[0] & 0xFFFFF, e[1], e[2], e[3], e[4], e[5], e[6]});
  }
  const std::vector<std::vector<uint32_t>> want = {
      {0x2000 + QVX_LEX_LIMIT, 0, 3, 3, 0, 0, 2},
      {0x2000 + QVX_LEX_BYTE, 0, 2, 3, 1, 0, 0},
      {0x2000 + QVX_LEX_LIMIT_END, 1, 2, 3, 2, 'a', 0},
      {QVX_LEX_RING_POPLIM, 1, 3, 3, 2, 'a', 0xFFFFFFFF},
      {0x2000 + QVX_LEX_BLOB, 1, 3, 3, 3, 'a', 99999},
  };
  EXPECT_EQ(events, want);
}

}  // namespace
