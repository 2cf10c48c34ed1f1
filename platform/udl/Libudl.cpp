// Our update-client library, libudl.so: the 18 entry points of Udl.h.
//
// UDL_Update reads the agent's configuration (index server, log folder,
// proxy) and product information, fetches the source's index and its
// signature, checks the signature with the trust key installed beside the
// library ("udl-trust.pem"), and downloads every component whose version
// differs from the installed one. Each file is written into a staging
// folder under the resource folder, checked against its size and SHA-256,
// and only when every file of every component verifies are the component
// folders renamed into the places the agent's directory template names.
// The result text lists the installed components.
//
// The library keeps no threads, no atexit handlers and no static objects:
// handles are plain allocations that hold no pointers into the library, so
// they may be destroyed by a reloaded copy of it.
#include "Udl.h"
#include "UdlFetch.h"
#include "UdlFiles.h"
#include "UdlIndex.h"

#include "rpc/XmlTree.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define UDL_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef UDL_STARTUP_STATUS
#define UDL_STARTUP_STATUS UDL_OK
#endif

struct UDL_ContextRec
{
    char* server;
    int proxyType; // 0 none, 1 HTTP, 2 SOCKS
    char* proxyServer;
    char* proxyPort;
    char* proxyUser;
    char* proxyPassword;
    char* logDirectory;
    int logLevel;
    UDL_EventHandler handlers[11];
    void* users[11];
};

struct UDL_DataRec
{
    wchar_t* text; // malloc'd, NUL-terminated
    size_t chars;  // without the NUL
};

namespace {

using qvudl::FromUtf8;
using qvudl::LibraryDirectory;
using qvudl::MakeDirectories;
using qvudl::ParentOf;
using qvudl::RemoveTree;
using qvudl::ToUtf8;

int s_started = 0; // Startup calls not matched by Shutdown

// ---- texts ------------------------------------------------------------

char* Duplicate(const std::string& text)
{
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (out != nullptr)
        memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void Escape(std::string& out, const std::string& text)
{
    QvaCore::AppendXmlEscaped(out, text, true);
}

// ---- the log ----------------------------------------------------------

void Log(const UDL_ContextRec* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Log(const UDL_ContextRec* context, const char* format, ...)
{
    if (context == nullptr || context->logDirectory == nullptr)
        return;
    std::string dir = context->logDirectory;
    if (dir.empty() || dir[0] != '/')
        dir = LibraryDirectory() + "/" + dir;
    mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/udl.log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[2048];
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    size_t n = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S ", &tm);
    va_list args;
    va_start(args, format);
    int m = vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    n = m < 0 ? n : (n + static_cast<size_t>(m) < sizeof line - 1 ? n + static_cast<size_t>(m) : sizeof line - 2);
    line[n++] = '\n';
    ssize_t ignored = write(fd, line, n);
    (void)ignored;
    close(fd);
}

// ---- XML helpers ------------------------------------------------------

const QvaCore::XmlNode* Child(const QvaCore::XmlNode& node, const char* name)
{
    for (const QvaCore::XmlNode& c : node.children)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::string Attribute(const QvaCore::XmlNode& node, const char* name)
{
    for (const auto& a : node.attrs)
        if (a.first == name)
            return a.second;
    return std::string();
}

std::string Trimmed(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    return text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
}

bool ParseWide(const wchar_t* text, QvaCore::XmlNode& root)
{
    const std::string utf8 = ToUtf8(text);
    std::string error;
    return QvaCore::ParseXml(utf8.data(), utf8.size(), root, error);
}

// ---- the product information ---------------------------------------------

struct Installed
{
    int32_t id[6]; // class, type, platform, language, region, oem
    std::string version;
    std::string path;
    std::string installTemplate;
};

struct Product
{
    std::string id;
    std::vector<Installed> components;
};

const char* const kIdNames[6] = {"class", "type", "platform", "language", "region", "oem"};

bool ReadProducts(const QvaCore::XmlNode& root, std::vector<Product>& out)
{
    if (root.name != "product_information")
        return false;
    const QvaCore::XmlNode* products = Child(root, "products");
    if (products == nullptr)
        return false;
    for (const QvaCore::XmlNode& p : products->children) {
        if (p.name != "product")
            continue;
        Product product;
        product.id = Attribute(p, "id");
        if (const QvaCore::XmlNode* list = Child(p, "components"))
            for (const QvaCore::XmlNode& c : list->children) {
                if (c.name != "component")
                    continue;
                Installed in{};
                for (int i = 0; i < 6; ++i)
                    in.id[i] = static_cast<int32_t>(strtol(Attribute(c, kIdNames[i]).c_str(), nullptr, 10));
                in.version = Attribute(c, "version");
                if (const QvaCore::XmlNode* path = Child(c, "path"))
                    in.path = Trimmed(path->text);
                if (const QvaCore::XmlNode* install = Child(c, "install"))
                    in.installTemplate = Trimmed(install->text);
                product.components.push_back(in);
            }
        out.push_back(product);
    }
    return !out.empty();
}

void Replace(std::string& text, const std::string& what, const std::string& with)
{
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

// The component's folder from the agent's template; empty when the result
// would not be a plain absolute path.
std::string ExpandTemplate(const std::string& pattern, const qvudl::IndexComponent& c)
{
    std::string out = pattern;
    Replace(out, "%(class)", std::to_string(c.productClass));
    Replace(out, "%(type)", std::to_string(c.type));
    Replace(out, "%(version)", c.version);
    if (out.empty() || out[0] != '/' || out.find("/../") != std::string::npos || out.find("/./") != std::string::npos ||
        out.find('%') != std::string::npos || (out.size() >= 3 && out.compare(out.size() - 3, 3, "/..") == 0))
        return std::string();
    return out;
}

// ---- events -------------------------------------------------------------

bool Notify(const UDL_ContextRec* context, UDL_EventType type, const std::wstring& name, const std::wstring& item,
            uint64_t size, uint64_t word)
{
    const unsigned slot = static_cast<unsigned>(type);
    if (slot >= 11 || context->handlers[slot] == nullptr)
        return true;
    UDL_EventMessage message{};
    message.name = name.c_str();
    message.item = item.c_str();
    message.size = size;
    message.word = word;
    return context->handlers[slot](type, &message, context->users[slot]) != 0;
}

// ---- the update -----------------------------------------------------------

struct Planned
{
    const qvudl::IndexComponent* component;
    const Installed* installed;
    std::string productId;
    std::string folder;  // final folder
    std::string staging; // where its files are written first
};

uint32_t FetchStatus(qvudl::FetchError e)
{
    switch (e) {
    case qvudl::FetchError::None: return UDL_OK;
    case qvudl::FetchError::Cancelled: return UDL_ERR_CANCELLED;
    case qvudl::FetchError::Digest:
    case qvudl::FetchError::TooLarge: return UDL_ERR_DIGEST;
    default: return UDL_ERR_FETCH;
    }
}

std::string Hex(uint32_t status)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08X", status);
    return buf;
}

uint32_t FetchIndex(UDL_ContextRec* context, const qvudl::Source& source, qvudl::Index& index)
{
    std::string text, signature;
    qvudl::FetchError e = qvudl::FetchError::None;
    switch (qvudl::FetchSignedIndex(source, text, signature, index, e)) {
    case qvudl::SignedIndexError::None: return UDL_OK;
    case qvudl::SignedIndexError::Fetch:
    case qvudl::SignedIndexError::TooLarge:
        Log(context, "index of %s not fetched (%d)", context->server, static_cast<int>(e));
        return e == qvudl::FetchError::TooLarge ? UDL_ERR_INDEX : FetchStatus(e);
    case qvudl::SignedIndexError::Trust:
        Log(context, "no trust key %s", qvudl::kTrustKeyName);
        return UDL_ERR_TRUST;
    case qvudl::SignedIndexError::Signature:
        Log(context, "index of %s: signature does not verify", context->server);
        return UDL_ERR_SIGNATURE;
    case qvudl::SignedIndexError::Index: break;
    }
    Log(context, "index of %s refused", context->server);
    return UDL_ERR_INDEX;
}

bool Matches(const Installed& in, const qvudl::IndexComponent& c)
{
    return in.id[1] == c.type && (in.id[0] == c.productClass || in.id[0] == -10);
}

std::vector<Planned> Plan(const std::vector<Product>& products, const qvudl::Index& index)
{
    std::vector<Planned> plan;
    for (const Product& p : products)
        for (const Installed& in : p.components)
            for (const qvudl::IndexComponent& c : index.components) {
                if (!Matches(in, c) || in.version == c.version)
                    continue;
                const std::string folder = ExpandTemplate(in.installTemplate, c);
                if (!folder.empty())
                    plan.push_back(Planned{&c, &in, p.id, folder, std::string()});
                break;
            }
    return plan;
}

uint32_t Download(UDL_ContextRec* context, const qvudl::Source& source, Planned& item, const std::string& staging)
{
    const qvudl::IndexComponent& c = *item.component;
    item.staging = staging + "/" + c.Folder();
    if (!MakeDirectories(item.staging))
        return UDL_ERR_INSTALL;
    bool cancelled = false;
    for (const qvudl::IndexFile& f : c.files) {
        const std::wstring name = FromUtf8("c" + std::to_string(c.productClass) + "t" + std::to_string(c.type));
        const std::wstring shown = FromUtf8(c.Folder() + "/" + f.path);
        if (!Notify(context, UDL_EventDownloadBegin, name, shown, f.size, 0))
            return UDL_ERR_CANCELLED;
        const std::string target = item.staging + "/" + f.path;
        if (!MakeDirectories(ParentOf(target)))
            return UDL_ERR_INSTALL;
        uint64_t done = 0;
        const qvudl::FetchError e =
            qvudl::FetchVerified(source, c.Folder() + "/" + f.path, f, target, [&]() {
                done += 1;
                cancelled = !Notify(context, UDL_EventProgress, name, shown, f.size, done);
                return !cancelled;
            });
        if (e != qvudl::FetchError::None) {
            Log(context, "%s/%s: %s", c.Folder().c_str(), f.path.c_str(),
                e == qvudl::FetchError::Digest ? "does not match the index" : "not fetched");
            return cancelled ? UDL_ERR_CANCELLED : FetchStatus(e);
        }
        chmod(target.c_str(), 0644);
    }
    return UDL_OK;
}

// Moves one verified component into its folder; an older copy of the same
// folder is renamed away first and removed after.
bool PutInPlace(const Planned& item)
{
    if (!MakeDirectories(ParentOf(item.folder)))
        return false;
    const std::string away = item.folder + ".replaced";
    RemoveTree(away);
    struct stat st;
    const bool had = lstat(item.folder.c_str(), &st) == 0;
    if (had && rename(item.folder.c_str(), away.c_str()) != 0)
        return false;
    if (rename(item.staging.c_str(), item.folder.c_str()) != 0) {
        if (had)
            rename(away.c_str(), item.folder.c_str());
        return false;
    }
    RemoveTree(away);
    return true;
}

void AppendIdentity(std::string& out, const char* element, const int32_t (&id)[6])
{
    out += "<";
    out += element;
    for (int i = 0; i < 6; ++i) {
        out += " ";
        out += kIdNames[i];
        out += "=\"" + std::to_string(id[i]) + "\"";
    }
    out += "/>";
}

std::string ResultText(const std::vector<Planned>& done)
{
    std::string out = "<update_result>";
    std::string product;
    for (const Planned& p : done) {
        if (p.productId != product || &p == &done.front()) {
            if (&p != &done.front())
                out += "</product>";
            out += "<product id=\"";
            Escape(out, p.productId);
            out += "\">";
            product = p.productId;
        }
        const qvudl::IndexComponent& c = *p.component;
        out += "<component status=\"0\" version=\"";
        Escape(out, c.version);
        out += "\" directory=\"";
        Escape(out, p.folder);
        out += "\">";
        AppendIdentity(out, "previous", p.installed->id);
        const int32_t next[6] = {c.productClass, c.type, c.platform, c.language, c.region, c.oem};
        AppendIdentity(out, "identity", next);
        out += "</component>";
    }
    if (!done.empty())
        out += "</product>";
    out += "</update_result>";
    return out;
}

uint32_t SetResult(UDL_DataRec* data, const std::string& text)
{
    if (data == nullptr)
        return UDL_OK;
    const std::wstring wide = FromUtf8(text);
    wchar_t* copy = static_cast<wchar_t*>(malloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr)
        return UDL_ERR_MEMORY;
    wmemcpy(copy, wide.c_str(), wide.size() + 1);
    free(data->text);
    data->text = copy;
    data->chars = wide.size();
    return UDL_OK;
}

uint32_t RunUpdate(UDL_ContextRec* context, const wchar_t* productInformation, UDL_DataRec* data)
{
    QvaCore::XmlNode root;
    std::vector<Product> products;
    if (!ParseWide(productInformation, root) || !ReadProducts(root, products))
        return UDL_ERR_PRODUCT;
    qvudl::Source source;
    if (!source.Parse(context->server != nullptr ? context->server : ""))
        return UDL_ERR_NO_SOURCE;
    if (context->proxyType == 2 && !source.IsLocal()) {
        Log(context, "SOCKS proxies are not supported");
        return UDL_ERR_NOT_SUPPORTED;
    }
    if (context->proxyType == 1)
        source.SetHttpProxy(context->proxyServer, context->proxyPort, context->proxyUser, context->proxyPassword);
    Log(context, "update from %s", context->server);
    qvudl::Index index;
    uint32_t status = FetchIndex(context, source, index);
    if (status != UDL_OK)
        return status;
    std::vector<Planned> plan = Plan(products, index);
    if (plan.empty()) {
        Log(context, "all components current");
        SetResult(data, ResultText(plan));
        return UDL_NOTHING_CHANGED;
    }
    // Staging beside the first component's folder (same file system).
    const std::string resources = ParentOf(ParentOf(plan.front().folder));
    const std::string staging = resources + "/.staging-" + std::to_string(getpid());
    RemoveTree(staging);
    if (!MakeDirectories(staging))
        return UDL_ERR_INSTALL;
    for (Planned& item : plan) {
        status = Download(context, source, item, staging);
        if (status != UDL_OK)
            break;
    }
    std::vector<Planned> done;
    if (status == UDL_OK)
        for (const Planned& item : plan) {
            if (!PutInPlace(item)) {
                Log(context, "%s not put in place: %s", item.folder.c_str(), strerror(errno));
                status = UDL_WARN_PARTIAL;
                continue;
            }
            Notify(context, UDL_EventInstall, FromUtf8(item.component->Folder()), FromUtf8(item.folder), 0, 0);
            done.push_back(item);
        }
    RemoveTree(staging);
    Log(context, "update from %s: %s, %zu installed", context->server, Hex(status).c_str(), done.size());
    if (UDL_SEVERITY(status) == 3)
        return status;
    const uint32_t stored = SetResult(data, ResultText(done));
    return stored != UDL_OK ? stored : status;
}

// ---- configuration ----------------------------------------------------------

uint32_t ReadConfiguration(const wchar_t* text, UDL_ContextRec* context)
{
    QvaCore::XmlNode root;
    if (!ParseWide(text, root) || root.name != "udl_configuration")
        return UDL_ERR_CONFIG;
    const QvaCore::XmlNode* index = Child(root, "index");
    const QvaCore::XmlNode* server = index != nullptr ? Child(*index, "server") : nullptr;
    if (server == nullptr)
        return UDL_ERR_CONFIG;
    context->server = Duplicate(Trimmed(server->text));
    std::string logDirectory = "udllogs";
    context->logLevel = 400;
    if (const QvaCore::XmlNode* log = Child(root, "log")) {
        if (const QvaCore::XmlNode* dir = Child(*log, "directory"))
            logDirectory = Trimmed(dir->text);
        if (const QvaCore::XmlNode* level = Child(*log, "level"))
            context->logLevel = atoi(level->text.c_str());
    }
    context->logDirectory = Duplicate(logDirectory);
    const QvaCore::XmlNode* proxy = Child(root, "proxy");
    const QvaCore::XmlNode* enabled = proxy != nullptr ? Child(*proxy, "enabled") : nullptr;
    if (enabled != nullptr && Trimmed(enabled->text) == "true") {
        auto text = [proxy](const char* name) {
            const QvaCore::XmlNode* n = Child(*proxy, name);
            return n != nullptr ? Trimmed(n->text) : std::string();
        };
        context->proxyType = text("type") == "socks" ? 2 : 1;
        context->proxyServer = Duplicate(text("server"));
        context->proxyPort = Duplicate(text("port"));
        context->proxyUser = Duplicate(text("username"));
        context->proxyPassword = Duplicate(text("password"));
        if (context->proxyServer == nullptr || context->proxyPort == nullptr || context->proxyUser == nullptr ||
            context->proxyPassword == nullptr)
            return UDL_ERR_MEMORY;
    }
    return context->server != nullptr && context->logDirectory != nullptr ? UDL_OK : UDL_ERR_MEMORY;
}

struct StatusEntry
{
    uint32_t status;
    const wchar_t* text;
};

const StatusEntry kStatusTexts[] = {
    {UDL_OK, L"Success"},
    {UDL_NOTHING_CHANGED, L"All components are current"},
    {UDL_WARN_PARTIAL, L"Some components could not be installed"},
    {UDL_ERR_INITIAL, L"No update attempted"},
    {UDL_ERR_ARGUMENT, L"Invalid argument"},
    {UDL_ERR_NOT_STARTED, L"Library not started"},
    {UDL_ERR_CONFIG, L"Configuration not understood"},
    {UDL_ERR_PRODUCT, L"Product information not understood"},
    {UDL_ERR_FETCH, L"Source could not be reached or refused the transfer"},
    {UDL_ERR_SIGNATURE, L"Index signature does not verify"},
    {UDL_ERR_NO_SOURCE, L"No source"},
    {UDL_ERR_INDEX, L"Index refused"},
    {UDL_ERR_DIGEST, L"A file does not match the index"},
    {UDL_ERR_INSTALL, L"Component could not be put in place"},
    {UDL_ERR_CANCELLED, L"Update cancelled"},
    {UDL_ERR_TOO_SMALL, L"Buffer too small"},
    {UDL_ERR_NO_RESULT, L"No update result"},
    {UDL_ERR_NOT_SUPPORTED, L"Not supported"},
    {UDL_ERR_MEMORY, L"Out of memory"},
    {UDL_ERR_TRUST, L"No trust key installed"},
};

} // namespace

UDL_EXPORT uint32_t UDL_Startup(uint32_t /*flags*/)
{
    ++s_started;
    return UDL_STARTUP_STATUS;
}

UDL_EXPORT uint32_t UDL_Shutdown(void)
{
    if (s_started > 0)
        --s_started;
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_Cleanup(void)
{
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_GetVersion(UDL_Version* version)
{
    if (version == nullptr)
        return UDL_ERR_ARGUMENT;
    version->major = 1;
    version->minor = 0;
    version->build = 1;
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_GetStatusMessage(wchar_t* buffer, uint32_t status)
{
    if (buffer == nullptr)
        return UDL_ERR_ARGUMENT;
    const wchar_t* text = L"Unknown status";
    for (const StatusEntry& e : kStatusTexts)
        if (e.status == status)
            text = e.text;
    wcsncpy(buffer, text, UDL_STATUS_TEXT_CHARS - 1);
    buffer[UDL_STATUS_TEXT_CHARS - 1] = 0;
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_CreateContext(UDL_Context* context, const wchar_t* configuration)
{
    if (context == nullptr || configuration == nullptr)
        return UDL_ERR_ARGUMENT;
    *context = nullptr;
    if (s_started <= 0)
        return UDL_ERR_NOT_STARTED;
    auto* c = static_cast<UDL_ContextRec*>(calloc(1, sizeof(UDL_ContextRec)));
    if (c == nullptr)
        return UDL_ERR_MEMORY;
    *context = c;
    try {
        return ReadConfiguration(configuration, c);
    } catch (const std::bad_alloc&) {
        return UDL_ERR_MEMORY;
    }
}

UDL_EXPORT uint32_t UDL_DestroyContext(UDL_Context context)
{
    if (context != nullptr) {
        free(context->server);
        free(context->logDirectory);
        free(context->proxyServer);
        free(context->proxyPort);
        free(context->proxyUser);
        if (context->proxyPassword != nullptr) {
            OPENSSL_cleanse(context->proxyPassword, strlen(context->proxyPassword));
            free(context->proxyPassword);
        }
        free(context);
    }
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_CreateDataHandle(UDL_Data* data)
{
    if (data == nullptr)
        return UDL_ERR_ARGUMENT;
    *data = static_cast<UDL_DataRec*>(calloc(1, sizeof(UDL_DataRec)));
    return *data != nullptr ? UDL_OK : UDL_ERR_MEMORY;
}

UDL_EXPORT uint32_t UDL_DestroyDataHandle(UDL_Data data)
{
    if (data != nullptr) {
        free(data->text);
        free(data);
    }
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_GetWideStringLength(UDL_Data data, uint32_t* size)
{
    if (data == nullptr || size == nullptr)
        return UDL_ERR_ARGUMENT;
    if (data->text == nullptr)
        return UDL_ERR_NO_RESULT;
    *size = static_cast<uint32_t>((data->chars + 1) * sizeof(wchar_t));
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_GetWideString(UDL_Data data, wchar_t* buffer, uint32_t size)
{
    if (data == nullptr || buffer == nullptr || size < sizeof(wchar_t))
        return UDL_ERR_ARGUMENT;
    buffer[0] = 0;
    if (data->text == nullptr)
        return UDL_ERR_NO_RESULT;
    if ((data->chars + 1) * sizeof(wchar_t) > size)
        return UDL_ERR_TOO_SMALL;
    wmemcpy(buffer, data->text, data->chars + 1);
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_SetWideString(UDL_Data data, const wchar_t* text)
{
    if (data == nullptr || text == nullptr)
        return UDL_ERR_ARGUMENT;
    try {
        return SetResult(data, ToUtf8(text));
    } catch (const std::bad_alloc&) {
        return UDL_ERR_MEMORY;
    }
}

#ifndef UDL_WITHOUT_FEEDBACK
UDL_EXPORT uint32_t UDL_Feedback(UDL_Context /*context*/)
{
    return UDL_ERR_NOT_SUPPORTED;
}
#endif

UDL_EXPORT uint32_t UDL_QueryMetaInformation(UDL_Context, const wchar_t*, UDL_Data)
{
    return UDL_ERR_NOT_SUPPORTED;
}

UDL_EXPORT uint32_t UDL_QueryUpdateInformation(UDL_Context, const wchar_t*, UDL_Data)
{
    return UDL_ERR_NOT_SUPPORTED;
}

UDL_EXPORT uint32_t UDL_SubscribeEvent(UDL_Context context, UDL_EventType type, UDL_EventHandler handler, void* user)
{
    const unsigned slot = static_cast<unsigned>(type);
    if (context == nullptr || slot >= 11)
        return UDL_ERR_ARGUMENT;
    context->handlers[slot] = handler;
    context->users[slot] = user;
    return UDL_OK;
}

UDL_EXPORT uint32_t UDL_UnsubscribeEvent(UDL_Context context, UDL_EventType type)
{
    return UDL_SubscribeEvent(context, type, nullptr, nullptr);
}

UDL_EXPORT uint32_t UDL_Update(UDL_Context context, const wchar_t* productInformation, UDL_Data data)
{
    if (context == nullptr || productInformation == nullptr)
        return UDL_ERR_ARGUMENT;
    if (s_started <= 0)
        return UDL_ERR_NOT_STARTED;
    try {
        return RunUpdate(context, productInformation, data);
    } catch (const std::bad_alloc&) {
        return UDL_ERR_MEMORY;
    } catch (...) {
        return UDL_ERR_INSTALL;
    }
}
