#include "KeyFixtures.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tempdir.h"

namespace keyfix {

namespace {

void Run(const std::string& cmd)
{
    if (std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("fixture command failed: " + cmd);
}

// Writes `content` encrypted as a PKCS#8 EncryptedPrivateKeyInfo (PBES2,
// AES-128-CBC) under `pass`, as PEM.
void WriteEncryptedContent(const std::string& path, const std::string& content, const std::string& pass)
{
    X509_ALGOR* alg = PKCS5_pbe2_set(EVP_aes_128_cbc(), 2048, nullptr, 0);
    unsigned char* sealed = nullptr;
    int sealedLen = 0;
    if (alg == nullptr ||
        PKCS12_pbe_crypt_ex(alg, pass.c_str(), static_cast<int>(pass.size()),
                            reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()),
                            &sealed, &sealedLen, 1, nullptr, nullptr) == nullptr)
        throw std::runtime_error("fixture encryption failed");
    X509_SIG* sig = X509_SIG_new();
    X509_ALGOR* sigAlg = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(sig, &sigAlg, &digest);
    X509_ALGOR_copy(sigAlg, alg);
    X509_ALGOR_free(alg);
    ASN1_STRING_set0(digest, sealed, sealedLen);
    BIO* out = BIO_new_file(path.c_str(), "w");
    bool ok = out != nullptr && PEM_write_bio_PKCS8(out, sig) == 1;
    BIO_free(out);
    X509_SIG_free(sig);
    if (!ok)
        throw std::runtime_error("fixture write failed: " + path);
}

Files Make()
{
    static qva::test::TempDir dir("qva-sslcert-");
    Files f;
    f.dir = dir.path();
    f.key = dir.file("key.pem");
    f.cert = dir.file("cert.pem");
    f.clientCert = dir.file("client.pem");
    f.encKey = dir.file("enc.pem");
    f.p12 = dir.file("c.p12");
    f.ecKey = dir.file("ec.pem");
    Run("openssl genrsa -out " + f.key + " 2048");
    Run("openssl req -x509 -new -key " + f.key + " -subj /CN=srv -days 2 -addext extendedKeyUsage=serverAuth -out " +
        f.cert);
    Run("openssl req -x509 -new -key " + f.key +
        " -subj /CN=cli -days 2 -addext extendedKeyUsage=clientAuth -out " + f.clientCert);
    Run("openssl pkey -in " + f.key + " -aes128 -passout pass:" + f.encPass + " -out " + f.encKey);
    Run("openssl pkcs12 -export -inkey " + f.key + " -in " + f.cert + " -passout pass:" + f.p12Pass + " -out " + f.p12);
    Run("openssl ecparam -genkey -name prime256v1 -out " + f.ecKey);
    f.emptyPassNonKey = dir.file("nonkey-empty.pem");
    f.encPassNonKey = dir.file("nonkey-enc.pem");
    WriteEncryptedContent(f.emptyPassNonKey, "not a key", "");
    WriteEncryptedContent(f.encPassNonKey, "not a key", f.encPass);
    return f;
}

} // namespace

const Files& files()
{
    static Files f = Make();
    return f;
}

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

void Credential(QvaCore::XMLObject& c, const std::string& type, const std::string& filePath,
                const std::string& inlineData, const std::string& passPhrase)
{
    c.SetAttribute("type", wxString::FromUTF8(type));
    if (!filePath.empty())
        c.SetAttribute("filePath", wxString::FromUTF8(filePath));
    if (!inlineData.empty())
        c.SetAttribute("data", wxString::FromUTF8(inlineData));
    if (!passPhrase.empty())
        c.SetAttribute("passPhrase", wxString::FromUTF8(passPhrase));
}

std::string Encrypt(const std::string& plain)
{
    std::string pem = ReadFile(files().key);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::string out(512, '\0');
    size_t n = out.size();
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                     reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    out.resize(n);
    return out;
}

} // namespace keyfix
