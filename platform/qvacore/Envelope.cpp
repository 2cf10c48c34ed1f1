#include "qvacore/Envelope.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <memory>

namespace QvaCore {

namespace {

struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs7Free
{
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};

// The enveloped data of `data` for `recipient`, or null.
PKCS7* Envelope(X509* recipient, const EVP_CIPHER* cipher, const void* data, size_t size)
{
    if (recipient == nullptr || cipher == nullptr)
        return nullptr;
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(size > 0 ? data : "", static_cast<int>(size)));
    STACK_OF(X509)* recipients = sk_X509_new_null();
    if (!in || recipients == nullptr || !sk_X509_push(recipients, recipient)) {
        sk_X509_free(recipients);
        return nullptr;
    }
    PKCS7* p7 = PKCS7_encrypt(recipients, in.get(), cipher, PKCS7_BINARY);
    sk_X509_free(recipients);
    return p7;
}

std::string BioBytes(BIO* bio)
{
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

} // namespace

X509* LoadSupportCertificate()
{
    const unsigned char* p = kSupportCertificateDer;
    return d2i_X509(nullptr, &p, static_cast<long>(kSupportCertificateDerSize));
}

const EVP_CIPHER* ChooseEnvelopeCipher()
{
    for (const char* name : {"aes-256-cbc", "aes-128-cbc", "des-ede3-cbc"})
        if (const EVP_CIPHER* cipher = EVP_get_cipherbyname(name))
            return cipher;
    return nullptr;
}

bool EnvelopeForRecipient(X509* recipient, const EVP_CIPHER* cipher, const void* data, size_t size, std::string& der)
{
    std::unique_ptr<PKCS7, Pkcs7Free> p7(Envelope(recipient, cipher, data, size));
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!p7 || !out || i2d_PKCS7_bio(out.get(), p7.get()) != 1)
        return false;
    der = BioBytes(out.get());
    return !der.empty();
}

bool EnvelopeForSupport(const void* data, size_t size, std::string& der)
{
    std::unique_ptr<X509, X509Free> cert(LoadSupportCertificate());
    return cert && EnvelopeForRecipient(cert.get(), ChooseEnvelopeCipher(), data, size, der);
}

wxString R(const wxString& text)
{
    std::unique_ptr<X509, X509Free> cert(LoadSupportCertificate());
    wxScopedCharBuffer utf8 = text.utf8_str();
    std::unique_ptr<PKCS7, Pkcs7Free> p7(Envelope(cert.get(), ChooseEnvelopeCipher(), utf8.data(), utf8.length()));
    OPENSSL_cleanse(const_cast<char*>(utf8.data()), utf8.length());
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!p7 || !out || PEM_write_bio_PKCS7(out.get(), p7.get()) != 1)
        return wxString();
    std::string pem = BioBytes(out.get());
    return wxString::FromUTF8(pem.data(), pem.size());
}

} // namespace QvaCore
