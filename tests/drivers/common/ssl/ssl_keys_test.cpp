// The key derivation against libcrypto: HMAC over MD5 and SHA-256, the TLS
// 1.0 and 1.2 PRFs against the TLS1-PRF KDF (odd secrets share their middle
// byte), the SSL 3.0 construction against one written here with EVP; and
// the session cache with a manual clock.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssl_fixture.h"
#include "tls_peer.h"

extern "C" {
#include "ssl/ssl_hmac.h"
}

namespace {

using tlspeer::Bytes;

Bytes our_hmac(const hmac_digest *md, const Bytes &key, const Bytes &msg)
{
    hmac_ctx ctx{};
    Bytes out(md->digest_size);
    EXPECT_EQ(0, hMAC_Init(&ctx, md, key.data(), key.size()));
    hMAC_GetDigest(&ctx, out.data(), msg.data(), msg.size());
    return out;
}

Bytes lib_hmac(const EVP_MD *md, const Bytes &key, const Bytes &msg)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out, &n);
    return Bytes(out, out + n);
}

TEST(SslHmac, Md5AndSha256MatchLibcryptoForShortBlockAndLongKeys)
{
    Bytes msg = tlspeer::pattern(200, 9);
    for (size_t key_len : {0, 64, 65}) {
        SCOPED_TRACE(key_len);
        Bytes key = tlspeer::pattern(key_len, 3);
        EXPECT_EQ(lib_hmac(EVP_md5(), key, msg), our_hmac(&hmac_md5, key, msg));
        EXPECT_EQ(lib_hmac(EVP_sha256(), key, msg), our_hmac(&hmac_sha256, key, msg));
    }
}

Bytes lib_prf(const char *digest, const Bytes &secret, const std::string &label,
              const Bytes &seed, size_t n)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    Bytes ls(label.begin(), label.end());
    ls.insert(ls.end(), seed.begin(), seed.end());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>(digest), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET,
                                          const_cast<uint8_t *>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, ls.data(), ls.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(n);
    EXPECT_EQ(1, EVP_KDF_derive(ctx, out.data(), n, params));
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

TEST(SslPrf, BothPrfsMatchTheKdfForOddAndEvenSecrets)
{
    const std::string label = "key expansion";
    Bytes seed = tlspeer::pattern(64, 5);
    for (size_t secret_len : {47, 48, 1}) {
        SCOPED_TRACE(secret_len);
        Bytes secret = tlspeer::pattern(secret_len, 7);
        Bytes ours(136), ours12(136);
        PRF(ours.data(), 136, secret.data(), static_cast<uint32_t>(secret.size()), label.data(),
            static_cast<uint32_t>(label.size()), seed.data(), 64);
        PRF12(ours12.data(), 136, secret.data(), static_cast<uint32_t>(secret.size()),
              label.data(), static_cast<uint32_t>(label.size()), seed.data(), 64);
        EXPECT_EQ(lib_prf("MD5-SHA1", secret, label, seed, 136), ours);
        EXPECT_EQ(lib_prf("SHA256", secret, label, seed, 136), ours12);
    }
}

Bytes digest(const EVP_MD *md, const std::vector<Bytes> &parts)
{
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestInit_ex(c, md, nullptr);
    for (const auto &p : parts)
        EVP_DigestUpdate(c, p.data(), p.size());
    EVP_DigestFinal_ex(c, out, &n);
    EVP_MD_CTX_free(c);
    return Bytes(out, out + n);
}

TEST(SslV3, KeyBlockIsTheMd5OfSha1RoundsUpToNine)
{
    Bytes secret = tlspeer::pattern(48, 1), r1 = tlspeer::pattern(32, 2),
          r2 = tlspeer::pattern(32, 3);
    Bytes want;
    for (int i = 0; i < 9; i++) {
        Bytes prefix(i + 1, static_cast<uint8_t>('A' + i));
        Bytes inner = digest(EVP_sha1(), {prefix, secret, r1, r2});
        Bytes block = digest(EVP_md5(), {secret, inner});
        want.insert(want.end(), block.begin(), block.end());
    }
    want.resize(136);
    Bytes got(136);
    ASSERT_EQ(0, ssl3_expand(got.data(), 136, secret.data(), 48, r1.data(), r2.data()));
    EXPECT_EQ(want, got);
    Bytes too_long(145);
    EXPECT_EQ(-1, ssl3_expand(too_long.data(), 145, secret.data(), 48, r1.data(), r2.data()));
}

// ---- Session cache ----------------------------------------------------------

uint32_t g_now;
uint32_t manual_clock()
{
    return g_now;
}

class SslCache : public sslfix::SslDriverTest
{
protected:
    void SetUp() override
    {
        SslDriverTest::SetUp();
        ssl_session_set_clock(manual_clock);
        g_now = 1000;
    }
    static Bytes id(uint8_t n, size_t len = 32)
    {
        return Bytes(len, n);
    }
    static Bytes master(uint8_t n)
    {
        return Bytes(48, static_cast<uint8_t>(n + 100));
    }
    static bool create(const Bytes &i, uint8_t m)
    {
        Bytes ms = master(m);
        return CreateSession(i.data(), static_cast<uint32_t>(i.size()), ms.data()) == 1;
    }
    static bool cached(const Bytes &i)
    {
        return LookUpSession(i.data(), static_cast<uint32_t>(i.size()), nullptr) == 1;
    }
};

TEST_F(SslCache, TheLeastRecentlyUsedEntryMakesRoom)
{
    ssl_session_set_limits(1, 2, 86400);
    ASSERT_TRUE(create(id(1), 1));
    ASSERT_TRUE(create(id(2), 2));
    EXPECT_TRUE(cached(id(1))); // now the most recent
    ASSERT_TRUE(create(id(3), 3));
    EXPECT_EQ(2u, ssl_session_count());
    EXPECT_FALSE(cached(id(2)));
    Bytes m(48);
    ASSERT_EQ(1, LookUpSession(id(1).data(), 32, m.data()));
    EXPECT_EQ(master(1), m);
    EXPECT_TRUE(cached(id(3)));
}

TEST_F(SslCache, IdsAreComparedOverTheirOwnLength)
{
    ASSERT_TRUE(create(id(7, 16), 7));
    EXPECT_TRUE(cached(id(7, 16)));
    EXPECT_FALSE(cached(id(7, 32)));
    EXPECT_FALSE(cached(id(7, 8)));
    Bytes none;
    EXPECT_FALSE(create(none, 1)); // an empty id caches nothing
}

TEST_F(SslCache, AnEntryLivesExactlyItsLifetime)
{
    ssl_session_set_limits(1, 2500, 100);
    ASSERT_TRUE(create(id(1), 1));
    g_now += 1;
    ASSERT_TRUE(create(id(2), 2));
    g_now += 99; // the first is exactly 100 s old
    SessionCleanup(nullptr);
    EXPECT_EQ(2u, ssl_session_count()); // (a look-up would refresh it)
    g_now += 1;
    SessionCleanup(nullptr);
    EXPECT_EQ(1u, ssl_session_count());
    EXPECT_FALSE(cached(id(1)));
    EXPECT_TRUE(cached(id(2)));
}

TEST_F(SslCache, NothingIsCachedWithoutAConfiguration)
{
    ssl_session_set_limits(0, 1, 0);
    EXPECT_FALSE(create(id(1), 1));
}

} // namespace
