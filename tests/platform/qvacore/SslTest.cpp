#include "qvacore/Ssl.h"
#include "tempdir.h"
#include "files.h"

#include <zr_fingerprint.h>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using qva::test::ReadFile;

namespace {

// A temporary folder that holds the test's fingerprint key file.
struct KeyDir : qva::test::TempDir
{
    KeyDir() : TempDir("qvassl") { setenv("QVA_FINGERPRINT_FILE", file("fingerprint.key").c_str(), 1); }
};

} // namespace

TEST(ssl, bootstrap_credentials_are_fresh_valid_and_owner_only)
{
    KeyDir t;
    std::string a = t.path() + "/a.crt", b = t.path() + "/b.crt";
    wxString fpA, fpB;
    ASSERT_TRUE(QvaCore::WriteBootstrapCredentials(a, &fpA));
    ASSERT_TRUE(QvaCore::WriteBootstrapCredentials(b, &fpB));
    EXPECT_EQ(59u, fpA.length());
    EXPECT_NE(fpA, fpB) << "no built-in credentials: each install makes its own";
    struct stat st;
    ASSERT_EQ(0, stat(a.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    QvaCore::CSSLContext* ctx = QvaCore::CSSLContext::New(TLS_server_method());
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(0, QvaCore::CSSLCert::IsValid(a, ctx));
    EXPECT_EQ(-1, QvaCore::CSSLCert::IsValid(t.path() + "/missing.crt", ctx));
    EXPECT_TRUE(ctx->LoadVerifyLocations(a));
    EXPECT_FALSE(ctx->LoadVerifyLocations(t.path() + "/missing.crt"));
    EXPECT_FALSE(QvaCore::OpenSSLError().empty()) << "the failure left its error text";
    EXPECT_TRUE(QvaCore::OpenSSLError().empty()) << "and reading it empties the queue";
    QvaCore::CSSLContext::Delete(ctx);

    QvaCore::CSSLCert* cert = QvaCore::CSSLCert::DecodeFile(a);
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(fpA, cert->GetFingerprint());
    EXPECT_EQ("/CN=Qorvane Agent bootstrap", cert->GetSubjectName());
    QvaCore::CSSLCert::Delete(cert);

    // The unencrypted bootstrap key is found and reported as not encrypted.
    bool encrypted = true, renew = true;
    EVP_PKEY* key = QvaCore::GetPrivateKey(ReadFile(a), encrypted, renew);
    ASSERT_NE(nullptr, key);
    EXPECT_FALSE(encrypted);
    EXPECT_FALSE(renew);
    EVP_PKEY_free(key);
}

TEST(ssl, verify_store_prepared_aside_is_put_in_force_or_reset)
{
    KeyDir t;
    std::string a = t.path() + "/a.crt", junk = t.path() + "/junk.crt";
    ASSERT_TRUE(QvaCore::WriteBootstrapCredentials(a));
    std::ofstream(junk) << "not a certificate\n";
    EXPECT_EQ(nullptr, QvaCore::CSSLContext::NewVerifyStore(junk));
    EXPECT_FALSE(QvaCore::OpenSSLError().empty());

    QvaCore::CSSLContext* ctx = QvaCore::CSSLContext::New(TLS_server_method());
    ASSERT_NE(nullptr, ctx);
    X509_STORE* store = QvaCore::CSSLContext::NewVerifyStore(a);
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(1, sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
    EXPECT_NE(store, SSL_CTX_get_cert_store(ctx->Get())) << "not in force before it is set";
    ctx->SetVerifyStore(store);
    EXPECT_EQ(store, SSL_CTX_get_cert_store(ctx->Get()));
    EXPECT_TRUE(ctx->ResetVerifyLocations());
    EXPECT_EQ(0, sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx->Get()))));
    QvaCore::CSSLContext::Delete(ctx);
}

TEST(ssl, expired_certificate_gives_its_verification_code)
{
    KeyDir t;
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* cert = X509_new();
    X509_gmtime_adj(X509_getm_notBefore(cert), -7200);
    X509_gmtime_adj(X509_getm_notAfter(cert), -3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    std::string path = t.path() + "/old.crt";
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, QvaCore::CSSLCert::IsValid(path, nullptr));
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(ssl, encrypted_key_with_a_wrapped_passphrase)
{
    KeyDir t;
    EVP_PKEY* key = EVP_RSA_gen(1024);
    const std::string pass(128, 'p');
    BIO* mem = BIO_new(BIO_s_mem());
    ASSERT_EQ(1, PEM_write_bio_PrivateKey_traditional(mem, key, EVP_aes_256_cbc(),
                                                      reinterpret_cast<const unsigned char*>(pass.data()),
                                                      static_cast<int>(pass.size()), nullptr, nullptr));
    size_t len = pass.size();
    unsigned char* wrapped = ZR_N_Choose_K_Encrypt(reinterpret_cast<const unsigned char*>(pass.data()), &len, 0);
    ASSERT_NE(nullptr, wrapped);
    PEM_write_bio(mem, QvaCore::GetVendorPemHeader(), "Version: 1\n", wrapped, static_cast<long>(len));
    ZR_N_Choose_K_Free(wrapped, len);
    char* data = nullptr;
    long n = BIO_get_mem_data(mem, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(mem);

    bool encrypted = false, renew = true;
    EVP_PKEY* back = QvaCore::GetPrivateKey(text, encrypted, renew);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(encrypted);
    EXPECT_FALSE(renew);
    EXPECT_EQ(1, EVP_PKEY_eq(key, back));
    EVP_PKEY_free(back);

    // A damaged wrap yields no key.
    size_t at = text.find("Version: 1");
    ASSERT_NE(std::string::npos, at);
    size_t body = text.find('\n', text.find('\n', at) + 1) + 5;
    text[body] = text[body] == 'A' ? 'B' : 'A';
    EXPECT_EQ(nullptr, QvaCore::GetPrivateKey(text, encrypted, renew));
    ERR_clear_error();
    EVP_PKEY_free(key);
}

TEST(ssl, bio_output_stream_writes_through_the_chain)
{
    BIO* mem = BIO_new(BIO_s_mem());
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(b64, mem);
    {
        QvaCore::CBioOutputStream out(chain, -1);
        out.Write("hello", 5);
        EXPECT_EQ(5u, out.LastWrite());
        EXPECT_TRUE(out.Close());
    }
    char* data = nullptr;
    long n = BIO_get_mem_data(mem, &data);
    EXPECT_EQ("aGVsbG8=", std::string(data, static_cast<size_t>(n)));
    BIO_free_all(chain);
}
