#include "qvacore/HostMetaData.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"

#include <openssl/evp.h>

#include <string>

namespace QvaCore {

namespace {

// Each field is framed by its length, so that no two different results
// feed the same bytes to the digest.
void Field(EVP_MD_CTX* ctx, const std::string& bytes)
{
    uint64_t len = bytes.size();
    unsigned char frame[8];
    for (int i = 0; i < 8; ++i)
        frame[i] = static_cast<unsigned char>(len >> (8 * i));
    EVP_DigestUpdate(ctx, frame, sizeof frame);
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
}

} // namespace

wxString CHostMetaDataQueryResult::ComputeHash() const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return wxString();
    }
    Field(ctx, std::to_string(m_value));
    Field(ctx, std::to_string(m_records.size()));
    for (const CHostMetaData& r : m_records) {
        Field(ctx, ToBytes(r.GetType()));
        Field(ctx, ToBytes(r.GetKey()));
        Field(ctx, std::to_string(r.GetAttributes().size()));
        for (const CHostMetaDataAttribute& a : r.GetAttributes()) {
            Field(ctx, ToBytes(a.name));
            Field(ctx, std::to_string(a.values.size()));
            for (const wxString& v : a.values)
                Field(ctx, ToBytes(v));
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    return toHexString(md, len, false);
}

} // namespace QvaCore
