// PKCS#7 enveloped data for one recipient certificate, and the protection of
// secrets that leave the agent for support (R): both are readable only with
// the recipient's private key.
#pragma once

#include <wx/string.h>

#include <openssl/x509.h>

#include <cstddef>
#include <string>

namespace QvaCore {

// The built-in support certificate (DER).
extern const unsigned char kSupportCertificateDer[];
extern const size_t kSupportCertificateDerSize;

// The support certificate as a new object (caller frees), or null.
X509* LoadSupportCertificate();

// The first cipher this OpenSSL offers of aes-256-cbc, aes-128-cbc and
// des-ede3-cbc, or null.
const EVP_CIPHER* ChooseEnvelopeCipher();

// `data` encrypted for `recipient` as PKCS#7 enveloped data (binary
// content) in DER form into `der`. False with the OpenSSL errors queued.
bool EnvelopeForRecipient(X509* recipient, const EVP_CIPHER* cipher, const void* data, size_t size, std::string& der);

// The same for the support certificate with the first cipher offered.
bool EnvelopeForSupport(const void* data, size_t size, std::string& der);

// The text protected for the support certificate: PEM ("-----BEGIN
// PKCS7-----") of the enveloped UTF-8 bytes. Empty when encryption fails.
wxString R(const wxString& text);

} // namespace QvaCore
