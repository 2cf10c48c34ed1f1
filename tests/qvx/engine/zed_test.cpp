// The zed module over streams made with Python's zlib (zed_fixtures.inc,
// written by zed_fixtures.py): the four formats and the automatic one
// inflate for the modules above however the stream is cut, the top record
// gets the compressed bytes, the errors of the format table are logged
// with "zlib", a highly compressed stream is searched to its last byte,
// zlib's memory comes from the driver allocator and its failure is an
// error; and qva_crc32 is zlib's CRC-32.
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"
#include "ulk/harness.h"

using namespace qvxtest;

namespace {

#include "zed_fixtures.inc"

// The text the fixtures compress (zed_fixtures.py builds the same).
std::string plain_text()
{
    static const char *const words[] = {"alpha", "beta", "gamma", "delta", "<html>", "</p>", "\r\n", "0x1f"};
    uint32_t x = 22;
    std::string out;
    while (out.size() < 12000) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        out += std::string(words[(x >> 16) % 8]) + " ";
        if ((x >> 8) % 16 == 0)
            out += (char)((x >> 20) & 0xFF);
    }
    return out.substr(0, 6000) + "secret-token" + out.substr(6000, 6000);
}

template <size_t N> std::string bytes(const unsigned char (&a)[N])
{
    return std::string((const char *)a, N);
}

TEST(ZedCrc32, is_zlibs_crc32)
{
    for (const ZedCrcCase &c : zed_crc_cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(qva_crc32(c.from, (const uint8_t *)c.text, (uint32_t)c.len), c.crc);
    }
    std::string p = plain_text();
    EXPECT_EQ(qva_crc32(0, (const uint8_t *)p.data(), (uint32_t)p.size()), zed_plain_crc);
    // continued over two pieces as over one
    uint32_t half = qva_crc32(0, (const uint8_t *)p.data(), 5000);
    EXPECT_EQ(qva_crc32(half, (const uint8_t *)p.data() + 5000, (uint32_t)p.size() - 5000), zed_plain_crc);
}

// What the module above zed was handed, and the decoded-data depth then.
struct Above
{
    std::string data;
    bool depth_one = true, top_sank = true;
    size_t longest = 0;
} above;

int record_above(qvx_bag *bag, const uint8_t *data, uint32_t len)
{
    above.data.append((const char *)data, len);
    above.depth_one = above.depth_one && bag->qb_depth == 1;
    above.top_sank = above.top_sank && bag->qb_dir->qd_top.qm_process == fnsink;
    above.longest = std::max(above.longest, (size_t)len);
    return qvx_pushup_async(bag, data, len);
}

struct ZedStack : DirectTest<>
{
    // A zed module of `format` below a recording module (or a plain scan
    // module with `record` false).
    void build(uint32_t format, bool record = true)
    {
        qvx_dirstate *dir = &cs->cs_fwd;
        bag.qb_cur = dir->qd_bottom;
        ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0);
        if (record)
            bag.qb_cur->qm_process = record_above;
        bag.qb_regs->rb_r[3] = format;
        ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_ZED, 0), 0);
        above = Above{};
        log_records().clear();
    }
    void rebuild(uint32_t format, bool record = true)
    {
        close();
        open(sets);
        build(format, record);
    }
    // Runs one packet cut after each length of `cuts`; the first error
    // ends it.  `out` gets what the top record was given.
    int packet(const std::string &s, const std::vector<size_t> &cuts, std::string *out = nullptr)
    {
        int rc = forward_packet(fs, cs, s, cuts, out);
        EXPECT_EQ(cs->cs_fwd.qd_top.qm_process, qvx_fntop);
        return rc;
    }
    // Removes the zed module; its destroy result.
    int remove()
    {
        bag.qb_cur = cs->cs_fwd.qd_bottom;
        log_records().clear();
        return qvx_modremove(&bag, 0);
    }
};

struct Stream
{
    const char *name;
    uint32_t format;
    std::string data;
};

std::vector<Stream> good_streams()
{
    return {{"gzip", 1, bytes(zed_gzip)}, {"zlib", 2, bytes(zed_zlib)},      {"raw+trailer", 3, bytes(zed_rawtrail)},
            {"raw", 4, bytes(zed_raw)},   {"auto gzip", 0, bytes(zed_gzip)}, {"auto zlib", 9, bytes(zed_zlib)}};
}

// Every format inflates to the same text however the stream is cut
// (random cuts, single bytes, a cut inside the gzip trailer), the top gets
// the compressed stream and the module ends cleanly.
TEST_F(ZedStack, inflates_every_format_however_cut)
{
    const std::string plain = plain_text();
    std::mt19937 rng(22);
    for (const Stream &s : good_streams()) {
        std::vector<std::vector<size_t>> splits = {{}, std::vector<size_t>(s.data.size(), 1), {s.data.size() - 5, 2}};
        for (int r = 0; r < 8; r++) {
            std::vector<size_t> cuts;
            for (size_t left = s.data.size(); left > 0;) {
                size_t n = 1 + rng() % (r < 4 ? 40 : 900);
                cuts.push_back(n);
                left -= std::min(n, left);
            }
            splits.push_back(cuts);
        }
        for (const auto &cuts : splits) {
            SCOPED_TRACE(std::string(s.name) + " in " + std::to_string(cuts.size()) + " cuts");
            rebuild(s.format);
            std::string out;
            ASSERT_EQ(packet(s.data, cuts, &out), 0);
            EXPECT_TRUE(above.data == plain) << above.data.size() << " of " << plain.size();
            EXPECT_LE(above.longest, 2048u);
            EXPECT_TRUE(above.depth_one);
            EXPECT_TRUE(above.top_sank);
            EXPECT_EQ(out, s.data);
            EXPECT_TRUE(log_records().empty());
            EXPECT_EQ(remove(), 0);
        }
    }
}

// The failure table: the code, logged with "zlib", and the inflated
// bytes that went up before it.
TEST_F(ZedStack, failures)
{
    const std::string plain = plain_text(), gzip = bytes(zed_gzip);
    const struct
    {
        const char *what;
        uint32_t format;
        std::string stream;
        std::vector<size_t> cuts;
        int rc;
        bool all_inflated; // the whole text went up before the error
        int at_removal;
    } cases[] = {
        {"format 3, wrong CRC", 3, bytes(zed_rawtrail_badcrc), {}, QVX_ERR_ZED_TRAILER, true, QVX_ERR_ZED_AFTER},
        {"format 3, wrong CRC, trailer cut",
         3,
         bytes(zed_rawtrail_badcrc),
         {2015, 1, 1},
         QVX_ERR_ZED_TRAILER,
         true,
         QVX_ERR_ZED_AFTER},
        {"format 3, wrong length", 3, bytes(zed_rawtrail_badlen), {}, QVX_ERR_ZED_TRAILER, true, QVX_ERR_ZED_AFTER},
        {"gzip, wrong CRC", 1, bytes(zed_gzip_badcrc), {}, QVX_ERR_ZED_CORRUPT, true, QVX_ERR_ZED_AFTER},
        {"bad gzip header", 1, bytes(zed_gzip_badmagic), {}, QVX_ERR_ZED_CORRUPT, false, QVX_ERR_ZED_AFTER},
        {"gzip, a byte after the end", 1, gzip + "x", {}, QVX_ERR_ZED_AFTER, true, 0},
        {"gzip, the byte after the end alone", 1, gzip + "x", {gzip.size()}, QVX_ERR_ZED_AFTER, true, 0},
        {"raw, a byte after the trailer", 3, bytes(zed_rawtrail) + "x", {}, QVX_ERR_ZED_AFTER, true, 0},
        {"zlib, a byte after the end", 2, bytes(zed_zlib) + "x", {}, QVX_ERR_ZED_AFTER, true, 0},
        {"preset dictionary", 2, bytes(zed_zlib_dict), {}, QVX_ERR_ZED_DICT, false, QVX_ERR_ZED_AFTER},
        {"not compressed at all", 2, "plain text, not zlib", {}, QVX_ERR_ZED_CORRUPT, false, QVX_ERR_ZED_AFTER},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        rebuild(c.format);
        std::string out;
        EXPECT_EQ(packet(c.stream, c.cuts, &out), c.rc);
        ASSERT_EQ(log_records().size(), 1u);
        EXPECT_EQ(log_records()[0].status, c.rc);
        EXPECT_EQ(log_records()[0].note, "zlib");
        if (c.all_inflated) {
            EXPECT_TRUE(above.data == plain) << above.data.size() << " of " << plain.size();
        }
        EXPECT_EQ(plain.compare(0, above.data.size(), above.data), 0); // nothing doubled
        // refused on every later chunk; a clean end only if the stream ended
        log_records().clear();
        EXPECT_EQ(packet("more", {}), QVX_ERR_ZED_AFTER);
        EXPECT_EQ(remove(), c.at_removal);
    }
}

TEST_F(ZedStack, empty_chunks_and_unended_streams)
{
    // An empty chunk reaches the top unchanged and starts nothing; a module
    // that never had data, or whose stream (or trailer) did not end, is not
    // a clean end.
    build(1);
    qvx_bag b;
    memset(&b, 0, sizeof(b));
    b.qb_fs = fs.rec();
    b.qb_cs = cs;
    b.qb_dir = &cs->cs_fwd;
    EXPECT_EQ(qvx_process(&b, (const uint8_t *)"", 0), 0);
    qvx_docleanup(&b);
    EXPECT_EQ(above.data, "");
    EXPECT_EQ(remove(), QVX_ERR_ZED_AFTER);
    const struct
    {
        uint32_t format;
        std::string stream;
    } unended[] = {{1, bytes(zed_gzip).substr(0, 1000)}, {3, bytes(zed_rawtrail).substr(0, 2015)}};
    for (auto &u : unended) {
        rebuild(u.format);
        EXPECT_EQ(packet(u.stream, {}), 0);
        EXPECT_EQ(remove(), QVX_ERR_ZED_AFTER);
    }
}

// 4 MB inflated from 4 KB, and a raw stream whose last input byte leaves
// more than a step of output inside zlib: every inflated byte goes up and
// is searched within the chunk that brought it, however the stream is cut.
TEST_F(ZedStack, highly_compressed_streams_are_searched_to_the_end)
{
    fs.add_automaton(0, "secret-token");
    const struct
    {
        const char *what;
        uint32_t format;
        std::string stream;
        size_t plain;
    } cases[] = {{"gzip", 1, bytes(zed_bomb), zed_bomb_plain_len}, {"raw", 4, bytes(zed_run_raw), 12 + 30910}};
    for (auto &c : cases) {
        for (size_t cut : {(size_t)0, (size_t)1460, (size_t)1}) {
            SCOPED_TRACE(std::string(c.what) + " cut " + std::to_string(cut));
            for (int record = 0; record < 2; record++) {
                rebuild(c.format, record != 0);
                uint64_t hits = stat(QVA_STAT_PAYLOAD_SETMATCH_HITS), zed = stat(QVA_STAT_PAYLOAD_ZED_BYTES);
                std::vector<size_t> cuts;
                if (cut)
                    cuts.assign(c.stream.size() / cut + 1, cut);
                ASSERT_EQ(packet(c.stream, cuts), 0);
                if (record) {
                    EXPECT_EQ(above.data.size(), c.plain); // all of it went up
                } else {
                    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_SETMATCH_HITS) - hits, 1u);
                }
                EXPECT_EQ(stat(QVA_STAT_PAYLOAD_ZED_BYTES) - zed, c.stream.size());
                EXPECT_EQ(remove(), 0);
            }
        }
    }
    EXPECT_EQ(zed_bomb_plain_len, (size_t)(4 << 20) + 12);
}

// zlib's memory comes from the driver allocator: an allocation that fails
// anywhere in the first chunk is an error code, never a crash, and what
// zlib took is given back (the leak check of the sanitizer build).
TEST_F(ZedStack, zlib_memory_failure_is_an_error)
{
    const std::string gzip = bytes(zed_gzip);
    std::set<int> codes;
    for (unsigned n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        rebuild(1);
        ulk_fault_kmem(nullptr, n);
        int rc = packet(gzip, {});
        ulk_fault_reset();
        codes.insert(rc);
        EXPECT_TRUE(rc == 0 || rc == QVX_ERR_NOMEM || rc == QVX_ERR_ZED_INIT) << rc;
        remove();
    }
    EXPECT_TRUE(codes.count(QVX_ERR_ZED_INIT)); // the inflater's state
    EXPECT_TRUE(codes.count(QVX_ERR_NOMEM));    // its window, or the output step
}

} // namespace
