// The relay's self-signed certificate: what is made, and when a stored pair
// is kept or replaced.
#include "RelayCertificate.h"

#include "process.h"
#include "tempdir.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include <sys/stat.h>

namespace {

using qva::test::ReadFile;
using qva::test::TempDir;

struct Pair
{
    explicit Pair(const TempDir& dir) : cert(dir.file("qv_relay.pem")), key(dir.file("qv_relay.key")) {}
    bool Make() const { return ZRAgent::MakeRelayCertificate(cert, key); }
    std::string cert, key;
};

X509* ReadCertificate(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return nullptr;
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return x;
}

EVP_PKEY* ReadKey(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    return k;
}

TEST(RelayCertificate, SelfSignedRsa2048Sha256ForQorvaneRelay)
{
    TempDir dir;
    Pair pair(dir);
    ASSERT_TRUE(pair.Make());
    struct stat st{};
    ASSERT_EQ(0, stat(pair.key.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    X509* cert = ReadCertificate(pair.cert);
    EVP_PKEY* key = ReadKey(pair.key);
    ASSERT_NE(nullptr, cert);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(2048, EVP_PKEY_get_bits(key));
    EXPECT_EQ(1, X509_verify(cert, key)); // self-signed with this key
    EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(cert));
    EXPECT_EQ(2, X509_get_version(cert)); // v3
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ("Qorvane Relay", cn);
    EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)));
    int days = 0, seconds = 0;
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)));
    EXPECT_EQ(1780, days);
    EXPECT_EQ(0, seconds);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    EXPECT_EQ(V_ASN1_INTEGER, ASN1_STRING_type(serial)); // positive
    EXPECT_NE(0, ASN1_INTEGER_get(serial));
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(RelayCertificate, StoredPairKeptUnlessIncompleteOrShort)
{
    TempDir dir;
    Pair pair(dir);
    ASSERT_TRUE(pair.Make());
    const std::string key = ReadFile(pair.key), cert = ReadFile(pair.cert);
    ASSERT_TRUE(pair.Make());
    EXPECT_EQ(key, ReadFile(pair.key));
    EXPECT_EQ(cert, ReadFile(pair.cert));

    remove(pair.cert.c_str()); // half a pair: both are made again
    ASSERT_TRUE(pair.Make());
    EXPECT_NE(key, ReadFile(pair.key));

    std::string out;
    ASSERT_EQ(0, qva::test::RunCommand("openssl req -x509 -newkey rsa:1024 -nodes -days 2 -subj /CN=old -keyout '" +
                                           pair.key + "' -out '" + pair.cert + "' 2>&1",
                                       out))
        << out;
    ASSERT_TRUE(pair.Make()); // a 1024-bit key is refused by nginx at security level 2
    EVP_PKEY* replaced = ReadKey(pair.key);
    ASSERT_NE(nullptr, replaced);
    EXPECT_EQ(2048, EVP_PKEY_get_bits(replaced));
    EVP_PKEY_free(replaced);
}

TEST(RelayCertificate, FailureLeavesNoHalfPair)
{
    TempDir dir;
    const std::string missing = dir.file("missing");
    EXPECT_FALSE(ZRAgent::MakeRelayCertificate(missing + "/qv_relay.pem", dir.file("qv_relay.key")));
    struct stat st;
    EXPECT_NE(0, stat(dir.file("qv_relay.key").c_str(), &st));
}

} // namespace
