// The uri module: the normaliser on its own (a table of URIs against the
// canonical text or the error, cut at every byte), and the module in a
// stack, where the path and the query are searched with their own tags,
// the options record of the image applies, input of any length stays
// within the module's buffer and the modules above get the URI as sent.
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

// ---- the normaliser ----

struct NormResult
{
    int rc = 0; // 0 or the code
    std::string out;
    uint32_t erroff = 0;
};

// Normalises `in` as the module's two passes do (path text up to "?",
// then query text), in calls cut after each length of `cuts`, into one
// output buffer.
NormResult normalize(const std::string &in, uint32_t flags, const std::vector<size_t> &cuts = {})
{
    std::vector<uint8_t> buf(QVX_TAGBUF_SIZE);
    qvx_urinorm un{};
    un.un_outstart = un.un_outpos = buf.data();
    un.un_outend = buf.data() + buf.size();
    NormResult r;
    size_t at = 0, k = 0;
    while (at < in.size()) {
        size_t end = k < cuts.size() ? std::min(in.size(), at + cuts[k++]) : in.size();
        while (at < end) {
            uint32_t f = flags | (un.un_query ? QVX_URI_QUERYTEXT : 0);
            int n = qvx_urinormalize(&un, (const uint8_t *)in.data() + at, (uint32_t)(end - at), f);
            if (n < 0) {
                r.rc = n;
                r.erroff = (uint32_t)at + un.un_erroff;
                return r;
            }
            at += (size_t)n;
            if (un.un_stop == 1)
                un.un_query = 1;
        }
    }
    r.out.assign((const char *)buf.data(), (size_t)(un.un_outpos - buf.data()));
    return r;
}

struct NormCase
{
    const char *in;
    uint32_t flags;
    const char *out; // nullptr: fails with rc
    int rc;
};

const NormCase kNormCases[] = {
    // dot segments, slashes
    {"/a/b/../c", 0, "/a/c", 0},
    {"/a/./b", 0, "/a/b", 0},
    {"/a//b", 0, "/a//b", 0},
    {"/a\\b\\c", 0, "/a/b/c", 0},
    {"/../x", 0, nullptr, QVX_ERR_URI_TRAVERSAL},
    {"/a/b/../../../", 0, nullptr, QVX_ERR_URI_TRAVERSAL},
    {"/a/..", 0, "/a/..", 0}, // no slash follows: not resolved
    {"/a/.", 0, "/a/.", 0},
    {"/a/b%2f..%2fc", 0, "/a/c", 0}, // escaped slashes and dots take part
    {"/a/b/%2e%2e/c", 0, "/a/c", 0},
    {"/a/b/%2E/c", 0, "/a/b/c", 0},
    // escapes of unreserved characters decode, the others are kept upper case
    {"/%41%7e%2d", 0, "/A~-", 0},
    {"/%3c%3E", 0, "/%3C%3E", 0},
    {"/%4z", 0, nullptr, QVX_ERR_URI_ESCAPE},
    {"/%4z", QVX_URI_TOLERANT, "/%4z", 0},
    {"/%zz", QVX_URI_TOLERANT, "/%zz", 0},
    {"/%%41", QVX_URI_TOLERANT, "/%A", 0},
    // double encoding
    {"/%2541", 0, nullptr, QVX_ERR_URI_DOUBLE},
    {"/%25%34%31", 0, nullptr, QVX_ERR_URI_DOUBLE},
    {"/%25%341", 0, nullptr, QVX_ERR_URI_DOUBLE},
    {"/%25zz", 0, "/%25zz", 0},
    {"/%254", 0, "/%254", 0},
    {"/%2541", QVX_URI_NODOUBLE, "/%2541", 0},
    // UTF-8 escapes: two and three bytes, no overlong forms, no four-byte ones
    {"/%C3%A9", 0, "/%C3%A9", 0},
    {"/%c3%a9", 0, "/%C3%A9", 0},
    {"/%E0%B8%81", 0, "/%E0%B8%81", 0}, // Thai, U+0E01
    {"/%E0%A4%85", 0, "/%E0%A4%85", 0}, // Devanagari, U+0905
    {"/%E0%A0%80", 0, "/%E0%A0%80", 0}, // U+0800, the first three-byte character
    {"/%E1%80%80", 0, "/%E1%80%80", 0},
    {"/%EF%BF%BD", 0, "/%EF%BF%BD", 0},
    {"/%E0%80%80", 0, nullptr, QVX_ERR_URI_UTF8}, // overlong U+0000
    {"/%E0%9F%BF", 0, nullptr, QVX_ERR_URI_UTF8}, // overlong U+07FF
    {"/%C0%80", 0, nullptr, QVX_ERR_URI_UTF8},
    {"/%C1%BF", 0, nullptr, QVX_ERR_URI_UTF8},
    {"/%F0%90%80%80", 0, nullptr, QVX_ERR_URI_UTF8},
    {"/%80", 0, nullptr, QVX_ERR_URI_UTF8},
    {"/%C3A", 0, nullptr, QVX_ERR_URI_UTF8}, // the continuation must be escaped
    {"/%C3%41", 0, nullptr, QVX_ERR_URI_UTF8},
    {"/%C0%80%E0%80%80%F0%80", QVX_URI_NOUTF8, "/%C0%80%E0%80%80%F0%80", 0},
    // raw characters
    {"/a<b", 0, nullptr, QVX_ERR_URI_RAWCHAR},
    {"/a b", 0, nullptr, QVX_ERR_URI_RAWCHAR},
    {"/\xe9", 0, nullptr, QVX_ERR_URI_RAWCHAR},
    // the query: no dot segments, slashes as they are
    {"/x?y=/../", 0, "/x?y=/../", 0},
    {"/x?a\\b?c", 0, "/x?a\\b?c", 0},
    {"/x/..?y", 0, "/x/..?y", 0},
};

TEST(UriNormalize, table)
{
    for (const NormCase &c : kNormCases) {
        SCOPED_TRACE(std::string(c.in) + " flags " + std::to_string(c.flags));
        NormResult r = normalize(c.in, c.flags);
        if (c.out == nullptr) {
            EXPECT_EQ(r.rc, c.rc);
            continue;
        }
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(UriNormalize, error_offset_counts_through_the_offending_byte)
{
    const struct
    {
        const char *in;
        uint32_t erroff;
    } cases[] = {{"/a<b", 3}, {"/%4z", 4}, {"/a/%2541", 8}, {"/%E0%80%80", 7}, {"/../", 4}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize(c.in, 0).erroff, c.erroff);
    }
}

// The normaliser keeps its state between calls: any cut of the input into
// two calls gives the same text or the same error at the same offset.
TEST(UriNormalize, same_result_cut_at_every_byte)
{
    for (const NormCase &c : kNormCases) {
        NormResult whole = normalize(c.in, c.flags);
        for (size_t cut = 1; cut < strlen(c.in); cut++) {
            SCOPED_TRACE(std::string(c.in) + " cut at " + std::to_string(cut));
            NormResult r = normalize(c.in, c.flags, {cut, 1, 1});
            EXPECT_EQ(r.rc, whole.rc);
            EXPECT_EQ(r.out, whole.out);
            EXPECT_EQ(r.erroff, whole.erroff);
        }
    }
}

TEST(UriNormalize, depth_and_length_limits)
{
    std::string deep;
    for (int i = 0; i < 100; i++)
        deep += "/a";
    EXPECT_EQ(normalize(deep, 0).rc, 0);
    EXPECT_EQ(normalize(deep + "/", 0).rc, QVX_ERR_URI_DEPTH);
    std::string seg(600, 'x');
    EXPECT_EQ(normalize("/" + seg, 0).out, "/" + seg); // no slash follows: not refused
    EXPECT_EQ(normalize("/" + seg + "/", 0).rc, QVX_ERR_URI_PATHLEN);
    EXPECT_EQ(normalize("/" + std::string(510, 'x') + "/", 0).rc, 0); // 512 bytes
}

// Output never passes the end it is given: the normaliser stops with room
// for one step and says so.
TEST(UriNormalize, stops_before_the_output_end)
{
    std::string in = "/" + std::string(100, 'x') + "%41%42";
    std::vector<uint8_t> buf(64 + 8, 0xEE);
    qvx_urinorm un{};
    un.un_outstart = un.un_outpos = buf.data();
    un.un_outend = buf.data() + 64;
    int n = qvx_urinormalize(&un, (const uint8_t *)in.data(), (uint32_t)in.size(), 0);
    ASSERT_GT(n, 0);
    EXPECT_LT((size_t)n, in.size());
    EXPECT_EQ(un.un_stop, 2);
    EXPECT_LE(un.un_outpos, un.un_outend);
    for (size_t i = 64; i < buf.size(); i++)
        EXPECT_EQ(buf[i], 0xEE);
}

// ---- the module ----

// What the searching rules saw: the tag and the byte at each position.
struct Seen
{
    uint32_t tag, pos;
    uint8_t byte;
    bool operator==(const Seen &o) const { return tag == o.tag && pos == o.pos && byte == o.byte; }
};
std::ostream &operator<<(std::ostream &os, const Seen &s)
{
    return os << "{tag " << s.tag << " pos " << s.pos << " '" << s.byte << "'}";
}
std::vector<Seen> g_seen;
std::string g_above; // what the module above the uri module was handed
std::function<void(qvx_bag *)> g_on_match;

// NOP, the program of every rule: records the searched byte.
int probe(qvx_bag *bag, const qvx_insn *, unsigned)
{
    qvx_module *m = bag->qb_cur;
    uint32_t at = bag->qb_pos - m->qm_start;
    uint8_t byte = m->qm_data != nullptr && at < m->qm_len ? m->qm_data[at] : 0;
    g_seen.push_back({((qvx_scanmod *)m)->sm_tag, bag->qb_pos, byte});
    if (g_on_match)
        g_on_match(bag);
    return QVX_ST_NEXT;
}

int record_above(qvx_bag *bag, const uint8_t *data, uint32_t len)
{
    g_above.append((const char *)data, len);
    return qvx_pushup_async(bag, data, len);
}

// The text one tag searched.
std::string text_of(uint32_t tag)
{
    std::string s;
    for (const Seen &e : g_seen)
        if (e.tag == tag)
            s += (char)e.byte;
    return s;
}

struct UriTest : ::testing::Test, DirectConn
{
    qvx_opfn saved_reg = nullptr, saved_dbg = nullptr;
    uint8_t options[QVX_URI_SIZE] = {};

    void SetUp() override
    {
        saved_reg = qvx_reg_optab[QVX_OP_NOP];
        saved_dbg = qvx_dbg_optab[QVX_OP_NOP];
        qvx_reg_optab[QVX_OP_NOP] = qvx_dbg_optab[QVX_OP_NOP] = probe;
        fs.add_set(1, 1, 0);
        fs.set_generation(1);
        uint32_t hit = fs.prog.add("NOP; BREAK");
        // tags 2 and 3 find every byte, so the rules see the searched text
        for (uint32_t tag : {2u, 3u}) {
            std::vector<AcRule> rules;
            for (int c = 0; c < 256; c++) {
                AcRule r;
                r.lit = std::string(1, (char)c);
                r.insn = hit;
                rules.push_back(r);
            }
            fs.set_tables(tag, build_ac(fs, rules, 1, false));
        }
        log_records().clear();
        open({1});
    }
    void TearDown() override
    {
        close();
        qvx_reg_optab[QVX_OP_NOP] = saved_reg;
        qvx_dbg_optab[QVX_OP_NOP] = saved_dbg;
        qvx_uri_set_options(nullptr);
        g_on_match = nullptr;
    }
    void reopen()
    {
        close();
        open({1});
    }
    // A uri module (option flags `flags`) below a recording module.
    void build(uint32_t flags, bool below_base64 = false)
    {
        qvx_dirstate *dir = &cs->cs_fwd;
        bag.qb_cur = dir->qd_bottom;
        ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0);
        bag.qb_cur->qm_process = record_above;
        bag.qb_regs->rb_r[3] = flags;
        ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_URI, 0), 0);
        if (below_base64) {
            ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_BASE64, 0), 0);
        }
        g_seen.clear();
        g_above.clear();
        log_records().clear();
    }
    // Runs the stream cut after each length of `cuts` (one packet); the
    // first error ends it.  `out` gets what the top record was given.
    int packet(const std::string &s, const std::vector<size_t> &cuts, std::string *out = nullptr)
    {
        return forward_packet(fs, cs, s, cuts, out);
    }
    void load_options()
    {
        std::vector<uint8_t> img(QVX_FS_SIZE + 8, 0);
        memcpy(img.data(), fs.rec(), QVX_FS_SIZE);
        uint8_t opt[QVX_OPT_SIZE] = {};
        qvx_put_u32(opt, QVX_OPT_TYPE, QVX_OPTTYPE_URI);
        qvx_put_u32(opt, QVX_OPT_OFFSET, 0);
        qvx_put_u16(img.data(), QVX_FS_NOPT, 1);
        qvx_put_ptr(img.data(), QVX_FS_OPT, opt);
        qvx_put_ptr(img.data(), QVX_FS_OPTDATA, options);
        qvx_put_u32(img.data(), QVX_FS_OPTDATALEN, QVX_URI_SIZE);
        ASSERT_EQ(qvx_process_options(img.data()), 0);
        qvx_release_options(img.data());  // img goes; the URI options stay
    }
};

TEST_F(UriTest, searches_path_and_query_with_their_tags)
{
    build(0);
    std::string uri = "/a/b/../%63?q=%41/../&x", out;
    ASSERT_EQ(packet(uri, {}, &out), 0);
    EXPECT_EQ(text_of(2), "/a/c?");
    EXPECT_EQ(text_of(3), "q=A/../&x");
    // positions count the searched text from the module's start
    ASSERT_EQ(g_seen.size(), 14u);
    for (uint32_t i = 0; i < g_seen.size(); i++)
        EXPECT_EQ(g_seen[i].pos, i);
    EXPECT_EQ(g_above, uri); // the module above gets the URI as sent
    EXPECT_EQ(out, uri);
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_URI_OPS) > 0, true);
}

TEST_F(UriTest, option_flags_from_r3)
{
    const struct
    {
        uint32_t flags;
        std::string in, path, query;
    } cases[] = {
        {QVX_URI_RAW, "/a/./%41?%42", "/a/./%41?", "%42"}, // searches the raw input
        {QVX_URI_QUERYTEXT, "/a/../b", "", "/a/../b"},     // all of it is query text
        {QVX_URI_NOSEARCH, "/a?b", "", ""},
        {QVX_URI_TOLERANT, "/%zz?%", "/%zz?", ""}, // the "%" waits for more
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        reopen();
        build(c.flags);
        std::string out;
        ASSERT_EQ(packet(c.in, {}, &out), 0);
        EXPECT_EQ(text_of(2), c.path);
        EXPECT_EQ(text_of(3), c.query);
        EXPECT_EQ(out, c.in);
    }
}

// One row per field of the options record: the same URI under the
// defaults and with the field set.
TEST_F(UriTest, options_record_applied)
{
    struct Row
    {
        const char *what;
        std::function<void(uint8_t *)> set;
        std::string in;
        int rc_default, rc_option;
    };
    auto bit = [](uint8_t *rec, size_t at, uint8_t c) { rec[at + c / 8] |= (uint8_t)(1u << (c % 8)); };
    const Row rows[] = {
        {"raw_disallowed",
         [&](uint8_t *r) {
             r[QVX_URI_FLAGS] = QVX_URIF_RAW_GIVEN;
             bit(r, 0, 'x');
         },
         "/x", 0, QVX_ERR_URI_RAWCHAR},
        {"raw_disallowed frees the default set", [&](uint8_t *r) { r[QVX_URI_FLAGS] = QVX_URIF_RAW_GIVEN; }, "/a|b",
         QVX_ERR_URI_RAWCHAR, 0},
        {"raw_disallowed keeps controls illegal", [&](uint8_t *r) { r[QVX_URI_FLAGS] = QVX_URIF_RAW_GIVEN; }, "/a\x01",
         QVX_ERR_URI_RAWCHAR, QVX_ERR_URI_RAWCHAR},
        {"ctrl_raw", [&](uint8_t *r) { r[QVX_URI_FLAGS] = QVX_URIF_RAW_GIVEN | QVX_URIF_CTRL_RAW; }, "/a\x01",
         QVX_ERR_URI_RAWCHAR, 0},
        {"latin1_raw", [&](uint8_t *r) { r[QVX_URI_FLAGS] = QVX_URIF_RAW_GIVEN | QVX_URIF_LATIN1_RAW; }, "/\xe9",
         QVX_ERR_URI_RAWCHAR, 0},
        {"uri_disallowed", [&](uint8_t *r) { bit(r, QVX_URI_URI_DISALLOWED, 'A'); }, "/%41", 0, QVX_ERR_URI_DISALLOWED},
        {"uri_disallowed on a UTF-8 character", [&](uint8_t *r) { bit(r, QVX_URI_URI_DISALLOWED, 0xE9); }, "/%C3%A9", 0,
         QVX_ERR_URI_DISALLOWED},
        {"query_disallowed", [&](uint8_t *r) { bit(r, QVX_URI_QUERY_DISALLOWED, '='); }, "/%3d?a%3db", 0,
         QVX_ERR_URI_DISALLOWED},
        {"max_pathdepth", [&](uint8_t *r) { qvx_put_u16(r, QVX_URI_MAX_PATHDEPTH, 2); }, "/a/b/c", 0,
         QVX_ERR_URI_DEPTH},
        {"max_pathlen", [&](uint8_t *r) { qvx_put_u16(r, QVX_URI_MAX_PATHLEN, 4); }, "/abcd/e", 0, QVX_ERR_URI_PATHLEN},
        {"latin1_uri", [&](uint8_t *r) { r[QVX_URI_FLAGS] = QVX_URIF_LATIN1_URI; }, "/%E9x", QVX_ERR_URI_UTF8, 0},
        {"latin1_uri checks the disallowed set",
         [&](uint8_t *r) {
             r[QVX_URI_FLAGS] = QVX_URIF_LATIN1_URI;
             bit(r, QVX_URI_URI_DISALLOWED, 0xE9);
         },
         "/%E9x", QVX_ERR_URI_UTF8, QVX_ERR_URI_DISALLOWED},
        {"latin1_query", [&](uint8_t *r) { r[QVX_URI_FLAGS] = QVX_URIF_LATIN1_QUERY; }, "/?%E9x", QVX_ERR_URI_UTF8, 0},
        {"nocheck_traversal", [&](uint8_t *r) { r[QVX_URI_FLAGS] = QVX_URIF_NOCHECK_TRAVERSAL; }, "/../",
         QVX_ERR_URI_TRAVERSAL, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (int with = 0; with < 2; with++) {
            memset(options, 0, sizeof(options));
            if (with)
                row.set(options);
            load_options();
            reopen();
            build(0);
            EXPECT_EQ(packet(row.in, {}), with ? row.rc_option : row.rc_default);
        }
    }
    // An image without the record brings the defaults back.
    std::vector<uint8_t> img(QVX_FS_SIZE + 8, 0);
    ASSERT_EQ(qvx_process_options(img.data()), 0);
    reopen();
    build(0);
    EXPECT_EQ(packet("/../", {}), QVX_ERR_URI_TRAVERSAL);
}

TEST_F(UriTest, errors_are_logged_and_stop_the_chunk)
{
    build(0);
    std::string out;
    EXPECT_EQ(packet("/a/%2541", {}, &out), QVX_ERR_URI_DOUBLE);
    ASSERT_EQ(log_records().size(), 1u);
    EXPECT_EQ(log_records()[0].note, "uri-normalize");
    EXPECT_EQ(log_records()[0].pos, 8u);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g_above, "");
}

// A chunk far longer than the module's buffer: every normalised byte is
// searched, nothing is written past the buffer (AddressSanitizer), and
// the module above gets the input unchanged.  Also with the input decoded
// by a base64 module below in one piece.
TEST_F(UriTest, input_longer_than_the_buffer)
{
    std::string query;
    for (int i = 0; query.size() < 20000; i++)
        query += "k" + std::to_string(i) + "=%41%2f%3c&";
    std::string uri = "/p/q/../r?" + query, norm;
    for (size_t i = 0; i < query.size();) {
        if (query.compare(i, 3, "%41") == 0)
            norm += "A", i += 3;
        else if (query.compare(i, 3, "%2f") == 0)
            norm += "/", i += 3;
        else if (query.compare(i, 3, "%3c") == 0)
            norm += "%3C", i += 3;
        else
            norm += query[i++];
    }
    for (int base64 = 0; base64 < 2; base64++) {
        SCOPED_TRACE(base64 ? "above base64" : "at the bottom");
        reopen();
        build(0, base64 != 0);
        std::string stream = uri, out;
        if (base64) {
            static const char d[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string s = uri + std::string((3 - uri.size() % 3) % 3, '&');
            stream.clear();
            for (size_t i = 0; i < s.size(); i += 3) {
                uint32_t q = (uint8_t)s[i] << 16 | (uint8_t)s[i + 1] << 8 | (uint8_t)s[i + 2];
                for (int k = 3; k >= 0; k--)
                    stream += d[(q >> (6 * k)) & 63];
            }
            norm += std::string((3 - uri.size() % 3) % 3, '&');
        }
        ASSERT_EQ(packet(stream, {}, &out), 0);
        EXPECT_EQ(text_of(2), "/p/r?");
        EXPECT_EQ(text_of(3), norm);
        EXPECT_EQ(out, stream);
    }
}

// As a region handler: the region's last k bytes (the pattern of the
// rule that closed it) are neither normalised nor searched but go up; an
// unfinished escape at the end is refused unless flag 0x4 keeps it.
TEST_F(UriTest, region_handler)
{
    const struct
    {
        uint32_t flags;
        std::string region;
        uint8_t k;
        int rc;
        std::string path, above;
    } cases[] = {
        {0, "/a/./b HTTP", 5, 0, "/a/b", "/a/./b HTTP"},
        {0, "/a%4", 0, QVX_ERR_URI_UTF8STATE, "", ""},
        {0, "/a%C3", 0, QVX_ERR_URI_UTF8STATE, "", ""},
        {QVX_URI_TOLERANT, "/a%4", 0, 0, "/a%4", "/a%4"},
        {0, "ab", 3, 0, "", "ab"}, // shorter than the pattern: handed up as it is
    };
    uint8_t rule[QVX_RR_SIZE] = {};
    for (auto &c : cases) {
        SCOPED_TRACE(c.region);
        reopen();
        build(0);
        qvx_module *uri = cs->cs_fwd.qd_bottom;
        bag.qb_cur = uri; // stands in for the region's owner
        bag.qb_regs->rb_r[3] = c.flags;
        bag.qb_rule = rule;
        rule[QVX_RR_PATLEN] = c.k;
        cs->cs_fwd.qd_regstart = 100;
        EXPECT_EQ(qvx_uriprocfn(&bag, (const uint8_t *)c.region.data(), (uint32_t)c.region.size(), 2), c.rc);
        EXPECT_EQ(text_of(2), c.path);
        EXPECT_EQ(g_above, c.above);
        if (!g_seen.empty()) {
            EXPECT_EQ(g_seen[0].pos, 100u);
        }
        if (c.rc != 0) {
            ASSERT_EQ(log_records().size(), 1u);
            EXPECT_EQ(log_records()[0].note, "uri-utf8state");
        }
        EXPECT_EQ(uri->qm_next->qm_process, record_above); // the region module is gone
        bag.qb_rule = nullptr;
    }
}

// Rules that queue edits on the searched text: the modules above get the
// edited canonical text; an edit source over the buffer is refused.
TEST_F(UriTest, edits_replace_the_uri)
{
    static const uint8_t repl[] = "X";
    g_on_match = [](qvx_bag *bag) {
        qvx_dirstate *dir = bag->qb_dir;
        if (bag->qb_cur->qm_data[bag->qb_pos - bag->qb_cur->qm_start] != 'b' || dir->qd_nedits > 0)
            return;
        qvx_edit &e = dir->qd_edits[dir->qd_nedits++];
        e = qvx_edit{};
        e.ed_op = QVX_OP_EDREPLACE;
        e.ed_len = 1;
        e.ed_pos = bag->qb_pos;
        e.ed_data = repl;
    };
    build(0);
    ASSERT_EQ(packet("/a/%62/../c%62", {}), 0);
    EXPECT_EQ(g_above, "/a/cX");
    reopen();
    build(0);
    EXPECT_EQ(packet("/a?" + std::string(9000, 'a') + "b", {}), QVX_ERR_EDBUF_FULL);
    ASSERT_FALSE(log_records().empty());
    EXPECT_EQ(log_records().back().note, "uri-edbuf-full");
}

TEST_F(UriTest, removal_inside_an_escape_fails)
{
    const struct
    {
        uint32_t flags;
        const char *in;
        int rc;
    } cases[] = {{0, "/a%4", QVX_ERR_URI_UTF8STATE},
                 {0, "/a%C3%A", QVX_ERR_URI_UTF8STATE},
                 {0, "/a%25", 0},
                 {QVX_URI_TOLERANT, "/a%4", 0},
                 {0, "", 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        reopen();
        build(c.flags);
        ASSERT_EQ(packet(c.in, {}), 0);
        bag.qb_cur = cs->cs_fwd.qd_bottom;
        EXPECT_EQ(qvx_modremove(&bag, 0), c.rc);
    }
}

// The same searched text, events and result however the stream is cut
// (dot segments are resolved within one chunk, so the generated URIs
// leave them out).
TEST_F(UriTest, chunk_split_invariance)
{
    const char *const parts[] = {"/",  "abc", "%41", "%2f", "%c3%a9", "%E0%A4%85", "%25",       "%2541", "%3C",
                                 "\\", "?",   "=",   "&",   "%4",     "z",         "%E0%80%80", "<",     "%"};
    std::mt19937 rng(22);
    for (int round = 0; round < 300; round++) {
        std::string uri;
        for (int n = 1 + (int)(rng() % 20); n > 0; n--)
            uri += parts[rng() % (sizeof(parts) / sizeof(parts[0]))];
        uint32_t flags = round % 3 == 0 ? QVX_URI_TOLERANT : 0;
        std::vector<size_t> cuts;
        for (size_t left = uri.size(); left > 0;) {
            size_t n = 1 + rng() % 6;
            cuts.push_back(n);
            left -= std::min(n, left);
        }
        reopen();
        build(flags);
        int whole = packet(uri, {});
        std::vector<Seen> seen = g_seen;
        std::string above = g_above;
        reopen();
        build(flags);
        SCOPED_TRACE(uri);
        EXPECT_EQ(packet(uri, cuts), whole);
        if (whole == 0) {
            EXPECT_EQ(g_seen, seen);
            EXPECT_EQ(g_above, above);
        }
    }
}

} // namespace
