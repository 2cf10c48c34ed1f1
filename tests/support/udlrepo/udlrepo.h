// A signed update repository for tests of the update-client library: an
// Ed25519 key made for the test, component files, the index and its
// signature, laid out as a source (see platform/udl/UdlIndex.h).
#pragma once

#include "process.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qva {
namespace test {

struct RepoComponent
{
    int productClass = 0, type = 0, platform = 1, language = 1, region = 1, oem = 1;
    std::string version;
    std::map<std::string, std::string> files; // relative path -> content
};

class UdlRepo
{
public:
    // A new key; the repository folder is created when missing.
    explicit UdlRepo(const std::string& root);
    ~UdlRepo();
    UdlRepo(const UdlRepo&) = delete;
    UdlRepo& operator=(const UdlRepo&) = delete;

    // Writes the files, the index and its signature for these components.
    void Publish(const std::vector<RepoComponent>& components);
    // The public key (PEM) that agents must trust.
    std::string PublicKeyPem() const;
    void WriteTrustKey(const std::string& libraryDirectory) const;
    // Signs `text` as the index as it is (for malformed indexes).
    void PublishIndexText(const std::string& text);
    static std::string Sha256Hex(const std::string& data);
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
    void* m_key = nullptr; // EVP_PKEY
};

} // namespace test
} // namespace qva
