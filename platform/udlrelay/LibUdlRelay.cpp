// Our relay library, libudlrelay.so: the 15 entry points of UdlRelay.h.
//
// UDLRELAY_Duplicate mirrors a source into the package root unchanged: the
// publisher's index and its signature, and the files of the components the
// relay's products select, laid out as on the source (UdlIndex.h), so a
// relay of this relay, or an agent, checks the publisher's signature. The
// signature is checked with the trust key beside the library and every
// file's size and SHA-256 on the way in; files are written into a staging
// folder and moved into place only when all of them verify, and the index
// is replaced last. Component folders that the new index no longer names
// are removed. The library writes no other names in the package root, so
// it leaves the relay's own files (server.ini, packages/, bundle/, upload/)
// alone.
//
// As the update-client library, it keeps no threads, atexit handlers or
// static objects, so a context survives a reload of the library.
#include "UdlRelay.h"

#include "udl/UdlFetch.h"
#include "udl/UdlFiles.h"
#include "udl/UdlIndex.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define UDLRELAY_EXPORT extern "C" __attribute__((visibility("default")))

struct UDLRELAY_ContextRec
{
    char* root; // package root, UTF-8, malloc'd
    UDLRELAY_EventHandler handlers[4];
    void* users[4];
};

namespace {

using qvudl::FromUtf8;
using qvudl::MakeDirectories;
using qvudl::ParentOf;
using qvudl::RemoveTree;
using qvudl::ToUtf8;

int s_started = 0; // Startup calls not matched by Shutdown

const char kStagingName[] = ".udlrelay-staging";
const uint32_t kListTag = 0x52454c31u; // what UDLRELAY_DestroyData accepts

// An entity list as the library hands it out: the list first, so the
// caller's pointer is the record's.
struct ListRec
{
    UDLRELAY_EntityList list;
    uint32_t tag;
};

bool Notify(const UDLRELAY_ContextRec* context, UDLRELAY_EventType type, const std::string& name, uint64_t size,
            uint64_t word)
{
    const UDLRELAY_EventHandler handler = context->handlers[type];
    if (handler == nullptr)
        return true;
    const std::wstring wide = FromUtf8(name);
    UDLRELAY_EventMessage message{wide.c_str(), size, word};
    return handler(type, &message, context->users[type]) != 0;
}

int32_t FetchStatus(qvudl::FetchError e)
{
    switch (e) {
    case qvudl::FetchError::None: return UDLRELAY_OK;
    case qvudl::FetchError::Cancelled: return UDLRELAY_ERR_CANCELLED;
    case qvudl::FetchError::Digest:
    case qvudl::FetchError::TooLarge: return UDLRELAY_ERR_DIGEST;
    case qvudl::FetchError::BadSource: return UDLRELAY_ERR_NO_SOURCE;
    case qvudl::FetchError::Io: return UDLRELAY_ERR_STORE;
    default: return UDLRELAY_ERR_FETCH;
    }
}

int32_t IndexStatus(qvudl::SignedIndexError e, qvudl::FetchError fetch)
{
    switch (e) {
    case qvudl::SignedIndexError::None: return UDLRELAY_OK;
    case qvudl::SignedIndexError::Fetch: return FetchStatus(fetch);
    case qvudl::SignedIndexError::Trust: return UDLRELAY_ERR_TRUST;
    case qvudl::SignedIndexError::Signature: return UDLRELAY_ERR_SIGNATURE;
    default: return UDLRELAY_ERR_INDEX;
    }
}

// ---- products and components -------------------------------------------

// 0 and the negative "any" values of product identities (-1, -10) match
// every component.
bool FieldMatches(int32_t product, int32_t component)
{
    return product <= 0 || product == component;
}

bool BelongsTo(const UDLRELAY_EntityItem& product, const qvudl::IndexComponent& c)
{
    return FieldMatches(product.platform, c.platform) && FieldMatches(product.language, c.language) &&
           FieldMatches(product.region, c.region) && FieldMatches(product.oem, c.oem);
}

bool Selects(const UDLRELAY_EntityItem& product, const qvudl::IndexComponent& c)
{
    if (!BelongsTo(product, c))
        return false;
    if (product.components == nullptr || product.componentCount == 0)
        return true;
    for (uint64_t i = 0; i < product.componentCount; ++i)
        if (product.components[i].productClass == c.productClass)
            return true;
    return false;
}

std::vector<const qvudl::IndexComponent*> Select(const qvudl::Index& index, const UDLRELAY_EntityItem* products,
                                                 uint64_t count)
{
    std::vector<const qvudl::IndexComponent*> out;
    for (const qvudl::IndexComponent& c : index.components)
        for (uint64_t i = 0; i < count; ++i)
            if (Selects(products[i], c)) {
                out.push_back(&c);
                break;
            }
    return out;
}

// "1.2.3" -> {1, 2, 3}; fields that are not numbers count 0.
UDL_Version ParseVersion(const std::string& text)
{
    uint64_t parts[3] = {0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 3 && at <= text.size(); ++i) {
        const size_t dot = text.find('.', at);
        const std::string field = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        char* end = nullptr;
        const unsigned long long v = strtoull(field.c_str(), &end, 10);
        parts[i] = !field.empty() && end != nullptr && *end == 0 ? v : 0;
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return UDL_Version{parts[0], parts[1], parts[2]};
}

// ---- the package root -----------------------------------------------------

bool IsRegularFile(const std::string& path, uint64_t& size)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// True when the file at `path` has the size and SHA-256 the index gives.
bool AlreadyMirrored(const std::string& path, const qvudl::IndexFile& file)
{
    uint64_t size = 0;
    if (!IsRegularFile(path, size) || size != file.size)
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    char buffer[65536];
    ssize_t n;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0)
        ok = EVP_DigestUpdate(md, buffer, static_cast<size_t>(n)) == 1;
    unsigned char digest[32];
    unsigned int length = 0;
    ok = ok && n == 0 && EVP_DigestFinal_ex(md, digest, &length) == 1 && length == 32 &&
         memcmp(digest, file.sha256, 32) == 0;
    EVP_MD_CTX_free(md);
    close(fd);
    return ok;
}

bool ReadLocalIndex(const std::string& root, qvudl::Index& index, std::string* text)
{
    qvudl::Source local;
    std::string data;
    if (!local.Parse(root) || local.FetchAll("index", qvudl::kMaxIndexBytes, data) != qvudl::FetchError::None)
        return false;
    if (text != nullptr)
        *text = data;
    return qvudl::ParseIndex(data.data(), data.size(), index) == qvudl::IndexError::None;
}

bool WriteWhole(const std::string& path, const std::string& data)
{
    const std::string temp = path + ".part";
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

struct Staged
{
    std::string staged, target;
};

// Fetches the files of `selected` that the package root does not hold yet
// into the staging folder.
int32_t FetchMissing(const UDLRELAY_ContextRec* context, const qvudl::Source& source,
                     const std::vector<const qvudl::IndexComponent*>& selected, const std::string& staging,
                     std::vector<Staged>& out)
{
    const std::string root = context->root;
    for (const qvudl::IndexComponent* c : selected)
        for (const qvudl::IndexFile& f : c->files) {
            const std::string relative = c->Folder() + "/" + f.path;
            Staged item{staging + "/" + relative, root + "/" + relative};
            if (AlreadyMirrored(item.target, f))
                continue;
            if (!Notify(context, UDLRELAY_EventDownloadStart, relative, f.size, 0))
                return UDLRELAY_ERR_CANCELLED;
            if (!MakeDirectories(ParentOf(item.staged)))
                return UDLRELAY_ERR_STORE;
            bool cancelled = false;
            uint64_t calls = 0;
            const qvudl::FetchError e = qvudl::FetchVerified(source, relative, f, item.staged, [&]() {
                cancelled = !Notify(context, UDLRELAY_EventProgress, relative, f.size, ++calls);
                return !cancelled;
            });
            if (cancelled)
                return UDLRELAY_ERR_CANCELLED;
            if (e != qvudl::FetchError::None)
                return FetchStatus(e);
            out.push_back(item);
        }
    return UDLRELAY_OK;
}

bool MoveInPlace(const std::vector<Staged>& staged)
{
    for (const Staged& s : staged) {
        if (!MakeDirectories(ParentOf(s.target)))
            return false;
        RemoveTree(s.target); // a link or folder in the way is not followed
        if (rename(s.staged.c_str(), s.target.c_str()) != 0)
            return false;
    }
    return true;
}

// Removes the component folders of the old index that the new one does not
// name.
void RemoveStale(const UDLRELAY_ContextRec* context, const qvudl::Index& old, const qvudl::Index& now)
{
    std::set<std::string> kept;
    for (const qvudl::IndexComponent& c : now.components)
        kept.insert(c.Folder());
    for (const qvudl::IndexComponent& c : old.components) {
        const std::string folder = c.Folder();
        if (kept.count(folder) != 0)
            continue;
        kept.insert(folder);
        const std::string path = std::string(context->root) + "/" + folder;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        Notify(context, UDLRELAY_EventRemoveBegin, folder, 0, 0);
        RemoveTree(path);
        if (lstat(path.c_str(), &st) == 0)
            Notify(context, UDLRELAY_EventRemoveFailed, folder, 0, 0);
        rmdir(ParentOf(path).c_str()); // the c<class>t<type> folder when empty
    }
}

int32_t Mirror(const UDLRELAY_ContextRec* context, const qvudl::Source& source, const std::string& text,
               const std::string& signature, const qvudl::Index& index, const UDLRELAY_EntityItem* products,
               uint64_t productCount)
{
    const std::string root = context->root;
    const std::string staging = root + "/" + kStagingName;
    RemoveTree(staging);
    std::vector<Staged> staged;
    int32_t status = FetchMissing(context, source, Select(index, products, productCount), staging, staged);
    if (status == UDLRELAY_OK && !MoveInPlace(staged))
        status = UDLRELAY_ERR_STORE;
    RemoveTree(staging);
    if (status != UDLRELAY_OK)
        return status;
    qvudl::Index old;
    std::string oldText;
    const bool hadIndex = ReadLocalIndex(root, old, &oldText);
    std::string oldSignature;
    qvudl::Source local;
    if (local.Parse(root))
        local.FetchAll("index.sig", qvudl::kSignatureBytes, oldSignature);
    if (hadIndex && oldText == text && oldSignature == signature)
        return staged.empty() ? UDLRELAY_UNCHANGED : UDLRELAY_OK;
    if (!WriteWhole(root + "/index.sig", signature) || !WriteWhole(root + "/index", text))
        return UDLRELAY_ERR_STORE;
    if (hadIndex)
        RemoveStale(context, old, index);
    return UDLRELAY_OK;
}

// One source: its index, then the mirror.
int32_t DuplicateFrom(const UDLRELAY_ContextRec* context, const UDLRELAY_Source& source,
                      const UDLRELAY_EntityItem* products, uint64_t productCount)
{
    qvudl::Source from;
    if (source.url == nullptr || !from.Parse(ToUtf8(source.url)))
        return UDLRELAY_ERR_NO_SOURCE;
    if (const UDLRELAY_Proxy* proxy = source.proxy) {
        if (proxy->type != 0)
            return UDLRELAY_ERR_NOT_SUPPORTED;
        from.SetHttpProxy(ToUtf8(proxy->server), std::to_string(proxy->port), ToUtf8(proxy->user),
                          ToUtf8(proxy->password));
    }
    std::string text, signature;
    qvudl::Index index;
    qvudl::FetchError fetch = qvudl::FetchError::None;
    const qvudl::SignedIndexError e = qvudl::FetchSignedIndex(from, text, signature, index, fetch);
    if (e != qvudl::SignedIndexError::None)
        return IndexStatus(e, fetch);
    return Mirror(context, from, text, signature, index, products, productCount);
}

// ---- entity lists -------------------------------------------------------

UDLRELAY_ComponentItem ComponentItem(const qvudl::IndexComponent& c)
{
    UDLRELAY_ComponentItem item{};
    item.productClass = c.productClass;
    item.type = c.type;
    item.language = c.language;
    item.platform = c.platform;
    item.region = c.region;
    item.oem = c.oem;
    item.version = ParseVersion(c.version);
    return item;
}

void FreeList(ListRec* rec)
{
    if (rec == nullptr)
        return;
    for (uint64_t i = 0; i < rec->list.count; ++i)
        free(rec->list.items[i].components);
    free(rec->list.items);
    free(rec);
}

// The entity of each product with the components the package root holds.
ListRec* BuildList(const std::string& root, const qvudl::Index& index, const UDLRELAY_EntityItem* products,
                   uint64_t count)
{
    ListRec* rec = static_cast<ListRec*>(calloc(1, sizeof(ListRec)));
    if (rec == nullptr)
        return nullptr;
    rec->tag = kListTag;
    rec->list.items = static_cast<UDLRELAY_EntityItem*>(calloc(count != 0 ? count : 1, sizeof(UDLRELAY_EntityItem)));
    if (rec->list.items == nullptr) {
        free(rec);
        return nullptr;
    }
    rec->list.count = count;
    for (uint64_t i = 0; i < count; ++i) {
        UDLRELAY_EntityItem& item = rec->list.items[i];
        memcpy(&item, &products[i], offsetof(UDLRELAY_EntityItem, components));
        std::vector<UDLRELAY_ComponentItem> held;
        for (const qvudl::IndexComponent& c : index.components) {
            struct stat st;
            if (BelongsTo(products[i], c) && lstat((root + "/" + c.Folder()).c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode))
                held.push_back(ComponentItem(c));
        }
        if (held.empty())
            continue;
        item.components = static_cast<UDLRELAY_ComponentItem*>(malloc(held.size() * sizeof(UDLRELAY_ComponentItem)));
        if (item.components == nullptr) {
            FreeList(rec);
            return nullptr;
        }
        memcpy(item.components, held.data(), held.size() * sizeof(UDLRELAY_ComponentItem));
        item.componentCount = held.size();
    }
    return rec;
}

struct StatusText
{
    int32_t status;
    const wchar_t* text;
};

const StatusText kStatusTexts[] = {
    {UDLRELAY_OK, L"Success"},
    {UDLRELAY_UNCHANGED, L"Nothing changed"},
    {UDLRELAY_ERR_ARGUMENT, L"Invalid argument"},
    {UDLRELAY_ERR_NOT_STARTED, L"Library not started"},
    {UDLRELAY_ERR_FETCH, L"Source not reachable"},
    {UDLRELAY_ERR_SIGNATURE, L"Index signature does not verify"},
    {UDLRELAY_ERR_NO_SOURCE, L"No usable source"},
    {UDLRELAY_ERR_INDEX, L"Index refused"},
    {UDLRELAY_ERR_DIGEST, L"File does not match the index"},
    {UDLRELAY_ERR_STORE, L"Package root not writable"},
    {UDLRELAY_ERR_CANCELLED, L"Cancelled"},
    {UDLRELAY_ERR_TRUST, L"No trust key installed"},
    {UDLRELAY_ERR_MEMORY, L"Out of memory"},
    {UDLRELAY_ERR_NOT_SUPPORTED, L"Not supported"},
    {UDLRELAY_ERR_BUSY, L"Relay busy"},
};

} // namespace

// ---- entry points -----------------------------------------------------------

UDLRELAY_EXPORT int32_t UDLRELAY_Startup(uint32_t /*flags*/)
{
    ++s_started;
    return UDLRELAY_OK;
}

UDLRELAY_EXPORT void UDLRELAY_Shutdown(void)
{
    if (s_started > 0)
        --s_started;
}

UDLRELAY_EXPORT int32_t UDLRELAY_GetVersion(uint64_t* version)
{
    if (version == nullptr)
        return UDLRELAY_ERR_ARGUMENT;
    version[0] = 1;
    version[1] = 0;
    version[2] = 0;
    return UDLRELAY_OK;
}

UDLRELAY_EXPORT int32_t UDLRELAY_GetStatusMessage(wchar_t* buffer, int32_t status)
{
    if (buffer == nullptr)
        return UDLRELAY_ERR_ARGUMENT;
    const wchar_t* text = L"Unknown status";
    for (const StatusText& s : kStatusTexts)
        if (s.status == status)
            text = s.text;
    wcsncpy(buffer, text, UDLRELAY_STATUS_TEXT_CHARS - 1);
    buffer[UDLRELAY_STATUS_TEXT_CHARS - 1] = 0;
    return UDLRELAY_OK;
}

UDLRELAY_EXPORT int32_t UDLRELAY_CreateContext(UDLRELAY_Context* context, const wchar_t* packageRoot)
{
    if (context == nullptr)
        return UDLRELAY_ERR_ARGUMENT;
    *context = nullptr;
    if (s_started == 0)
        return UDLRELAY_ERR_NOT_STARTED;
    std::string root = ToUtf8(packageRoot);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || root[0] != '/')
        return UDLRELAY_ERR_ARGUMENT;
    if (!MakeDirectories(root))
        return UDLRELAY_ERR_STORE;
    UDLRELAY_ContextRec* rec = static_cast<UDLRELAY_ContextRec*>(calloc(1, sizeof(UDLRELAY_ContextRec)));
    if (rec == nullptr || (rec->root = strdup(root.c_str())) == nullptr) {
        free(rec);
        return UDLRELAY_ERR_MEMORY;
    }
    *context = rec;
    return UDLRELAY_OK;
}

UDLRELAY_EXPORT void UDLRELAY_DestroyContext(UDLRELAY_Context context)
{
    if (context == nullptr)
        return;
    free(context->root);
    free(context);
}

UDLRELAY_EXPORT int32_t UDLRELAY_Duplicate(UDLRELAY_Context context, const UDLRELAY_EntityItem* products,
                                           uint64_t productCount, const UDLRELAY_Source* sources,
                                           uint64_t sourceCount, void** result)
{
    if (result != nullptr)
        *result = nullptr;
    if (s_started == 0)
        return UDLRELAY_ERR_NOT_STARTED;
    if (context == nullptr || (products == nullptr && productCount != 0))
        return UDLRELAY_ERR_ARGUMENT;
    if (sources == nullptr || sourceCount == 0)
        return UDLRELAY_ERR_NO_SOURCE;
    int32_t status = UDLRELAY_ERR_NO_SOURCE;
    for (uint64_t i = 0; i < sourceCount; ++i) {
        status = DuplicateFrom(context, sources[i], products, productCount);
        if (status > 0 || status == UDLRELAY_ERR_CANCELLED)
            break;
    }
    return status;
}

UDLRELAY_EXPORT int32_t UDLRELAY_StartServer(UDLRELAY_Context /*context*/)
{
    return UDLRELAY_ERR_NOT_SUPPORTED;
}

UDLRELAY_EXPORT int32_t UDLRELAY_StopServer(UDLRELAY_Context /*context*/)
{
    return UDLRELAY_ERR_NOT_SUPPORTED;
}

UDLRELAY_EXPORT int32_t UDLRELAY_GetInformation(UDLRELAY_Context context, const UDLRELAY_EntityItem* products,
                                                uint64_t productCount, uint64_t /*reserved1*/,
                                                uint64_t /*reserved2*/, UDLRELAY_EntityList** list)
{
    if (list != nullptr)
        *list = nullptr;
    if (s_started == 0)
        return UDLRELAY_ERR_NOT_STARTED;
    if (context == nullptr || list == nullptr || (products == nullptr && productCount != 0))
        return UDLRELAY_ERR_ARGUMENT;
    qvudl::Index index;
    ReadLocalIndex(context->root, index, nullptr); // nothing mirrored yet: no components
    ListRec* rec = BuildList(context->root, index, products, productCount);
    if (rec == nullptr)
        return UDLRELAY_ERR_MEMORY;
    *list = &rec->list;
    return UDLRELAY_OK;
}

UDLRELAY_EXPORT void UDLRELAY_DestroyData(void* data)
{
    ListRec* rec = static_cast<ListRec*>(data);
    if (rec != nullptr && rec->tag == kListTag)
        FreeList(rec);
}

UDLRELAY_EXPORT int32_t UDLRELAY_ExportComponent(UDLRELAY_Context /*context*/,
                                                 const UDLRELAY_ComponentItem* /*component*/,
                                                 const wchar_t* /*target*/)
{
    return UDLRELAY_ERR_NOT_SUPPORTED;
}

UDLRELAY_EXPORT int32_t UDLRELAY_SetOption(UDLRELAY_Context /*context*/, int32_t /*option*/,
                                           const wchar_t* /*value*/)
{
    return UDLRELAY_ERR_NOT_SUPPORTED;
}

UDLRELAY_EXPORT int32_t UDLRELAY_SubscribeEvent(UDLRELAY_Context context, UDLRELAY_EventType type,
                                                UDLRELAY_EventHandler handler, void* user)
{
    if (context == nullptr || type < UDLRELAY_EventDownloadStart || type > UDLRELAY_EventRemoveFailed)
        return UDLRELAY_ERR_ARGUMENT;
    context->handlers[type] = handler;
    context->users[type] = user;
    return UDLRELAY_OK;
}

#ifndef UDLRELAY_WITHOUT_UNSUBSCRIBE
UDLRELAY_EXPORT int32_t UDLRELAY_UnsubscribeEvent(UDLRELAY_Context context, UDLRELAY_EventType type)
{
    return UDLRELAY_SubscribeEvent(context, type, nullptr, nullptr);
}
#endif
