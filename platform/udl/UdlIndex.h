// The signed index of an update source, its reader and its checks. The
// update-client library and the relay library share this code: a relay
// mirrors the publisher's index, its signature and the files unchanged, so
// every agent checks the publisher's signature whatever relay it used.
//
// Source layout (a local directory or an HTTPS base URL):
//   index                      the index text below
//   index.sig                  Ed25519 signature (64 bytes) of index
//   c<class>t<type>/<version>/<path>   the files of each component
//
// Index text, one record per line ("\n"), fields separated by one blank:
//   qvudl-index 1
//   component <class> <type> <platform> <language> <region> <oem> <version>
//   file <size> <sha256 hex> <path>       (belongs to the component above)
//
// A version is 1-64 characters of [0-9A-Za-z._-], not "." or "..". A path
// is relative, made of components of [0-9A-Za-z._+-] separated by "/",
// none empty, "." or "..". Anything else refuses the whole index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvudl {

const size_t kMaxIndexBytes = 1u << 20;
const size_t kMaxComponents = 256;
const size_t kMaxFiles = 4096;
const uint64_t kMaxFileBytes = 1ull << 30;
const size_t kSignatureBytes = 64;

struct IndexFile
{
    std::string path;
    uint64_t size = 0;
    unsigned char sha256[32] = {};
};

struct IndexComponent
{
    int32_t productClass = 0, type = 0, platform = 0, language = 0, region = 0, oem = 0;
    std::string version;
    std::vector<IndexFile> files;
    // "c<class>t<type>/<version>", the component's folder on the source.
    std::string Folder() const;
};

struct Index
{
    std::vector<IndexComponent> components;
};

enum class IndexError { None, Format, Path, Limits };

// Reads an index text (after its signature was checked).
IndexError ParseIndex(const char* data, size_t length, Index& out);
bool IsSafeRelativePath(const std::string& path);
bool IsSafeVersion(const std::string& version);

// True when `signature` is the Ed25519 signature of `data` under the PEM
// public key `publicKeyPem`.
bool VerifySignature(const std::string& data, const std::string& signature, const std::string& publicKeyPem);

} // namespace qvudl
