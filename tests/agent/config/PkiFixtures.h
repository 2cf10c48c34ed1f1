// Test keys, certificates and signed or enveloped configurations, made at
// test time with OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace cfgtest {

struct KeyCert
{
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    KeyCert() = default;
    // A self-signed RSA certificate; `subjectDC` adds a leading DC entry.
    KeyCert(const std::string& cn, const std::string& subjectDC = std::string(), long validFromSeconds = -3600,
            long validForSeconds = 86400);
    ~KeyCert();
    KeyCert(const KeyCert&) = delete;
    KeyCert& operator=(const KeyCert&) = delete;
    std::string CertPem() const;
    std::string KeyPem() const;
};

enum SignFlags {
    SIGN_PLAIN = 0,
    SIGN_NO_ATTRIBUTES = 1, // no signed attributes: no messageDigest
    SIGN_TWICE = 2,         // two signer infos of the same signer
};

// DER of a SignedData over `content`.
std::string SignDer(const std::string& content, const KeyCert& signer, int flags = SIGN_PLAIN);
// DER of an EnvelopedData for `recipient` around the zlib stream of `inner`.
std::string EnvelopeDer(const std::string& inner, const KeyCert& recipient, bool compress = true);
// base64 with line breaks every 64 characters, or on one line (as an
// attribute value holds it).
std::string Base64(const std::string& der, bool oneLine = false);
// zlib (RFC 1950) of the bytes.
std::string Compress(const std::string& bytes);

} // namespace cfgtest
