// RSA keys from SSL credentials: each failure reason from a small fixture,
// the texts of every reason, and the decryption with its buffer limit.
#include <gtest/gtest.h>

#include <memory>

#include "KeyFixtures.h"
#include "RSAKey.h"

namespace {

using ZRAgent::CRSAKey;
using keyfix::Credential;
using keyfix::files;
using keyfix::ReadFile;

std::string Pem(std::initializer_list<std::string> paths)
{
    std::string out;
    for (const auto& p : paths)
        out += ReadFile(p);
    return out;
}

struct KeyCase
{
    const char* name;
    void (*credential)(QvaCore::XMLObject& c);
    int reason; // 0: the key loads
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << c.name;
}

class RSAKeyCreate : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(RSAKeyCreate, GivesTheKeyOrItsReason)
{
    CRSAKey::FailureReason reason = CRSAKey::FailureReason(0);
    QvaCore::XMLObject c("SslCredential");
    GetParam().credential(c);
    std::unique_ptr<CRSAKey> key(CRSAKey::Create(c, &reason));
    EXPECT_EQ(GetParam().reason == 0, key != nullptr);
    EXPECT_EQ(GetParam().reason, static_cast<int>(reason));
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, RSAKeyCreate,
    ::testing::Values(
        KeyCase{"pem_key_only", [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().key); }, 0},
        KeyCase{"pem_cert_and_key", [](QvaCore::XMLObject& c) { Credential(c, "PEM", "", keyfix::Base64(Pem({files().cert, files().key}))); },
                0},
        KeyCase{"pem_encrypted_with_pass", [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().encKey, "", files().encPass); }, 0},
        KeyCase{"p12_with_pass", [](QvaCore::XMLObject& c) { Credential(c, "P12", files().p12, "", files().p12Pass); }, 0},
        KeyCase{"p12_inline", [](QvaCore::XMLObject& c) { Credential(c, "P12", "", keyfix::Base64(ReadFile(files().p12)), files().p12Pass); },
                0},
        KeyCase{"inline_beats_file",
                [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().dir + "/none.pem", keyfix::Base64(ReadFile(files().key))); }, 0},
        KeyCase{"older_form_pem_text",
                [](QvaCore::XMLObject& c) {
                    c.SetAttribute("privateKey", wxString::FromUTF8(ReadFile(files().encKey)));
                    c.SetAttribute("password", wxString::FromUTF8(files().encPass));
                },
                0},
        KeyCase{"client_only_cert", [](QvaCore::XMLObject& c) { Credential(c, "PEM", "", keyfix::Base64(Pem({files().clientCert, files().key}))); },
                582},
        KeyCase{"pem_encrypted_no_pass", [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().encKey); }, 583},
        // No pass phrase is no pass phrase: the empty one that would open
        // this key is never tried.
        KeyCase{"pem_encrypted_no_pass_empty_opens",
                [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().emptyPassNonKey); }, 583},
        KeyCase{"pem_wrong_pass_decrypts_to_no_key",
                [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().encPassNonKey, "", files().encPass); }, 583},
        KeyCase{"p12_wrong_pass", [](QvaCore::XMLObject& c) { Credential(c, "P12", files().p12, "", "wrong"); }, 583},
        KeyCase{"ec_key", [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().ecKey); }, 584},
        KeyCase{"pem_garbage", [](QvaCore::XMLObject& c) { Credential(c, "PEM", "", keyfix::Base64("not a key")); }, 585},
        KeyCase{"p12_truncated",
                [](QvaCore::XMLObject& c) {
                    std::string p12 = ReadFile(files().p12);
                    Credential(c, "P12", "", keyfix::Base64(p12.substr(0, p12.size() / 2)), files().p12Pass);
                },
                585},
        KeyCase{"missing_file", [](QvaCore::XMLObject& c) { Credential(c, "PEM", files().dir + "/none.pem"); }, 587},
        KeyCase{"pfx_type", [](QvaCore::XMLObject& c) { Credential(c, "PFX", files().p12, "", files().p12Pass); }, 588}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST(RSAKeyText, EveryReasonHasItsText)
{
    const std::pair<int, const char*> table[] = {
        {579, "Unknown"},
        {580, "BadIdentifierFormat"},
        {581, "IdentifierNotFound"},
        {582, "ImproperKeyUsage"},
        {583, "IncorrectPassphrase"},
        {584, "KeyNotFound"},
        {585, "UnableToLoadCredentials"},
        {586, "UnableToOpenContainer"},
        {587, "UnableToOpenFile"},
        {588, "UnsupportedCredentialType"},
        {589, "Unknown"},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.second, CRSAKey::toString(CRSAKey::FailureReason(row.first))) << row.first;
}

TEST(RSAKeyDecrypt, RoundTripsAndNeverWritesPastTheBuffer)
{
    QvaCore::XMLObject c("SslCredential");
    Credential(c, "PEM", files().key);
    std::unique_ptr<CRSAKey> key(CRSAKey::Create(c, nullptr));
    ASSERT_NE(nullptr, key);
    std::string secret(48, '\x03');
    std::string sealed = keyfix::Encrypt(secret);
    unsigned char out[1024];
    unsigned long n = 99;
    ASSERT_TRUE(key->Decrypt(sealed.size(), sealed.data(), out, sizeof out, n));
    EXPECT_EQ(secret, std::string(reinterpret_cast<char*>(out), n));
    EXPECT_FALSE(key->Decrypt(sealed.size(), sealed.data(), out, 64, n)); // under the modulus size
    EXPECT_EQ(0u, n);
    sealed[5] ^= 1;
    EXPECT_FALSE(key->Decrypt(sealed.size(), sealed.data(), out, sizeof out, n));
}

} // namespace
