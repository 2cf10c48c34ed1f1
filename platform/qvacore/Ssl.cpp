#include "qvacore/Ssl.h"

#include "qvacore/Bytes.h"
#include "qvacore/Files.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <zr_fingerprint.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace QvaCore {

CSSLContext* CSSLContext::New(const SSL_METHOD* method)
{
    if (method == nullptr)
        return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(method);
    return ctx != nullptr ? new CSSLContext(ctx) : nullptr;
}

void CSSLContext::Delete(CSSLContext* context)
{
    delete context;
}

CSSLContext::~CSSLContext()
{
    SSL_CTX_free(m_ctx);
}

bool CSSLContext::LoadVerifyLocations(const wxString& path)
{
    return SSL_CTX_load_verify_locations(m_ctx, ToBytes(path).c_str(), nullptr) == 1;
}

bool CSSLContext::ResetVerifyLocations()
{
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return false;
    SetVerifyStore(store);
    return true;
}

void CSSLContext::SetVerifyStore(X509_STORE* store)
{
    SSL_CTX_set_cert_store(m_ctx, store);
}

X509_STORE* CSSLContext::NewVerifyStore(const wxString& path)
{
    X509_STORE* store = X509_STORE_new();
    if (store != nullptr && X509_STORE_load_file(store, ToBytes(path).c_str()) != 1) {
        X509_STORE_free(store);
        store = nullptr;
    }
    return store;
}

int CSSLContext::SSLVerifyCallback(int preverifyOk, X509_STORE_CTX* store)
{
    if (!preverifyOk && LogTraceIsEnabled("Cert")) {
        int err = X509_STORE_CTX_get_error(store);
        LogTrace("Cert", "peer certificate refused at depth %d: %s", X509_STORE_CTX_get_error_depth(store),
                 X509_verify_cert_error_string(err));
    }
    return preverifyOk;
}

CSSLCert* CSSLCert::New(X509* cert)
{
    if (cert == nullptr || X509_up_ref(cert) != 1)
        return nullptr;
    return new CSSLCert(cert);
}

CSSLCert* CSSLCert::DecodeFile(const wxString& path)
{
    BIO* bio = BIO_new_file(ToBytes(path).c_str(), "r");
    if (bio == nullptr)
        return nullptr;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert != nullptr ? new CSSLCert(cert) : nullptr;
}

void CSSLCert::Delete(CSSLCert* cert)
{
    delete cert;
}

CSSLCert::~CSSLCert()
{
    X509_free(m_cert);
}

int CSSLCert::IsValid(const wxString& path, const CSSLContext* /*context*/)
{
    std::unique_ptr<CSSLCert, void (*)(CSSLCert*)> cert(DecodeFile(path), &CSSLCert::Delete);
    if (!cert)
        return -1;
    if (X509_cmp_current_time(X509_get0_notBefore(cert->Get())) >= 0)
        return X509_V_ERR_CERT_NOT_YET_VALID;
    if (X509_cmp_current_time(X509_get0_notAfter(cert->Get())) <= 0)
        return X509_V_ERR_CERT_HAS_EXPIRED;
    return 0;
}

wxString CSSLCert::GetFingerprint() const
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(m_cert, EVP_sha1(), md, &len) != 1)
        return wxString();
    return toHexString(md, len, true);
}

wxString CSSLCert::GetSubjectName() const
{
    char* text = X509_NAME_oneline(X509_get_subject_name(m_cert), nullptr, 0);
    if (text == nullptr)
        return wxString();
    wxString out = FromBytes(text, strlen(text));
    OPENSSL_free(text);
    return out;
}

const char* GetVendorPemHeader()
{
    return "VELTRANE WRAPPED PASSPHRASE";
}

namespace {

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

int PassphraseCallback(char* buf, int size, int, void* user)
{
    const std::string* pass = static_cast<const std::string*>(user);
    if (pass == nullptr || pass->size() > static_cast<size_t>(size))
        return -1;
    memcpy(buf, pass->data(), pass->size());
    return static_cast<int>(pass->size());
}

} // namespace

bool WriteBootstrapCredentials(const wxString& path, wxString* fingerprint)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    if (ok) {
        X509_set_version(cert, 2);
        unsigned char serial[16];
        if (RAND_bytes(serial, sizeof serial) != 1)
            ok = false;
        serial[0] &= 0x7F;
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = ok && bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
        BN_free(bn);
        X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 20L * 365 * 24 * 3600);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Qorvane Agent bootstrap"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        ok = ok && X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    std::string pem;
    if (ok) {
        BIO* mem = BIO_new(BIO_s_mem());
        ok = mem != nullptr && PEM_write_bio_X509(mem, cert) == 1 &&
             PEM_write_bio_PrivateKey_traditional(mem, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (ok)
            pem = BioText(mem);
        BIO_free(mem);
    }
    if (ok && fingerprint != nullptr) {
        CSSLCert* c = CSSLCert::New(cert);
        *fingerprint = c != nullptr ? c->GetFingerprint() : wxString();
        CSSLCert::Delete(c);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok)
        return false;
    std::string file = ToBytes(path);
    std::string tmp = file + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Scrub(pem);
        return false;
    }
    bool written = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    written = fsync(fd) == 0 && written;
    written = close(fd) == 0 && written;
    Scrub(pem);
    if (!written || rename(tmp.c_str(), file.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    SecureFileOrDirectory(path, false);
    return true;
}

EVP_PKEY* GetPrivateKey(const std::string& credentials, bool& storedEncrypted, bool& renewWrap)
{
    storedEncrypted = false;
    renewWrap = false;
    // The wrapped pass phrase, when the text has a vendor block.
    std::string passphrase;
    bool haveVendorBlock = false;
    {
        BIO* bio = BIO_new_mem_buf(credentials.data(), static_cast<int>(credentials.size()));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        while (bio != nullptr && PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
            if (strcmp(name, GetVendorPemHeader()) == 0 && !haveVendorBlock) {
                haveVendorBlock = true;
                size_t plainLen = static_cast<size_t>(len);
                int renew = 0;
                unsigned char* plain = ZR_N_Choose_K_Decrypt(data, &plainLen, &renew);
                if (plain != nullptr) {
                    passphrase.assign(reinterpret_cast<char*>(plain), plainLen);
                    ZR_N_Choose_K_Free(plain, plainLen);
                    renewWrap = renew != 0;
                }
            }
            OPENSSL_free(name);
            OPENSSL_free(header);
            OPENSSL_clear_free(data, static_cast<size_t>(len));
            name = header = nullptr;
            data = nullptr;
        }
        ERR_clear_error(); // the end of the text ends the loop with an error
        BIO_free(bio);
    }
    if (haveVendorBlock && passphrase.empty()) {
        ERR_raise(ERR_LIB_USER, ERR_R_PASSED_INVALID_ARGUMENT);
        return nullptr;
    }
    BIO* bio = BIO_new_mem_buf(credentials.data(), static_cast<int>(credentials.size()));
    if (bio == nullptr)
        return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, PassphraseCallback, haveVendorBlock ? &passphrase : nullptr);
    BIO_free(bio);
    Scrub(passphrase);
    if (key != nullptr)
        storedEncrypted = haveVendorBlock;
    return key;
}

wxString OpenSSLError()
{
    wxString out;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!out.empty())
            out += "; ";
        out += FromBytes(buf, strlen(buf));
    }
    return out;
}

size_t CBioOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    if (m_bio == nullptr) {
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        size_t chunk = size - done > 0x40000000u ? 0x40000000u : size - done;
        int n = BIO_write(m_bio, static_cast<const char*>(buffer) + done, static_cast<int>(chunk));
        if (n <= 0) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

bool CBioOutputStream::Close()
{
    if (m_bio == nullptr)
        return false;
    return BIO_flush(m_bio) == 1 && IsOk();
}

} // namespace QvaCore
