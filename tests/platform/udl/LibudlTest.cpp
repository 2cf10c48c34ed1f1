// Our update-client library loaded with immediate binding from a library
// directory of the test's own, updating from a signed local repository.
#include "Udl.h"
#include "tempdir.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using qva::test::ReadFile;
using qva::test::RepoComponent;
using qva::test::TempDir;
using qva::test::UdlRepo;
using qva::test::PathExists;

namespace {

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> out;
    std::string cmd;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0))
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// The library copied into L and loaded from there.
class Library
{
public:
    explicit Library(const std::string& lib)
    {
        mkdir(lib.c_str(), 0755);
        qva::test::WriteFile(lib + "/libudl.so", ReadFile(QVA_UDL_LIBRARY));
        m_handle = dlopen((lib + "/libudl.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, m_handle) << dlerror();
        Startup = Get<UDL_Startup_t>("UDL_Startup");
        Shutdown = Get<UDL_Shutdown_t>("UDL_Shutdown");
        CreateContext = Get<UDL_CreateContext_t>("UDL_CreateContext");
        DestroyContext = Get<UDL_DestroyContext_t>("UDL_DestroyContext");
        CreateDataHandle = Get<UDL_CreateDataHandle_t>("UDL_CreateDataHandle");
        DestroyDataHandle = Get<UDL_DestroyDataHandle_t>("UDL_DestroyDataHandle");
        SubscribeEvent = Get<UDL_SubscribeEvent_t>("UDL_SubscribeEvent");
        Update = Get<UDL_Update_t>("UDL_Update");
        GetWideString = Get<UDL_GetWideString_t>("UDL_GetWideString");
        SetWideString = Get<UDL_SetWideString_t>("UDL_SetWideString");
        if (Startup != nullptr)
            Startup(0);
    }
    ~Library()
    {
        if (Shutdown != nullptr)
            Shutdown();
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    template <typename T> T Get(const char* name) { return m_handle ? reinterpret_cast<T>(dlsym(m_handle, name)) : nullptr; }
    void* m_handle = nullptr;

    UDL_Startup_t Startup = nullptr;
    UDL_Shutdown_t Shutdown = nullptr;
    UDL_CreateContext_t CreateContext = nullptr;
    UDL_DestroyContext_t DestroyContext = nullptr;
    UDL_CreateDataHandle_t CreateDataHandle = nullptr;
    UDL_DestroyDataHandle_t DestroyDataHandle = nullptr;
    UDL_SubscribeEvent_t SubscribeEvent = nullptr;
    UDL_Update_t Update = nullptr;
    UDL_GetWideString_t GetWideString = nullptr;
    UDL_SetWideString_t SetWideString = nullptr;
};

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::wstring Config(const std::string& server)
{
    return Wide("<udl_configuration version=\"1.0\"><index><server>" + server +
                "</server></index><log> <directory>udllogs</directory> <level>400</level></log></udl_configuration>");
}

std::wstring Product(const std::string& lib, const std::string& version)
{
    return Wide("<product_information version=\"1.0\"><products id=\"p\"><product id=\"p\"><components>"
                "<component version=\"" + version + "\" class=\"22\" type=\"2211\" platform=\"-10\" language=\"-10\" "
                "region=\"-10\" oem=\"-10\"><install>" + lib + "/resource/c%(class)t%(type)/%(version)</install>"
                "</component></components></product></products></product_information>");
}

struct Events
{
    std::vector<std::string> downloads;
    int cancelAfter = -1; // events before the handler cancels
    int seen = 0;
};

int Handler(UDL_EventType type, const UDL_EventMessage* m, void* user)
{
    auto* e = static_cast<Events*>(user);
    if (type == UDL_EventDownloadBegin && m->word == 0)
        e->downloads.push_back(std::string(m->item, m->item + wcslen(m->item)));
    ++e->seen;
    return (e->cancelAfter >= 0 && e->seen > e->cancelAfter) ? 0 : 1;
}

struct Attempt
{
    uint32_t status = 0;
    std::string result;
};

Attempt RunUpdate(Library& l, const std::string& server, const std::wstring& product, Events* events = nullptr)
{
    Attempt a;
    UDL_Context ctx = nullptr;
    UDL_Data data = nullptr;
    l.CreateDataHandle(&data);
    const std::wstring config = Config(server);
    a.status = l.CreateContext(&ctx, config.c_str());
    if (UDL_SEVERITY(a.status) < 3) {
        if (events != nullptr)
            for (UDL_EventType t : {UDL_EventDownloadBegin, UDL_EventProgress, UDL_EventInstall})
                l.SubscribeEvent(ctx, t, &Handler, events);
        a.status = l.Update(ctx, product.c_str(), data);
        std::vector<wchar_t> buf(4096);
        if (UDL_SEVERITY(a.status) < 3 &&
            l.GetWideString(data, buf.data(), static_cast<uint32_t>(buf.size() * sizeof(wchar_t))) == UDL_OK)
            for (wchar_t* p = buf.data(); *p != 0; ++p)
                a.result += static_cast<char>(*p);
    }
    l.DestroyContext(ctx);
    l.DestroyDataHandle(data);
    return a;
}

class library : public ::testing::Test
{
protected:
    library() : lib(t.path() + "/lib"), repo(t.path() + "/repo"), udl(lib)
    {
        repo.WriteTrustKey(lib);
        component.productClass = 22;
        component.type = 2211;
        component.version = "1.0";
        component.files = {{"qvm.bin", "manager component"}, {"conf/a.txt", "alpha"}};
        repo.Publish({component});
    }
    std::string Installed() const { return lib + "/resource/c22t2211/1.0"; }

    TempDir t;
    std::string lib;
    UdlRepo repo;
    Library udl;
    RepoComponent component;
};

TEST_F(library, exports_the_18_entry_points)
{
    const char* names[] = {"UDL_Cleanup", "UDL_CreateContext", "UDL_CreateDataHandle", "UDL_DestroyContext",
                           "UDL_DestroyDataHandle", "UDL_Feedback", "UDL_GetStatusMessage", "UDL_GetVersion",
                           "UDL_GetWideString", "UDL_GetWideStringLength", "UDL_QueryMetaInformation",
                           "UDL_QueryUpdateInformation", "UDL_SetWideString", "UDL_Shutdown", "UDL_Startup",
                           "UDL_SubscribeEvent", "UDL_UnsubscribeEvent", "UDL_Update"};
    for (const char* n : names)
        EXPECT_NE(nullptr, udl.Get<void*>(n)) << n;
    EXPECT_EQ(nullptr, udl.Get<void*>("_ZN5qvudl10ParseIndexEPKcmRNS_5IndexE")) << "internals stay hidden";
}

TEST_F(library, wide_string_size_is_in_bytes)
{
    UDL_Data data = nullptr;
    ASSERT_EQ(UDL_OK, udl.CreateDataHandle(&data));
    ASSERT_EQ(UDL_OK, udl.SetWideString(data, L"abcd"));
    wchar_t buf[8];
    EXPECT_EQ(UDL_ERR_TOO_SMALL, udl.GetWideString(data, buf, 4 * sizeof(wchar_t))) << "no room for the NUL";
    EXPECT_EQ(0, buf[0]);
    EXPECT_EQ(UDL_OK, udl.GetWideString(data, buf, 5 * sizeof(wchar_t)));
    EXPECT_EQ(std::wstring(L"abcd"), buf);
    udl.DestroyDataHandle(data);
}

TEST_F(library, installs_a_verified_component_once)
{
    Events events;
    Attempt a = RunUpdate(udl, repo.Root(), Product(lib, "0"), &events);
    ASSERT_EQ(UDL_OK, a.status) << a.result;
    EXPECT_EQ("manager component", ReadFile(Installed() + "/qvm.bin"));
    EXPECT_EQ("alpha", ReadFile(Installed() + "/conf/a.txt"));
    EXPECT_EQ((std::vector<std::string>{"c22t2211/1.0/conf/a.txt", "c22t2211/1.0/qvm.bin"}), events.downloads);
    EXPECT_NE(std::string::npos, a.result.find("directory=\"" + Installed() + "\"")) << a.result;
    EXPECT_NE(std::string::npos, a.result.find("<previous class=\"22\" type=\"2211\" platform=\"-10\"")) << a.result;
    EXPECT_NE(std::string::npos, a.result.find("<identity class=\"22\" type=\"2211\" platform=\"1\"")) << a.result;
    EXPECT_EQ((std::vector<std::string>{"c22t2211"}), Entries(lib + "/resource")) << "no staging left";
    EXPECT_NE(std::string::npos, ReadFile(lib + "/udllogs/udl.log").find("1 installed"));

    a = RunUpdate(udl, "file://" + repo.Root(), Product(lib, "1.0"));
    EXPECT_EQ(UDL_NOTHING_CHANGED, a.status) << "the installed version is current";
}

TEST_F(library, refuses_what_does_not_verify)
{
    struct Case {
        const char* name;
        void (*spoil)(const std::string& repo);
        uint32_t status;
    } cases[] = {
        {"tampered file", [](const std::string& r) { qva::test::WriteFile(r + "/c22t2211/1.0/qvm.bin", "manager componenT"); },
         UDL_ERR_DIGEST},
        {"truncated file", [](const std::string& r) { qva::test::WriteFile(r + "/c22t2211/1.0/qvm.bin", "manager"); },
         UDL_ERR_DIGEST},
        {"longer file", [](const std::string& r) { qva::test::WriteFile(r + "/c22t2211/1.0/conf/a.txt", "alpha!"); },
         UDL_ERR_DIGEST},
        {"bit-flipped index",
         [](const std::string& r) {
             std::string i = ReadFile(r + "/index");
             i[i.size() / 2] ^= 0x04;
             qva::test::WriteFile(r + "/index", i);
         },
         UDL_ERR_SIGNATURE},
        {"truncated signature",
         [](const std::string& r) { qva::test::WriteFile(r + "/index.sig", ReadFile(r + "/index.sig").substr(0, 32)); },
         UDL_ERR_SIGNATURE},
        {"file made a link",
         [](const std::string& r) {
             unlink((r + "/c22t2211/1.0/qvm.bin").c_str());
             symlink("/etc/hostname", (r + "/c22t2211/1.0/qvm.bin").c_str());
         },
         UDL_ERR_FETCH},
        {"folder made a link",
         [](const std::string& r) {
             rename((r + "/c22t2211/1.0/conf").c_str(), (r + "/conf-real").c_str());
             symlink((r + "/conf-real").c_str(), (r + "/c22t2211/1.0/conf").c_str());
         },
         UDL_ERR_FETCH},
        {"missing file", [](const std::string& r) { unlink((r + "/c22t2211/1.0/conf/a.txt").c_str()); },
         UDL_ERR_FETCH},
    };
    for (const Case& c : cases) {
        repo.Publish({component});
        rmdir((repo.Root() + "/conf-real").c_str());
        unlink((repo.Root() + "/conf-real/a.txt").c_str());
        c.spoil(repo.Root());
        Attempt a = RunUpdate(udl, repo.Root(), Product(lib, "0"));
        EXPECT_EQ(c.status, a.status) << c.name;
        EXPECT_FALSE(PathExists(Installed())) << c.name;
        EXPECT_TRUE(Entries(lib + "/resource").empty()) << c.name << ": nothing partial is left";
    }
}

TEST_F(library, without_trust_key_or_source_nothing_is_fetched)
{
    unlink((lib + "/udl-trust.pem").c_str());
    EXPECT_EQ(UDL_ERR_TRUST, RunUpdate(udl, repo.Root(), Product(lib, "0")).status);
    repo.WriteTrustKey(lib);
    EXPECT_EQ(UDL_ERR_FETCH, RunUpdate(udl, t.path() + "/no-such-repo", Product(lib, "0")).status);
    EXPECT_EQ(UDL_ERR_NO_SOURCE, RunUpdate(udl, "relative/dir", Product(lib, "0")).status);
    EXPECT_EQ(UDL_ERR_PRODUCT, RunUpdate(udl, repo.Root(), L"<product_information/>").status);
    EXPECT_FALSE(PathExists(Installed()));
}

TEST_F(library, the_event_handler_cancels)
{
    for (int after : {0, 1, 3}) {
        Events events;
        events.cancelAfter = after;
        EXPECT_EQ(UDL_ERR_CANCELLED, RunUpdate(udl, repo.Root(), Product(lib, "0"), &events).status) << after;
        EXPECT_FALSE(PathExists(Installed())) << after;
        EXPECT_TRUE(Entries(lib + "/resource").empty()) << after;
    }
}

} // namespace
