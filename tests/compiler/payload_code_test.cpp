// Payload rule code through qvc: the assembler's operands name what the
// payload reader defined (variables of the connection type and of the
// filter, global variables, subs, events, the filter's pattern groups and
// edit strings, types), read back from the compiled image; and the errors
// that need both sides.
#include "qvc_harness.h"
#include "qvx_opcodes.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvctest;

namespace {

const std::string kHead =
    "<SystemSetting name='agentPort' value='4118'/>\n"
    "<conType ctype='10' tcp='1' port='80' name='web'>\n"
    " <event name='hit'/><event name='other'/>\n"
    " <var name='http:a' scope='connection'/><var name='http:b' scope='connection'/>\n"
    " <var name='http:g' scope='global'/>\n"
    " <sub name='bump'>gadd r1 http:g</sub>\n"
    " <fwd>load r1 1</fwd><bwd>load r1 2</bwd>\n"
    " <type name='web:hdr'><le/><int2/><ret/></type>\n"
    " <type name='web:body'><while><t/><do/><limit len='8'><try><hex/><catch/><break/></try>"
    "</limit></while></type>\n"
    "</conType>\n"
    "<context id='5' name='ctx'>gloadvar r2 http:g\n<if> eq r2 1 <then/> add r3 1 </if></context>\n";

struct Insn
{
    uint16_t op;
    uint8_t flags;
    int32_t op1, op2;
};

// The image's instructions, lexer entries and pool texts.
struct Code
{
    Image &im;
    Insn at(uint32_t i)
    {
        EXPECT_LT(i, im.fs32(QVX_FS_NINSN));
        const uint8_t *p = im.fs_ptr(QVX_FS_INSN) + (size_t)i * QVX_INSN_SIZE;
        return Insn{qvx_get_u16(p, 0), p[2], (int32_t)qvx_get_u32(p, 4), (int32_t)qvx_get_u32(p, 8)};
    }
    // The first instruction from `from` on with opcode op.
    uint32_t find(uint16_t op, uint32_t from = 0)
    {
        for (uint32_t i = from; i < im.fs32(QVX_FS_NINSN); i++)
            if (at(i).op == op)
                return i;
        ADD_FAILURE() << "no instruction " << op;
        return 0;
    }
    uint32_t lex(uint32_t i, size_t field)
    {
        EXPECT_LT(i, im.fs32(QVX_FS_NLEX));
        return qvx_get_u32(im.fs_ptr(QVX_FS_LEX), (size_t)i * QVX_LI_SIZE + field);
    }
    std::string pool(uint32_t off)
    {
        const uint8_t *p = im.fs_ptr(QVX_FS_POOL);
        return std::string((const char *)p + off + 1, p[off]);
    }
};

Built Build(Dir &d, const std::string &body)
{
    return CompileAndLoad(d, Doc(kHead + body));
}

constexpr uint32_t kSet = 1; // the internal type of ctype 10

// One filter whose rules use everything the reader defines.
TEST(payload_code, operands_name_the_readers_definitions)
{
    Dir d;
    Built built =
        Build(d, "<filter ctype='10' id='7' name='f'><var name='n' scope='filter'/>\n"
                 "<rule pat='abc'>loadvar r1 http:b\nstorevar r1 n\ncall bump\npg\npg\nreplace 3 \"xy\"</rule>\n"
                 "<rule pat='def'>signal other\nstartcount</rule><counter>load r2 5</counter>\n"
                 "<rule event='hit'>lex web:hdr</rule>\n"
                 "</filter>\n");
    ASSERT_EQ(built.r.rc, 0) << built.r.err;
    Code b{built.im};

    uint32_t lv = b.find(QVX_OP_LOADVAR);
    EXPECT_EQ(b.at(lv).op1, (int32_t)(kSet << 16 | 1)); // http:b, the type's second word
    EXPECT_EQ(b.at(lv + 1).op, QVX_OP_STOREVAR);
    EXPECT_EQ(b.at(lv + 1).op1, (int32_t)(kSet << 16 | 2)); // the filter's own word after the type's
    Insn call = b.at(lv + 2);
    ASSERT_EQ(call.op, QVX_OP_CALL);
    EXPECT_EQ(b.at((uint32_t)call.op1).op, QVX_OP_GADD); // the sub's first instruction
    EXPECT_EQ(b.at((uint32_t)call.op1).op1, 0);          // http:g, the first global
    EXPECT_EQ(b.at(lv + 3).op1, 0);                      // pattern groups numbered in order
    EXPECT_EQ(b.at(lv + 4).op1, 1);
    uint8_t *pf = b.im.fs_ptr(QVX_FS_PF) + QVX_PF_SIZE;
    EXPECT_EQ(qvx_get_u16(pf, QVX_PF_PGREQ), 2u);
    Insn rep = b.at(lv + 5);
    EXPECT_EQ(rep.op1 >> 16, 3);
    EXPECT_EQ(b.pool(qvx_get_u32(pf, QVX_PF_STRBASE) + (rep.op1 & 0xffff)), "xy");

    uint32_t sig = b.find(QVX_OP_SIGNAL);
    EXPECT_EQ(b.at(sig).op1, 1); // "other"
    EXPECT_EQ(b.at(sig + 1).op, QVX_OP_STARTCOUNT);
    // In the automaton of their tag, the rule that starts the count has
    // the counter number given while reading, and the counter rule, an
    // initial rule, one of the initial counters after it.
    uint32_t counter_code = sig + 4; // after the rule's two BREAKs
    EXPECT_EQ(b.at(counter_code - 1).op, QVX_OP_BREAK);
    const uint8_t *ta = b.im.fset() + QVX_FS_TAG(0);
    const uint8_t *rules = static_cast<const uint8_t *>(qvx_get_ptr(ta, QVX_TA_RULES));
    uint32_t nrules = qvx_get_u32(ta, QVX_TA_NLISTRULES) + qvx_get_u32(ta, QVX_TA_NCNTRULES) + 1;
    uint32_t starts = 0, counts = 0;
    for (uint32_t i = 0; i < nrules; i++) {
        const uint8_t *rr = rules + (size_t)i * QVX_RR_SIZE;
        if (qvx_get_u32(rr, QVX_RR_INSN) == sig)
            starts = qvx_get_u16(rr, QVX_RR_COUNTER);
        if (qvx_get_u32(rr, QVX_RR_INSN) == counter_code)
            counts = qvx_get_u16(rr, QVX_RR_COUNTER);
    }
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(qvx_get_u32(ta, QVX_TA_LASTNONINIT), 1u);
    EXPECT_GT(counts, 1u);
    EXPECT_LE(counts, qvx_get_u32(ta, QVX_TA_NCOUNTERS));

    // The event rule's code lexes with the type: a program framed by NULL
    // entries, the first naming the type.
    uint8_t *ev = b.im.fs_ptr(QVX_FS_EVRULES);
    Insn lex = b.at(qvx_get_u32(ev, QVX_RR_INSN));
    ASSERT_EQ(lex.op, QVX_OP_LEX);
    uint32_t t = (uint32_t)lex.op1;
    EXPECT_EQ(b.lex(t, QVX_LI_TYPE), (uint32_t)QVX_LEX_NULL);
    EXPECT_EQ(b.pool(b.lex(t, QVX_LI_ARG)), "web:hdr");
    uint32_t end = t + 1;
    while (end < b.im.fs32(QVX_FS_NLEX) && b.lex(end, QVX_LI_TYPE) != (uint32_t)QVX_LEX_NULL)
        end++;
    ASSERT_LT(end, b.im.fs32(QVX_FS_NLEX));
    EXPECT_EQ(b.lex(t + 1, QVX_LI_TYPE), (uint32_t)QVX_LEX_LILEND2);
}

// The context's code and the type's init blocks are in the image where
// their records say; every block ends with two BREAKs.
TEST(payload_code, context_and_init_blocks)
{
    Dir d;
    Built built = Build(d, "<filter ctype='10' id='7' name='f'><rule event='hit'/></filter>\n");
    ASSERT_EQ(built.r.rc, 0) << built.r.err;
    Code b{built.im};
    ASSERT_EQ(b.im.fs32(QVX_FS_NCTX), 2u);
    uint32_t cx = qvx_get_u32(b.im.fs_ptr(QVX_FS_CTX) + QVX_CX_SIZE, QVX_CX_INSN);
    EXPECT_EQ(b.at(cx).op, QVX_OP_GLOADVAR);
    uint32_t brk = b.find(QVX_OP_BREAK, cx);
    EXPECT_EQ(b.at(brk + 1).op, QVX_OP_BREAK);
    EXPECT_EQ(b.at(brk - 1).op, QVX_OP_NOP); // the if's close

    const uint8_t *ct =
        b.im.fs_ptr(QVX_FS_CTYPES) + (size_t)qvx_get_u32(b.im.fset(), QVX_FS_SET_CTYPE_AT(kSet)) * QVX_CT_SIZE;
    struct
    {
        size_t field;
        int32_t value;
    } blocks[] = {{QVX_CT_FWD, 1}, {QVX_CT_BWD, 2}};
    for (auto &k : blocks) {
        uint32_t first = qvx_get_u32(ct, k.field);
        SCOPED_TRACE(k.field);
        EXPECT_EQ(b.at(first).op1, k.value);
        EXPECT_EQ(b.at(first + 1).op, QVX_OP_BREAK);
        EXPECT_EQ(b.at(first + 2).op, QVX_OP_BREAK);
    }
}

// Errors that the assembler reports from what the reader holds, and the
// reader's checks of what the assembler wrote.
TEST(payload_code, errors_across_reader_and_assembler)
{
    std::string edits; // four different texts of 100 bytes
    for (char c : {'w', 'x', 'y', 'z'})
        edits += "replace 1 \"" + std::string(100, c) + "\"\n";
    struct
    {
        const char *what;
        std::string body, msg;
    } cases[] = {
        {"unknown variable", "<filter ctype='10' id='7'><rule pat='a'>loadvar r1 http:zz</rule></filter>",
         "undefined variable name http:zz"},
        {"another filter's variable",
         "<filter ctype='10' id='7'><var name='n' scope='filter'/><rule pat='a'>storevar r1 n</rule></filter>"
         "<filter ctype='10' id='8'><rule pat='b'>loadvar r1 n</rule></filter>",
         "undefined variable name n"},
        {"global as a connection variable", "<filter ctype='10' id='7'><rule pat='a'>loadvar r1 http:g</rule></filter>",
         "undefined variable name http:g"},
        {"unknown sub", "<filter ctype='10' id='7'><rule pat='a'>call nosub</rule></filter>", "sub name not found"},
        {"unknown event", "<filter ctype='10' id='7'><rule pat='a'>signal nope</rule></filter>",
         "event name 'nope' not defined"},
        {"signal in an event rule", "<filter ctype='10' id='7'><rule event='hit'>signal other</rule></filter>",
         "cannot signal another event from inside an event rule"},
        {"pg in a context", "<context id='6' name='c2'>pg</context>",
         "can't use 'pg' in sub, use explicit pgset instead"},
        {"pg in a sub", "<conType ctype='30' tcp='1' port='81'><sub name='s'>pg</sub></conType>",
         "can't use 'pg' in sub, use explicit pgset instead"},
        {"startcount in a sub", "<conType ctype='30' tcp='1' port='81'><sub name='s'>startcount</sub></conType>",
         "cannot use startcount in sub"},
        {"startcount without counter",
         "<filter ctype='10' id='7'><rule pat='a'>startcount</rule><rule pat='b'/></filter>", "missing counter"},
        {"startcount at the filter's end", "<filter ctype='10' id='7'><rule pat='a'>startcount</rule></filter>",
         "missing counter"},
        {"counter without startcount", "<filter ctype='10' id='7'><rule pat='a'/><counter/></filter>",
         "counter without rule"},
        {"unknown type", "<filter ctype='10' id='7'><rule pat='a'>lex web:none</rule></filter>",
         "lex type not defined"},
        {"log in a context", "<context id='6' name='c2'>log \"x\"</context>",
         "instruction not allowed in this context"},
        {"jump before the rule", "<filter ctype='10' id='7'><rule pat='a'>add r1 1\njump -2</rule></filter>",
         "jump outside instruction block"},
        {"edit strings past 255 bytes", "<filter ctype='10' id='7'><rule pat='a'>" + edits + "</rule></filter>",
         "per filter string data limit exceeded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Dir d;
        Result r = Compile(d, Doc(kHead + c.body));
        EXPECT_NE(r.rc, 0);
        EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
    }
}

} // namespace

// A note-taking instruction without a note has operand 0, the pool's
// reserved first byte: the reader accepts it as "no note" however short the
// pool is (it was refused when the pool held fewer bytes than that byte's
// value), and the engine logs no note for it.
TEST(payload_code, note_operand_zero_is_no_note)
{
    Dir d;
    Built b = CompileAndLoad(d, Doc("<SystemSetting name='agentPort' value='4118'/>\n"
                                    "<conType ctype='1' tcp='1' port='80'/>\n"
                                    "<filter ctype='1' id='7'><rule pat='secret'>drop</rule></filter>\n"));
    ASSERT_EQ(b.r.rc, 0) << b.r.err;
    EXPECT_EQ(b.im.rc, QVX_READ_OK);
    EXPECT_LT(b.im.fs32(QVX_FS_POOLLEN), (uint32_t)QVX_POOL_FIRST_BYTE + 1);
}
