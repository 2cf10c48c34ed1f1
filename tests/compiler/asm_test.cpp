// The instruction assembler in process: one code line in, the
// instructions it appends out; the messages of the lines it refuses; the
// line splitting of a code block; the fix-ups after the parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include "qvc.h"
}

#include "asm_util.h"

namespace {

using qvcasm::Insn;
using qvcasm::State;

struct LineCase
{
    const char *line;
    enum qvc_state state;
    std::vector<Insn> out; // appended instructions
    const char *message;   // expected in the messages ("" none)
    int errors;
};

// Operand 1 of the string cases is the pool offset of the string, checked
// apart; the table names it with kStr.
constexpr int32_t kStr = -77;

void Check(const LineCase &c)
{
    SCOPED_TRACE(c.line);
    State s;
    s.st.state = c.state;
    testing::internal::CaptureStderr();
    uint32_t first = s.st.insn.n;
    qvc_asm_line(&s.st, c.line, strlen(c.line));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.st.errors, c.errors) << err;
    if (c.message[0] != '\0')
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    else
        EXPECT_EQ(err, "");
    ASSERT_EQ(s.st.insn.n - first, c.out.size());
    for (size_t i = 0; i < c.out.size(); i++) {
        Insn want = c.out[i];
        Insn got = qvcasm::At(&s.st, first + (uint32_t)i);
        if (want.op1 == kStr) {
            EXPECT_EQ(qvcasm::PoolText(&s.st, (uint32_t)got.op1), qvcasm::Quoted(c.line)) << i;
            want.op1 = got.op1;
        }
        EXPECT_EQ(got, want) << i;
    }
}

constexpr enum qvc_state F = QVC_ST_FILTER, C = QVC_ST_CONTEXT, T = QVC_ST_CONTYPE;

TEST(asm, destination_source_and_registers)
{
    const LineCase cases[] = {
        {"eq r2 5", F, {{2, 0x02, 5, 0}}, "", 0},
        {"eq 5", F, {{2, 0x00, 5, 0}}, "", 0},
        {"eq r2 r3", F, {{2, 0x12, 3, 0}}, "", 0},
        {"!eq r2 5", F, {{0x82, 0x02, 5, 0}}, "", 0},
        {"add c1 0x10", F, {{11, 0x09, 16, 0}}, "", 0},
        {"sub b7 c7", F, {{13, 0x17, 15, 0}}, "", 0},
        {"load r1 -1", C, {{21, 0x01, -1, 0}}, "", 0},
        {"eq r8 1", F, {{2, 0x00, 0, 0}}, "invalid register", 1},
        {"eq r12 1", F, {{2, 0x00, 0, 0}}, "invalid register r12", 1},
        {"eq \"r2\" 1", F, {{2, 0x00, kStr, 0}}, "", 0}, // quoted: never a register
    };
    for (const auto &c : cases)
        Check(c);
}

TEST(asm, operand_encodings)
{
    const LineCase cases[] = {
        {"stateset 5", T, {{21, 0, 5, 0}}, "", 0},
        {"loadle r1 2 r4", T, {{25, 0x11, 4, 0}}, "", 0},
        {"loadle r1 4", T, {{27, 0x01, 0, 0}}, "", 0},
        {"loadbe r1 2 7", T, {{24, 0x01, 7, 0}}, "", 0},
        {"loadbe r1 4 7", T, {{26, 0x01, 7, 0}}, "", 0},
        {"fill 3 r2", F, {{43, 0x10, 3 + 65536 * 2, 0}}, "", 0},
        {"delete 5 7", F, {{45, 0x00, 5 + 65536 * 7, 0}}, "", 0},
        {"copy r1 2 5", F, {{46, 0x01, 2 + 65536 * 5, 0}}, "", 0},
        {"strset r1 3 65", F, {{82, 0x01, 3 * 256 + 65, 0}}, "", 0},
        {"strsubstr r2 1 2", F, {{85, 0x02, 1 * 256 + 2, 0}}, "", 0},
        {"pgall", F, {{37, 0, 255, 0}}, "", 0},
        {"pgnotall", F, {{165, 0, 255, 0}}, "", 0},
        {"pgany r3", F, {{165, 0x03, 0, 0}}, "", 0},
        {"pgcntne r1 2", F, {{165, 0x01, 2, 0}}, "", 0},
        {"skip r3", F, {{62, 0x13, 3, 0}}, "", 0},
        {"skip r3 12", F, {{62, 0x03, 12, 0}}, "", 0},
        {"break", C, {{1, 0, 0, 0}}, "", 0},
        {"clrdrop 9", F, {{54, 0, 0, 0}}, "", 0},
        {"open #3", F, {{57, 0, 3, 0}}, "", 0},
        {"close 2", F, {{58, 0, 2, 0}}, "", 0},
        {"drule_proto udp", T, {{93, 0, 17, 0}}, "", 0},
        {"drule_proto tcp", T, {{93, 0, 6, 0}}, "", 0},
        {"drule_incoming false", T, {{95, 0, 0, 0}}, "", 0},
        {"drule_incoming yes", T, {{95, 0, 1, 0}}, "", 0},
        {"modinsert uri 7", F, {{70, QVX_MOD_URI, 7, 0}}, "", 0},
        {"modinsert zed 0", F, {{70, QVX_MOD_ZED, 0, 0}}, "", 0},
        {"log \"x\"", F, {{55, 0, kStr, 0}}, "", 0},
        {"dump \"x\"", C, {{112, 0, kStr, 0}}, "", 0},
        {"strload r2 \"x\"", T, {{76, 0x02, kStr, 0}}, "", 0},
        {"tokcmp r1", F, {{0, 0x01, 0, 0}}, "", 0},
        {"lnot", F, {{122, 0, 0, 0}}, "", 0},
        {"table_get t0 \"x\" r1", F, {{0x72, 0x20, kStr, 1}}, "", 0},
        {"table_set t2 r4 9", F, {{0x73, 0x12, 4, 9}}, "", 0},
        {"table_find t0 \"x\" t3", C, {{0x74, 0x00, kStr, 3}}, "", 0},
        {"table_first t1 t2 r5", F, {{0x75, 0x21, 2, 5}}, "", 0},
        {"packet_debug r6", F, {{0x6d, 0x06, 0, 0}}, "", 0},
    };
    for (const auto &c : cases)
        Check(c);
}

// Lines refused: the messages, and the slot that keeps the indices.
TEST(asm, refused_lines)
{
    const Insn nop = {0, 0, 0, 0};
    const LineCase cases[] = {
        {"log \"x\"", C, {nop}, "instruction not allowed in this context", 1},
        {"drop \"x\"", T, {nop}, "instruction not allowed in this context", 1},
        {"logr", C, {nop}, "instruction not allowed in this context", 1},
        {"counter 5", F, {nop}, "internal op table check failed, instruction counter", 1},
        {"!pgany", F, {nop}, "internal op table check failed, instruction pgany", 1},
        {"frob r1 2", F, {}, "unrecognised instruction", 1},
        {"delete 5 7", C, {}, "unrecognised instruction", 1},
        {"lor", T, {}, "unrecognised instruction", 1},
        {"tokcmp", C, {}, "unrecognised instruction", 1},
        {"loadle r1 3", F, {{25, 0x01, 0, 0}}, "invalid load size", 1},
        {"loadvar r1 n:x", F, {{28, 0x01, 0, 0}}, "undefined variable name n:x", 1},
        {"gadd r1 g:x", F, {{32, 0x01, 0, 0}}, "undefined variable name g:x", 1},
        {"call nosuch", F, {{63, 0, 0, 0}}, "sub name not found", 1},
        {"lex p:none", F, {{67, 0, 0, 0}}, "lex type not defined", 1},
        {"signal ev", F, {{110, 0, 0, 0}}, "event name 'ev' not defined", 1},
        {"modinsert gzip 1", F, {{70, 0, 1, 0}}, "unrecognised module/type name", 1},
        {"pg", C, {{33, 0, 0, 0}}, "can't use 'pg' in sub, use explicit pgset instead", 1},
        {"startcount 4", F, {{49, 0, 4, 0}}, "cannot use startcount in sub", 1},
        {"startcount 4", C, {nop}, "instruction not allowed in this context", 2},
        {"replace 2 9", F, {{42, 0, 2, 0}}, "missing edit string for replace", 1},
        {"table_get t0 \"x\"", F, {}, "incorrect 2 args for table_get (requires 3)", 1},
        {"table_get r0 \"x\" r1", F, {{0x72, 0x20, kStr, 1}}, "invalid arg 1 type for table_get", 1},
        {"table_next 5 t1 r1", F, {{0x76, 0x25, 1, 1}}, "dst not reg", 2},
        {"packet_debug 3", F, {{0x6d, 0x03, 0, 0}}, "dst not reg", 1},
        {"log \"x", F, {{55, 0, kStr, 0}}, "note: missing end quote on cmd log", 0},
        {"add r1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", F, {}, "too many tokens on line (at most 16)", 1},
    };
    for (const auto &c : cases)
        Check(c);
}

// 16 operand tokens are the most a line may have.
TEST(asm, sixteen_tokens_fit)
{
    State s;
    const char *line = "add r1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    qvc_asm_line(&s.st, line, strlen(line));
    EXPECT_EQ(s.st.errors, 0);
    EXPECT_EQ(s.st.insn.n, 2u);
}

TEST(asm, jumps_are_relative_and_forward)
{
    struct
    {
        const char *line;
        int32_t target;
        const char *message;
        int errors;
    } cases[] = {
        {"jump 3", 103, "", 0},
        {"jump -1", 99, "note: invalid non forward jump", 0},
        {"jump 0", 100, "invalid jump 0: it targets itself", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        State s;
        s.st.state = F;
        while (s.st.insn.n < 100)
            (void)growops(&s.st);
        testing::internal::CaptureStderr();
        qvc_asm_line(&s.st, c.line, strlen(c.line));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.st.errors, c.errors);
        EXPECT_EQ(err.empty(), c.message[0] == '\0') << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        ASSERT_EQ(s.st.insn.n, 101u);
        EXPECT_EQ(qvcasm::At(&s.st, 100), (Insn{64, 0, c.target, 0}));
    }
}

// lex, lexregion and modinsert name a type by its first lex instruction.
TEST(asm, types_by_name)
{
    State s;
    qvcasm::DefineType(&s.st, "p:first");
    qvcasm::DefineType(&s.st, "p:req");
    uint32_t idx = 0;
    ASSERT_TRUE(qvc_type_find(&s.st, "p:req", &idx));
    ASSERT_NE(idx, 0u);
    s.st.state = F;
    uint32_t first = s.st.insn.n;
    for (const char *l : {"lexregion p:req", "lex r2 p:req", "modinsert p:req 0", "packet_ip_header_lex p:first"})
        qvc_asm_line(&s.st, l, strlen(l));
    EXPECT_EQ(s.st.errors, 0);
    const std::vector<Insn> want = {
        {68, 0, (int32_t)idx, 0},           {58, 0, 0, 0},  {71, 0, 1, 0}, {67, 0x02, (int32_t)idx, 0},
        {70, QVX_MOD_LEX, 0, (int32_t)idx}, {108, 0, 0, 0},
    };
    ASSERT_EQ(s.st.insn.n - first, want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(qvcasm::At(&s.st, first + (uint32_t)i), want[i]) << i;
}

// A block's text: lines end at newlines and ';' outside quotes, '#'
// outside quotes starts a comment to the end of the line.
TEST(asm, block_text_lines)
{
    State s;
    s.st.state = F;
    const std::string text = "  eq r1 1; add r2 2 # comment; not code\n\n\t# only a comment\n"
                             "log \"a;b#c\" ;sub r3 1";
    qvc_asm_text(&s.st, text.data(), (int)text.size());
    EXPECT_EQ(s.st.errors, 0);
    ASSERT_EQ(s.st.insn.n, 5u);
    EXPECT_EQ(qvcasm::At(&s.st, 1), (Insn{2, 1, 1, 0}));
    EXPECT_EQ(qvcasm::At(&s.st, 2), (Insn{11, 2, 2, 0}));
    Insn log = qvcasm::At(&s.st, 3);
    EXPECT_EQ(log.op, 55);
    EXPECT_EQ(qvcasm::PoolText(&s.st, (uint32_t)log.op1), "a;b#c");
    EXPECT_EQ(qvcasm::At(&s.st, 4), (Insn{13, 3, 1, 0}));
    qvc_asm_block_close(&s.st);
    EXPECT_EQ(qvcasm::At(&s.st, 5), (Insn{1, 0, 0, 0}));
    EXPECT_EQ(qvcasm::At(&s.st, 6), (Insn{1, 0, 0, 0}));
}

TEST(asm, isreg)
{
    struct
    {
        const char *tok;
        int rc, num;
    } cases[] = {
        {"r0", QVC_REG, 0},
        {"b7", QVC_REG, 7},
        {"c0", QVC_REG, 8},
        {"c7", QVC_REG, 15},
        {"t3", QVC_TREG, 3},
        {"r8", QVC_REG_BADNUM, -1},
        {"c9", QVC_REG_BADNUM, -1},
        {"r1x", QVC_REG_BADTEXT, -1},
        {"t10", QVC_REG_BADTEXT, -1},
        {"rx", 0, -1},
        {"x1", 0, -1},
        {"", 0, -1},
        {"R1", 0, -1},
    };
    for (const auto &c : cases) {
        int num = -1;
        EXPECT_EQ(isreg(c.tok, &num), c.rc) << c.tok;
        EXPECT_EQ(num, c.num) << c.tok;
    }
}

// The fix-ups after the parse: dynamic rule ports to the manager's id,
// drule_add to the port before it, label jumps to JUMP, unknown opcodes.
TEST(asm, fixups)
{
    State s;
    s.st.state = T;
    // The connection types' {manager id, virtual port} pairs.
    *static_cast<uint32_t *>(qvc_vec_push(&s.st.dports)) = 41;
    *static_cast<uint32_t *>(qvc_vec_push(&s.st.dports)) = qvc_dport_reference(&s.st, "ftpdata");
    const char *code = "drule_alloc ftpdata\ndrule_add\ndrule_alloc other\ndrule_add";
    qvc_asm_text(&s.st, code, (int)strlen(code));
    uint32_t bound = qvc_label_new(&s.st.asm_st.as_labels);
    qvc_label_bind(&s.st.asm_st.as_labels, bound, 2);
    (void)qvc_asm_emit(&s.st, 66, 0, (int32_t)bound, 0);
    ASSERT_EQ(s.st.errors, 0);
    testing::internal::CaptureStderr();
    qvc_qvx_fixups(&s.st);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.st.errors, 0);
    EXPECT_NE(err.find("note: could not map virtual port 65538"), std::string::npos) << err;
    EXPECT_EQ(qvcasm::At(&s.st, 1), (Insn{86, 0, 41, 0}));
    EXPECT_EQ(qvcasm::At(&s.st, 2), (Insn{96, 0, 41, 0}));
    EXPECT_EQ(qvcasm::At(&s.st, 3), (Insn{86, 0, 0, 0}));
    EXPECT_EQ(qvcasm::At(&s.st, 4), (Insn{96, 0, 0, 0}));
    EXPECT_EQ(qvcasm::At(&s.st, 5), (Insn{64, 0, 2, 0}));

    // A label never bound, and an opcode without an operation.
    State b;
    (void)qvc_asm_emit(&b.st, 66, 0, (int32_t)qvc_label_new(&b.st.asm_st.as_labels), 0);
    (void)qvc_asm_emit(&b.st, 69, 0, 0, 0);
    testing::internal::CaptureStderr();
    qvc_qvx_fixups(&b.st);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.st.errors, 2);
    EXPECT_NE(err.find("internal symbol fixup error"), std::string::npos) << err;
    EXPECT_NE(err.find("internal consistency error on opcode 69"), std::string::npos) << err;
}

} // namespace

namespace {

// The structured elements out of place: each message once.
TEST(asm, structure_errors)
{
    struct
    {
        const char *code, *message;
    } cases[] = {
        {"<then/>", "<then/> not directly inside <if>"},
        {"<if> eq r1 1 <then/> <then/> </if>", "misplaced <then/> clause"},
        {"<else/>", "else/elsif not directly inside <if>"},
        {"<if> eq r1 1 <else/> </if>", "else without preceding <then> clause"},
        {"<if> eq r1 1 <then/> <else/> <else/> </if>", "extraneous else clause"},
        {"<if> eq r1 1 <then/> <else/> <elseif/> </if>", "extraneous else clause"},
        {"<if> eq r1 1 </if>", "missing <then> clause"},
        {"<if> eq r1 1 <then/> <elseif/> eq r1 2 </if>", "missing <then> clause"},
        {"<for map=\"t1\" i=\"t2\"> </for>", "for syntax: <for map=\"tx\" i=\"tx\" v=\"tx\">"},
        {"<for map=\"r1\" i=\"t2\" v=\"r3\"> </for>", "for syntax"},
        {"<for map=\"t1\" i=\"t2\" v=\"r3\" x=\"1\"> </for>", "for syntax"},
        {"<break/>", "<break/continue> not inside <for>"},
        {"<if> eq r1 1 <then/> <continue/> </if>", "<break/continue> not inside <for>"},
        {"<for map=\"t1\" i=\"t2\" v=\"r3\"> <if> <break/> eq r1 1 <then/> </if> </for>",
         "misplaced <break/continue> clause"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        qvcasm::State s;
        s.st.state = QVC_ST_FILTER;
        std::string err;
        EXPECT_GE(qvcasm::ReadCode(&s.st, std::string("<code>") + c.code + "</code>", &err), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// The instructions of a for: the iteration, the exit test, the jump back.
TEST(asm, for_layout)
{
    qvcasm::State s;
    s.st.state = QVC_ST_CONTEXT;
    ASSERT_EQ(qvcasm::ReadCode(&s.st, "<code><for map=\"t1\" i=\"t2\" v=\"r3\"> add r4 1 <break/> </for></code>"), 0);
    const std::vector<Insn> want = {
        {117, 0x21, 2, 3}, {65, 0, 8, 0}, {11, 0x04, 1, 0},  {64, 0, 8, 0}, {0, 0, 0, 0},
        {118, 0x21, 2, 3}, {64, 0, 2, 0}, {119, 0x01, 0, 0}, {1, 0, 0, 0},  {1, 0, 0, 0},
    };
    ASSERT_EQ(s.st.insn.n, want.size() + 1);
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(qvcasm::At(&s.st, (uint32_t)i + 1), want[i]) << i;
}

} // namespace
