// The base64 module: the decoder on its own, and the module in a stack
// where the modules above see decoded data and the top the stream bytes,
// however the stream is cut into chunks.
#include <gtest/gtest.h>

#include <random>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

struct DecodeCase
{
    const char *in;
    const char *out; // nullptr: the decoder fails
    uint32_t stop;   // where decoding stopped
    uint32_t count;  // decoder count afterwards (when it does not fail)
};

TEST(Base64Decode, table)
{
    const DecodeCase cases[] = {
        {"QUJD", "ABC", 4, 0},
        {"QUI=", "AB", 4, QVX_B64_ENDED},
        {"QQ==", "A", 4, QVX_B64_ENDED},
        {"QUJD\r\nREVG", "ABCDEF", 10, 0},
        {"QQ==QQ", "A", 4, QVX_B64_ENDED}, // the module calls this incomplete
        {"QQ== \r\n", "A", 7, QVX_B64_ENDED},
        {"Q Q = =", "A", 7, QVX_B64_ENDED},
        {"QUJDQUJDQUJDQUJD", "ABCABCABCABC", 16, 0},    // four-byte path
        {"QUJD QUJD\tQUJDQUJD", "ABCABCABCABC", 18, 0}, // spaces inside it
        {"QUJDQUJDQUI=", "ABCABCAB", 12, QVX_B64_ENDED},
        {"QUJ", "", 3, 3},
        {"QU!D", nullptr, 2, 0},
        {"QQ=Q", nullptr, 3, 0},
        {"=QUJ", nullptr, 0, 0},
        {"Q===", nullptr, 1, 0},
        {"QUJDQUJDQ!JD", nullptr, 9, 0}, // an invalid byte in a four-byte group
        {"QUJDQU=D", nullptr, 7, 0},
        {"QUJD\x80", nullptr, 4, 0},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.in);
        std::string in = c.in;
        std::vector<uint8_t> out(in.size() + 2);
        uint32_t stop = 99, acc = 0, count = 0;
        uint8_t *end = b64_decode((const uint8_t *)in.data(), (uint32_t)in.size(), out.data(), &stop, &acc, &count);
        EXPECT_EQ(stop, c.stop);
        if (c.out == nullptr) {
            EXPECT_EQ(end, nullptr);
            continue;
        }
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(std::string((const char *)out.data(), (size_t)(end - out.data())), c.out);
        EXPECT_EQ(count, c.count);
    }
}

TEST(Base64Decode, text_that_ended_takes_only_spaces)
{
    uint8_t out[8];
    uint32_t stop, acc = 0, count = QVX_B64_ENDED;
    EXPECT_NE(b64_decode((const uint8_t *)" \r\n", 3, out, &stop, &acc, &count), nullptr);
    EXPECT_EQ(b64_decode((const uint8_t *)" QQ", 3, out, &stop, &acc, &count), nullptr);
    EXPECT_EQ(stop, 1u);
}

std::string encode(const std::string &s)
{
    static const char d[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (size_t i = 0; i < s.size(); i += 3) {
        uint32_t q = (uint8_t)s[i] << 16;
        if (i + 1 < s.size())
            q |= (uint8_t)s[i + 1] << 8;
        if (i + 2 < s.size())
            q |= (uint8_t)s[i + 2];
        o += d[q >> 18];
        o += d[(q >> 12) & 63];
        o += i + 1 < s.size() ? d[(q >> 6) & 63] : '=';
        o += i + 2 < s.size() ? d[q & 63] : '=';
    }
    return o;
}

// What a module above base64 was handed, and the decoded-data depth then.
struct Seen
{
    std::string data;
    std::vector<uint32_t> depths;
    bool top_sank = true;
} seen;

int record_process(qvx_bag *bag, const uint8_t *data, uint32_t len)
{
    seen.data.append((const char *)data, len);
    seen.depths.push_back(bag->qb_depth);
    seen.top_sank = seen.top_sank && bag->qb_dir->qd_top.qm_process == fnsink;
    return qvx_pushup_async(bag, data, len);
}

// A stack of `decoders` base64 modules below a recording module.
struct Base64Stack : DirectTest<>
{
    // With `record` false the module above is a plain scan module.
    void build(int decoders, bool record = true)
    {
        qvx_dirstate *dir = &cs->cs_fwd;
        bag.qb_cur = dir->qd_bottom;
        ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_SCAN, 0), 0);
        if (record)
            bag.qb_cur->qm_process = record_process;
        for (int i = 0; i < decoders; i++)
            ASSERT_EQ(qvx_modinsert(&bag, QVX_MOD_BASE64, 0), 0);
        ASSERT_EQ(dir->qd_bottom->qm_type, (uint32_t)QVX_MOD_BASE64);
        seen = Seen{};
        log_records().clear();
    }
    // Runs one packet, cut into chunks of the given sizes; the first error
    // ends it.  `out` gets what the top record was given.
    int packet(const std::string &s, const std::vector<size_t> &cuts, std::string *out)
    {
        int rc = forward_packet(fs, cs, s, cuts, out);
        EXPECT_EQ(cs->cs_fwd.qd_top.qm_process, qvx_fntop);
        return rc;
    }
};

struct StreamCase
{
    std::string stream;
    std::vector<size_t> cuts;
    std::string decoded; // what the module above saw
    int rc;
    const char *note; // of the error record
    uint64_t pos;
};

TEST_F(Base64Stack, decodes_for_the_modules_above)
{
    const StreamCase cases[] = {
        {"QUJD\r\nREVG", {}, "ABCDEF", 0, nullptr, 0},
        {"QUJD\r\nREVG", {5, 1, 1}, "ABCDEF", 0, nullptr, 0}, // CR LF split
        {"QUJDREVG", {3, 1}, "ABCDEF", 0, nullptr, 0},        // a quantum completed by one byte
        {"QQ", {}, "", 0, nullptr, 0},
        {"QQ==QQ", {}, "", QVX_ERR_B64, "b64-incomplete", 4}, // nothing handed up
        {"QQ==QQ", {4}, "A", QVX_ERR_B64, "b64-invalid", 4},
        {"QU!D", {}, "", QVX_ERR_B64, "b64-invalid", 2},
        {"QUJDQQ=Q", {4}, "ABC", QVX_ERR_B64, "b64-invalid", 7},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.stream + " cut " + std::to_string(c.cuts.size()));
        close();
        open();
        build(1);
        std::string out;
        EXPECT_EQ(packet(c.stream, c.cuts, &out), c.rc);
        EXPECT_EQ(seen.data, c.decoded);
        for (uint32_t d : seen.depths)
            EXPECT_EQ(d, 1u);
        EXPECT_TRUE(seen.top_sank);
        if (c.rc != 0) {
            ASSERT_EQ(log_records().size(), 1u);
            EXPECT_EQ(log_records()[0].status, c.rc);
            EXPECT_EQ(log_records()[0].note, c.note);
            EXPECT_EQ(log_records()[0].pos, c.pos);
            continue;
        }
        EXPECT_EQ(out, c.stream); // the top gets the bytes as they arrived
        EXPECT_TRUE(log_records().empty());
    }
}

// The same decoded data, output and errors however the stream is cut.
TEST_F(Base64Stack, chunk_split_invariance)
{
    std::mt19937 rng(21);
    for (int round = 0; round < 40; round++) {
        std::string plain(1 + rng() % 700, '\0');
        for (char &ch : plain)
            ch = (char)(rng() & 0xFF);
        std::string enc = encode(plain), stream;
        for (size_t i = 0; i < enc.size(); i++) {
            if (i % 76 == 0 && i != 0)
                stream += "\r\n";
            if (rng() % 50 == 0)
                stream += ' ';
            stream += enc[i];
        }
        int bad_at = round % 4 == 3 ? (int)(rng() % stream.size()) : -1;
        if (bad_at >= 0)
            stream[(size_t)bad_at] = '*';
        std::vector<size_t> cuts;
        for (size_t left = stream.size(); left > 0;) {
            size_t n = 1 + rng() % 9;
            cuts.push_back(n);
            left -= std::min(n, left);
        }
        for (int whole = 1; whole >= 0; whole--) {
            SCOPED_TRACE(std::to_string(round) + (whole ? " whole" : " cut"));
            close();
            open();
            build(1);
            std::string out;
            int rc = packet(stream, whole ? std::vector<size_t>{} : cuts, &out);
            if (bad_at < 0) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(seen.data, plain);
                EXPECT_EQ(out, stream);
            } else {
                EXPECT_EQ(rc, QVX_ERR_B64);
                ASSERT_EQ(log_records().size(), 1u);
                EXPECT_EQ(log_records()[0].pos, (uint64_t)bad_at);
            }
        }
    }
}

// A scan module above base64 searches the decoded stream: the same
// events however the encoded stream is cut.
TEST_F(Base64Stack, scan_above_finds_literals_in_decoded_data)
{
    fs.add_automaton(0, "secret");
    std::string plain = std::string(100, 'x') + "secret" + std::string(57, 'y') + "secretsecret";
    std::string enc = encode(plain), stream;
    for (size_t i = 0; i < enc.size(); i += 76)
        stream += enc.substr(i, 76) + "\r\n";
    std::mt19937 rng(5);
    for (int round = 0; round < 30; round++) {
        std::vector<size_t> cuts;
        for (size_t left = stream.size(); left > 0;) {
            size_t n = 1 + rng() % (round < 15 ? 5 : 60);
            cuts.push_back(n);
            left -= std::min(n, left);
        }
        close();
        open();
        build(1, false);
        uint64_t hits = stat(QVA_STAT_PAYLOAD_SETMATCH_HITS);
        std::string out;
        ASSERT_EQ(packet(stream, cuts, &out), 0);
        EXPECT_EQ(stat(QVA_STAT_PAYLOAD_SETMATCH_HITS) - hits, 3u) << "round " << round;
        EXPECT_EQ(out, stream);
    }
}

TEST_F(Base64Stack, nested_decoders_leave_the_top_sinking_until_the_outer_one_ends)
{
    build(2);
    std::string stream = encode(encode("nested text") + "\r\n"), out;
    EXPECT_EQ(packet(stream, {5, 7}, &out), 0);
    EXPECT_EQ(seen.data, "nested text");
    EXPECT_TRUE(seen.top_sank);
    for (uint32_t d : seen.depths)
        EXPECT_EQ(d, 2u);
    EXPECT_EQ(out, stream);
}

TEST_F(Base64Stack, removing_in_mid_quantum_fails)
{
    const struct
    {
        const char *stream;
        int rc;
    } cases[] = {{"QUJD", 0}, {"QQ==", 0}, {"QUJ", QVX_ERR_B64}, {"QQ=", QVX_ERR_B64}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.stream);
        close();
        open();
        build(1);
        std::string out;
        ASSERT_EQ(packet(c.stream, {}, &out), 0);
        bag.qb_cur = cs->cs_fwd.qd_bottom;
        EXPECT_EQ(qvx_modremove(&bag, 0), c.rc);
        EXPECT_EQ(cs->cs_fwd.qd_bottom->qm_type, (uint32_t)QVX_MOD_SCAN); // removed all the same
        if (c.rc != 0) {
            ASSERT_EQ(log_records().size(), 1u);
            EXPECT_EQ(log_records()[0].note, "mod-close");
        }
    }
}

} // namespace
