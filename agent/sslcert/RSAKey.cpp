#include "RSAKey.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <wx/log.h>

#include <cstring>
#include <string>

#include "rpc/XMLObject.h"

namespace ZRAgent {

namespace {

// The pass phrase of one PEM read, and whether OpenSSL asked for it (it
// asks only for an encrypted key).
struct PassPhrase
{
    const std::string& text;
    bool asked;
};

// Gives the pass phrase; without one it fails the read, so that OpenSSL
// neither asks on the terminal nor tries an empty pass phrase (which
// decrypts to garbage with valid padding about once in 250 keys).
int GivePassPhrase(char* buf, int size, int /*rwflag*/, void* context)
{
    auto* phrase = static_cast<PassPhrase*>(context);
    phrase->asked = true;
    if (phrase->text.empty() || size <= 0)
        return -1;
    int n = static_cast<int>(phrase->text.size() < static_cast<size_t>(size) ? phrase->text.size() : size);
    memcpy(buf, phrase->text.data(), static_cast<size_t>(n));
    return n;
}

// Logs each queued error with the step's message; true when one of them is
// a wrong pass phrase (a bad PEM decrypt or a PKCS#12 MAC error).
bool LogErrors(const char* step)
{
    bool badPass = false;
    while (ERR_peek_error() != 0) {
        unsigned long e = ERR_get_error();
        int lib = ERR_GET_LIB(e), why = ERR_GET_REASON(e);
        // OpenSSL 3 reports an encrypted PKCS#8 key opened without its pass
        // phrase from its provider
        if ((lib == ERR_LIB_PEM && (why == PEM_R_BAD_PASSWORD_READ || why == PEM_R_BAD_DECRYPT)) ||
            (lib == ERR_LIB_PKCS12 && why == PKCS12_R_MAC_VERIFY_FAILURE) ||
            (lib == ERR_LIB_PROV && why == PROV_R_BAD_DECRYPT))
            badPass = true;
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        wxLogError("CRSAOpenSSLKey::Create() - %s: %.128s", step, text);
    }
    return badPass;
}

void Fail(CRSAKey::FailureReason* out, CRSAKey::FailureReason why)
{
    if (out != nullptr)
        *out = why;
}

// The source chain: Base64 (or PEM text) in memory, or the file.
BIO* OpenSource(bool isPkcs12, const wxString& filePath, const std::string& inlineData, bool pemText,
                CRSAKey::FailureReason* reason)
{
    if (!inlineData.empty()) {
        BIO* mem = BIO_new_mem_buf(inlineData.data(), static_cast<int>(inlineData.size()));
        if (pemText || mem == nullptr)
            return mem;
        BIO* b64 = BIO_new(BIO_f_base64());
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
        BIO* chain = BIO_push(b64, mem);
        return isPkcs12 ? chain : BIO_push(BIO_new(BIO_f_buffer()), chain);
    }
    BIO* file = BIO_new_file(filePath.utf8_str(), "rb");
    if (file == nullptr) {
        LogErrors("BIO_new_file");
        Fail(reason, CRSAKey::UnableToOpenFile);
    }
    return file;
}

// The key and certificate of a PKCS#12 container.
bool ReadPkcs12(BIO* in, const std::string& pass, EVP_PKEY** key, X509** cert, CRSAKey::FailureReason* reason)
{
    PKCS12* p12 = d2i_PKCS12_bio(in, nullptr);
    if (p12 == nullptr) {
        LogErrors("d2i_PKCS12_bio");
        Fail(reason, CRSAKey::UnableToLoadCredentials);
        return false;
    }
    bool ok = PKCS12_parse(p12, pass.empty() ? nullptr : pass.c_str(), key, cert, nullptr) == 1;
    PKCS12_free(p12);
    if (!ok)
        Fail(reason, LogErrors("PKCS12_parse") ? CRSAKey::IncorrectPassphrase : CRSAKey::UnableToLoadCredentials);
    return ok;
}

// An optional certificate, then the key, of a PEM text.
bool ReadPem(BIO* in, const std::string& pass, EVP_PKEY** key, X509** cert, CRSAKey::FailureReason* reason)
{
    PassPhrase phrase{pass, false};
    *cert = PEM_read_bio_X509(in, nullptr, GivePassPhrase, &phrase);
    if (*cert == nullptr) {
        unsigned long e = ERR_peek_error();
        if (!(ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE)) {
            Fail(reason, LogErrors("PEM_read_bio_X509") ? CRSAKey::IncorrectPassphrase
                                                         : CRSAKey::UnableToLoadCredentials);
            return false;
        }
        ERR_clear_error();
    }
    (void)BIO_reset(in);
    phrase.asked = false;
    *key = PEM_read_bio_PrivateKey(in, nullptr, GivePassPhrase, &phrase);
    if (*key == nullptr) {
        // An encrypted key that the pass phrase does not open: mostly a bad
        // decrypt, but a wrong phrase can also decrypt to a text that is no
        // key.
        bool badPass = LogErrors("PEM_read_bio_PrivateKey") || phrase.asked;
        Fail(reason, badPass ? CRSAKey::IncorrectPassphrase : CRSAKey::UnableToLoadCredentials);
        return false;
    }
    return true;
}

void Cleanse(std::string& s)
{
    OPENSSL_cleanse(&s[0], s.size());
}

} // namespace

CRSAKey* CRSAKey::Create(const QvaCore::XMLObject& credential, FailureReason* reason)
{
    wxString type = credential.GetAttribute("type");
    wxString inlineData = credential.GetAttribute("data"), pass = credential.GetAttribute("passPhrase");
    bool pemText = false;
    if (inlineData.empty() && credential.GetAttribute("filePath").empty() &&
        !credential.GetAttribute("privateKey").empty()) {
        // the older form: the PEM text itself
        inlineData = credential.GetAttribute("privateKey");
        pemText = true;
        if (type.empty())
            type = "PEM";
    }
    if (pass.empty())
        pass = credential.GetAttribute("password");
    if (type != "PEM" && type != "P12") {
        wxLogError("CRSAKey::Create() - unsupported credential type '%.128s'", type);
        Fail(reason, UnsupportedCredentialType);
        return nullptr;
    }
    return CRSAOpenSSLKey::Create(type == "P12", credential.GetAttribute("filePath"), inlineData, pass, reason,
                                  pemText);
}

wxString CRSAKey::toString(FailureReason reason)
{
    switch (reason) {
    case BadIdentifierFormat: return "BadIdentifierFormat";
    case IdentifierNotFound: return "IdentifierNotFound";
    case ImproperKeyUsage: return "ImproperKeyUsage";
    case IncorrectPassphrase: return "IncorrectPassphrase";
    case KeyNotFound: return "KeyNotFound";
    case UnableToLoadCredentials: return "UnableToLoadCredentials";
    case UnableToOpenContainer: return "UnableToOpenContainer";
    case UnableToOpenFile: return "UnableToOpenFile";
    case UnsupportedCredentialType: return "UnsupportedCredentialType";
    }
    return "Unknown";
}

CRSAOpenSSLKey* CRSAOpenSSLKey::Create(bool isPkcs12, const wxString& filePath, const wxString& inlineData,
                                       const wxString& passPhrase, FailureReason* reason, bool pemText)
{
    std::string data(inlineData.utf8_str()), pass(passPhrase.utf8_str());
    ERR_clear_error();
    BIO* in = OpenSource(isPkcs12, filePath, data, pemText, reason);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    bool ok = in != nullptr &&
              (isPkcs12 ? ReadPkcs12(in, pass, &key, &cert, reason) : ReadPem(in, pass, &key, &cert, reason));
    if (ok && cert != nullptr && X509_check_purpose(cert, X509_PURPOSE_SSL_SERVER, 0) == 0) {
        wxLogError("CRSAOpenSSLKey::Create() - certificate purpose is not valid for an SSL server or does not "
                   "allow key exchange");
        Fail(reason, ImproperKeyUsage);
        ok = false;
    }
    if (ok && (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)) {
        if (key != nullptr)
            wxLogError("CRSAOpenSSLKey::Create() - EVP_PKEY_get1_RSA: %.128s", "not an RSA key");
        Fail(reason, KeyNotFound);
        ok = false;
    }
    X509_free(cert);
    BIO_free_all(in);
    Cleanse(data);
    Cleanse(pass);
    ERR_clear_error();
    if (!ok) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return new CRSAOpenSSLKey(key);
}

CRSAOpenSSLKey::~CRSAOpenSSLKey()
{
    EVP_PKEY_free(m_key);
    m_key = nullptr;
}

bool CRSAOpenSSLKey::Decrypt(unsigned long inLength, const void* in, void* out, unsigned long outSize,
                             unsigned long& outLength) const
{
    outLength = 0;
    if (m_key == nullptr)
        return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
    size_t n = outSize;
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              static_cast<unsigned long>(EVP_PKEY_get_size(m_key)) <= outSize;
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
    // the driver needs the real secret or a clean failure, never a random one
    if (ok) {
        unsigned int off = 0;
        OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                               OSSL_PARAM_construct_end()};
        ok = EVP_PKEY_CTX_set_params(ctx, params) == 1;
    }
#endif
    ok = ok && EVP_PKEY_decrypt(ctx, static_cast<unsigned char*>(out), &n, static_cast<const unsigned char*>(in),
                                inLength) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        while (ERR_peek_error() != 0) {
            char text[256];
            ERR_error_string_n(ERR_get_error(), text, sizeof text);
            wxLogError("CRSAOpenSSLKey::Decrypt() RSA_private_decrypt: %.128s", text);
        }
        return false;
    }
    outLength = n;
    return true;
}

} // namespace ZRAgent
