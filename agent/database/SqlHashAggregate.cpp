#include "SqlHashAggregate.h"

#include <openssl/evp.h>

#include <cstdint>
#include <string>

namespace ZRAgent {

namespace {

// The per-call state lives in SQLite's aggregate context, not in the shared
// function object, so that any number of connections can use it at once.
struct HashState {
    EVP_MD_CTX* md;
    bool failed; // the digest name is unknown
};

HashState* StateOf(wxSQLite3FunctionContext& ctx)
{
    return static_cast<HashState*>(ctx.GetAggregateStruct(sizeof(HashState)));
}

void FeedValue(EVP_MD_CTX* md, unsigned char type, const unsigned char* data, uint64_t len)
{
    unsigned char head[9];
    head[0] = type;
    for (int i = 0; i < 8; i++)
        head[1 + i] = static_cast<unsigned char>(len >> (56 - 8 * i));
    EVP_DigestUpdate(md, head, sizeof head);
    if (len)
        EVP_DigestUpdate(md, data, len);
}

const unsigned char kText = 3;
const unsigned char kBlob = 4;

} // namespace

namespace {

// A thread's digest of the name it hashed with last, fetched once and with
// its context kept: a fetch and a new context per call took about as long
// as hashing the few values of an entity.
struct ThreadDigest {
    std::string name;
    EVP_MD* kind = nullptr;
    EVP_MD_CTX* md = nullptr;
    ~ThreadDigest() { Release(); }
    void Release()
    {
        EVP_MD_CTX_free(md);
        EVP_MD_free(kind);
        md = nullptr;
        kind = nullptr;
        name.clear();
    }
    // A context ready for a new digest of `digestName`, or null for an
    // unknown name.
    EVP_MD_CTX* Start(const char* digestName)
    {
        if (kind == nullptr || name != digestName) {
            Release();
            const EVP_MD* known = EVP_get_digestbyname(digestName);
            if (known == nullptr)
                return nullptr;
            kind = EVP_MD_fetch(nullptr, EVP_MD_get0_name(known), nullptr);
            md = EVP_MD_CTX_new();
            if (kind == nullptr || md == nullptr) {
                Release();
                return nullptr;
            }
            name = digestName;
        }
        return EVP_DigestInit_ex(md, kind, nullptr) == 1 ? md : nullptr;
    }
};

} // namespace

wxMemoryBuffer HashTextValues(const char* digestName, const std::vector<const std::string*>& utf8)
{
    wxMemoryBuffer result;
    if (utf8.empty())
        return result;
    thread_local ThreadDigest digest;
    EVP_MD_CTX* md = digest.Start(digestName);
    if (md == nullptr)
        return result;
    for (const std::string* text : utf8)
        FeedValue(md, kText, reinterpret_cast<const unsigned char*>(text->data()), text->size());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(md, out, &len) == 1)
        result.AppendData(out, len);
    return result;
}

void CSqlHashAggregate::Aggregate(wxSQLite3FunctionContext& ctx)
{
    HashState* st = StateOf(ctx);
    if (st == nullptr) {
        ctx.SetResultError(wxT("out of memory"));
        return;
    }
    if (st->failed)
        return;
    if (st->md == nullptr) {
        const EVP_MD* kind = nullptr;
        if (ctx.GetArgCount() >= 2 && !ctx.IsNull(1))
            kind = EVP_get_digestbyname(ctx.GetString(1).utf8_str());
        st->md = kind ? EVP_MD_CTX_new() : nullptr;
        if (st->md == nullptr || EVP_DigestInit_ex(st->md, kind, nullptr) != 1) {
            st->failed = true;
            return;
        }
    }
    if (ctx.GetArgCount() < 1 || ctx.IsNull(0)) {
        FeedValue(st->md, 0, nullptr, 0);
    } else if (ctx.GetArgType(0) == WXSQLITE_BLOB) {
        wxMemoryBuffer blob;
        ctx.GetBlob(0, blob);
        FeedValue(st->md, kBlob, static_cast<const unsigned char*>(blob.GetData()), blob.GetDataLen());
    } else {
        const std::string text(ctx.GetString(0).utf8_str());
        FeedValue(st->md, kText, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
}

void CSqlHashAggregate::Finalize(wxSQLite3FunctionContext& ctx)
{
    HashState* st = StateOf(ctx);
    if (st == nullptr)
        return; // no rows: the result stays NULL
    if (st->failed) {
        if (st->md != nullptr)
            EVP_MD_CTX_free(st->md);
        st->md = nullptr;
        ctx.SetResultError(wxT("hash: unknown digest name"));
        return;
    }
    if (st->md == nullptr)
        return; // no rows
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(st->md, digest, &len);
    EVP_MD_CTX_free(st->md);
    st->md = nullptr;
    wxMemoryBuffer result;
    result.AppendData(digest, len);
    ctx.SetResult(result); // copied by SQLite; the digest buffer is gone after return
}

} // namespace ZRAgent
