// The check of a signed security configuration.
//
// The PKCS#7 text (base64 of DER) is either
//   signed:    SignedData over the XML of the configuration, or
//   enveloped: EnvelopedData for the agent certificate whose content is a
//              zlib stream (RFC 1950) of the DER of such a SignedData.
// An envelope's content is inflated with a bound before anything of it is
// trusted (anyone can encrypt to the agent's certificate).
//
// The signer must be the manager certificate itself: it is the only
// certificate offered (PKCS7_NOINTERN), and the chain is checked against a
// store that holds only it. Before activation there is no manager
// certificate and every configuration is refused.
#include "ConfigUpdateThread.h"

#include "AgentApp.h"

#include "qvacore/Ssl.h"
#include "qvacore/Text.h"

#include <zs_zlib_bio.h>

#include <wx/log.h>

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

namespace ZRAgent {

namespace {

struct BioChain
{
    BIO* top = nullptr;
    ~BioChain() { BIO_free_all(top); }
};

// A check-only store: the manager certificate is the trust anchor itself
// (it need not be self-signed), for any purpose.
X509_STORE* ManagerStore(X509* manager, bool checkTime)
{
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return nullptr;
    unsigned long flags = X509_V_FLAG_PARTIAL_CHAIN;
    if (!checkTime)
        flags |= X509_V_FLAG_NO_CHECK_TIME;
    if (X509_STORE_add_cert(store, manager) != 1 || X509_STORE_set_flags(store, flags) != 1 ||
        X509_STORE_set_purpose(store, X509_PURPOSE_ANY) != 1) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

// base64 (with or without line breaks) to a PKCS#7 structure, or null.
PKCS7* DecodePkcs7(const std::string& text)
{
    BioChain chain;
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO* b64 = BIO_new(BIO_f_base64());
    if (mem == nullptr || b64 == nullptr) {
        BIO_free(mem);
        BIO_free(b64);
        return nullptr;
    }
    if (text.find('\n') == std::string::npos)
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    chain.top = BIO_push(b64, mem);
    return d2i_PKCS7_bio(chain.top, nullptr);
}

// Opens an envelope: decrypts, then reads the inner PKCS#7 through the
// bounded zlib filter. Null with the OpenSSL errors queued.
PKCS7* OpenEnvelope(PKCS7* envelope, EVP_PKEY* key, X509* cert, uint64_t maxInflated)
{
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr)
        return nullptr;
    if (PKCS7_decrypt(envelope, key, cert, out, 0) != 1) {
        BIO_free(out);
        return nullptr;
    }
    // The decrypted bytes are not trusted before the signature check, and
    // are wiped once read.
    char* data = nullptr;
    long len = BIO_get_mem_data(out, &data);
    std::string compressed;
    if (data != nullptr && len > 0) {
        compressed.assign(data, static_cast<size_t>(len));
        OPENSSL_cleanse(data, static_cast<size_t>(len));
    }
    BIO_free(out);
    BIO* zlib = zs_bio_new_zlib();
    BIO* mem = BIO_new_mem_buf(compressed.data(), static_cast<int>(compressed.size()));
    if (zlib == nullptr || mem == nullptr) {
        BIO_free(zlib);
        BIO_free(mem);
        QvaCore::Scrub(compressed);
        return nullptr;
    }
    zs_bio_set_max_inflated(zlib, maxInflated);
    PKCS7* inner = nullptr;
    {
        BioChain chain;
        chain.top = BIO_push(zlib, mem);
        inner = d2i_PKCS7_bio(chain.top, nullptr);
    }
    QvaCore::Scrub(compressed);
    return inner;
}

// The queued OpenSSL errors, oldest first, each with its data text (for
// example the zlib filter's "inflated size above the limit"); the queue is
// emptied.
wxString QueuedErrors()
{
    wxString out;
    const char* data = nullptr;
    int flags = 0;
    unsigned long e;
    while ((e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        const char* reason = ERR_reason_error_string(e);
        if (!out.empty())
            out += "; ";
        out += reason != nullptr ? wxString::FromUTF8(reason) : wxString::Format("error %lx", e);
        if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0')
            out += " (" + wxString::FromUTF8(data) + ")";
    }
    return out;
}

bool FailOpenSSL(wxString& error)
{
    error = wxString::Format("Error processing PKCS7 data: %.128s", QueuedErrors());
    wxLogError("%.256s", error);
    return false;
}

bool Fail(wxString& error, const char* text)
{
    error = text;
    wxLogError("%.128s", error);
    return false;
}

// The signer's message digest as hex text, or false.
bool SignerDigest(PKCS7* p7, wxString& digest, wxString& error)
{
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (signers == nullptr || sk_PKCS7_SIGNER_INFO_num(signers) != 1)
        return Fail(error, "PKCS7 data is not signed or has multiple signers");
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    ASN1_TYPE* attr = PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest);
    if (attr == nullptr || attr->type != V_ASN1_OCTET_STRING || attr->value.octet_string == nullptr)
        return Fail(error, "PKCS7 messageDigest missing or wrong data type");
    const ASN1_OCTET_STRING* os = attr->value.octet_string;
    digest = QvaCore::toHexString(ASN1_STRING_get0_data(os), static_cast<size_t>(ASN1_STRING_length(os)), false);
    return true;
}

} // namespace

uint64_t CConfigUpdateThread::DefaultMaxInflated()
{
    return static_cast<uint64_t>(QvaCore::XMLObject::Limits().maxBytes) + (1u << 20);
}

wxString CConfigUpdateThread::MakeDocumentText(const wxString& pkcs7)
{
    ZRRpc::CSignedSecurityConfiguration record;
    wxString name = record.GetElementName();
    wxString text = pkcs7;
    text.Trim(true).Trim(false);
    return "<" + name + ">\n" + text + "\n</" + name + ">\n";
}

bool CConfigUpdateThread::ValidateSignedConfigWith(const SignedConfigTrust& trust,
                                                   const ZRRpc::CSignedSecurityConfiguration& signedConfig,
                                                   ZRRpc::CSecurityConfiguration*& config, wxString& document,
                                                   wxString& digest, wxString& error)
{
    error.clear();
    wxString trimmed = signedConfig.GetPkcs7();
    trimmed.Trim(true).Trim(false);
    std::string text(trimmed.utf8_str());

    ERR_clear_error();
    PKCS7* outer = DecodePkcs7(text);
    if (outer == nullptr)
        return FailOpenSSL(error);
    std::unique_ptr<PKCS7, void (*)(PKCS7*)> outerOwner(outer, PKCS7_free);
    std::unique_ptr<PKCS7, void (*)(PKCS7*)> innerOwner(nullptr, PKCS7_free);
    PKCS7* p7 = outer;

    if (OBJ_obj2nid(outer->type) == NID_pkcs7_enveloped) {
        if (trust.key == nullptr) {
            error = "Unable to access the private key. The agent will have to be deactivated and then re-activated.";
            return false;
        }
        uint64_t bound = trust.maxInflated != 0 ? trust.maxInflated : DefaultMaxInflated();
        // The compressed content cannot be smaller than this ratio allows;
        // a bigger envelope is refused before it is decrypted.
        if (text.size() / 4 * 3 > bound)
            return Fail(error, "Error processing PKCS7 data: the enveloped configuration is too large");
        innerOwner.reset(OpenEnvelope(outer, trust.key, trust.agentCert, bound));
        if (!innerOwner)
            return FailOpenSSL(error);
        p7 = innerOwner.get();
    }
    if (OBJ_obj2nid(p7->type) != NID_pkcs7_signed)
        return Fail(error, "PKCS7 data is neither signed nor enveloped");

    if (trust.manager == nullptr)
        return Fail(error, "Error processing PKCS7 data: no manager certificate (the agent is not activated)");
    X509_STORE* store = ManagerStore(trust.manager, trust.checkTime);
    STACK_OF(X509)* certs = sk_X509_new_null();
    BIO* content = BIO_new(BIO_s_mem());
    bool verified = store != nullptr && certs != nullptr && content != nullptr &&
                    sk_X509_push(certs, trust.manager) > 0 &&
                    PKCS7_verify(p7, certs, store, nullptr, content, PKCS7_NOINTERN) == 1;
    sk_X509_free(certs); // the certificate stays the caller's
    X509_STORE_free(store);
    if (!verified) {
        BIO_free(content);
        return FailOpenSSL(error);
    }

    bool ok = false;
    char* data = nullptr;
    long len = BIO_get_mem_data(content, &data);
    if (data == nullptr || len <= 0) {
        Fail(error, "Error getting data from signed SecurityConfiguration");
    } else {
        delete config;
        config = new ZRRpc::CSecurityConfiguration;
        if (!config->FromXMLBytes(std::string(data, static_cast<size_t>(len)))) {
            Fail(error, "Error decoding signed SecurityConfiguration XML");
        } else {
            QvaCore::Scrub(document);
            document = MakeDocumentText(trimmed);
            ok = SignerDigest(p7, digest, error);
        }
        OPENSSL_cleanse(data, static_cast<size_t>(len));
    }
    BIO_free(content);
    return ok;
}

namespace {

// The check with the application's credentials: the manager certificate,
// and for an envelope the agent's key and certificate unless given.
bool ValidateWithApp(bool checkTime, const ZRRpc::CSignedSecurityConfiguration& signedConfig,
                     ZRRpc::CSecurityConfiguration*& config, wxString& document, wxString& digest, wxString& error,
                     EVP_PKEY* key, X509* cert)
{
    CAgentApp* app = RunningAgentApp();
    SignedConfigTrust trust;
    trust.key = key;
    trust.agentCert = cert;
    trust.checkTime = checkTime;
    if (app == nullptr)
        return CConfigUpdateThread::ValidateSignedConfigWith(trust, signedConfig, config, document, digest, error);
    if (wxFileConfig* ini = app->GetIniConfig()) {
        long bound = ini->ReadLong("ConfigurationMaxInflatedBytes", 0);
        trust.maxInflated = bound > 0 ? static_cast<uint64_t>(bound) : 0;
    }
    // The envelope is opened and the signer compared under the credentials
    // lock, so that new credentials cannot change midway.
    wxMutexLocker hold(app->GetCredentialsLock());
    trust.manager = app->GetSslManagerCertificateHaveLock();
    EVP_PKEY* own = nullptr;
    if (trust.key == nullptr) {
        // Only an envelope needs the key; decrypting the PEM key costs.
        wxString trimmed = signedConfig.GetPkcs7();
        trimmed.Trim(true).Trim(false);
        PKCS7* probe = DecodePkcs7(std::string(trimmed.utf8_str()));
        bool enveloped = probe != nullptr && OBJ_obj2nid(probe->type) == NID_pkcs7_enveloped;
        PKCS7_free(probe);
        ERR_clear_error();
        if (enveloped) {
            bool storedEncrypted = false, renewWrap = false;
            own = app->GetSslOurCertificatePrivateKeyHaveLock(storedEncrypted, renewWrap);
            trust.key = own;
        }
    }
    if (trust.agentCert == nullptr)
        trust.agentCert = app->GetSslOurCertificateHaveLock();
    bool ok = CConfigUpdateThread::ValidateSignedConfigWith(trust, signedConfig, config, document, digest, error);
    EVP_PKEY_free(own);
    return ok;
}

} // namespace

bool CConfigUpdateThread::ValidateSignedConfig(const ZRRpc::CSignedSecurityConfiguration& signedConfig,
                                               ZRRpc::CSecurityConfiguration*& config, wxString& document,
                                               wxString& digest, wxString& error, EVP_PKEY* key, X509* cert)
{
    return ValidateWithApp(true, signedConfig, config, document, digest, error, key, cert);
}

bool CConfigUpdateThread::ValidateStoredConfig(const ZRRpc::CSignedSecurityConfiguration& signedConfig,
                                               ZRRpc::CSecurityConfiguration*& config, wxString& document,
                                               wxString& digest, wxString& error)
{
    return ValidateWithApp(false, signedConfig, config, document, digest, error, nullptr, nullptr);
}

} // namespace ZRAgent
