// Lexer programs that qvc builds from the type definitions of a
// connection type, run by the engine's lexer over sample streams: the
// plug calls, the values their code blocks leave and the stream's status must
// be the ones the grammar says, whole and cut at every byte.
#include "qvc_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lex_fixture.h"

namespace {

// One connection type whose forward init code stacks a scan module and, below it, the lexer of the
// type `web:g`, defined by `grammar`.
std::string Document(const std::string &grammar)
{
    return qvctest::Doc("<SystemSetting name='agentPort' value='4118'/>\n"
                        "<conType ctype='10' tcp='1' port='80' name='web'>\n"
                        " <type name='web:g'>" +
                        grammar +
                        "</type>\n"
                        " <fwd>modinsert scan 0\nmodinsert web:g 0</fwd>\n"
                        "</conType>\n"
                        "<filter ctype='10' id='7' name='f'><rule pat='zzzz'/></filter>\n");
}

struct Grammar
{
    const char *what;
    const char *type;   // the type's elements
    std::string input;
    int rc;             // the stream's status
    const char *seen;   // plug calls and errors (see LexResult)
    int64_t value = -1; // r3 afterwards, the last code block's; -1: not checked
};

const Grammar kGrammars[] = {
    {"lengths then blobs of those lengths, summed by code",
     "<le/><while><t/><do/><int2/><exec>add r5 r3</exec><blob/><exec>load r3 0\nadd r3 r5</exec></while>",
     std::string("\x03\x00" "abc" "\x01\x00" "z" "\x05\x00" "hello", 15), 0, "", 9},
    {"tokens up to delimiters",
     "<tokbuf><while><t/><do/><tok delim=':'/><plug plug='http:header'/><byte/><munch pat=' '/>"
     "<tok delim=';'/><plug plug='http:value'/><byte/></while></tokbuf>",
     "Host: a.test;Accept:   */*;", 0, "P3:Host;P4:a.test;P3:Accept;P4:*/*;"},
    {"a choice on a byte",
     "<while><t/><do/><byte/><choice><case val='65'><plug plug='http:get'/></case>"
     "<case val='66'><plug plug='http:uri'/></case><case default='1'><plug plug='http:post'/></case>"
     "</choice></while>",
     "ABxA", 0, "P6:;P1:;P5:;P6:;"},
    {"a limit that a blob passes", "<be/><int2/><limit len='4'><blob len='8'/></limit>",
     std::string("\x00\x01" "0123456789", 12), -801, "E-801:lex-limit;"},
    {"a caught limit",
     "<while><t/><do/><try><limit len='2'><byte max='200'/><byte/><byte/></limit><catch/>"
     "<plug plug='http:response'/></try></while>",
     "abcdef", 0, "P2:;P2:;P2:;"},
};

TEST(lexer_run, grammars_whole_and_cut_at_every_byte)
{
    for (const Grammar &g : kGrammars) {
        SCOPED_TRACE(g.what);
        qvctest::Dir d;
        qvctest::Built b = qvctest::CompileAndLoad(d, Document(g.type));
        ASSERT_EQ(b.r.rc, 0) << b.r.err;
        uint8_t *fs = b.im.fset();
        qvx_put_u32(fs, QVX_FS_GEN, 1);
        qvxtest::LexResult whole = qvxtest::run_image_stream(fs, {1}, g.input);
        EXPECT_EQ(whole.rc, g.rc);
        EXPECT_EQ(whole.seen, g.seen);
        if (g.value >= 0) {
            EXPECT_EQ(whole.value, (uint32_t)g.value);
        }
        for (size_t cut = 1; cut < g.input.size(); cut++) {
            SCOPED_TRACE(cut);
            std::vector<size_t> pieces = {cut, 1}; // then the rest
            qvxtest::LexResult r = qvxtest::run_image_stream(fs, {1}, g.input, pieces);
            EXPECT_EQ(r.rc, g.rc);
            EXPECT_EQ(r.seen, g.seen);
            EXPECT_EQ(r.value, whole.value);
        }
        if (g.rc == 0) {
            EXPECT_EQ(whole.out, g.input);
        }
    }
}

} // namespace
