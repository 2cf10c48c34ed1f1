// ZRAgent::CRSAKey: the RSA private key of an SSL credential, able to
// decrypt a pre-master secret; ZRAgent::CRSAOpenSSLKey, its OpenSSL form.
//
// A credential (an SslCredential record) is a PEM text or a PKCS#12
// container ("type" "PEM" or "P12"), given inline as Base64 text ("data")
// or as a file ("filePath"), optionally protected by a pass phrase
// ("passPhrase"). The older form, a PEM text in "privateKey" with its pass
// phrase in "password", reads as a PEM credential. Pass phrases are never
// logged.
#pragma once

#include <wx/string.h>

#include <openssl/evp.h>

namespace QvaCore {
class XMLObject;
}

namespace ZRAgent {

class CRSAKey
{
public:
    enum FailureReason {
        BadIdentifierFormat = 580,
        IdentifierNotFound = 581,
        ImproperKeyUsage = 582,
        IncorrectPassphrase = 583,
        KeyNotFound = 584,
        UnableToLoadCredentials = 585,
        UnableToOpenContainer = 586,
        UnableToOpenFile = 587,
        UnsupportedCredentialType = 588,
    };

    virtual ~CRSAKey() = default;

    // RSA decryption with PKCS#1 v1.5 padding into out (outSize bytes, never
    // more); outLength the result's length, 0 on failure.
    virtual bool Decrypt(unsigned long inLength, const void* in, void* out, unsigned long outSize,
                         unsigned long& outLength) const = 0;

    // A new key, or null with *reason (when given) set.
    static CRSAKey* Create(const QvaCore::XMLObject& credential, FailureReason* reason);
    static wxString toString(FailureReason reason);
};

class CRSAOpenSSLKey : public CRSAKey
{
public:
    ~CRSAOpenSSLKey() override;
    bool Decrypt(unsigned long inLength, const void* in, void* out, unsigned long outSize,
                 unsigned long& outLength) const override;

    // inlineData: Base64 text, or (pemText) the PEM text itself.
    static CRSAOpenSSLKey* Create(bool isPkcs12, const wxString& filePath, const wxString& inlineData,
                                  const wxString& passPhrase, FailureReason* reason, bool pemText = false);

private:
    explicit CRSAOpenSSLKey(EVP_PKEY* key) : m_key(key) {}
    EVP_PKEY* m_key;
};

} // namespace ZRAgent
