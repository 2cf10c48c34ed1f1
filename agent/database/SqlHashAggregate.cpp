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

} // namespace

void CSqlHashAggregate::Aggregate(wxSQLite3FunctionContext& ctx)
{
    HashState* st = StateOf(ctx);
    if (st == nullptr) {
        ctx.SetResultError(wxT("out of memory"));
        return;
    }
    if (st->md == nullptr) {
        st->md = EVP_MD_CTX_new();
        if (st->md == nullptr || EVP_DigestInit_ex(st->md, EVP_sha256(), nullptr) != 1) {
            ctx.SetResultError(wxT("hash: no digest"));
            return;
        }
    }
    for (int i = 0; i < ctx.GetArgCount(); i++) {
        if (ctx.IsNull(i)) {
            FeedValue(st->md, 0, nullptr, 0);
        } else if (ctx.GetArgType(i) == WXSQLITE_BLOB) {
            wxMemoryBuffer blob;
            ctx.GetBlob(i, blob);
            FeedValue(st->md, 4, static_cast<const unsigned char*>(blob.GetData()), blob.GetDataLen());
        } else {
            const std::string text(ctx.GetString(i).utf8_str());
            FeedValue(st->md, 3, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        }
    }
}

void CSqlHashAggregate::Finalize(wxSQLite3FunctionContext& ctx)
{
    HashState* st = StateOf(ctx);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (st != nullptr && st->md != nullptr) {
        EVP_DigestFinal_ex(st->md, digest, &len);
        EVP_MD_CTX_free(st->md);
        st->md = nullptr;
    } else {
        EVP_Digest("", 0, digest, &len, EVP_sha256(), nullptr); // no rows
    }
    wxMemoryBuffer result;
    result.AppendData(digest, len);
    ctx.SetResult(result); // copied by SQLite; the digest buffer is gone after return
}

} // namespace ZRAgent
