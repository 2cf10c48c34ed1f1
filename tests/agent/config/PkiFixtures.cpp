#include "PkiFixtures.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <zlib.h>

#include <stdexcept>

namespace cfgtest {

namespace {

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data != nullptr ? data : "", len > 0 ? static_cast<size_t>(len) : 0);
    BIO_free(bio);
    return out;
}

std::string Der(PKCS7* p7)
{
    BIO* out = BIO_new(BIO_s_mem());
    i2d_PKCS7_bio(out, p7);
    PKCS7_free(p7);
    return BioText(out);
}

} // namespace

KeyCert::KeyCert(const std::string& cn, const std::string& subjectDC, long validFromSeconds, long validForSeconds)
{
    key = EVP_RSA_gen(2048);
    cert = X509_new();
    X509_set_version(cert, 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert), validFromSeconds + validForSeconds);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    if (!subjectDC.empty())
        X509_NAME_add_entry_by_txt(name, "DC", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subjectDC.c_str()),
                                   -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        throw std::runtime_error("X509_sign");
}

KeyCert::~KeyCert()
{
    EVP_PKEY_free(key);
    X509_free(cert);
}

std::string KeyCert::CertPem() const
{
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    return BioText(out);
}

std::string KeyCert::KeyPem() const
{
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    return BioText(out);
}

std::string SignDer(const std::string& content, const KeyCert& signer, int flags)
{
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    int f = PKCS7_BINARY | PKCS7_PARTIAL;
    if (flags & SIGN_NO_ATTRIBUTES)
        f |= PKCS7_NOATTR;
    PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, f);
    PKCS7_sign_add_signer(p7, signer.cert, signer.key, EVP_sha256(), f);
    if (flags & SIGN_TWICE)
        PKCS7_sign_add_signer(p7, signer.cert, signer.key, EVP_sha384(), f);
    if (PKCS7_final(p7, in, f) != 1)
        throw std::runtime_error("PKCS7_final");
    BIO_free(in);
    return Der(p7);
}

std::string Compress(const std::string& bytes)
{
    uLongf n = compressBound(bytes.size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9);
    out.resize(n);
    return out;
}

std::string EnvelopeDer(const std::string& inner, const KeyCert& recipient, bool compress)
{
    std::string payload = compress ? Compress(inner) : inner;
    BIO* in = BIO_new_mem_buf(payload.data(), static_cast<int>(payload.size()));
    STACK_OF(X509)* certs = sk_X509_new_null();
    sk_X509_push(certs, recipient.cert);
    PKCS7* p7 = PKCS7_encrypt(certs, in, EVP_aes_256_cbc(), PKCS7_BINARY);
    sk_X509_free(certs);
    BIO_free(in);
    if (p7 == nullptr)
        throw std::runtime_error("PKCS7_encrypt");
    return Der(p7);
}

std::string Base64(const std::string& der, bool oneLine)
{
    BIO* b64 = BIO_new(BIO_f_base64());
    if (oneLine)
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO* mem = BIO_new(BIO_s_mem());
    BIO_push(b64, mem);
    BIO_write(b64, der.data(), static_cast<int>(der.size()));
    BIO_flush(b64);
    BIO_pop(b64);
    BIO_free(b64);
    return BioText(mem);
}

} // namespace cfgtest
