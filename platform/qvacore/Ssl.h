// SSL helpers of the platform library: the server context, certificates,
// the agent's bootstrap credentials and its private key, and a framework
// output stream over an OpenSSL BIO chain.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace QvaCore {

class CSSLContext
{
public:
    // A new context on the method, or null (the error stays queued).
    static CSSLContext* New(const SSL_METHOD* method);
    static void Delete(CSSLContext* context);

    SSL_CTX* Get() const { return m_ctx; }
    // Adds the certificates of a PEM file to the trusted locations.
    bool LoadVerifyLocations(const wxString& path);
    // Gives the context a new, empty verify store; false when none could be
    // made (the old one stays).
    bool ResetVerifyLocations();
    // Makes `store` the context's verify store (taken; the old one is
    // freed). Handshakes that start afterwards verify against it.
    void SetVerifyStore(X509_STORE* store);
    // A new verify store holding the certificates of a PEM file, or null
    // (the error stays queued). Lets a caller prepare the trust it will put
    // in force before it changes anything.
    static X509_STORE* NewVerifyStore(const wxString& path);
    // The verify callback of every context: OpenSSL's own verdict, with a
    // trace line (area "Cert") for a refused certificate.
    static int SSLVerifyCallback(int preverifyOk, X509_STORE_CTX* store);

private:
    explicit CSSLContext(SSL_CTX* ctx) : m_ctx(ctx) {}
    ~CSSLContext();
    SSL_CTX* m_ctx;
};

class CSSLCert
{
public:
    // Takes its own reference on the certificate.
    static CSSLCert* New(X509* cert);
    // The first certificate of a PEM file, or null.
    static CSSLCert* DecodeFile(const wxString& path);
    static void Delete(CSSLCert* cert);

    // 0 when the first certificate of the PEM file is within its validity
    // period, -1 when the file holds no readable certificate, otherwise the
    // OpenSSL verification code (X509_V_ERR_CERT_NOT_YET_VALID,
    // X509_V_ERR_CERT_HAS_EXPIRED, ...). The context is where a chain
    // would be checked; a certificate that is not yet trusted (the manager's
    // before activation) is judged on its own.
    static int IsValid(const wxString& path, const CSSLContext* context);

    X509* Get() const { return m_cert; }
    // SHA-1 of the DER form as "XX:XX:...", 59 characters.
    wxString GetFingerprint() const;
    // The subject in OpenSSL's one-line form, "/DC=.../CN=...".
    wxString GetSubjectName() const;

private:
    explicit CSSLCert(X509* cert) : m_cert(cert) {}
    ~CSSLCert();
    X509* m_cert;
};

// The type label of the PEM block that carries the wrapped pass phrase of
// the agent's private key.
const char* GetVendorPemHeader();

// Writes fresh bootstrap credentials to `path` (owner-only): a new RSA key
// and a self-signed certificate made for this install, key unencrypted (the
// agent encrypts it when it loads the file). The certificate's fingerprint
// is returned through `fingerprint` when given.
bool WriteBootstrapCredentials(const wxString& path, wxString* fingerprint = nullptr);

// Finds the private key in a credentials PEM text. With a vendor block, its
// body is the wrapped pass phrase: it is unwrapped with the key library and
// decrypts the key (`storedEncrypted` true, `renewWrap` as the key library
// says). Without one, an unencrypted key is taken (`storedEncrypted`
// false). Null on any failure, with the OpenSSL errors queued.
EVP_PKEY* GetPrivateKey(const std::string& credentials, bool& storedEncrypted, bool& renewWrap);

// The texts of OpenSSL's error queue, oldest first, joined by "; "; the
// queue is emptied.
wxString OpenSSLError();

// A framework output stream that writes into an OpenSSL BIO chain (for
// example base64, cipher and zlib filters over a file BIO). The stream does
// not own the chain; Close flushes it.
class CBioOutputStream : public wxOutputStream
{
public:
    // `size` is the expected length, or -1 when unknown.
    CBioOutputStream(BIO* bio, wxFileOffset size = -1) : m_bio(bio), m_size(size) {}
    bool Close() override;
    wxFileOffset GetLength() const override { return m_size; }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    BIO* m_bio;
    wxFileOffset m_size;
};

} // namespace QvaCore
