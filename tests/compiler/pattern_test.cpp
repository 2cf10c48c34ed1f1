// In-process checks of the payload reader's pieces: hexpipes, the pattern
// syntax into rule entries and pool strings, tag names and pragmas, and the
// rule elements of a filter driven one by one (counters, jumps, dropped
// filters), without the assembler.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "qvc.h"
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A parse state with one open payload filter (connection type 1).
struct Filter
{
    struct qvc_config cfg = {};
    struct qvc_parse st;
    Filter()
    {
        const char *atts[] = {"id", "7", "name", "f", nullptr};
        qvc_init_case_tables();
        qvc_parse_setup(&st, &cfg);
        qvc_pfilter_start(&st, atts);
    }
    ~Filter() { qvc_parse_release(&st); }
    // A rule element with its attributes, then its end tag; the stderr text.
    std::string Rule(const char *element, std::vector<const char *> atts, int insns = 0)
    {
        atts.push_back(nullptr);
        CaptureStderr();
        parsePayloadFilter(&st, element, atts.data());
        for (int i = 0; i < insns; i++)
            ((struct qvx_insn *)qvc_vec_push(&st.insn))->qi_op = QVX_OP_NOP;
        return GetCapturedStderr();
    }
    std::string End(const char *element)
    {
        CaptureStderr();
        qvc_payload_end(&st, element);
        return GetCapturedStderr();
    }
    uint8_t *Entry(uint32_t tag, uint32_t i) { return (uint8_t *)qvc_vec_at(&st.tags[tag], i); }
    std::string Pool(const uint8_t *e)
    {
        uint32_t off = qvx_get_u32(e, QVX_RR_PATTERN);
        return std::string(st.pool + off + 1, (unsigned char)st.pool[off]);
    }
};

TEST(pattern, hexpipe)
{
    struct Case
    {
        const char *text;
        int room, used, count;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0d0a|rest", 8, 5, 2, {0x0d, 0x0a}},
        {"0D 0a-Ff|", 8, 9, 3, {0x0d, 0x0a, 0xff}},
        {"|", 8, 1, 0, {}},
        {"0|", 8, -1, 0, {}}, // an odd digit count
        {"0d0g|", 8, -1, 0, {}},
        {"0d0a", 8, -2, 2, {}},  // no closing pipe
        {"0102|", 1, -1, 0, {}}, // no room for the second byte
    };
    for (const auto &c : cases) {
        uint8_t out[8] = {};
        int count = c.room;
        EXPECT_EQ(hexpipe(c.text, (int)strlen(c.text), out, &count), c.used) << c.text;
        if (c.used < 0)
            continue;
        EXPECT_EQ(count, c.count) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(out, out + count), c.bytes) << c.text;
    }
}

// The pattern syntax: the parts of a pattern with their prefix, fixed and
// suffix lengths and pool bytes, and the history links of extended parts.
TEST(pattern, parts_of_patterns)
{
    struct Part
    {
        std::string pool;
        int npre, nsuf, slot, bit, req;
    };
    struct Case
    {
        const char *pat;
        std::vector<Part> parts;
    } cases[] = {
        {"abc", {{"abc", 0, 0, 0, 0, 0}}},
        {"\\d\\dabc", {{"\002\002abc", 2, 0, 0, 0, 0}}},
        {"\\.\\A\\Px", {{"\xff\xfe\xf7x", 3, 0, 0, 0, 0}}},
        {"abc\\d", {{"abc\x02", 0, 1, 0, 0, 0}}},
        {"abc\\dxyz", {{"abc", 0, 0, 1, 0, 255}, {"\x02xyz", 1, 0, 1, 4, 4}}},
        {"ab\\Wc\\s\\sde\\p", {{"ab", 0, 0, 1, 0, 255}, {"\374c", 1, 0, 1, 2, 255}, {"\004\004de\010", 2, 1, 1, 6, 6}}},
        {"a\\\\b\\|c\\n\\r\\x41|20 7e|", {{"a\\b|c\n\rA \x7e", 0, 0, 0, 0, 0}}},
    };
    for (const auto &c : cases) {
        Filter f;
        std::string err = f.Rule("rule", {"pat", c.pat});
        ASSERT_EQ(f.st.errors, 0) << c.pat << "\n" << err;
        ASSERT_EQ(f.st.tags[0].n, c.parts.size()) << c.pat;
        for (size_t i = 0; i < c.parts.size(); i++) {
            const Part &p = c.parts[i];
            uint8_t *e = f.Entry(0, (uint32_t)i);
            EXPECT_EQ(f.Pool(e), p.pool) << c.pat << " part " << i;
            EXPECT_EQ(e[QVX_RR_PATLEN], p.pool.size()) << c.pat << " part " << i;
            EXPECT_EQ(e[QVX_RR_NPREFIX], p.npre) << c.pat << " part " << i;
            EXPECT_EQ(e[QVX_RR_NSUFFIX], p.nsuf) << c.pat << " part " << i;
            EXPECT_EQ((e[QVX_RR_FLAGS] & QVX_RRF_COUNTER) != 0, p.nsuf != 0) << c.pat << " part " << i;
            EXPECT_EQ(e[QVX_RR_PGSLOT], p.slot) << c.pat << " part " << i;
            EXPECT_EQ(e[QVX_RR_PGBIT], p.bit) << c.pat << " part " << i;
            EXPECT_EQ(e[QVX_RR_PGREQ], p.req) << c.pat << " part " << i;
            EXPECT_EQ(qvx_get_u32(e, QVX_RR_INSN), f.st.insn.n) << c.pat;
        }
    }
}

// The fixed part's length is added to the bounds that are set (offset
// counts from the start: one less); later parts carry no bounds.
TEST(pattern, distance_bounds)
{
    struct Case
    {
        std::vector<const char *> atts;
        uint16_t dmin, dmax;
        uint8_t flags;
    } cases[] = {
        {{"pat", "\\dabc", "dist", "5,10"}, 8, 13, 0},
        {{"pat", "abc", "distmin", "2"}, 5, 0, 0},
        {{"within", "9", "pat", "abc"}, 0, 12, 0},
        {{"pat", "abc", "offset", "0,4"}, 2, 6, QVX_RRF_ABSOLUTE},
        {{"pat", "abc", "dist", "7", "case", "1"}, 10, 10, QVX_RRF_EXACT},
        {{"pat", "ab\\dc", "dist", "1,20", "gap", "\\s"}, 3, 22, 0},
    };
    for (const auto &c : cases) {
        Filter f;
        std::string err = f.Rule("rule", c.atts);
        ASSERT_EQ(f.st.errors, 0) << err;
        uint8_t *e = f.Entry(0, 0);
        EXPECT_EQ(qvx_get_u16(e, QVX_RR_DMIN), c.dmin) << c.atts[1];
        EXPECT_EQ(qvx_get_u16(e, QVX_RR_DMAX), c.dmax) << c.atts[1];
        EXPECT_EQ(e[QVX_RR_FLAGS], c.flags) << c.atts[1];
        if (f.st.tags[0].n > 1) {
            uint8_t *next = f.Entry(0, 1);
            EXPECT_EQ(qvx_get_u16(next, QVX_RR_DMAX), 0u);
            EXPECT_EQ(next[QVX_RR_GAPCLASS], 0u);
            EXPECT_EQ(e[QVX_RR_GAPCLASS], 4u);
        }
    }
}

TEST(pattern, pattern_errors)
{
    struct Case
    {
        std::string pat;
        const char *msg;
    } cases[] = {
        {"\\d\\d", "invalid pattern: has only char class content and no fixed string part"},
        {"\\", "trailing \\ on pattern"},
        {"ab\\", "missing escape char"},
        {"ab\\x4", "missing escaped hex byte"},
        {"ab\\xz1", "invalid escaped hex byte"},
        {"ab\\q", "unrecognised escape sequence"},
        {"ab\\Pc", "unrecognised escape sequence"}, // \P only leads a pattern
        {"ab|0d", "unterminated hexpipe"},
        {"ab|0x|", "parse error in hexpipe"},
        {std::string(256, 'a'), "pattern or string longer than 255 bytes"},
        {"\\d" + std::string(255, 'a'), "pattern or string longer than 255 bytes"},
        {"ab\\d" + std::string(31, 'c'), "extended pattern spans 32 bytes after its first part, at most 31"},
    };
    for (const auto &c : cases) {
        Filter f;
        std::string err = f.Rule("rule", {"pat", c.pat.c_str()});
        EXPECT_EQ(f.st.errors, 1) << c.pat << "\n" << err;
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.pat << "\n" << err;
    }
    // Fifteen extended patterns fit a filter, the sixteenth does not.
    Filter f;
    for (int i = 0; i < 15; i++) {
        f.Rule("rule", {"pat", "ab\\dc"});
        f.End("rule");
    }
    EXPECT_EQ(f.st.errors, 0);
    std::string err = f.Rule("rule", {"pat", "ab\\dc"});
    EXPECT_NE(err.find("too many extended patterns in filter(16)"), std::string::npos) << err;
}

TEST(pattern, tag_names_and_pragmas)
{
    Filter f;
    struct Step
    {
        const char *line;
        uint32_t tag; // the current tag after it
        int errors;   // errors so far
        const char *msg;
    } steps[] = {
        {"#pragma declare_tag(4, \"Mine\")", 0, 0, ""},
        {"  #pragma use_tag(\"mine\")  ", 4, 0, ""},
        {"#pragma tag(3)", 3, 0, ""},
        {"#pragma use_tag(\"\")", 0, 0, ""},
        {"#pragma declare_tag(0, \"zero\")", 0, 0, ""},
        {"#pragma declare_tag(4, \"other\")", 0, 1, "tag name already defined"},
        {"#pragma use_tag(\"other\")", 4, 1, ""},
        {"#pragma declare_tag(99, \"big\")", 4, 2, "invalid tag value"},
        {"#pragma use_tag(\"BIG\")", 1, 2, ""},
        {"#pragma tag(x)", 1, 3, "syntax error in tag pragma"},
        {"#pragma use_tag(\"x\") junk", 1, 4, "syntax error in use_tag pragma"},
        {"#pragma declare_tag(5,\"x\"", 1, 5, "syntax error in declare_tag pragma"},
        {"#pragma once", 1, 5, "note: unrecognised pragma #pragma once"},
    };
    for (const auto &s : steps) {
        CaptureStderr();
        qvc_pragma_text(&f.st, s.line);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(f.st.cur_tag, s.tag) << s.line;
        EXPECT_EQ(f.st.errors, s.errors) << s.line << "\n" << err;
        EXPECT_NE(err.find(s.msg), std::string::npos) << s.line << "\n" << err;
    }
    struct Tag
    {
        const char *text;
        int tag, errors;
    } tags[] = {
        {"#3", 3, 0}, {"15", 15, 0}, {"OTHER", 4, 0},  {"zero", 0, 0}, {"", 0, 0},
        {"16", 0, 1}, {"#x", 0, 1},  {"nosuch", 0, 1}, {"123", 0, 1},
    };
    for (const auto &t : tags) {
        int before = f.st.errors;
        CaptureStderr();
        EXPECT_EQ(get_tag(&f.st, t.text), t.tag) << t.text;
        GetCapturedStderr();
        EXPECT_EQ(f.st.errors - before, t.errors) << t.text;
    }
}

// Which tag a rule element's patterns go to.
TEST(pattern, rule_tags)
{
    struct Case
    {
        const char *element;
        uint32_t cur; // current tag from a pragma
        std::vector<const char *> atts;
        const char *bwd_name; // a tag declared as "bwd"
        uint32_t tag;
    } cases[] = {
        {"rule", 0, {}, nullptr, 0},
        {"fwd", 0, {}, nullptr, 0},
        {"init", 0, {}, nullptr, 0},
        {"bwd", 0, {}, nullptr, 1},
        {"rev", 0, {}, nullptr, 1},
        {"uri", 0, {}, nullptr, 2},
        {"uriquery", 0, {}, nullptr, 3},
        {"rule", 3, {}, nullptr, 3},
        {"bwd", 3, {}, nullptr, 3},
        {"uri", 3, {}, nullptr, 2},
        {"uriquery", 5, {}, nullptr, 3},
        {"rule", 3, {"tag", "#9"}, nullptr, 9},
        {"rule", 0, {"reverse", "1"}, nullptr, 1},
        {"rule", 0, {"reverse", "1"}, "BWD", 6},
        {"rule", 0, {"reverse", "0"}, "bwd", 0},
    };
    for (const auto &c : cases) {
        Filter f;
        if (c.bwd_name != nullptr)
            strcpy(f.st.tag_names[6], c.bwd_name);
        f.st.cur_tag = c.cur;
        std::vector<const char *> atts = c.atts;
        atts.push_back("pat");
        atts.push_back("x");
        f.Rule(c.element, atts);
        EXPECT_EQ(f.st.errors, 0) << c.element;
        EXPECT_EQ(f.st.tags[c.tag].n, 1u) << c.element << " cur " << c.cur;
        if (f.st.tags[c.tag].n == 1) {
            EXPECT_EQ((f.Entry(c.tag, 0)[QVX_RR_FLAGS] & QVC_RRF_INITIAL) != 0, strcmp(c.element, "init") == 0);
        }
    }
    // The current tag holds to the end of the filter.
    Filter f;
    f.st.cur_tag = 7;
    qvc_pfilter_end(&f.st);
    EXPECT_EQ(f.st.cur_tag, 0u);
}

// A rule whose code starts a count makes the next rule element a counter
// in the same tag; the filter's defaults and owner go into every entry.
TEST(pattern, counters_and_rule_ends)
{
    const char *atts[] = {"id", "9", "name", "g", "state", "0x20", "cmask", "5", "ctest", "2", nullptr};
    {
        Filter f;
        qvc_pfilter_end(&f.st); // "f" had no rule: dropped
        qvc_pfilter_start(&f.st, atts);
        f.Rule("rule", {"pat", "abc", "tag", "4"});
        ((struct qvx_insn *)qvc_vec_push(&f.st.insn))->qi_op = QVX_OP_STARTCOUNT;
        EXPECT_EQ(f.End("rule"), "");
        f.Rule("counter", {"pat", "x"}, 1);
        f.End("counter");
        EXPECT_EQ(f.st.errors, 0);
        ASSERT_EQ(f.st.tags[4].n, 2u);
        uint8_t *e = f.Entry(4, 1);
        EXPECT_TRUE(e[QVX_RR_FLAGS] & QVC_RRF_INITIAL);
        EXPECT_EQ(qvx_get_u16(e, QVX_RR_PFIDX), 0u); // the place of the dropped filter
        EXPECT_EQ(e[QVX_RR_SETID], 1u);
        EXPECT_EQ(e[QVX_RR_R0REQ], 0x20u);
        EXPECT_EQ(e[QVX_RR_CREG], 0x25u);
        // Each rule's code block is closed with two instructions.
        EXPECT_EQ(qvx_get_u32(e, QVX_RR_INSN), qvx_get_u32(f.Entry(4, 0), QVX_RR_INSN) + 3);
        qvc_pfilter_end(&f.st);
        EXPECT_EQ(f.st.errors, 0);
        EXPECT_EQ(f.st.pfilters.n, 2u);
        EXPECT_EQ(f.st.ct_nseq[1], 1u);
    }
    struct Case
    {
        const char *name;
        int startcount;   // the first rule starts a count
        const char *next; // the element after it, or null: the filter ends
        const char *msg;
    } cases[] = {
        {"counter missing before a rule", 1, "rule", "missing counter"},
        {"counter missing before an option", 1, "filter_options", "missing counter"},
        {"counter missing at the filter end", 1, nullptr, "missing counter"},
        {"counter without a count", 0, "counter", "counter without rule"},
    };
    for (const auto &c : cases) {
        Filter f;
        f.Rule("rule", {"pat", "abc"});
        if (c.startcount)
            ((struct qvx_insn *)qvc_vec_push(&f.st.insn))->qi_op = QVX_OP_STARTCOUNT;
        f.End("rule");
        std::string err;
        if (c.next != nullptr) {
            err = f.Rule(c.next, {});
        } else {
            CaptureStderr();
            qvc_pfilter_end(&f.st);
            err = GetCapturedStderr();
        }
        EXPECT_EQ(f.st.errors, 1) << c.name << "\n" << err;
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.name << "\n" << err;
    }
    // A rule without code is a note; a jump before its block an error, and
    // a filter whose only rule failed is dropped with its entries.
    Filter f;
    f.Rule("rule", {"pat", "abc"});
    EXPECT_NE(f.End("rule").find("note: filter=\"f\" rule=1: rule does not have code block"), std::string::npos);
    f.Rule("rule", {"pat", "xyz"});
    struct qvx_insn *j = (struct qvx_insn *)qvc_vec_push(&f.st.insn);
    j->qi_op = QVX_OP_JUMP;
    j->qi_op1 = 1;
    EXPECT_NE(f.End("rule").find("jump outside instruction block"), std::string::npos);
    qvc_pfilter_end(&f.st);
    EXPECT_EQ(f.st.pfilters.n, 2u); // the first rule read cleanly
    Filter g;
    g.Rule("rule", {"pat", "\\d"});
    g.End("rule");
    qvc_pfilter_end(&g.st);
    EXPECT_EQ(g.st.pfilters.n, 1u);
    EXPECT_EQ(g.st.tags[0].n, 0u);
    EXPECT_EQ(g.st.ct_nseq[1], 0u);
}

// Through the reader: a tag pragma before a filter moves its rule patterns
// but not its uri patterns, and holds to the end of that filter.
TEST(pattern, tag_pragma_in_a_document)
{
    const std::string doc = "<fset><conType ctype='1' tcp='1' port='80'/>\n"
                            "#pragma tag(3)\n"
                            "<filter ctype='1' id='1' name='a'><rule pat='one'/><uri pat='two'/></filter>\n"
                            "<filter ctype='1' id='2' name='b'><rule pat='three'/></filter></fset>";
    Filter f;
    qvc_pfilter_end(&f.st);
    f.st.parser = XML_ParserCreate(nullptr);
    ASSERT_NE(f.st.parser, nullptr);
    qvc_reader_attach(&f.st, f.st.parser);
    CaptureStderr();
    ASSERT_EQ(XML_Parse(f.st.parser, doc.data(), (int)doc.size(), 1), XML_STATUS_OK);
    GetCapturedStderr();
    EXPECT_EQ(f.st.errors, 0);
    ASSERT_EQ(f.st.tags[3].n, 1u);
    ASSERT_EQ(f.st.tags[2].n, 1u);
    ASSERT_EQ(f.st.tags[0].n, 1u);
    EXPECT_EQ(f.Pool(f.Entry(3, 0)), "one");
    EXPECT_EQ(f.Pool(f.Entry(2, 0)), "two");
    EXPECT_EQ(f.Pool(f.Entry(0, 0)), "three");
    EXPECT_EQ(qvx_get_u16(f.Entry(0, 0), QVX_RR_PFIDX), 1u); // the second filter of its type
    EXPECT_EQ(f.st.pfilters.n, 3u);
}

} // namespace
