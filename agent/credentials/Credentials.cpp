// CAgentApp: the server SSL context, the agent credentials and the manager
// certificate.
//
// Files (working directory):
//   <exe>.crt      agent credentials, PEM, in this order: the certificate;
//                  the private key in OpenSSL's traditional PEM form,
//                  encrypted under a 128-byte random pass phrase; a block
//                  labelled QvaCore::GetVendorPemHeader() with the header
//                  line "Version: 1" whose body is the pass phrase wrapped
//                  by the key library. A key stored unencrypted (bootstrap
//                  credentials) is rewritten in this form when loaded.
//   <exe>_qvm.crt  the manager certificate; its presence means activated.
//
// The context accepts TLS 1.2 and later: the AES suites "AES256-SHA" and
// "AES128-SHA" for TLS 1.2 and OpenSSL's TLS 1.3 suites. Its trust store is
// made afresh on every LoadCredentials, so a manager certificate of an
// earlier activation never stays trusted.
#include "AgentApp.h"

#include "qvacore/Files.h"
#include "qvacore/Life.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <zr_fingerprint.h>

#include <wx/filename.h>
#include <wx/log.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

wxString CAgentApp::m_SslBootstrapFingerprint;

namespace {

const char* const kCipherList = "AES256-SHA:AES128-SHA";
const char* const kKeyCiphers[] = {"aes-256-cbc", "aes-128-cbc", "des-ede3-cbc", "des-cbc"};
const char* const kBootstrapSetting = "SslBootstrapFingerprint";
const size_t kPassphraseLength = 128;
const int kMaxEntropyPolls = 100;

const EVP_CIPHER* KeyCipher()
{
    for (const char* name : kKeyCiphers)
        if (const EVP_CIPHER* c = EVP_get_cipherbyname(name))
            return c;
    return nullptr;
}

// The first PEM certificate of a text, or null.
X509* FirstCertificate(const std::string& text)
{
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr)
        return nullptr;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

// The whole file, or false.
bool ReadMapped(const wxString& path, std::string& out)
{
    QvaCore::CMappedFile map;
    if (!map.Create(path))
        return false;
    out.assign(static_cast<const char*>(map.GetBase()), map.GetLength());
    map.Release();
    return true;
}

// The GUID text of a subject "/DC=[prefix:]GUID/...": empty without "/DC=".
wxString GuidTextOfSubject(const wxString& subject)
{
    if (!subject.StartsWith("/DC="))
        return wxString();
    wxString rest = subject.Mid(4);
    int slash = rest.Find('/');
    if (slash != wxNOT_FOUND)
        rest = rest.Left(static_cast<size_t>(slash));
    int colon = rest.Find(':');
    if (colon != wxNOT_FOUND)
        rest = rest.Mid(static_cast<size_t>(colon) + 1);
    return rest;
}

// Writes the credentials to `path` + ".tmp", then renames it over `path`,
// so that a failure never leaves a half-written credentials file.
bool WriteCredentialsFile(const wxString& path, EVP_PKEY* key, X509* cert, const EVP_CIPHER* cipher,
                          const unsigned char* pass, const unsigned char* wrapped, size_t wrappedLen)
{
    wxString tmp = path + ".tmp";
    int fd = open(tmp.fn_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    QvaCore::SecureFileOrDirectory(tmp, false);
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(tmp.fn_str());
        return false;
    }
    BIO* bio = BIO_new_fp(f, BIO_NOCLOSE);
    bool ok = bio != nullptr && PEM_write_bio_X509(bio, cert) == 1 &&
              PEM_write_bio_PrivateKey_traditional(bio, key, cipher, pass, static_cast<int>(kPassphraseLength), nullptr,
                                                   nullptr) == 1 &&
              PEM_write_bio(bio, QvaCore::GetVendorPemHeader(), "Version: 1\n", wrapped,
                            static_cast<long>(wrappedLen)) > 0 &&
              BIO_flush(bio) == 1;
    BIO_free(bio);
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp.fn_str(), path.fn_str()) != 0)
        ok = false;
    if (!ok)
        unlink(tmp.fn_str());
    return ok;
}

} // namespace

bool CAgentApp::InitSSL()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG,
                     nullptr);
    QvaCore::OpenSSLThreadSetup();
    for (int i = 0; i < kMaxEntropyPolls && RAND_status() != 1; ++i)
        RAND_poll();

    m_sslContext = QvaCore::CSSLContext::New(TLS_server_method());
    if (m_sslContext == nullptr)
        return false;
    SSL_CTX* ctx = m_sslContext->Get();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_cipher_list(ctx, kCipherList) != 1) {
        wxLogError("!2001!SSL set-up failed - OpenSSL %.128s", QvaCore::OpenSSLError());
        return false;
    }
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    m_SslBootstrapFingerprint = GetSetting(kBootstrapSetting);
    return LoadCredentials();
}

void CAgentApp::ReleaseSSLObjects()
{
    {
        wxMutexLocker hold(m_credentialsLock);
        QvaCore::CSSLCert::Delete(m_managerCert);
        m_managerCert = nullptr;
        QvaCore::CSSLCert::Delete(m_agentCert);
        m_agentCert = nullptr;
        QvaCore::Scrub(m_credentialsText);
    }
    QvaCore::CSSLContext::Delete(m_sslContext);
    m_sslContext = nullptr;
}

bool CAgentApp::LoadCredentials()
{
    wxASSERT(m_sslContext != nullptr);
    SSL_CTX* ctx = m_sslContext->Get();
    // Trust only what this load adds (the manager certificate and the
    // agent's own credentials).
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return false;
    SSL_CTX_set_cert_store(ctx, store);

    if (wxFileName::FileExists(m_managerCertPath)) {
        QvaCore::SecureFileOrDirectory(m_managerCertPath, false);
        int valid = QvaCore::CSSLCert::IsValid(m_managerCertPath, m_sslContext);
        if (valid == -1) {
            wxLogError("!2001!Bad manager certificate - OpenSSL %.128s", QvaCore::OpenSSLError());
            return false;
        }
        if (valid != 0) {
            wxLogError("!2001!Bad manager certificate - %.128s", X509_verify_cert_error_string(valid));
            return false;
        }
        if (!m_sslContext->LoadVerifyLocations(m_managerCertPath)) {
            wxLogError("!2001!LoadVerifyLocations(%.128s) OpenSSL %.128s", m_managerCertPath, QvaCore::OpenSSLError());
            return false;
        }
        {
            wxMutexLocker hold(m_credentialsLock);
            QvaCore::CSSLCert::Delete(m_managerCert);
            m_managerCert = QvaCore::CSSLCert::DecodeFile(m_managerCertPath);
            m_managerFingerprint = m_managerCert != nullptr ? m_managerCert->GetFingerprint() : wxString();
            m_activated = true;
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           &QvaCore::CSSLContext::SSLVerifyCallback);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &QvaCore::CSSLContext::SSLVerifyCallback);
        wxMutexLocker hold(m_credentialsLock);
        // Without the file there is no manager to trust any more.
        QvaCore::CSSLCert::Delete(m_managerCert);
        m_managerCert = nullptr;
        m_managerFingerprint.clear();
        m_activated = false;
    }

    if (!wxFileName::FileExists(m_agentCredentialsPath) && !InstallDefaultCredentials())
        return false;
    return UseNewCertificateAndKey(m_agentCredentialsPath);
}

bool CAgentApp::InstallDefaultCredentials()
{
    wxASSERT(m_sslContext != nullptr);
    wxString fingerprint;
    if (!QvaCore::WriteBootstrapCredentials(m_agentCredentialsPath, &fingerprint))
        return false;
    // Each install has bootstrap credentials of its own; their fingerprint
    // is what "still bootstrapped" compares against.
    m_SslBootstrapFingerprint = fingerprint;
    StoreSetting(kBootstrapSetting, fingerprint);

    if (wxFileName::FileExists(m_managerCertPath))
        wxRemoveFile(m_managerCertPath);
    SSL_CTX* ctx = m_sslContext->Get();
    {
        wxMutexLocker hold(m_credentialsLock);
        QvaCore::CSSLCert::Delete(m_managerCert);
        m_managerCert = nullptr;
        m_managerFingerprint.clear();
        m_activated = false;
    }
    X509_STORE* store = X509_STORE_new();
    if (store != nullptr)
        SSL_CTX_set_cert_store(ctx, store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &QvaCore::CSSLContext::SSLVerifyCallback);
    return true;
}

bool CAgentApp::UseNewCertificateAndKey(const wxString& path)
{
    wxASSERT(m_sslContext != nullptr);
    QvaCore::SecureFileOrDirectory(path, false);
    int valid = QvaCore::CSSLCert::IsValid(path, m_sslContext);
    if (valid != 0 && valid != -1) {
        wxLogError("!2001!The agent certificate is not valid. The agent will have to be removed and re-installed. "
                   "OpenSSL %.256s",
                   X509_verify_cert_error_string(valid));
        return false;
    }
    std::string text;
    if (valid == 0 && !ReadMapped(path, text))
        return false;
    X509* cert = valid == 0 ? FirstCertificate(text) : nullptr;
    if (cert == nullptr) {
        QvaCore::Scrub(text);
        wxLogError("!2001!The agent credentials could not be loaded. The agent will have to be removed and "
                   "re-installed. OpenSSL %.256s",
                   QvaCore::OpenSSLError());
        return false;
    }
    bool storedEncrypted = false;
    bool renewWrap = false;
    EVP_PKEY* key = nullptr;
    {
        wxMutexLocker hold(m_credentialsLock);
        // The key of the new text, read through the held text so that the
        // failure report is the usual one; the old text comes back on failure.
        m_credentialsText.swap(text);
        key = GetSslOurCertificatePrivateKeyHaveLock(storedEncrypted, renewWrap);
        if (key == nullptr || X509_check_private_key(cert, key) != 1)
            m_credentialsText.swap(text);
    }
    if (key == nullptr) {
        X509_free(cert);
        QvaCore::Scrub(text);
        return false;
    }
    if (X509_check_private_key(cert, key) != 1) {
        EVP_PKEY_free(key);
        X509_free(cert);
        QvaCore::Scrub(text);
        wxLogError("!2001!The agent credentials could not be loaded. The agent will have to be removed and "
                   "re-installed. OpenSSL %.256s",
                   QvaCore::OpenSSLError());
        return false;
    }
    QvaCore::Scrub(text); // the previous credentials

    wxMutexLocker hold(m_credentialsLock);
    QvaCore::CSSLCert::Delete(m_agentCert);
    m_agentCert = QvaCore::CSSLCert::New(cert);
    m_agentFingerprint = m_agentCert != nullptr ? m_agentCert->GetFingerprint() : wxString();
    m_agentGuid = QvaCore::GUID();
    m_agentGuidText.clear();
    wxString guidText = GuidTextOfSubject(m_agentCert != nullptr ? m_agentCert->GetSubjectName() : wxString());
    if (!guidText.empty()) {
        QvaCore::GUID guid;
        if (QvaCore::Parse(guidText, guid)) {
            m_agentGuid = guid;
            m_agentGuidText = guidText;
        } else {
            wxLogError("!2001!The agent GUID could not be parsed. GUID=%.256s", guidText);
        }
    }
    if (!m_sslContext->LoadVerifyLocations(path))
        QvaCore::LogTrace(s_Trace, "LoadVerifyLocations(%s) failed: %s", path, QvaCore::OpenSSLError());
    if (!storedEncrypted || renewWrap) {
        if (EncryptPrivateKey(path, key, cert)) {
            std::string rewritten;
            if (ReadMapped(path, rewritten)) {
                QvaCore::Scrub(m_credentialsText);
                m_credentialsText.swap(rewritten);
            }
        }
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    return true;
}

void CAgentApp::UseNewManagerCertificate(const wxString& path, X509_STORE* store)
{
    wxASSERT(m_sslContext != nullptr);
    QvaCore::CSSLCert* cert = QvaCore::CSSLCert::DecodeFile(path);
    {
        wxMutexLocker hold(m_credentialsLock);
        m_sslContext->SetVerifyStore(store);
        QvaCore::CSSLCert::Delete(m_managerCert);
        m_managerCert = cert;
        m_managerFingerprint = cert != nullptr ? cert->GetFingerprint() : wxString();
        SSL_CTX_set_verify(m_sslContext->Get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           &QvaCore::CSSLContext::SSLVerifyCallback);
        m_activated = true;
    }
}

bool CAgentApp::EncryptPrivateKey(const wxString& path, EVP_PKEY* key, X509* cert)
{
    const EVP_CIPHER* cipher = KeyCipher();
    if (cipher == nullptr) {
        wxLogError("!3008!3008|");
        return false;
    }
    unsigned char pass[kPassphraseLength];
    if (RAND_priv_bytes(pass, sizeof pass) != 1 && RAND_bytes(pass, sizeof pass) != 1) {
        wxLogError("!3008!3008|");
        return false;
    }
    size_t wrappedLen = sizeof pass;
    unsigned char* wrapped = ZR_N_Choose_K_Encrypt(pass, &wrappedLen, 0);
    if (wrapped == nullptr) {
        wxLogError("!3008!3008|");
        QvaCore::ScrubBytes(pass, sizeof pass);
        return false;
    }
    bool ok = WriteCredentialsFile(path, key, cert, cipher, pass, wrapped, wrappedLen);
    QvaCore::ScrubBytes(pass, sizeof pass);
    ZR_N_Choose_K_Free(wrapped, wrappedLen);
    if (!ok)
        QvaCore::LogTrace(s_Trace, "EncryptPrivateKey(%s) could not write the file", path);
    return ok;
}

EVP_PKEY* CAgentApp::GetSslOurCertificatePrivateKey(bool& storedEncrypted, bool& renewWrap)
{
    wxMutexLocker hold(m_credentialsLock);
    return GetSslOurCertificatePrivateKeyHaveLock(storedEncrypted, renewWrap);
}

EVP_PKEY* CAgentApp::GetSslOurCertificatePrivateKeyHaveLock(bool& storedEncrypted, bool& renewWrap)
{
    EVP_PKEY* key = QvaCore::GetPrivateKey(m_credentialsText, storedEncrypted, renewWrap);
    if (key == nullptr) {
        wxLogError("!2001!Unable to access the private key. The agent will have to be removed and re-installed.");
        unsigned long e;
        while ((e = ERR_get_error()) != 0) {
            char buf[256];
            ERR_error_string_n(e, buf, sizeof buf);
            wxLogError("GetSslOurCertificatePrivateKey() - OpenSSL %.128s", buf);
        }
    }
    return key;
}

bool CAgentApp::GetSslIsUsingBootstrapCertificate()
{
    wxMutexLocker hold(m_credentialsLock);
    return !m_agentFingerprint.empty() && m_agentFingerprint == m_SslBootstrapFingerprint;
}

X509* CAgentApp::GetSslOurCertificateHaveLock() const
{
    return m_agentCert != nullptr ? m_agentCert->Get() : nullptr;
}

X509* CAgentApp::GetSslManagerCertificateHaveLock() const
{
    return m_managerCert != nullptr ? m_managerCert->Get() : nullptr;
}

wxString CAgentApp::GetSslOurFingerprint()
{
    wxMutexLocker hold(m_credentialsLock);
    return m_agentFingerprint;
}

wxString CAgentApp::GetSslManagerFingerprint()
{
    wxMutexLocker hold(m_credentialsLock);
    return m_managerFingerprint;
}

wxString CAgentApp::GetAgentGuidText()
{
    wxMutexLocker hold(m_credentialsLock);
    return m_agentGuidText;
}
