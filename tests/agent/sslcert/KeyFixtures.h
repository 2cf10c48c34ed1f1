// Small credentials made once per process with the openssl program (stdin
// closed, so that nothing can prompt): an RSA key, a server certificate, a
// client-only certificate, the key encrypted, PKCS#12 containers, an EC key;
// and, through the library, two encrypted texts that are no key.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "files.h"
#include "rpc/XMLObject.h"

namespace keyfix {

struct Files
{
    std::string dir;
    std::string key, cert, clientCert, encKey, p12, ecKey;
    // Encrypted PEM keys whose decrypted content is no key, under the empty
    // pass phrase and under encPass: what a wrong pass phrase decrypts to
    // when the padding happens to come out valid.
    std::string emptyPassNonKey, encPassNonKey;
    std::string p12Pass = "p12pass", encPass = "encpass";
};

const Files& files();
using qva::test::ReadFile;
std::string Base64(const std::string& bytes);
// Fills an SslCredential record.
void Credential(QvaCore::XMLObject& c, const std::string& type, const std::string& filePath,
                const std::string& inlineData = std::string(), const std::string& passPhrase = std::string());
// The public RSA encryption (PKCS#1 v1.5) with the fixture key.
std::string Encrypt(const std::string& plain);

} // namespace keyfix
