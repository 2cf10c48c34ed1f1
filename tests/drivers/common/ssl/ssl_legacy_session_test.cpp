// SSL 3.0 and TLS 1.0 sessions with the RC4, DES, 3DES and AES suites, which
// libssl no longer speaks: a generator here writes both sides' records with
// libcrypto (its own key derivation: the SSL 3.0 construction, and the
// TLS1-PRF KDF), and the engine must hand out what was sent.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/md5.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>

#include "record_writer.h"
#include "ssl_fixture.h"

namespace {

using tlspeer::Bytes;
using sslfix::cat;
using sslfix::record;
using sslfix::Suite;
using sslfix::Writer;

Bytes tls_prf(const Bytes &secret, const std::string &label, const Bytes &seed, size_t n)
{
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    Bytes ls = cat({Bytes(label.begin(), label.end()), seed});
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>("MD5-SHA1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t *>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, ls.data(), ls.size()), OSSL_PARAM_construct_end()};
    Bytes out(n);
    EVP_KDF_derive(ctx, out.data(), n, params);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

Bytes ssl3_expand(const Bytes &secret, const Bytes &r1, const Bytes &r2, size_t n)
{
    Bytes out;
    for (int i = 0; out.size() < n; i++) {
        Bytes prefix(i + 1, static_cast<uint8_t>('A' + i));
        Bytes inner(SHA_DIGEST_LENGTH), block(MD5_DIGEST_LENGTH);
        Bytes in = cat({prefix, secret, r1, r2});
        SHA1(in.data(), in.size(), inner.data());
        Bytes outer = cat({secret, inner});
        MD5(outer.data(), outer.size(), block.data());
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(n);
    return out;
}

Bytes message(uint8_t type, const Bytes &body)
{
    Bytes m = {type, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    return cat({m, body});
}

Bytes encrypt_secret(const Bytes &pm)
{
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new(tlspeer::server_key(), nullptr);
    Bytes out(512);
    size_t n = out.size();
    EVP_PKEY_encrypt_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(c, out.data(), &n, pm.data(), pm.size());
    EVP_PKEY_CTX_free(c);
    out.resize(n);
    return out;
}

// The wire of one session, and what each side sent.
std::vector<tlspeer::Flight> make_session(const Suite &s, uint8_t minor, const Bytes &to_server,
                                          const Bytes &to_client)
{
    Bytes cr = tlspeer::pattern(32, 11), sr = tlspeer::pattern(32, 12);
    Bytes pm = cat({{3, minor}, tlspeer::pattern(46, 13)});
    Bytes hello = message(1, cat({{3, minor}, cr, {0, 0, 2, 0, s.code, 1, 0}}));
    Bytes server_hello = message(2, cat({{3, minor}, sr, {0, 0, s.code, 0}}));
    Bytes certificate = message(11, {0, 0, 0});
    Bytes done = message(14, {});
    Bytes sealed = encrypt_secret(pm);
    Bytes kx_body = minor == 0 ? sealed
                               : cat({{static_cast<uint8_t>(sealed.size() >> 8), static_cast<uint8_t>(sealed.size())},
                                      sealed});
    Bytes kx = message(16, kx_body);

    Bytes master = minor == 0 ? ssl3_expand(pm, cr, sr, 48) : tls_prf(pm, "master secret", cat({cr, sr}), 48);
    size_t iv = minor >= 2 ? 0 : s.iv, n = 2 * (s.mac + s.key + iv);
    Bytes block = minor == 0 ? ssl3_expand(master, sr, cr, n) : tls_prf(master, "key expansion", cat({sr, cr}), n);
    Writer client(&s), server(&s);
    size_t at = 2 * s.mac;
    client.key.assign(block.begin() + at, block.begin() + at + s.key);
    server.key.assign(block.begin() + at + s.key, block.begin() + at + 2 * s.key);
    at += 2 * s.key;
    client.iv.assign(block.begin() + at, block.begin() + at + s.iv);
    server.iv.assign(block.begin() + at + s.iv, block.begin() + at + 2 * s.iv);
    client.iv.resize(16);
    server.iv.resize(16);
    client.Start();
    server.Start();

    auto finished = [&](const Bytes &transcript, const char *label) {
        if (minor == 0)
            return message(20, Bytes(36, 0x5F)); // not checked
        Bytes h(MD5_DIGEST_LENGTH + SHA_DIGEST_LENGTH);
        MD5(transcript.data(), transcript.size(), h.data());
        SHA1(transcript.data(), transcript.size(), h.data() + MD5_DIGEST_LENGTH);
        return message(20, tls_prf(master, label, h, 12));
    };
    Bytes transcript = cat({hello, server_hello, certificate, done, kx});
    Bytes client_fin = finished(transcript, "client finished");
    Bytes server_fin = finished(cat({transcript, client_fin}), "server finished");

    std::vector<tlspeer::Flight> wire;
    wire.push_back({false, record(22, minor, hello)});
    wire.push_back({true, record(22, minor, cat({server_hello, certificate, done}))});
    wire.push_back({false, cat({record(22, minor, kx), record(20, minor, {1}),
                                record(22, minor, client.Seal(client_fin))})});
    wire.push_back({true, cat({record(20, minor, {1}), record(22, minor, server.Seal(server_fin))})});
    auto app = [&](Writer &w, const Bytes &data) {
        Bytes out;
        for (size_t i = 0; i < data.size(); i += 4000)
            out = cat({out, record(23, minor, w.Seal(Bytes(data.begin() + i,
                                                           data.begin() + std::min(data.size(), i + 4000))))});
        return out;
    };
    wire.push_back({false, app(client, to_server)});
    wire.push_back({true, app(server, to_client)});
    return wire;
}

struct LegacyCase
{
    const char *name;
    Suite suite;
    uint8_t minor;
};

void PrintTo(const LegacyCase &c, std::ostream *os)
{
    *os << c.name;
}

class SslLegacy : public sslfix::SslDriverTest, public ::testing::WithParamInterface<LegacyCase>
{
};

TEST_P(SslLegacy, PlainTextOfBothDirectionsIsWhatWasSent)
{
    Bytes up = tlspeer::pattern(9000, 21), down = tlspeer::pattern(12345, 22);
    auto wire = make_session(GetParam().suite, GetParam().minor, up, down);
    for (size_t segment : {size_t(1) << 20, size_t(1460), size_t(5)}) {
        SCOPED_TRACE(segment);
        sslfix::Result r = feed(wire, segment);
        EXPECT_EQ(0, r.error);
        EXPECT_EQ(1, r.requests);
        EXPECT_TRUE(r.plain[SSL_FROM_CLIENT] == up);
        EXPECT_TRUE(r.plain[SSL_FROM_SERVER] == down);
    }
}

const Suite kRc4Md5{0x04, SSL_CIPHER_RC4, 16, 0, 0, 16}, kRc4Sha{0x05, SSL_CIPHER_RC4, 16, 0, 0, 20},
    kDes{0x09, SSL_CIPHER_DES, 8, 8, 8, 20}, k3Des{0x0A, SSL_CIPHER_3DES, 24, 8, 8, 20},
    kAes128{0x2F, SSL_CIPHER_AES, 16, 16, 16, 20}, kAes256{0x35, SSL_CIPHER_AES, 32, 16, 16, 20};

INSTANTIATE_TEST_SUITE_P(
    Generated, SslLegacy,
    ::testing::Values(LegacyCase{"ssl30_rc4_md5", kRc4Md5, 0}, LegacyCase{"ssl30_rc4_sha", kRc4Sha, 0},
                      LegacyCase{"ssl30_des", kDes, 0}, LegacyCase{"ssl30_3des", k3Des, 0},
                      LegacyCase{"ssl30_aes128", kAes128, 0}, LegacyCase{"ssl30_aes256", kAes256, 0},
                      LegacyCase{"tls10_rc4_sha", kRc4Sha, 1}, LegacyCase{"tls10_des", kDes, 1},
                      LegacyCase{"tls10_3des", k3Des, 1}),
    [](const ::testing::TestParamInfo<LegacyCase> &i) { return std::string(i.param.name); });

} // namespace
