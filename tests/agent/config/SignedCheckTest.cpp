// The check of signed and enveloped configurations: what it accepts, and
// the error text of each refusal.
#include "ConfigUpdateThread.h"
#include "PkiFixtures.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <wx/init.h>
#include <wx/log.h>

using namespace cfgtest;
using ZRAgent::CConfigUpdateThread;
using ZRAgent::SignedConfigTrust;

namespace {

const char* const kXml = "<SecurityConfiguration><PacketFilters><PacketFilter id=\"50\" name=\"deny all\"/>"
                         "</PacketFilters><AgentConfiguration heartbeatSeconds=\"600\"/></SecurityConfiguration>";

struct Pki {
    KeyCert manager{"manager"};
    KeyCert agent{"agent"};
    KeyCert stranger{"stranger"};
    KeyCert expired{"manager old", "", -7200, 3600};
};

Pki& P()
{
    static Pki* pki = new Pki;
    return *pki;
}

struct Outcome {
    bool ok;
    wxString error;
    wxString digest;
    wxString document;
    long packetFilters;
};

Outcome Check(const std::string& pkcs7, const SignedConfigTrust& trust)
{
    wxLogNull quiet;
    ZRRpc::CSignedSecurityConfiguration signedConfig;
    signedConfig.SetPkcs7(wxString::FromUTF8(pkcs7.c_str()));
    ZRRpc::CSecurityConfiguration* config = nullptr;
    Outcome o;
    o.ok = CConfigUpdateThread::ValidateSignedConfigWith(trust, signedConfig, config, o.document, o.digest, o.error);
    o.packetFilters = config != nullptr ? static_cast<long>(config->GetCount("PacketFilters")) : -1;
    delete config;
    return o;
}

SignedConfigTrust Trust(X509* manager, bool withKey = true)
{
    SignedConfigTrust t;
    t.manager = manager;
    if (withKey) {
        t.key = P().agent.key;
        t.agentCert = P().agent.cert;
    }
    return t;
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

} // namespace

TEST(signedCheck, table)
{
    wxInitializer init;
    Pki& p = P();
    std::string signedDer = SignDer(kXml, p.manager);
    struct Case {
        const char* name;
        std::string pkcs7;
        SignedConfigTrust trust;
        bool ok;
        const char* error; // start of the error text
    } cases[] = {
        {"good signed", Base64(signedDer), Trust(p.manager.cert), true, ""},
        {"good signed, one line", [&] {
             std::string b = Base64(signedDer);
             b.erase(std::remove(b.begin(), b.end(), '\n'), b.end());
             return b;
         }(),
         Trust(p.manager.cert), true, ""},
        {"good enveloped", Base64(EnvelopeDer(signedDer, p.agent)), Trust(p.manager.cert), true, ""},
        {"enveloped in enveloped", Base64(EnvelopeDer(EnvelopeDer(signedDer, p.agent), p.agent)),
         Trust(p.manager.cert), false, "PKCS7 data is neither signed nor enveloped"},
        {"two signers", Base64(SignDer(kXml, p.manager, SIGN_TWICE)), Trust(p.manager.cert), false,
         "PKCS7 data is not signed or has multiple signers"},
        {"no messageDigest", Base64(SignDer(kXml, p.manager, SIGN_NO_ATTRIBUTES)), Trust(p.manager.cert), false,
         "PKCS7 messageDigest missing or wrong data type"},
        {"bad base64", "!!!! not base64 ****", Trust(p.manager.cert), false, "Error processing PKCS7 data: "},
        {"wrong signer", Base64(SignDer(kXml, p.stranger)), Trust(p.manager.cert), false,
         "Error processing PKCS7 data: "},
        {"not activated", Base64(signedDer), Trust(nullptr), false, "Error processing PKCS7 data: "},
        {"enveloped, no key", Base64(EnvelopeDer(signedDer, p.agent)), Trust(p.manager.cert, false), false,
         "Unable to access the private key. The agent will have to be deactivated and then re-activated."},
        {"enveloped for another", Base64(EnvelopeDer(signedDer, p.stranger)), Trust(p.manager.cert), false,
         "Error processing PKCS7 data: "},
        {"envelope without zlib", Base64(EnvelopeDer(signedDer, p.agent, false)), Trust(p.manager.cert), false,
         "Error processing PKCS7 data: "},
        {"content not a configuration", Base64(SignDer("<Other/>", p.manager)), Trust(p.manager.cert), false,
         "Error decoding signed SecurityConfiguration XML"},
    };
    for (const Case& c : cases) {
        Outcome o = Check(c.pkcs7, c.trust);
        EXPECT_EQ(c.ok, o.ok) << c.name << ": " << o.error;
        EXPECT_EQ(0u, o.error.find(c.error)) << c.name << ": " << o.error;
        if (c.ok) {
            EXPECT_TRUE(o.error.empty()) << c.name;
            EXPECT_EQ(1, o.packetFilters) << c.name;
            EXPECT_EQ(wxString(Sha256Hex(kXml)), o.digest.Lower()) << c.name;
            EXPECT_TRUE(o.document.StartsWith("<SignedSecurityConfiguration>\n")) << c.name;
            EXPECT_TRUE(o.document.EndsWith("\n</SignedSecurityConfiguration>\n")) << c.name;
        }
    }
}

// The stored copy verified once: an expired signer still loads it, a new
// configuration from the network does not.
TEST(signedCheck, expiredSignerOnlyForTheStoredCopy)
{
    wxInitializer init;
    Pki& p = P();
    std::string text = Base64(SignDer(kXml, p.expired));
    SignedConfigTrust network = Trust(p.expired.cert);
    SignedConfigTrust stored = network;
    stored.checkTime = false;
    EXPECT_FALSE(Check(text, network).ok);
    Outcome o = Check(text, stored);
    EXPECT_TRUE(o.ok) << o.error;
}

// An envelope whose content inflates beyond the bound is refused before its
// signature is looked at.
TEST(signedCheck, inflateIsBounded)
{
    wxInitializer init;
    Pki& p = P();
    std::string big = "<SecurityConfiguration><AgentConfiguration note=\"" + std::string(300000, 'a') +
                      "\"/></SecurityConfiguration>";
    std::string text = Base64(EnvelopeDer(SignDer(big, p.manager), p.agent));
    SignedConfigTrust trust = Trust(p.manager.cert);
    trust.maxInflated = 100000;
    Outcome o = Check(text, trust);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(0u, o.error.find("Error processing PKCS7 data: ")) << o.error;
    EXPECT_NE(wxNOT_FOUND, o.error.Find("above the limit")) << "the event names the cause: " << o.error;
    trust.maxInflated = 0; // the default bound takes it
    o = Check(text, trust);
    EXPECT_TRUE(o.ok) << o.error;
}
