// SHA-1 (FIPS 180 examples) and HMAC-SHA1 (RFC 2202) of the driver's own
// digest code, whole and fed in pieces, and the keyed context reused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "ssl/ssl_hmac.h"
#include "zr_errors.h"
}

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t *b, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

Bytes repeat(uint8_t b, size_t n)
{
    return Bytes(n, b);
}
Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The digest of `msg` fed in pieces of `step` bytes (0: at once).
std::string sha1_hex(const Bytes &msg, size_t step = 0)
{
    sha1_ctx c;
    uint8_t d[SHA1_DIGEST_SIZE];
    sha1_init(&c);
    if (step == 0)
        step = msg.size() + 1;
    for (size_t at = 0; at < msg.size(); at += step)
        sha1_update(&c, msg.data() + at, std::min(step, msg.size() - at));
    sha1_final(&c, d);
    return hex(d, sizeof d);
}

struct Sha1Case
{
    const char *name;
    Bytes msg;
    const char *digest;
};

void PrintTo(const Sha1Case &c, std::ostream *os)
{
    *os << c.name;
}

class Sha1 : public ::testing::TestWithParam<Sha1Case>
{};

TEST_P(Sha1, DigestWholeAndInPieces)
{
    const Sha1Case &c = GetParam();
    EXPECT_EQ(sha1_hex(c.msg), c.digest);
    for (size_t step : {1, 7, 63, 64, 65})
        EXPECT_EQ(sha1_hex(c.msg, step), c.digest) << "pieces of " << step;
}

INSTANTIATE_TEST_SUITE_P(
    Fips, Sha1,
    ::testing::Values(Sha1Case{"empty", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                      Sha1Case{"abc", text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
                      // 56 bytes: the length no longer fits the block, padding takes a second one
                      Sha1Case{"two_block_padding", text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                               "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
                      Sha1Case{"million_a", repeat('a', 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}),
    [](const ::testing::TestParamInfo<Sha1Case> &i) { return std::string(i.param.name); });

struct HmacCase
{
    const char *name;
    Bytes key, data;
    const char *mac;
};

void PrintTo(const HmacCase &c, std::ostream *os)
{
    *os << c.name;
}

Bytes counting(uint8_t from, uint8_t to)
{
    Bytes b;
    for (unsigned v = from; v <= to; v++)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

class Rfc2202 : public ::testing::TestWithParam<HmacCase>
{};

TEST_P(Rfc2202, Sha1Mac)
{
    const HmacCase &c = GetParam();
    hmac_ctx ctx{};
    uint8_t mac[SHA1_DIGEST_SIZE];
    ASSERT_EQ(hMAC_Init(&ctx, &hmac_sha1, c.key.data(), c.key.size()), 0);
    hMAC_GetDigest(&ctx, mac, c.data.data(), c.data.size());
    EXPECT_EQ(hex(mac, sizeof mac), c.mac);

    // the same key serves the next message, here fed a byte at a time
    for (uint8_t b : c.data)
        hMAC_Update(&ctx, &b, 1);
    hMAC_Final(&ctx, mac);
    EXPECT_EQ(hex(mac, sizeof mac), c.mac) << "second message under the same key";

    // keying again without a descriptor keeps the bound one
    ASSERT_EQ(hMAC_Init(&ctx, nullptr, c.key.data(), c.key.size()), 0);
    hMAC_GetDigest(&ctx, mac, c.data.data(), c.data.size());
    EXPECT_EQ(hex(mac, sizeof mac), c.mac) << "rekeyed with the bound digest";
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Rfc2202,
    ::testing::Values(
        HmacCase{"case1", repeat(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        HmacCase{"case2", text("Jefe"), text("what do ya want for nothing?"),
                 "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        HmacCase{"case3", repeat(0xaa, 20), repeat(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        HmacCase{"case4", counting(0x01, 0x19), repeat(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        HmacCase{"case5", repeat(0x0c, 20), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        // keys longer than the block are replaced by their digest
        HmacCase{"case6", repeat(0xaa, 80), text("Test Using Larger Than Block-Size Key - Hash Key First"),
                 "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        HmacCase{"case7", repeat(0xaa, 80),
                 text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
                 "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"}),
    [](const ::testing::TestParamInfo<HmacCase> &i) { return std::string(i.param.name); });

// A key of exactly the block size is used as it is; one byte more is hashed
// first, so the two keys 64 x 0xaa and 65 x 0xaa give different macs, and
// the 65-byte key gives the mac of its digest used as the key.
TEST(Hmac, KeyOfOneByteOverTheBlockUsesItsDigest)
{
    Bytes key65 = repeat(0xaa, 65), msg = text("message");
    uint8_t digest[SHA1_DIGEST_SIZE], a[SHA1_DIGEST_SIZE], b[SHA1_DIGEST_SIZE], c[SHA1_DIGEST_SIZE];
    sha1_ctx s;
    sha1_init(&s);
    sha1_update(&s, key65.data(), key65.size());
    sha1_final(&s, digest);

    hmac_ctx ctx{};
    ASSERT_EQ(hMAC_Init(&ctx, &hmac_sha1, key65.data(), key65.size()), 0);
    hMAC_GetDigest(&ctx, a, msg.data(), msg.size());
    ASSERT_EQ(hMAC_Init(&ctx, &hmac_sha1, digest, sizeof digest), 0);
    hMAC_GetDigest(&ctx, b, msg.data(), msg.size());
    ASSERT_EQ(hMAC_Init(&ctx, &hmac_sha1, key65.data(), 64), 0);
    hMAC_GetDigest(&ctx, c, msg.data(), msg.size());
    EXPECT_EQ(hex(a, 20), hex(b, 20));
    EXPECT_NE(hex(a, 20), hex(c, 20));
}

TEST(Hmac, RefusesAContextWithoutDigestAndWipes)
{
    hmac_ctx ctx{};
    uint8_t key[4] = {1, 2, 3, 4};
    EXPECT_EQ(hMAC_Init(&ctx, nullptr, key, sizeof key), ZR_ERR_INVAL);
    EXPECT_EQ(hMAC_Init(&ctx, &hmac_sha1, nullptr, 4), ZR_ERR_INVAL);
    ASSERT_EQ(hMAC_Init(&ctx, &hmac_sha1, key, sizeof key), 0);
    hmac_ctx_wipe(&ctx);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&ctx);
    for (size_t i = 0; i < sizeof ctx; i++)
        ASSERT_EQ(p[i], 0) << "byte " << i;
}

} // namespace
