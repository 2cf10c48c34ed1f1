// Application records of every accepted cipher through the record layer,
// encrypted here with libcrypto: whole, and in three segments that split
// blocks, the MAC and the padding; a record whose last plain byte is 255
// loses 256 bytes of padding besides its MAC.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <cstring>

#include "ssl_fixture.h"

namespace {

using tlspeer::Bytes;

struct CipherCase
{
    const char *name;
    uint8_t suite; // second byte
};

void PrintTo(const CipherCase &c, std::ostream *os)
{
    *os << c.name;
}

class SslCiphers : public sslfix::SslDriverTest, public ::testing::WithParamInterface<CipherCase>
{
protected:
    void SetUp() override
    {
        SslDriverTest::SetUp();
        s_ = static_cast<ssl_ctx *>(ssl_init_connection(1, nullptr, 1));
        s_->version[0] = 3;
        s_->version[1] = 1;
        s_->tls = 1;
        ASSERT_EQ(0, ssl_select_suite(s_, GetParam().suite));
        block_ = tlspeer::pattern(2 * (s_->mac_size + s_->key_size + s_->iv_size), 4);
        ssl_storeKeys(s_, block_.data());
        ASSERT_EQ(0, ssl_setKeys(s_));
        ssl_dir &d = s_->dir[SSL_FROM_SERVER];
        d.cipher_active = 1;
        d.phase = SSL_PHASE_FINISHED;
        enc_key_.assign(d.key, d.key + s_->key_size);
        enc_iv_.assign(d.iv, d.iv + 16);
    }
    void TearDown() override
    {
        ssl_exit_connection(s_);
        SslDriverTest::TearDown();
    }

    // plain || MAC (zeros) || padding, encrypted with the server's key.
    Bytes Record(const Bytes &plain, uint8_t pad)
    {
        Bytes body = plain;
        body.insert(body.end(), s_->mac_size, 0);
        if (s_->block_cipher) {
            size_t n = s_->block_size;
            if (pad == 0)
                pad = static_cast<uint8_t>(n - 1 - body.size() % n);
            body.insert(body.end(), pad + 1u, pad);
        }
        Bytes ct(body.size());
        Encrypt(body, ct);
        Bytes rec = {SSL_CT_APPDATA, 3, 1, static_cast<uint8_t>(ct.size() >> 8), static_cast<uint8_t>(ct.size())};
        rec.insert(rec.end(), ct.begin(), ct.end());
        return rec;
    }

    void Encrypt(const Bytes &in, Bytes &out)
    {
        switch (s_->cipher) {
        case SSL_CIPHER_RC4: {
            RC4_KEY k;
            RC4_set_key(&k, static_cast<int>(s_->key_size), enc_key_.data());
            RC4(&k, in.size(), in.data(), out.data());
            return;
        }
        case SSL_CIPHER_DES: {
            DES_key_schedule ks;
            DES_cblock iv;
            DES_set_key_unchecked(reinterpret_cast<const_DES_cblock *>(enc_key_.data()), &ks);
            std::memcpy(iv, enc_iv_.data(), 8);
            DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, &iv, DES_ENCRYPT);
            return;
        }
        default: {
            const EVP_CIPHER *c = s_->cipher == SSL_CIPHER_3DES ? EVP_des_ede3_cbc()
                                  : s_->key_size == 32         ? EVP_aes_256_cbc()
                                                               : EVP_aes_128_cbc();
            EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
            int n = 0;
            EVP_EncryptInit_ex(ctx, c, nullptr, enc_key_.data(), enc_iv_.data());
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
            EVP_CIPHER_CTX_free(ctx);
        }
        }
    }

    // The plain text handed out for the record fed in the given pieces.
    Bytes Feed(const Bytes &rec, std::vector<size_t> cuts, int *rc)
    {
        Bytes out;
        size_t at = 0;
        cuts.push_back(rec.size());
        for (size_t cut : cuts) {
            ssl_outbuf *o = nullptr;
            *rc = ssl_Recv(s_, 1, rec.data() + at, static_cast<uint32_t>(cut - at), &o);
            while (o != nullptr) {
                ssl_outbuf *next = o->ob_next;
                out.insert(out.end(), o->ob_data, o->ob_data + o->ob_len);
                zr_free(o);
                o = next;
            }
            at = cut;
        }
        return out;
    }

    ssl_ctx *s_ = nullptr;
    Bytes block_, enc_key_, enc_iv_;
};

TEST_P(SslCiphers, RecordsDecryptWholeAndInPieces)
{
    Bytes plain = tlspeer::pattern(3000, 8);
    Bytes rec = Record(plain, 0);
    int rc = -1;
    // the pieces after the header: mid-block, then 3 bytes before the end
    Bytes out = Feed(rec, {5 + 1001, rec.size() - 3}, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(out == plain);
    EXPECT_EQ(0, getError(s_));
    EXPECT_TRUE(Feed(rec, {}, &rc) != plain) << "the cipher state moved on";
}

class SslBlockCiphers : public SslCiphers
{
};

TEST_P(SslBlockCiphers, TheLongestPaddingGoesWithTheMac)
{
    Bytes plain = tlspeer::pattern(64 + (s_->block_size - s_->mac_size % s_->block_size) % s_->block_size, 9);
    int rc = -1;
    Bytes out = Feed(Record(plain, 255), {}, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_TRUE(out == plain);
}

INSTANTIATE_TEST_SUITE_P(
    Suites, SslCiphers,
    ::testing::Values(CipherCase{"rc4_md5", 0x04}, CipherCase{"rc4_sha", 0x05}, CipherCase{"des_cbc", 0x09},
                      CipherCase{"des3_cbc", 0x0A}, CipherCase{"aes128_cbc", 0x2F}, CipherCase{"aes256_cbc", 0x35},
                      CipherCase{"des3_cbc_7c", 0x7C}),
    [](const ::testing::TestParamInfo<CipherCase> &i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Suites, SslBlockCiphers,
    ::testing::Values(CipherCase{"des_cbc", 0x09}, CipherCase{"des3_cbc", 0x0A}, CipherCase{"aes128_cbc", 0x2F},
                      CipherCase{"aes256_cbc", 0x35}),
    [](const ::testing::TestParamInfo<CipherCase> &i) { return std::string(i.param.name); });

} // namespace
