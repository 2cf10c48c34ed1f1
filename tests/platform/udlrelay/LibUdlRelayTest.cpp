// Our relay library loaded from a library directory of the test's own,
// mirroring signed local repositories into a package root.
#include "udlrelay/UdlRelay.h"

#include "tempdir.h"
#include "testnginx.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using qva::test::ReadFile;
using qva::test::RepoComponent;
using qva::test::TempDir;
using qva::test::UdlRepo;
using qva::test::WriteFile;
using qva::test::PathExists;

namespace {

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string Narrow(const wchar_t* s)
{
    std::string out;
    for (; s != nullptr && *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

struct Events
{
    std::vector<std::string> downloads, removed, failed;
    bool cancel = false;
};

int Handler(UDLRELAY_EventType type, const UDLRELAY_EventMessage* m, void* user)
{
    auto* e = static_cast<Events*>(user);
    if (type == UDLRELAY_EventDownloadStart && m->word == 0)
        e->downloads.push_back(Narrow(m->name));
    if (type == UDLRELAY_EventRemoveBegin)
        e->removed.push_back(Narrow(m->name));
    if (type == UDLRELAY_EventRemoveFailed)
        e->failed.push_back(Narrow(m->name));
    return e->cancel ? 0 : 1;
}

// The library copied into L, loaded from there, started, with a context on
// a package root. Two relays in one test share the loaded library.
class Relay
{
public:
    Relay(const std::string& lib, const std::string& root)
    {
        mkdir(lib.c_str(), 0755);
        if (!PathExists(lib + "/libudlrelay.so")) // never over a copy that is mapped
            WriteFile(lib + "/libudlrelay.so", ReadFile(QVA_UDLRELAY_LIBRARY));
        m_handle = dlopen((lib + "/libudlrelay.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, m_handle) << dlerror();
        Startup = Get<UDLRELAY_Startup_t>("UDLRELAY_Startup");
        Shutdown = Get<UDLRELAY_Shutdown_t>("UDLRELAY_Shutdown");
        CreateContext = Get<UDLRELAY_CreateContext_t>("UDLRELAY_CreateContext");
        DestroyContext = Get<UDLRELAY_DestroyContext_t>("UDLRELAY_DestroyContext");
        Duplicate = Get<UDLRELAY_Duplicate_t>("UDLRELAY_Duplicate");
        GetInformation = Get<UDLRELAY_GetInformation_t>("UDLRELAY_GetInformation");
        DestroyData = Get<UDLRELAY_DestroyData_t>("UDLRELAY_DestroyData");
        SubscribeEvent = Get<UDLRELAY_SubscribeEvent_t>("UDLRELAY_SubscribeEvent");
        GetStatusMessage = Get<UDLRELAY_GetStatusMessage_t>("UDLRELAY_GetStatusMessage");
        if (Startup != nullptr && CreateContext != nullptr) {
            Startup(0);
            const std::wstring wide = Wide(root);
            EXPECT_EQ(UDLRELAY_OK, CreateContext(&m_context, wide.c_str()));
            for (int t = 0; t < 4; ++t)
                SubscribeEvent(m_context, static_cast<UDLRELAY_EventType>(t), Handler, &events);
        }
    }
    ~Relay()
    {
        if (DestroyContext != nullptr)
            DestroyContext(m_context);
        if (Shutdown != nullptr)
            Shutdown();
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    template <typename T> T Get(const char* name) { return m_handle ? reinterpret_cast<T>(dlsym(m_handle, name)) : nullptr; }

    int32_t Mirror(const std::vector<std::string>& urls, const std::vector<UDLRELAY_EntityItem>& products)
    {
        std::vector<std::wstring> wide;
        for (const std::string& u : urls)
            wide.push_back(Wide(u));
        std::vector<UDLRELAY_Source> sources(wide.size());
        for (size_t i = 0; i < wide.size(); ++i)
            sources[i].url = const_cast<wchar_t*>(wide[i].c_str());
        events = Events{{}, {}, {}, events.cancel};
        void* result = reinterpret_cast<void*>(1);
        const int32_t status = Duplicate(m_context, products.data(), products.size(), sources.data(), sources.size(), &result);
        EXPECT_EQ(nullptr, result);
        return status;
    }

    void* m_handle = nullptr;
    UDLRELAY_Context m_context = nullptr;
    Events events;
    UDLRELAY_Startup_t Startup = nullptr;
    UDLRELAY_Shutdown_t Shutdown = nullptr;
    UDLRELAY_CreateContext_t CreateContext = nullptr;
    UDLRELAY_DestroyContext_t DestroyContext = nullptr;
    UDLRELAY_Duplicate_t Duplicate = nullptr;
    UDLRELAY_GetInformation_t GetInformation = nullptr;
    UDLRELAY_DestroyData_t DestroyData = nullptr;
    UDLRELAY_SubscribeEvent_t SubscribeEvent = nullptr;
    UDLRELAY_GetStatusMessage_t GetStatusMessage = nullptr;
};

UDLRELAY_EntityItem Product(int32_t platform = 1)
{
    UDLRELAY_EntityItem p{};
    p.productClass = 1;
    p.type = 1001;
    p.platform = platform;
    p.language = 1;
    p.region = 1;
    p.oem = 1;
    return p;
}

RepoComponent Component(int productClass, int type, const std::string& version,
                        const std::map<std::string, std::string>& files)
{
    RepoComponent c;
    c.productClass = productClass;
    c.type = type;
    c.version = version;
    c.files = files;
    return c;
}

class RelayLibraryTest : public ::testing::Test
{
public:
    RelayLibraryTest() : repo(dir.file("repo")) { repo.WriteTrustKey(lib()); }
    std::string lib() const { return dir.file("L"); }
    std::string root() const { return dir.file("R"); }
    void PublishTwo(const std::string& version = "1.2.3")
    {
        repo.Publish({Component(3, 7, version, {{"pattern.bin", "pattern " + version}}),
                      Component(22, 2211, version, {{"sub/manager.zip", "manager " + version}})});
    }

    TempDir dir{"qva-udlrelay-"};
    UdlRepo repo;
};

TEST_F(RelayLibraryTest, MirrorsIndexSignatureAndFilesUnchangedThenReportsNothingChanged)
{
    PublishTwo();
    WriteFile(root() + "/server.ini", "[PATTERN]\n");
    WriteFile(root() + "/packages/a.zip", "legacy");
    Relay relay(lib(), root());
    ASSERT_EQ(UDLRELAY_OK, relay.Mirror({dir.file("missing"), repo.Root()}, {Product()}));
    EXPECT_EQ(ReadFile(repo.Root() + "/index"), ReadFile(root() + "/index"));
    EXPECT_EQ(ReadFile(repo.Root() + "/index.sig"), ReadFile(root() + "/index.sig"));
    EXPECT_EQ("pattern 1.2.3", ReadFile(root() + "/c3t7/1.2.3/pattern.bin"));
    EXPECT_EQ("manager 1.2.3", ReadFile(root() + "/c22t2211/1.2.3/sub/manager.zip"));
    EXPECT_EQ((std::vector<std::string>{"c3t7/1.2.3/pattern.bin", "c22t2211/1.2.3/sub/manager.zip"}),
              relay.events.downloads);
    // The relay's own names are left alone; nothing of the staging stays.
    EXPECT_TRUE(PathExists(root() + "/server.ini"));
    EXPECT_TRUE(PathExists(root() + "/packages/a.zip"));
    EXPECT_FALSE(PathExists(root() + "/.udlrelay-staging"));

    EXPECT_EQ(UDLRELAY_UNCHANGED, relay.Mirror({repo.Root()}, {Product()}));
    EXPECT_TRUE(relay.events.downloads.empty());

    // A mirrored file lost is fetched again.
    unlink((root() + "/c3t7/1.2.3/pattern.bin").c_str());
    EXPECT_EQ(UDLRELAY_OK, relay.Mirror({repo.Root()}, {Product()}));
    EXPECT_EQ(std::vector<std::string>{"c3t7/1.2.3/pattern.bin"}, relay.events.downloads);
}

TEST_F(RelayLibraryTest, NewVersionReplacesTheOldFolders)
{
    PublishTwo("1.0.0");
    Relay relay(lib(), root());
    ASSERT_EQ(UDLRELAY_OK, relay.Mirror({repo.Root()}, {Product()}));
    PublishTwo("2.0.0");
    ASSERT_EQ(UDLRELAY_OK, relay.Mirror({repo.Root()}, {Product()}));
    EXPECT_EQ("pattern 2.0.0", ReadFile(root() + "/c3t7/2.0.0/pattern.bin"));
    EXPECT_FALSE(PathExists(root() + "/c3t7/1.0.0"));
    EXPECT_FALSE(PathExists(root() + "/c22t2211/1.0.0"));
    EXPECT_EQ((std::vector<std::string>{"c3t7/1.0.0", "c22t2211/1.0.0"}), relay.events.removed);
    EXPECT_TRUE(relay.events.failed.empty());
}

// Whatever fails, nothing of the attempt is published.
TEST_F(RelayLibraryTest, RefusedSourcesPublishNothing)
{
    struct Case
    {
        const char* name;
        void (*spoil)(RelayLibraryTest&);
        int32_t status;
    } cases[] = {
        {"file differs from its digest",
         [](RelayLibraryTest& t) { WriteFile(t.repo.Root() + "/c22t2211/1.2.3/sub/manager.zip", "manager 6.6.6"); },
         UDLRELAY_ERR_DIGEST},
        {"signature does not verify",
         [](RelayLibraryTest& t) {
             std::string sig = ReadFile(t.repo.Root() + "/index.sig");
             sig[0] = static_cast<char>(sig[0] ^ 1);
             WriteFile(t.repo.Root() + "/index.sig", sig);
         },
         UDLRELAY_ERR_SIGNATURE},
        {"no trust key", [](RelayLibraryTest& t) { unlink((t.lib() + "/udl-trust.pem").c_str()); }, UDLRELAY_ERR_TRUST},
        {"unsigned index", [](RelayLibraryTest& t) { unlink((t.repo.Root() + "/index.sig").c_str()); },
         UDLRELAY_ERR_FETCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qva::test::RemoveTree(root());
        repo.WriteTrustKey(lib());
        PublishTwo();
        c.spoil(*this);
        Relay relay(lib(), root());
        EXPECT_EQ(c.status, relay.Mirror({repo.Root()}, {Product()}));
        EXPECT_FALSE(PathExists(root() + "/index"));
        EXPECT_FALSE(PathExists(root() + "/c22t2211/1.2.3/sub/manager.zip"));
        EXPECT_FALSE(PathExists(root() + "/.udlrelay-staging"));
    }
}

TEST_F(RelayLibraryTest, CancelAndMissingSources)
{
    PublishTwo();
    Relay relay(lib(), root());
    EXPECT_EQ(UDLRELAY_ERR_NO_SOURCE, relay.Mirror({}, {Product()}));
    EXPECT_EQ(UDLRELAY_ERR_FETCH, relay.Mirror({dir.file("missing")}, {Product()}));
    relay.events.cancel = true;
    EXPECT_EQ(UDLRELAY_ERR_CANCELLED, relay.Mirror({repo.Root()}, {Product()}));
    EXPECT_FALSE(PathExists(root() + "/index"));
    EXPECT_FALSE(PathExists(root() + "/c3t7"));
}

TEST_F(RelayLibraryTest, ComponentListSelectsClassesAndInformationListsWhatIsHeld)
{
    PublishTwo();
    Relay relay(lib(), root());
    UDLRELAY_EntityList* list = nullptr;
    const UDLRELAY_EntityItem products[] = {Product(), Product(2), Product(-1)};
    ASSERT_EQ(UDLRELAY_OK, relay.GetInformation(relay.m_context, products, 3, 0, 0, &list));
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(3u, list->count);
    EXPECT_EQ(0u, list->items[0].componentCount); // nothing mirrored yet
    relay.DestroyData(list);

    UDLRELAY_ComponentItem patterns{};
    patterns.productClass = 3;
    UDLRELAY_EntityItem onlyPatterns = Product();
    onlyPatterns.components = &patterns;
    onlyPatterns.componentCount = 1;
    ASSERT_EQ(UDLRELAY_OK, relay.Mirror({repo.Root()}, {onlyPatterns}));
    EXPECT_TRUE(PathExists(root() + "/c3t7/1.2.3/pattern.bin"));
    EXPECT_FALSE(PathExists(root() + "/c22t2211"));

    ASSERT_EQ(UDLRELAY_OK, relay.GetInformation(relay.m_context, products, 3, 0, 0, &list));
    ASSERT_EQ(3u, list->count);
    EXPECT_EQ(1001, list->items[0].type);
    ASSERT_EQ(1u, list->items[0].componentCount);
    const UDLRELAY_ComponentItem& held = list->items[0].components[0];
    EXPECT_EQ(3, held.productClass);
    EXPECT_EQ(7, held.type);
    EXPECT_EQ(1u, held.version.major);
    EXPECT_EQ(2u, held.version.minor);
    EXPECT_EQ(3u, held.version.build);
    EXPECT_EQ(0u, list->items[1].componentCount); // another platform
    EXPECT_EQ(1u, list->items[2].componentCount); // any platform
    relay.DestroyData(list);
    relay.DestroyData(nullptr);

    wchar_t text[UDLRELAY_STATUS_TEXT_CHARS];
    relay.GetStatusMessage(text, UDLRELAY_ERR_BUSY);
    EXPECT_EQ("Relay busy", Narrow(text));
}

// Relay B mirrors relay A's package root as A's web server serves it: what
// B holds is what the publisher signed, and a file spoiled on A is refused.
TEST_F(RelayLibraryTest, RelayOfARelayOverHttps)
{
    if (access(qva::test::kNginxProgram, X_OK) != 0)
        GTEST_SKIP() << "needs Debian's nginx (scripts/install-deps.sh)";
    PublishTwo();
    Relay a(lib(), root());
    ASSERT_EQ(UDLRELAY_OK, a.Mirror({repo.Root()}, {Product()}));
    mkdir(dir.file("web").c_str(), 0700);
    qva::test::TestNginx nginx(dir.file("web"), root());
    ASSERT_TRUE(nginx.up) << ReadFile(dir.file("web/error.log"));

    const std::string rootB = dir.file("B");
    {
        Relay b(lib(), rootB);
        ASSERT_EQ(UDLRELAY_OK, b.Mirror({nginx.PlainAsTls(), nginx.Url()}, {Product()}));
        EXPECT_EQ(ReadFile(repo.Root() + "/index"), ReadFile(rootB + "/index"));
        EXPECT_EQ(ReadFile(repo.Root() + "/index.sig"), ReadFile(rootB + "/index.sig"));
        EXPECT_EQ("manager 1.2.3", ReadFile(rootB + "/c22t2211/1.2.3/sub/manager.zip"));
        EXPECT_EQ(UDLRELAY_UNCHANGED, b.Mirror({nginx.Url()}, {Product()}));
    }
    PublishTwo("1.2.4");
    ASSERT_EQ(UDLRELAY_OK, a.Mirror({repo.Root()}, {Product()}));
    WriteFile(root() + "/c3t7/1.2.4/pattern.bin", "pattern 6.6.6");
    Relay b(lib(), rootB);
    EXPECT_EQ(UDLRELAY_ERR_DIGEST, b.Mirror({nginx.Url()}, {Product()}));
    EXPECT_FALSE(PathExists(rootB + "/c3t7/1.2.4"));
    EXPECT_EQ("pattern 1.2.3", ReadFile(rootB + "/c3t7/1.2.3/pattern.bin")); // the old mirror stays whole
}

} // namespace
