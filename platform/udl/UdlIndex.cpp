#include "UdlIndex.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace qvudl {

namespace {

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool ToInt32(const std::string& text, int32_t& out)
{
    if (text.empty() || text.size() > 11)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    v = text[0] == '-' ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool ToSize(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.size() > 19)
        return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return out <= kMaxFileBytes;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool ToDigest(const std::string& text, unsigned char (&out)[32])
{
    if (text.size() != 64)
        return false;
    for (size_t i = 0; i < 32; ++i) {
        const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

bool IsNameChar(char c, bool path)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
           c == '-' || (path && c == '+');
}

} // namespace

std::string IndexComponent::Folder() const
{
    return "c" + std::to_string(productClass) + "t" + std::to_string(type) + "/" + version;
}

bool IsSafeVersion(const std::string& version)
{
    if (version.empty() || version.size() > 64 || version == "." || version == "..")
        return false;
    for (char c : version)
        if (!IsNameChar(c, false))
            return false;
    return true;
}

bool IsSafeRelativePath(const std::string& path)
{
    if (path.empty() || path.size() > 1024)
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part)
            if (!IsNameChar(c, true))
                return false;
        start = end + 1;
    }
    return true;
}

namespace {

IndexError ReadIndex(const char* data, size_t length, Index& out)
{
    if (length > kMaxIndexBytes)
        return IndexError::Limits;
    const std::string text(data, length);
    if (text.empty() || text.back() != '\n')
        return IndexError::Format;
    size_t files = 0;
    size_t start = 0;
    bool header = false;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::vector<std::string> f = Fields(text.substr(start, end - start));
        start = end + 1;
        if (!header) {
            if (f.size() != 2 || f[0] != "qvudl-index" || f[1] != "1")
                return IndexError::Format;
            header = true;
            continue;
        }
        if (f[0] == "component" && f.size() == 8) {
            if (out.components.size() >= kMaxComponents)
                return IndexError::Limits;
            IndexComponent c;
            int32_t* ids[] = {&c.productClass, &c.type, &c.platform, &c.language, &c.region, &c.oem};
            for (size_t i = 0; i < 6; ++i)
                if (!ToInt32(f[i + 1], *ids[i]))
                    return IndexError::Format;
            if (!IsSafeVersion(f[7]))
                return IndexError::Path;
            c.version = f[7];
            out.components.push_back(c);
        } else if (f[0] == "file" && f.size() == 4) {
            if (out.components.empty())
                return IndexError::Format;
            if (++files > kMaxFiles)
                return IndexError::Limits;
            IndexFile file;
            if (!ToSize(f[1], file.size) || !ToDigest(f[2], file.sha256))
                return IndexError::Format;
            if (!IsSafeRelativePath(f[3]))
                return IndexError::Path;
            for (const IndexFile& other : out.components.back().files)
                if (other.path == f[3] || other.path.compare(0, f[3].size() + 1, f[3] + "/") == 0 ||
                    f[3].compare(0, other.path.size() + 1, other.path + "/") == 0)
                    return IndexError::Path; // the same file twice, or a file that is also a folder
            file.path = f[3];
            out.components.back().files.push_back(file);
        } else {
            return IndexError::Format;
        }
    }
    return header ? IndexError::None : IndexError::Format;
}

} // namespace

IndexError ParseIndex(const char* data, size_t length, Index& out)
{
    Index index;
    const IndexError error = ReadIndex(data, length, index);
    out.components.clear();
    if (error == IndexError::None)
        out = std::move(index);
    return error;
}

bool VerifySignature(const std::string& data, const std::string& signature, const std::string& publicKeyPem)
{
    if (signature.size() != kSignatureBytes || publicKeyPem.empty())
        return false;
    BIO* bio = BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size()));
    if (bio == nullptr)
        return false;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr)
        return false;
    bool ok = false;
    if (EVP_PKEY_id(key) == EVP_PKEY_ED25519) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
    }
    EVP_PKEY_free(key);
    return ok;
}

} // namespace qvudl
