// The lexer program builder in process: type definitions in, lex
// instructions and side tables out; the messages of refused elements; no
// FIXUP left after the fix-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm_util.h"

#include "qvx_match_str.h"

namespace {

using qvcasm::Lex;
using qvcasm::State;

constexpr uint32_t kAny = 0xfffffffeu; // an argument not compared (a pool offset)
#define L(type, arg)                                                                                                   \
    Lex                                                                                                                \
    {                                                                                                                  \
        QVX_LEX_##type, (uint32_t)(arg)                                                                                \
    }

struct Built
{
    int errors = 0;
    std::string err;
    std::vector<Lex> body; // between the type's opening and closing NULL
};

// Reads the types of the document part; the program of the last type.
Built Build(State &s, const std::string &types)
{
    Built b;
    uint32_t from = s.st.lex.n;
    b.errors = qvcasm::ReadTypes(&s.st, "<types>" + types + "</types>", &b.err);
    std::vector<Lex> all = qvcasm::LexProgram(&s.st);
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_NE(all[i].type, (uint32_t)QVX_LEX_FIXUP) << "FIXUP left at " << i;
    std::vector<Lex> prog = qvcasm::LexProgram(&s.st, from);
    uint32_t last = 0;
    for (uint32_t i = 0; i < s.st.lexb.lb_types.n; i++)
        if ((uint32_t)s.st.lexb.lb_types.e[i].val >= last)
            last = (uint32_t)s.st.lexb.lb_types.e[i].val;
    prog = qvcasm::LexProgram(&s.st, last);
    if (prog.size() >= 2 && prog.front().type == QVX_LEX_NULL && prog.back().type == QVX_LEX_NULL) {
        EXPECT_EQ(prog.front().arg, prog.back().arg);
        b.body.assign(prog.begin() + 1, prog.end() - 1);
    } else {
        ADD_FAILURE() << "no NULL around the type";
    }
    return b;
}

std::string Type(const std::string &body)
{
    return "<type name=\"p:t\">" + body + "</type>";
}

struct ElementCase
{
    const char *body;
    std::vector<Lex> out;
    const char *message; // "" none
    int errors;
};

void Check(const ElementCase &c, const std::string &before = "")
{
    SCOPED_TRACE(c.body);
    State s;
    Built b = Build(s, before + Type(c.body));
    EXPECT_EQ(b.errors, c.errors) << b.err;
    if (c.message[0] != '\0')
        EXPECT_NE(b.err.find(c.message), std::string::npos) << b.err;
    else
        EXPECT_EQ(b.err, "");
    ASSERT_EQ(b.body.size(), c.out.size());
    for (size_t i = 0; i < c.out.size(); i++) {
        Lex want = c.out[i];
        if (want.arg == kAny)
            want.arg = b.body[i].arg;
        EXPECT_EQ(b.body[i], want) << i;
    }
}

TEST(lexb, numbers_and_byte_order)
{
    const ElementCase cases[] = {
        {"<le/><int2/>", {L(LILEND2, 0)}, "", 0},
        {"<littleendian/><int/>", {L(LILEND4, 0)}, "", 0},
        {"<be/><int4 min=\"1\" max=\"9\"/>", {L(BIGEND4, 0), L(MIN, 1), L(MAX, 9)}, "", 0},
        {"<bigendian/><int2 max=\"300\"/>", {L(BIGEND2, 0), L(MAX, 300)}, "", 0},
        {"<be/><le/><int2/>", {L(LILEND2, 0)}, "", 0},
        {"<int2/>", {}, "no preceeding default endian in type", 1},
        {"<le/><int min=\"9\" max=\"1\"/>", {L(LILEND4, 0), L(MIN, 9), L(MAX, 1)}, "int constraint error min > max", 1},
        {"<byte min=\"2\"/>", {L(BYTE, 1), L(MIN, 2)}, "", 0},
        {"<hex/>", {L(CLR, 0), L(NUMBER, 16)}, "", 0},
        {"<dec/>", {L(CLR, 0), L(NUMBER, 10)}, "", 0},
        {"<num/>", {L(CLR, 0), L(NUMBER, 10)}, "", 0},
        {"<num base=\"8\"/>", {L(CLR, 0), L(NUMBER, 8)}, "", 0},
        {"<num base=\"17\"/>", {}, "unsupported base", 1},
        {"<peek/><blob len=\"12\"/><blob/>", {L(PEEK, 1), L(BLOB, 12), L(BLOB, 0)}, "", 0},
    };
    for (const auto &c : cases)
        Check(c);
}

TEST(lexb, scanning_tokens_and_steering)
{
    const ElementCase cases[] = {
        {"<bytescan byte=\"58\"/><bytescan pat=\":x\"/>", {L(BYTESCAN, 58), L(BYTESCAN, 58)}, "", 0},
        {"<bytescan byte=\"256\"/>", {L(BYTESCAN, 0)}, "byte scan out of range", 1},
        {"<tokbuf><tok pat=\" \"/><tok delim=\"\r\" cont=\"1\"/><tokcmp pat=\"get\"/></tokbuf>",
         {L(TOKBUF, 0), L(TOKBUF_CTRL, 0), L(TOKEN, kAny), L(TOKEN, kAny), L(TOKCMPI, kAny), L(TOKBUF_END, 0)},
         "",
         0},
        {"<tok append=\"1\" pat=\";\"/><tokclr/>", {L(TOKEN, kAny), L(TOKBUF_CTRL, 0)}, "", 0},
        {"<tok/>", {}, "missing delim set", 1},
        {"<tokcmp/>", {}, "missing tokcmp pat", 1},
        {"<dstring reg=\"c2\" nocase=\"1\"/>",
         {L(DSTRING_NOCASE, 2), L(STRING, 0xffffffffu), L(DSTRING_FINI, 0)},
         "",
         0},
        {"<dstring reg=\"3\" hold=\"1\"/>", {L(DSTRING, 3), L(STRING_HOLD, 0xffffffffu), L(DSTRING_FINI, 0)}, "", 0},
        {"<dstring/>", {}, "missing <reg> for dstring", 1},
        {"<plug plug=\"http:uri\"/><plug plug=\"http:method\"/>", {L(PLUG, 1), L(PLUG, 7)}, "", 0},
        {"<plug plug=\"ftp:cmd\"/>", {}, "note: plug name 'ftp:cmd' not known", 0},
        {"<plug/>", {}, "missing plugin name", 1},
        {"<skip levels=\"2\"/>", {L(TAG_PROCESS, 2), L(TAG_SKIP, 2)}, "", 0},
        {"<process/><process break=\"1\"/>", {L(TAG_PROCESS, 0), L(TAG_RESET, 0)}, "", 0},
        {"<scan tag=\"3\"/>", {L(TAG_PROCESS, 0), L(TAG_SCAN, 3)}, "", 0},
        {"<t/><f/><dbg dbg=\"here\"/>", {L(TRUE, 0), L(FALSE, 0), L(DBG, kAny)}, "", 0},
        {"<dbg/>", {}, "missing dbg name", 1},
        {"<frob/>", {}, "unrecognised element", 1},
    };
    for (const auto &c : cases)
        Check(c);
}

// Indices count from the type's NULL at 0.
TEST(lexb, choices_and_loops)
{
    const ElementCase cases[] = {
        {"<choice><case val=\"1\"><byte/></case><case default=\"1\"><peek/></case></choice>",
         {L(CHOICE, 0), L(CASE, 1), L(BYTE, 1), L(BREAK, 9), L(CASE_DEFAULT, 0), L(PEEK, 1), L(BREAK, 9),
          L(CHOICE_END, 0)},
         "",
         0},
        {"<case val=\"1\"/>", {}, "case can only be used inside a choice", 1},
        {"<choice><case val=\"1\"><choice/></case></choice>",
         {L(CHOICE, 0), L(CASE, 1), L(BREAK, 5), L(CHOICE_END, 0)},
         "choices can not be nested",
         1},
        {"<loop><byte/><rep/></loop>", {L(LOOP, 0), L(BYTE, 1), L(REP, 1)}, "", 0},
        {"<loop/><byte/><rep/>", {L(LOOP, 0), L(BYTE, 1), L(REP, 1)}, "", 0},
        {"<rep/>", {}, "no loop start defined for rep", 1},
        {"<loop><loop/></loop>", {L(LOOP, 0)}, "nested loop not allowed", 1},
    };
    for (const auto &c : cases)
        Check(c);
}

TEST(lexb, scopes)
{
    const ElementCase cases[] = {
        // break leaves the limit first; the limit ends before the jump back
        {"<while><t/><do/><limit len=\"4\"><break/></limit></while>",
         {L(TRUE, 0), L(WHILE_DO, 8), L(LIMIT, 4), L(SCOPE_POP, 1), L(JUMP, 8), L(LIMIT_END, 0), L(JUMP, 1)},
         "",
         0},
        {"<while><t/><do/><tokbuf><limit len=\"2\"><try><continue/></try></limit></tokbuf></while>",
         {L(TRUE, 0), L(WHILE_DO, 15), L(TOKBUF, 0), L(LIMIT, 2), L(TRY, 9), L(SCOPE_POP, 3), L(JUMP, 1), L(JUMP, 11),
          L(CATCH, 0), L(CATCH_END, 0), L(TRY_END, 0), L(LIMIT_END, 0), L(TOKBUF_END, 0), L(JUMP, 1)},
         "",
         0},
        {"<while><f/><do/><if><t/><then/><break/></if></while>",
         {L(FALSE, 0), L(WHILE_DO, 7), L(TRUE, 0), L(IF_THEN, 6), L(JUMP, 7), L(JUMP, 1)},
         "",
         0},
        {"<break/>", {}, "break/continue not within loop", 1},
        {"<do/>", {}, "do must be inside while loop", 1},
        {"<while><t/></while>", {L(TRUE, 0), L(JUMP, 1)}, "error in while loop, possible missing <do/> clause?", 1},
        {"<if><t/><then/><byte/><else/><peek/></if>",
         {L(TRUE, 0), L(IF_THEN, 5), L(BYTE, 1), L(JUMP, 6), L(PEEK, 1)},
         "",
         0},
        {"<if><t/><then/><byte/><elseif/><f/><then/><peek/></if>",
         {L(TRUE, 0), L(IF_THEN, 5), L(BYTE, 1), L(JUMP, 8), L(FALSE, 0), L(IF_THEN, 8), L(PEEK, 1)},
         "",
         0},
        {"<then/>", {}, "<then/> not directly inside <if>", 1},
        {"<if><t/></if>", {L(TRUE, 0)}, "missing <then> clause", 1},
        {"<if><t/><else/></if>", {L(TRUE, 0)}, "else without preceding <then> clause", 2},
        {"<try><byte/><catch/><peek/></try>",
         {L(TRY, 4), L(BYTE, 1), L(JUMP, 7), L(CATCH, 0), L(PEEK, 1), L(CATCH_END, 0), L(TRY_END, 0)},
         "",
         0},
        {"<try><byte/></try>", {L(TRY, 4), L(BYTE, 1), L(JUMP, 6), L(CATCH, 0), L(CATCH_END, 0), L(TRY_END, 0)}, "", 0},
        {"<catch/>", {}, "catch must be at top level inside try block", 1},
        // A limit without children limits the rest of the element around it.
        {"<limit len=\"4\"/><byte/><peek/>", {L(LIMIT, 4), L(BYTE, 1), L(PEEK, 1), L(LIMIT_END, 0)}, "", 0},
        {"<while><t/><do/><limit len=\"2\"/><byte/></while><peek/>",
         {L(TRUE, 0), L(WHILE_DO, 7), L(LIMIT, 2), L(BYTE, 1), L(LIMIT_END, 0), L(JUMP, 1), L(PEEK, 1)},
         "",
         0},
        {"<while><t/><do/><limit len=\"2\"/><break/></while>",
         {L(TRUE, 0), L(WHILE_DO, 8), L(LIMIT, 2), L(SCOPE_POP, 1), L(JUMP, 8), L(LIMIT_END, 0), L(JUMP, 1)},
         "",
         0},
        {"<limit/>", {L(LIMIT, 0), L(LIMIT_END, 0)}, "limit missing required len attribute", 1},
    };
    for (const auto &c : cases)
        Check(c);
}

// Types refer to types defined before them.
TEST(lexb, structures_and_handlers)
{
    const std::string first = "<type name=\"p:a\"><byte/></type>";
    const ElementCase cases[] = {
        {"<struct name=\"p:a\"/><p:a/>", {L(STRUCT, 0), L(STRUCT, 0)}, "", 0},
        {"<struct name=\"p:zz\"/>", {L(STRUCT, 0)}, "struct name not found", 1},
        {"<struct/>", {L(STRUCT, 0)}, "missing <name> for type", 1},
        {"<onerror handler=\"p:a\"/>", {L(ONERROR, 0)}, "", 0},
        {"<onerror handler=\"p:b\"/>", {L(ONERROR, 0)}, "handler struct name not found", 1},
        {"<onerror/>", {L(ONERROR, 0)}, "missing handler= for <onerror>", 1},
        {"<ret/>", {L(NULL, kAny)}, "", 0},
    };
    for (const auto &c : cases)
        Check(c, first);

    struct
    {
        const char *doc, *message;
    } bad[] = {
        {"<type name=\"plain\"></type>", "type name plain is not of form prefix:name"},
        {"<type></type>", "missing <name> for type"},
        {"<type name=\"p:a\"></type><type name=\"p:a\"></type>", "duplicate type definition p:a"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.doc);
        State s;
        std::string err;
        EXPECT_EQ(qvcasm::ReadTypes(&s.st, std::string("<types>") + c.doc + "</types>", &err), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(s.st.state, QVC_ST_CONTYPE);
    }
}

// The side tables: Horspool records over the pool string (lowered for
// nocase), bit-parallel expressions, munch sets.
TEST(lexb, strings_expressions_and_sets)
{
    State s;
    Built b = Build(s, Type("<string pat=\"GET\"/><istr pat=\"HoSt\"/><str pat=\"x\" hold=\"1\"/>"
                            "<regex pat=\"a+b\"/><munch pat=\"^ab\"/><munch pat=\"xy\"/>"));
    ASSERT_EQ(b.errors, 0) << b.err;
    const std::vector<Lex> want = {L(STRING, 0), L(STRING, 1), L(STRING_HOLD, 2),
                                   L(REGEX, 0),  L(MUNCH, 0),  L(MUNCH, 1)};
    EXPECT_EQ(b.body, want);
    ASSERT_EQ(s.st.horspool.n, 3u);
    struct
    {
        const char *text;
        uint32_t nocase;
    } hs[] = {{"GET", 0}, {"host", 1}, {"x", 0}};
    for (uint32_t i = 0; i < 3; i++) {
        auto *h = static_cast<const qvx_hprec *>(qvc_vec_at(&s.st.horspool, i));
        EXPECT_EQ(qvcasm::PoolText(&s.st, h->hp_pos), hs[i].text);
        EXPECT_EQ(h->hp_len, strlen(hs[i].text));
        EXPECT_EQ(h->hp_nocase, hs[i].nocase);
    }
    auto *hp = static_cast<const qvx_hprec *>(qvc_vec_at(&s.st.horspool, 1));
    EXPECT_EQ(hp->hp_shift['h'], 3u);
    EXPECT_EQ(hp->hp_shift['H'], 3u);
    const uint8_t text[] = "xxHOST";
    EXPECT_EQ(hp_scan(hp, reinterpret_cast<const uint8_t *>(s.st.pool) + hp->hp_pos + 1, text, 6, 0), 6);

    ASSERT_EQ(s.st.regex.n, 1u);
    uint32_t st = 0;
    const uint8_t ab[] = "aaab";
    EXPECT_GE(bpreg_scan(static_cast<const qvx_bpreg *>(qvc_vec_at(&s.st.regex, 0)), &st, ab, 4), 0);

    ASSERT_EQ(s.st.munch.n, 2u);
    auto *complement = static_cast<const uint8_t *>(qvc_vec_at(&s.st.munch, 0));
    auto *set = static_cast<const uint8_t *>(qvc_vec_at(&s.st.munch, 1));
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(complement[c], (c == 'a' || c == 'b') ? 0 : 1) << c;
        EXPECT_EQ(set[c], (c == 'x' || c == 'y') ? 1 : 0) << c;
    }

    const ElementCase refused[] = {
        {"<string/>", {}, "missing pat attribute", 1},
        {"<regex pat=\"*a\"/>", {L(REGEX, 0)}, "error in regexp", 1},
        {"<regex/>", {}, "missing <name> for type", 1},
        {"<munch/>", {}, "missing munch set", 1},
    };
    for (const auto &c : refused)
        Check(c);
}

// Code in a type: an exec element, and lines written between elements;
// both end with two opcode-1 instructions, and code that changes the
// modules gets a TAG_PROCESS in front of its EXEC.
TEST(lexb, code_in_types)
{
    State s;
    Built b = Build(s, Type("<exec>load r3 7</exec><byte/>add r3 1\n<peek/><exec></exec>"
                            "<exec>modinsert uri 0</exec>  # no code\n<t/>"));
    EXPECT_EQ(b.errors, 0) << b.err;
    EXPECT_NE(b.err.find("note: empty exec block"), std::string::npos) << b.err;
    const std::vector<Lex> want = {L(EXEC, 1),        L(BYTE, 1), L(EXEC, 4), L(PEEK, 1),
                                   L(TAG_PROCESS, 0), L(EXEC, 7), L(TRUE, 0)};
    EXPECT_EQ(b.body, want);
    const std::vector<qvcasm::Insn> code = {
        {21, 3, 7, 0},           {1, 0, 0, 0}, {1, 0, 0, 0}, {11, 3, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 0},
        {70, QVX_MOD_URI, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0},
    };
    ASSERT_EQ(s.st.insn.n, code.size() + 1);
    for (size_t i = 0; i < code.size(); i++)
        EXPECT_EQ(qvcasm::At(&s.st, (uint32_t)i + 1), code[i]) << i;
}

// Every FIXUP of a program becomes a JUMP; a label never bound is an
// error and leaves no FIXUP either.
TEST(lexb, fixups_leave_no_fixup)
{
    State s;
    uint32_t bound = qvc_label_new(&s.st.lexb.lb_labels), lost = qvc_label_new(&s.st.lexb.lb_labels);
    qvc_label_bind(&s.st.lexb.lb_labels, bound, 5);
    (void)qvc_lex_fixup(&s.st, bound);
    (void)qvc_lex_fixup(&s.st, lost);
    testing::internal::CaptureStderr();
    qvc_lexer_fixups(&s.st);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.st.errors, 1);
    EXPECT_NE(err.find("internal symbol fixup error"), std::string::npos) << err;
    const std::vector<Lex> want = {L(JUMP, 5), L(JUMP, 0)};
    EXPECT_EQ(qvcasm::LexProgram(&s.st), want);
}

} // namespace
