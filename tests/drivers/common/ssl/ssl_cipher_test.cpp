// Application records of every accepted cipher through the record layer,
// encrypted here with libcrypto: whole, and in three segments that split
// blocks, the MAC and the padding; a record whose last plain byte is 255
// loses 256 bytes of padding besides its MAC.
#include "record_writer.h"
#include "ssl_fixture.h"

namespace {

using tlspeer::Bytes;
using sslfix::Suite;
using sslfix::Writer;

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
        suite_ = Suite{GetParam().suite, s_->cipher, s_->key_size, s_->iv_size, s_->block_size, s_->mac_size};
        writer_.suite = &suite_;
        writer_.key.assign(d.key, d.key + s_->key_size);
        writer_.iv.assign(d.iv, d.iv + 16);
        writer_.Start();
    }
    void TearDown() override
    {
        ssl_exit_connection(s_);
        SslDriverTest::TearDown();
    }

    Bytes Record(const Bytes &plain, int pad)
    {
        return sslfix::record(SSL_CT_APPDATA, 1, writer_.Seal(plain, pad));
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
    Bytes block_;
    Suite suite_{};
    Writer writer_;
};

TEST_P(SslCiphers, RecordsDecryptWholeAndInPieces)
{
    Bytes plain = tlspeer::pattern(3000, 8);
    Bytes rec = Record(plain, -1);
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
