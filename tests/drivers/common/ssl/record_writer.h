// The write side of an SSL/TLS connection for tests: a suite's cipher
// state, seeded with a key and IV, sealing content into record bodies
// (content, a zero MAC, padding) as a peer would; and the record framing.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rc4.h>

#include <cstring>

#include "tls_peer.h"

extern "C" {
#include "ssl/ssl_int.h"
}

namespace sslfix {

using tlspeer::Bytes;

struct Suite
{
    uint8_t code, cipher;
    size_t key, iv, block, mac;
};

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One side's write state.
struct Writer
{
    explicit Writer(const Suite *s = nullptr) : suite(s) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    const Suite *suite;
    Bytes key, iv;
    RC4_KEY rc4{};
    DES_key_schedule des{};
    DES_cblock des_iv{};
    EVP_CIPHER_CTX *evp = nullptr;

    void Start()
    {
        if (suite->cipher == SSL_CIPHER_RC4) {
            RC4_set_key(&rc4, static_cast<int>(key.size()), key.data());
        } else if (suite->cipher == SSL_CIPHER_DES) {
            DES_set_key_unchecked(reinterpret_cast<const_DES_cblock *>(key.data()), &des);
            std::memcpy(des_iv, iv.data(), 8);
        } else {
            evp = EVP_CIPHER_CTX_new();
            const EVP_CIPHER *c = suite->cipher == SSL_CIPHER_3DES ? EVP_des_ede3_cbc()
                                  : key.size() == 32               ? EVP_aes_256_cbc()
                                                                   : EVP_aes_128_cbc();
            EVP_EncryptInit_ex(evp, c, nullptr, key.data(), iv.data());
            EVP_CIPHER_CTX_set_padding(evp, 0);
        }
    }
    ~Writer() { EVP_CIPHER_CTX_free(evp); }

    // pad: the padding byte (block suites), -1 for the least padding.
    Bytes Seal(const Bytes &content, int pad = -1)
    {
        Bytes body = cat({content, Bytes(suite->mac, 0)});
        if (suite->block != 0) {
            uint8_t p = pad >= 0 ? static_cast<uint8_t>(pad)
                                 : static_cast<uint8_t>(suite->block - 1 - body.size() % suite->block);
            body.insert(body.end(), p + 1u, p);
        }
        Bytes out(body.size());
        if (suite->cipher == SSL_CIPHER_RC4) {
            RC4(&rc4, body.size(), body.data(), out.data());
        } else if (suite->cipher == SSL_CIPHER_DES) {
            DES_ncbc_encrypt(body.data(), out.data(), static_cast<long>(body.size()), &des, &des_iv, DES_ENCRYPT);
        } else {
            int n = 0;
            EVP_EncryptUpdate(evp, out.data(), &n, body.data(), static_cast<int>(body.size()));
        }
        return out;
    }
};

inline Bytes record(uint8_t type, uint8_t minor, const Bytes &body)
{
    Bytes r = {type, 3, minor, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    return cat({r, body});
}

} // namespace sslfix
