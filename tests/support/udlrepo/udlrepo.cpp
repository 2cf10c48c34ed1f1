#include "udlrepo.h"
#include "files.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace qva {
namespace test {

UdlRepo::UdlRepo(const std::string& root) : m_root(root)
{
    MakeFolders(root);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
        throw std::runtime_error("no Ed25519 key");
    EVP_PKEY_CTX_free(ctx);
    m_key = key;
}

UdlRepo::~UdlRepo()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
}

std::string UdlRepo::PublicKeyPem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(m_key));
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

void UdlRepo::WriteTrustKey(const std::string& libraryDirectory) const
{
    WriteFile(libraryDirectory + "/udl-trust.pem", PublicKeyPem());
}

std::string UdlRepo::Sha256Hex(const std::string& data)
{
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

void UdlRepo::PublishIndexText(const std::string& text)
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned char sig[64];
    size_t n = sizeof sig;
    if (EVP_DigestSignInit(md, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(m_key)) != 1 ||
        EVP_DigestSign(md, sig, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("signing failed");
    EVP_MD_CTX_free(md);
    WriteFile(m_root + "/index", text);
    WriteFile(m_root + "/index.sig", std::string(reinterpret_cast<const char*>(sig), n));
}

void UdlRepo::Publish(const std::vector<RepoComponent>& components)
{
    std::string index = "qvudl-index 1\n";
    for (const RepoComponent& c : components) {
        const std::string folder = "c" + std::to_string(c.productClass) + "t" + std::to_string(c.type) + "/" + c.version;
        index += "component " + std::to_string(c.productClass) + " " + std::to_string(c.type) + " " +
                 std::to_string(c.platform) + " " + std::to_string(c.language) + " " + std::to_string(c.region) + " " +
                 std::to_string(c.oem) + " " + c.version + "\n";
        for (const auto& f : c.files) {
            WriteFile(m_root + "/" + folder + "/" + f.first, f.second);
            index += "file " + std::to_string(f.second.size()) + " " + Sha256Hex(f.second) + " " + f.first + "\n";
        }
    }
    PublishIndexText(index);
}

} // namespace test
} // namespace qva
