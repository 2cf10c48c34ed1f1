// The application's credentials in process: bootstrap install, new
// credentials, activation, reset, the database key and an envelope opened
// with the agent's own key.
#include "AppHarness.h"
#include "ConfigUpdateThread.h"
#include "PkiFixtures.h"

#include "qvacore/Ssl.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <openssl/ssl.h>

#include <fstream>

#include <sys/stat.h>

using namespace cfgtest;

namespace {

const char* const kGuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

std::string Read(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

struct Credentials : ::testing::Test {
    qva::test::TempDir dir;
    std::unique_ptr<agenttest::Harness> h;
    CAgentApp* app = nullptr;
    void SetUp() override
    {
        setenv("QVA_FINGERPRINT_FILE", (dir.path() + "/fingerprint.key").c_str(), 1);
        h.reset(new agenttest::Harness("qv_agent", {"-t", "-w", dir.path()}));
        ASSERT_TRUE(h->ok);
        app = h->app;
        app->InitializeSQLite();
        ASSERT_TRUE(app->PerformSchemaManagement(true, false));
    }
    void TearDown() override
    {
        if (app != nullptr) {
            app->ReleaseSSLObjects();
            app->ShutdownSQLite();
        }
        h.reset();
        unsetenv("QVA_FINGERPRINT_FILE");
    }
    std::string Crt() const { return std::string(app->GetAgentCredentialsPath().utf8_str()); }
    std::string Qvm() const { return std::string(app->GetManagerCertPath().utf8_str()); }
    bool Logged(const std::string& part) const
    {
        for (const std::string& m : h->messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST_F(Credentials, firstStartUsesFreshBootstrapCredentialsOnTls12)
{
    ASSERT_TRUE(app->InitSSL());
    EXPECT_TRUE(app->GetSslIsUsingBootstrapCertificate());
    EXPECT_FALSE(app->IsActivated());
    EXPECT_EQ(59u, CAgentApp::m_SslBootstrapFingerprint.length());
    EXPECT_EQ(CAgentApp::m_SslBootstrapFingerprint, app->GetSetting("SslBootstrapFingerprint"));
    std::string crt = Read(Crt());
    EXPECT_NE(std::string::npos, crt.find("Proc-Type: 4,ENCRYPTED"));
    SSL_CTX* ctx = app->GetSslContext()->Get();
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx));
    EXPECT_EQ(SSL_VERIFY_PEER, SSL_CTX_get_verify_mode(ctx));
    std::string ciphers;
    STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx);
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
        ciphers += std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i))) + ":";
    EXPECT_NE(std::string::npos, ciphers.find("AES256-SHA:")) << ciphers;
    EXPECT_NE(std::string::npos, ciphers.find("AES128-SHA:")) << ciphers;
    EXPECT_EQ(std::string::npos, ciphers.find("DES-CBC3-SHA")) << ciphers;
    EXPECT_NE(std::string::npos, ciphers.find("TLS_AES_256_GCM_SHA384")) << "TLS 1.3 defaults\n" << ciphers;
    // The key is reachable with the wrapped pass phrase.
    bool encrypted = false, renew = true;
    EVP_PKEY* key = app->GetSslOurCertificatePrivateKey(encrypted, renew);
    ASSERT_NE(nullptr, key);
    EXPECT_TRUE(encrypted);
    EXPECT_FALSE(renew);
    EVP_PKEY_free(key);
}

TEST_F(Credentials, newCredentialsReplaceTheOldOnlyWhenTheyHold)
{
    ASSERT_TRUE(app->InitSSL());
    wxString before = app->GetSslOurFingerprint();
    KeyCert own("agent", std::string("qva:") + kGuid);
    KeyCert other("other");
    std::string mismatched = dir.path() + "/mismatched.crt";
    Write(mismatched, own.CertPem() + other.KeyPem());
    EXPECT_FALSE(app->UseNewCertificateAndKey(mismatched));
    EXPECT_TRUE(Logged("!2001!The agent credentials could not be loaded."));
    EXPECT_EQ(before, app->GetSslOurFingerprint()) << "the credentials in force stay";

    std::string fresh = dir.path() + "/fresh.crt";
    Write(fresh, own.CertPem() + own.KeyPem());
    ASSERT_TRUE(app->UseNewCertificateAndKey(fresh));
    EXPECT_NE(before, app->GetSslOurFingerprint());
    EXPECT_EQ(kGuid, app->GetAgentGuidText()) << "the GUID after the ':' of the DC entry";
    EXPECT_FALSE(app->GetSslIsUsingBootstrapCertificate());
    std::string rewritten = Read(fresh);
    EXPECT_NE(std::string::npos, rewritten.find("Proc-Type: 4,ENCRYPTED")) << "stored plain, rewritten encrypted";
    EXPECT_EQ(std::string::npos, rewritten.find(own.KeyPem().substr(40, 40)));
    EXPECT_FALSE(wxFileName::FileExists(fresh + ".tmp"));

    KeyCert noGuid("agent2", "not-a-guid");
    Write(fresh, noGuid.CertPem() + noGuid.KeyPem());
    EXPECT_TRUE(app->UseNewCertificateAndKey(fresh));
    EXPECT_TRUE(Logged("!2001!The agent GUID could not be parsed. GUID=not-a-guid"));
    EXPECT_EQ("", app->GetAgentGuidText());
}

TEST_F(Credentials, activationAndReset)
{
    ASSERT_TRUE(app->InitSSL());
    wxString bootstrap = CAgentApp::m_SslBootstrapFingerprint;
    KeyCert manager("manager");
    Write(Qvm(), manager.CertPem());
    ASSERT_TRUE(app->LoadCredentials());
    EXPECT_TRUE(app->IsActivated());
    EXPECT_EQ(59u, app->GetSslManagerFingerprint().length());
    EXPECT_EQ(SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, SSL_CTX_get_verify_mode(app->GetSslContext()->Get()));

    KeyCert expired("manager old", "", -7200, 3600);
    Write(Qvm(), expired.CertPem());
    EXPECT_FALSE(app->LoadCredentials());
    EXPECT_TRUE(Logged("!2001!Bad manager certificate - "));

    ASSERT_TRUE(app->InstallDefaultCredentials());
    ASSERT_TRUE(app->LoadCredentials());
    EXPECT_FALSE(app->IsActivated());
    EXPECT_FALSE(wxFileName::FileExists(Qvm()));
    EXPECT_EQ("", app->GetSslManagerFingerprint());
    EXPECT_TRUE(app->GetSslIsUsingBootstrapCertificate());
    EXPECT_NE(bootstrap, CAgentApp::m_SslBootstrapFingerprint) << "each install of bootstrap credentials is new";
}

TEST_F(Credentials, databaseKey)
{
    ASSERT_TRUE(app->InitDbEncryptionKey());
    std::string key(static_cast<const char*>(app->GetDatabaseKey()->GetData()), app->GetDatabaseKey()->GetDataLen());
    EXPECT_EQ(32u, key.size());
    EXPECT_EQ(std::string::npos, key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"));
    wxMemoryBuffer stored;
    ASSERT_TRUE(app->GetSetting("ZqInfo", stored));
    EXPECT_GE(stored.GetDataLen(), 64u);
    ASSERT_TRUE(app->InitDbEncryptionKey());
    EXPECT_EQ(key, std::string(static_cast<const char*>(app->GetDatabaseKey()->GetData()), 32)) << "unwrapped";

    wxMemoryBuffer shortValue;
    shortValue.AppendData(std::string(63, 'x').data(), 63);
    app->StoreSetting("ZqInfo", shortValue);
    ASSERT_TRUE(app->InitDbEncryptionKey()) << "63 bytes count as no key: a new one is made";
    EXPECT_NE(key, std::string(static_cast<const char*>(app->GetDatabaseKey()->GetData()), 32));

    wxMemoryBuffer damaged;
    damaged.AppendData(std::string(80, 'x').data(), 80);
    app->StoreSetting("ZqInfo", damaged);
    EXPECT_FALSE(app->InitDbEncryptionKey()) << "a key that does not unwrap is never replaced";
    EXPECT_EQ(nullptr, app->GetDatabaseKey());
    ASSERT_TRUE(app->GetSetting("ZqInfo", stored));
    EXPECT_EQ(80u, stored.GetDataLen());
}

// The application path of the check: an envelope to the agent's own
// certificate is opened with the key of its credentials file, and only the
// manager may sign.
TEST_F(Credentials, envelopeOpenedWithTheAgentsOwnKey)
{
    ASSERT_TRUE(app->InitSSL());
    KeyCert own("agent");
    KeyCert manager("manager");
    std::string fresh = dir.path() + "/own.crt";
    Write(fresh, own.CertPem() + own.KeyPem());
    ASSERT_TRUE(app->UseNewCertificateAndKey(fresh));
    const std::string xml = "<SecurityConfiguration><AgentConfiguration heartbeatSeconds=\"5\"/></SecurityConfiguration>";
    ZRRpc::CSignedSecurityConfiguration signedConfig;
    signedConfig.SetPkcs7(Base64(EnvelopeDer(SignDer(xml, manager), own)));
    ZRRpc::CSecurityConfiguration* config = nullptr;
    wxString document, digest, error;
    EXPECT_FALSE(ZRAgent::CConfigUpdateThread::ValidateSignedConfig(signedConfig, config, document, digest, error,
                                                                     nullptr, nullptr))
        << "not activated: no configuration is accepted";
    delete config;
    config = nullptr;
    Write(Qvm(), manager.CertPem());
    ASSERT_TRUE(app->LoadCredentials());
    ASSERT_TRUE(app->UseNewCertificateAndKey(fresh));
    EXPECT_TRUE(ZRAgent::CConfigUpdateThread::ValidateSignedConfig(signedConfig, config, document, digest, error,
                                                                    nullptr, nullptr))
        << error;
    ASSERT_NE(nullptr, config);
    EXPECT_EQ(5, config->GetAgentConfiguration()->GetAttributeInt("heartbeatSeconds"));
    delete config;
}

// Without a usable key-library secret the pass phrase cannot be wrapped:
// the credentials file is left as it was and no key is written.
TEST_F(Credentials, encryptPrivateKeyLeavesTheFileWhenTheWrapFails)
{
    KeyCert own("agent");
    std::string path = dir.path() + "/plain.crt";
    const std::string plain = own.CertPem() + own.KeyPem();
    Write(path, plain);
    std::string secret = dir.path() + "/open.key";
    Write(secret, std::string(32, 's'));
    chmod(secret.c_str(), 0644); // readable by others: the key library refuses it
    setenv("QVA_FINGERPRINT_FILE", secret.c_str(), 1);
    EXPECT_FALSE(app->EncryptPrivateKey(path, own.key, own.cert));
    EXPECT_TRUE(Logged("!3008!3008|"));
    EXPECT_EQ(plain, Read(path));
    EXPECT_FALSE(wxFileName::FileExists(path + ".tmp"));
}
