// The update client with our libudl.so in a library directory of the
// test's own and signed repositories the test makes: installation into L
// and W/qvm_components, snapshots and rollback, product changes, library
// reloads, refusals, and the repair of L after a crash.
#include "SyncoraThread.h"
#include "UpdateFixture.h"
#include "tempdir.h"
#include "udlrepo.h"

#include "qvacore/Files.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <map>
#include <string>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using qva::test::ReadFile;
using qva::test::RepoComponent;
using qva::test::TempDir;
using qva::test::UdlRepo;
using qva::test::WriteFile;
using updatetest::FakeServices;
using updatetest::CTestSyncora;
using updatetest::LogCapture;
using qva::test::PathExists;

namespace {

class WxRuntime : public ::testing::Environment
{
public:
    void SetUp() override { wxInitialize(); }
    void TearDown() override { wxUninitialize(); }
};
::testing::Environment* const s_wx = ::testing::AddGlobalTestEnvironment(new WxRuntime);

// Every file below `dir` (relative path -> content), udllogs/ left out.
std::map<std::string, std::string> Tree(const std::string& dir, const std::string& rel = "")
{
    std::map<std::string, std::string> out;
    if (DIR* d = opendir((dir + rel).c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || (rel.empty() && name == "udllogs"))
                continue;
            const std::string r = rel + "/" + name;
            struct stat st;
            lstat((dir + r).c_str(), &st);
            if (S_ISDIR(st.st_mode)) {
                auto sub = Tree(dir, r);
                out.insert(sub.begin(), sub.end());
            } else {
                out[r] = ReadFile(dir + r);
            }
        }
        closedir(d);
    }
    return out;
}

struct Counter
{
    static int loads, unloads;
    static int Load() { return ++loads, 0; }
    static int Unload() { return ++unloads, 0; }
};
int Counter::loads = 0;
int Counter::unloads = 0;

class syncora : public ::testing::Test
{
protected:
    syncora() : lib(t.path() + "/lib"), work(t.path() + "/work"), repo(t.path() + "/repo")
    {
        mkdir(lib.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        InstallLibrary(QVA_UDL_LIBRARY);
        repo.WriteTrustKey(lib);
        services.relay = true;
        services.libDir = lib;
        services.workDir = work;
        manager.productClass = 22;
        manager.type = 2211;
        manager.version = "1.0";
        manager.files = {{"qvm.bin", "manager v1"}};
        urep.productClass = 2;
        urep.type = 671613184;
        urep.platform = 9217;
        urep.version = "3.7";
        urep.files = {{"urep.so", "engine 3.7"}};
    }
    void InstallLibrary(const std::string& from) { WriteFile(lib + "/libudl.so", ReadFile(from)); }
    std::unique_ptr<CTestSyncora> Thread()
    {
        auto thread = std::make_unique<CTestSyncora>();
        services.vxThread = thread.get();
        return thread;
    }
    // A queued update from the repository, carried out by one pass.
    void QueueAndRun(CTestSyncora& thread, bool rollback = false)
    {
        ASSERT_EQ(0, thread.Request(repo.Root(), rollback));
    }
    std::string Product() const { return ReadFile(lib + "/product.xml"); }

    TempDir t;
    std::string lib, work;
    UdlRepo repo;
    FakeServices services;
    RepoComponent manager, urep;
};

TEST_F(syncora, installs_snapshots_and_rolls_back)
{
    auto thread = Thread();
    ASSERT_TRUE(thread->LoadUDL());
    thread->RegisterComponentNotifier("a", 22, 2211, &Counter::Load, &Counter::Unload);
    thread->RegisterComponentNotifier("b", 2, 671613184, &Counter::Load, &Counter::Unload);
    repo.Publish({manager, urep});
    LogCapture log({"UDL"});
    QueueAndRun(*thread);

    EXPECT_EQ("manager v1", ReadFile(work + "/qvm_components/qvm.bin")) << "2211 goes to W/qvm_components";
    struct stat st;
    ASSERT_EQ(0, stat((work + "/qvm_components").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ("engine 3.7", ReadFile(lib + "/urep.so")) << "other components go to L";
    EXPECT_NE(std::string::npos, Product().find("version=\"3.7\"")) << Product();
    EXPECT_NE(std::string::npos, Product().find("c22t2202v8.0.0l1p-1r1o1")) << "the relay identity";
    EXPECT_TRUE(PathExists(lib + "_roll/libudl.so")) << "a rollback copy of L before the update";
    EXPECT_FALSE(PathExists(lib + "_roll/urep.so"));
    EXPECT_FALSE(PathExists(lib + "_copy")) << "the snapshot is removed";
    const std::string event = log.Find("9100|");
    EXPECT_NE(std::string::npos, event.find("c22t2211/1.0/\n\tqvm.bin\n")) << event;
    EXPECT_NE(std::string::npos, event.find("c2t671613184/3.7/\n\turep.so\n")) << event;
    EXPECT_EQ(1, services.heartbeats);

    int status = -1;
    wxString text;
    std::unique_ptr<ZRRpc::CVxComponentInfoResult> info(thread->GetComponentInfo(status, text));
    ASSERT_NE(nullptr, info);
    std::map<std::string, std::string> shown;
    for (ZRRpc::CVxComponentInfo* c : info->Components())
        shown[c->GetName().ToStdString()] = c->GetVersion().ToStdString();
    EXPECT_EQ((std::map<std::string, std::string>{{"c22t2202v8.0.0l1p-1r1o1", "8.0"},
                                                  {"c22t2211l1p1r1o1", "1.0"},
                                                  {"c2t671613184l1p9217r1o1", "3.7"}}),
              shown)
        << "the relay placeholders 2212 and 2213 are not listed";

    // Nothing new: no rollback copy is made.
    QvaCore::RemoveDirectory(lib + "_roll");
    QueueAndRun(*thread);
    EXPECT_FALSE(PathExists(lib + "_roll"));
    EXPECT_FALSE(thread->HasRollback());

    // A new engine, then a rollback to the one before.
    urep.version = "3.8";
    urep.files = {{"urep.so", "engine 3.8"}};
    repo.Publish({manager, urep});
    QueueAndRun(*thread);
    EXPECT_EQ("engine 3.8", ReadFile(lib + "/urep.so"));
    EXPECT_FALSE(PathExists(lib + "/resource/c2t671613184/3.7")) << "the old folder is uninstalled";
    ASSERT_TRUE(thread->HasRollback());
    Counter::loads = Counter::unloads = 0;
    log.Clear();
    QueueAndRun(*thread, true);
    EXPECT_TRUE(log.Has("9111|Rollback Success"));
    EXPECT_EQ("engine 3.7", ReadFile(lib + "/urep.so"));
    EXPECT_NE(std::string::npos, Product().find("version=\"3.7\""));
    EXPECT_FALSE(thread->HasRollback()) << "a rollback uses its copy up";
    EXPECT_EQ(1, Counter::unloads) << "a shared callback runs once";
    EXPECT_EQ(1, Counter::loads);
    EXPECT_TRUE(thread->IsLibraryLoaded()) << "the library is reloaded after the swap";
    EXPECT_TRUE(log.Has("[UDL] Rollback()"));

    // Without a rollback copy a queued rollback still reports success.
    log.Clear();
    thread->DoRollback();
    EXPECT_TRUE(log.Has("9111|Rollback Success"));
}

TEST_F(syncora, refuses_a_tampered_file_and_keeps_what_is_installed)
{
    auto thread = Thread();
    ASSERT_TRUE(thread->LoadUDL());
    repo.Publish({manager});
    QueueAndRun(*thread);
    const std::string product = Product();
    const auto before = Tree(lib);
    manager.version = "2.0";
    manager.files = {{"qvm.bin", "manager v2"}};
    repo.Publish({manager});
    WriteFile(repo.Root() + "/c22t2211/2.0/qvm.bin", "manager v3");
    LogCapture log;
    QueueAndRun(*thread);
    EXPECT_TRUE(log.Has("9108|" + repo.Root()));
    EXPECT_TRUE(log.Has("9109|"));
    const std::string event = log.Find("9102|");
    EXPECT_EQ(0u, event.find("9102|" + std::to_string(static_cast<int>(UDL_ERR_DIGEST)) +
                             "|A file does not match the index\n"))
        << event;
    EXPECT_NE(std::string::npos, event.find("repo A file does not match the index\n")) << "the source's line";
    EXPECT_EQ("manager v1", ReadFile(work + "/qvm_components/qvm.bin"));
    EXPECT_EQ(product, Product());
    EXPECT_EQ(before, Tree(lib)) << "nothing in L changed";
}

TEST_F(syncora, an_update_cancelled_by_shutdown_keeps_the_previous_component)
{
    auto thread = Thread();
    ASSERT_TRUE(thread->LoadUDL());
    repo.Publish({urep});
    ASSERT_EQ(UDL_OK, thread->SelfUpdate(repo.Root()));
    urep.version = "4.0";
    urep.files = {{"urep.so", "engine 4.0"}, {"more.bin", "more"}};
    repo.Publish({urep});
    LogCapture log({"UDLLib"});
    services.terminateAfterCalls = 0; // the first library event sees the agent stopping
    EXPECT_EQ(UDL_ERR_CANCELLED, thread->SelfUpdate(repo.Root()));
    EXPECT_TRUE(log.Has("[UDLLib]  Cancel Update"));
    EXPECT_EQ("engine 3.7", ReadFile(lib + "/urep.so"));
    EXPECT_FALSE(PathExists(lib + "/more.bin"));
    EXPECT_NE(std::string::npos, Product().find("version=\"3.7\""));
    EXPECT_FALSE(PathExists(lib + "/resource/c2t671613184/4.0"));
}

TEST_F(syncora, product_change_and_relay_upgrade)
{
    auto thread = Thread();
    struct Case {
        const char* name;
        const char* storedId;
        bool kept;
    } cases[] = {
        {"agent to relay", "c22t2200v8.0.0l1p-1r1o1", true},
        {"another product", "c22t2299v8.0.0l1p-1r1o1", false},
    };
    for (const Case& c : cases) {
        WriteFile(lib + "/product.xml", std::string("<product_information version=\"1.0\"><products id=\"") +
                                            c.storedId + "\"><product id=\"" + c.storedId +
                                            "\"><components/></product></products></product_information>");
        WriteFile(lib + "/resource/c9t9/1/kept", "x");
        WriteFile(lib + "_roll/marker", "x");
        const wxString text = thread->GetProductInfo();
        EXPECT_EQ(c.kept, PathExists(lib + "_roll/marker")) << c.name;
        EXPECT_EQ(c.kept, PathExists(lib + "/resource/c9t9")) << c.name;
        EXPECT_NE(wxNOT_FOUND, text.Find("products id=\"c22t2202v8.0.0l1p-1r1o1\"")) << c.name;
        for (const char* placeholder : {"type=\"2211\"", "type=\"2212\"", "type=\"2213\""})
            EXPECT_NE(wxNOT_FOUND, text.Find(placeholder)) << c.name;
        EXPECT_EQ(wxNOT_FOUND, text.Find("\n")) << c.name;
        EXPECT_EQ(wxNOT_FOUND, text.Find("<status")) << c.name;
        EXPECT_EQ(c.kept, text.Find("671613184") == wxNOT_FOUND) << c.name << ": a fresh start has the default record";
        QvaCore::RemoveDirectory(lib + "/resource");
        QvaCore::RemoveDirectory(lib + "_roll");
    }
    // A file that does not parse counts as missing.
    WriteFile(lib + "/product.xml", "<product_information");
    EXPECT_EQ(nullptr, thread->LoadProductInfo());
    EXPECT_NE(wxNOT_FOUND, thread->GetProductInfo().Find("3.6.1012"));
}

TEST_F(syncora, a_library_component_reloads_the_library)
{
    const std::string replacement = std::string(QVA_UDL_VARIANTS) + "/startwarn/libudl.so";
    WriteFile(lib + "/product.xml",
              "<product_information version=\"1.0\"><products id=\"c22t2202v8.0.0l1p-1r1o1\"><product "
              "id=\"c22t2202v8.0.0l1p-1r1o1\"><components><component version=\"1.0\" class=\"0\" type=\"0\" "
              "platform=\"-1\" language=\"-1\" region=\"-1\" oem=\"-1\"/></components></product></products>"
              "</product_information>");
    RepoComponent udl;
    udl.version = "2.0";
    udl.files = {{"libudl.so", ReadFile(replacement)}};
    repo.Publish({udl});
    auto thread = Thread();
    ASSERT_TRUE(thread->LoadUDL());
    struct stat before;
    stat((lib + "/libudl.so").c_str(), &before);
    LogCapture log({"UDL", "UDLLib"});
    EXPECT_EQ(UDL_OK, thread->SelfUpdate(repo.Root()));
    EXPECT_TRUE(log.Has("[UDL] Notify udl unload"));
    EXPECT_TRUE(log.Has("[UDL] Notify udl load"));
    EXPECT_TRUE(log.Has("[UDLLib] Unloading Syncora"));
    EXPECT_EQ(1, log.Count("[UDLLib] Loaded UDL library"));
    EXPECT_TRUE(thread->IsLibraryLoaded());
    EXPECT_EQ(ReadFile(replacement), ReadFile(lib + "/libudl.so"));
    struct stat after;
    stat((lib + "/libudl.so").c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino) << "the loaded file is replaced by a rename, not written over";
    EXPECT_NE(std::string::npos, Product().find("version=\"2.0\" class=\"0\"")) << Product();
    // The reloaded library serves the next attempt.
    EXPECT_EQ(UDL_OK, thread->SelfUpdate(repo.Root()));
    EXPECT_FALSE(thread->HasChanged()) << "nothing new the second time";
    EXPECT_TRUE(log.Has("[UDL] Update:2|All components are current"));
}

TEST_F(syncora, library_variants)
{
    struct Case {
        const char* variant;
        bool loaded;
        const char* event; // null: none
    } cases[] = {
        {"nofeedback", false, "9101|Failed to load libudl"},
        {"startwarn", true, nullptr},
        {"starterror", false, "9101|Failed to startup -1073741823:"},
    };
    for (const Case& c : cases) {
        InstallLibrary(std::string(QVA_UDL_VARIANTS) + "/" + c.variant + "/libudl.so");
        auto thread = Thread();
        LogCapture log;
        EXPECT_EQ(c.loaded, thread->LoadUDL()) << c.variant;
        EXPECT_EQ(c.loaded, thread->IsLibraryLoaded()) << c.variant;
        if (c.event != nullptr)
            EXPECT_TRUE(log.Has(c.event)) << c.variant;
        else
            EXPECT_FALSE(log.Has("9101|")) << c.variant;
        ZRRpc::CVxUpdateComponents request;
        request.SetUrl(repo.Root());
        int status = -1;
        wxString text;
        thread->RequestUpdate(&request, status, text);
        EXPECT_EQ(c.loaded ? 0 : 1, status) << c.variant;
        thread->UnloadUDL();
    }
    InstallLibrary(QVA_UDL_LIBRARY);
    for (const std::string& writable : {lib + "/libudl.so", lib}) {
        struct stat st;
        stat(writable.c_str(), &st);
        chmod(writable.c_str(), st.st_mode | S_IWOTH);
        auto thread = Thread();
        LogCapture log;
        EXPECT_FALSE(thread->LoadUDL()) << writable << " writable by others";
        EXPECT_TRUE(log.Has("9101|Failed to load libudl")) << writable;
        chmod(writable.c_str(), st.st_mode);
    }
    unlink((lib + "/libudl.so").c_str());
    auto thread = Thread();
    LogCapture log({"UDLLib"});
    EXPECT_FALSE(thread->LoadUDL());
    EXPECT_TRUE(log.Has("[UDLLib] Failed to load UDL library"));
    InstallLibrary(QVA_UDL_LIBRARY);
    ASSERT_TRUE(thread->LoadUDL());
    ASSERT_TRUE(thread->LoadUDL());
    EXPECT_TRUE(log.Has("[UDLLib] Reloading UDL library"));
    services.vxThread = nullptr;
    EXPECT_EQ(-1, ZRAgent::CSyncoraThread::LoadUDLStatic());
    EXPECT_TRUE(log.Has("9101|No Syncora Thread"));
}

TEST_F(syncora, event_handler)
{
    ZRAgent::CTraceTrap trap;
    trap.m_bEnabled = true;
    struct Case {
        UDL_EventType type;
        uint64_t word;
        bool terminating;
        int result;
        const char* trapText;
    } cases[] = {
        {UDL_EventDownloadBegin, 0, false, 1, "c1t1/\n\tf\n"},
        {UDL_EventDownloadBegin, 5, false, 1, ""},
        {UDL_EventRemoveFailed, 0, false, 1, "c1t1/\n\tf remove failed\n"},
        {UDL_EventInstall, 0, false, 1, ""},
        {UDL_EventProgress, 0, false, 1, ""},
        {UDL_EventDownloadBegin, 0, true, 0, ""},
    };
    for (const Case& c : cases) {
        trap.Clear();
        services.terminating = c.terminating;
        UDL_EventMessage m{};
        m.name = L"c1t1";
        m.item = L"c1t1/f";
        m.size = 1ull << 40;
        m.word = c.word;
        EXPECT_EQ(c.result, ZRAgent::udlCancelHandler(c.type, &m, &trap)) << c.type;
        EXPECT_EQ(c.trapText, trap.GetText().ToStdString()) << c.type;
    }
    services.terminating = false;
    UDL_EventMessage percent{};
    percent.item = L"%s%n%s";
    trap.Clear();
    ZRAgent::udlCancelHandler(UDL_EventDownloadBegin, &percent, &trap);
    EXPECT_EQ("%s%n%s\n", trap.GetText().ToStdString()) << "items are text, never a format";
}

TEST_F(syncora, configuration_text)
{
    auto thread = Thread();
    UDLRELAY_Proxy proxy{};
    proxy.type = 1;
    proxy.server = const_cast<wchar_t*>(L"proxy<1>");
    proxy.port = 3128;
    proxy.user = const_cast<wchar_t*>(L"user");
    proxy.password = const_cast<wchar_t*>(L"p&w</password><x>");
    UDLRELAY_Source source{};
    source.url = const_cast<wchar_t*>(L"https://h/?a=1&b=<x>");
    wchar_t buffer[2048];
    ASSERT_TRUE(thread->GetUDLConfig(buffer, 2048, source));
    const wxString plain(buffer);
    EXPECT_NE(wxNOT_FOUND, plain.Find("<server>https://h/?a=1&amp;b=&lt;x&gt;</server>"));
    EXPECT_NE(wxNOT_FOUND, plain.Find("<log> <directory>udllogs</directory> <level>400</level></log>"));
    EXPECT_EQ(wxNOT_FOUND, plain.Find("<proxy>"));
    source.proxy = &proxy;
    ASSERT_TRUE(thread->GetUDLConfig(buffer, 2048, source));
    const wxString withProxy(buffer);
    EXPECT_NE(wxNOT_FOUND, withProxy.Find("<proxy><enabled>true</enabled><type>socks</type><server>proxy&lt;1&gt;"
                                          "</server><port>3128</port><username>user</username><password>p&amp;w&lt;"
                                          "/password&gt;&lt;x&gt;</password></proxy></udl_configuration>"));
    EXPECT_FALSE(thread->GetUDLConfig(buffer, 64, source)) << "a text that does not fit";
    EXPECT_EQ(0, buffer[0]);

    ASSERT_TRUE(thread->LoadUDL());
    LogCapture log({"UDL"});
    source.url = const_cast<wchar_t*>(L"/no/such/source");
    EXPECT_EQ(UDL_ERR_FETCH, thread->UpdateNotLocked(source));
    const std::string config = log.Find("[UDL] config:");
    EXPECT_NE(std::string::npos, config.find("<password>****")) << config;
    EXPECT_EQ(std::string::npos, config.find("p&amp;w")) << "the password is never traced";
    EXPECT_TRUE(log.Has("9108|/no/such/source"));
}

TEST_F(syncora, result_directories_outside_the_resources_are_refused)
{
    auto thread = Thread();
    WriteFile(lib + "/resource/c2t5/1.0/ok.bin", "ok");
    WriteFile(lib + "_roll/resource/c2t5/1.0/roll.bin", "roll");
    WriteFile(lib + "/resourcefoo/x/foo.bin", "foo");
    const std::string cases[] = {
        "", "/", "relative/dir", lib, lib + "/resource", lib + "/resource/../..", lib + "_roll/resource/c2t5/1.0",
        lib + "/resourcefoo/x",
    };
    for (const std::string& dir : cases) {
        ZRRpc::CProductInformation info;
        ASSERT_TRUE(info.FromXML("<product_information><products id=\"p\"><product id=\"p\"><components><component "
                                 "version=\"1\" class=\"2\" type=\"5\" platform=\"1\" language=\"1\" region=\"1\" "
                                 "oem=\"1\"><path>" + lib + "_roll/resource/c2t5/1.0</path></component></components>"
                                 "</product></products></product_information>"));
        ZRRpc::CUpdateResult result;
        ASSERT_TRUE(result.FromXML("<update_result><product id=\"p\"><component status=\"0\" version=\"2\" "
                                   "directory=\"" + dir + "\"><previous class=\"2\" type=\"5\" platform=\"1\" "
                                   "language=\"1\" region=\"1\" oem=\"1\"/><identity class=\"2\" type=\"5\" "
                                   "platform=\"1\" language=\"1\" region=\"1\" oem=\"1\"/></component></product>"
                                   "</update_result>"));
        EXPECT_FALSE(thread->UpdateComponent(info, *result.Components().front())) << dir;
        EXPECT_EQ("roll", ReadFile(lib + "_roll/resource/c2t5/1.0/roll.bin")) << dir;
        EXPECT_FALSE(PathExists(lib + "/roll.bin") || PathExists(lib + "/foo.bin") || PathExists(lib + "/ok.bin")) << dir;
    }
    // An unparsable result saves nothing.
    WriteFile(lib + "/product.xml", "stored");
    EXPECT_FALSE(thread->UpdateVersionFile(thread->GetProductInfo(), "<update_result"));
    EXPECT_EQ("stored", ReadFile(lib + "/product.xml"));
}

TEST_F(syncora, sibling_directories_and_replacement)
{
    for (const char* base : {"/opt/qv/lib", "/opt/qv/lib/"}) {
        services.libDir = base;
        auto thread = Thread();
        EXPECT_EQ("/opt/qv/lib_copy", thread->GetSnapshotDirectory()) << base;
        EXPECT_EQ("/opt/qv/lib_roll", thread->GetRollbackDirectory()) << base;
        EXPECT_EQ("/opt/qv/lib/libudl.so", thread->GetLibraryPath()) << base;
        EXPECT_EQ("/opt/qv/lib/product.xml", thread->GetProductInfoPath()) << base;
    }
    const std::string target = t.path() + "/x_roll", source = t.path() + "/x_copy";
    WriteFile(target + "/old", "old");
    EXPECT_FALSE(ZRAgent::replaceDir(target, source)) << "no source";
    EXPECT_EQ("old", ReadFile(target + "/old"));
    WriteFile(source + "/new", "new");
    WriteFile(target + "_repl/stale", "stale");
    EXPECT_TRUE(ZRAgent::replaceDir(target + "/", source));
    EXPECT_EQ("new", ReadFile(target + "/new"));
    EXPECT_FALSE(PathExists(target + "/old"));
    EXPECT_FALSE(PathExists(source));
    EXPECT_FALSE(PathExists(target + "_repl")) << "the holder x_roll_repl is gone";
}

TEST_F(syncora, start_repairs_a_cut_attempt)
{
    auto thread = Thread();
    WriteFile(lib + "/a", "new");
    WriteFile(lib + "_copy/a", "old");
    WriteFile(lib + "_copy_part/a", "partial");
    LogCapture log;
    thread->RecoverLibraryDirectory();
    EXPECT_EQ("old", ReadFile(lib + "/a")) << "a complete snapshot replaces a mixed L";
    EXPECT_FALSE(PathExists(lib + "_copy") || PathExists(lib + "_copy_part") || PathExists(lib + "_repl"));
    EXPECT_TRUE(log.Has("9111|Rollback Success"));

    ASSERT_EQ(0, rename(lib.c_str(), (lib + "_repl").c_str()));
    thread->RecoverLibraryDirectory();
    EXPECT_EQ("old", ReadFile(lib + "/a")) << "a missing L comes back from L_repl";
}

int NoOp()
{
    return 0;
}

TEST_F(syncora, component_notifiers)
{
    auto thread = Thread();
    LogCapture log({"UDL"});
    EXPECT_FALSE(thread->RegisterComponentNotifier("none", 1, 1, nullptr, nullptr));
    EXPECT_TRUE(log.Has("[UDL] RegisterComponentNotifier failed - null function"));
    EXPECT_FALSE(thread->RegisterComponentNotifier("again", 0, 0, &ZRAgent::CSyncoraThread::LoadUDLStatic,
                                                   &ZRAgent::CSyncoraThread::UnloadUDLStatic))
        << "the constructor registered \"udl\"";
    EXPECT_TRUE(log.Has("[UDL] RegisterComponentNotifier failed - duplicate notifier class=0 type=0"));
    EXPECT_TRUE(thread->RegisterComponentNotifier("urep_update_engine", 2, 671613184, &NoOp, &NoOp));
    EXPECT_TRUE(thread->RegisterComponentNotifier("any", -1, -1, &Counter::Load, &Counter::Unload));
    EXPECT_TRUE(thread->RegisterComponentNotifier("shared", 2, 5, &Counter::Load, &Counter::Unload));
    for (int i = 4; i < 32; ++i) // 32 entries with the four above
        EXPECT_TRUE(thread->RegisterComponentNotifier("fill", 9, i, &NoOp, nullptr)) << i;
    EXPECT_FALSE(thread->RegisterComponentNotifier("one too many", 9, 99, &NoOp, nullptr));
    EXPECT_TRUE(log.Has("[UDL] RegisterComponentNotifier failed - maxed out"));

    // A result component that the product information does not hold: its
    // unload notifications run, its files are not touched, the loads run.
    WriteFile(lib + "/resource/c2t5/2/x.bin", "x");
    Counter::loads = Counter::unloads = 0;
    const wxString product = thread->GetProductInfo();
    EXPECT_TRUE(thread->UpdateVersionFile(
        product, "<update_result><product id=\"p\"><component status=\"0\" version=\"2\" directory=\"" + lib +
                     "/resource/c2t5/2\"><previous class=\"2\" type=\"5\" platform=\"7\" language=\"7\" "
                     "region=\"7\" oem=\"7\"/><identity class=\"2\" type=\"5\" platform=\"1\" language=\"1\" "
                     "region=\"1\" oem=\"1\"/></component></product></update_result>"));
    EXPECT_EQ(1, Counter::unloads) << "\"any\" and \"shared\" share their callbacks";
    EXPECT_EQ(1, Counter::loads);
    EXPECT_FALSE(PathExists(lib + "/x.bin"));
    EXPECT_TRUE(PathExists(lib + "/product.xml"));
}

TEST_F(syncora, a_failed_swap_reports_a_rollback_failure)
{
    auto thread = Thread();
    WriteFile(lib + "_roll/a", "old");
    QvaCore::RemoveDirectory(lib);
    WriteFile(lib, "not a directory"); // the swap cannot put a directory there
    LogCapture log;
    EXPECT_FALSE(thread->DoRollback());
    EXPECT_TRUE(log.Has("9112|1|Rollback Failure"));
    EXPECT_FALSE(log.Has("9111|"));
    EXPECT_EQ("old", ReadFile(lib + "_roll/a")) << "the rollback copy is kept";
    EXPECT_EQ("not a directory", ReadFile(lib));
}

// A child process installs (or rolls back) and is killed at a point of it;
// after the repair at start L is wholly the old or wholly the new tree.
TEST_F(syncora, kill_during_install_or_rollback_leaves_l_whole)
{
    urep.files.clear();
    for (int i = 0; i < 150; ++i)
        urep.files["part" + std::to_string(i) + ".bin"] = std::string(16384, static_cast<char>('a' + i % 26));
    repo.Publish({urep});
    const std::string pristine = t.path() + "/pristine";
    ASSERT_TRUE(QvaCore::CopyDirectory(pristine, lib));
    const auto oldTree = Tree(lib);
    std::map<std::string, std::string> newTree;
    {
        auto thread = Thread();
        ASSERT_TRUE(thread->LoadUDL());
        ASSERT_EQ(UDL_OK, thread->SelfUpdate(repo.Root()));
        thread->UnloadUDL();
        newTree = Tree(lib);
    }
    ASSERT_NE(oldTree, newTree);

    enum Action { Install, Rollback };
    int sawOld = 0, sawNew = 0;
    for (Action action : {Install, Rollback}) {
        for (int delayMs : {0, 2, 5, 10, 20, 30, 45, 60, 90, 150}) {
            QvaCore::RemoveDirectory(lib);
            QvaCore::RemoveDirectory(lib + "_roll");
            QvaCore::RemoveDirectory(work + "/qvm_components");
            ASSERT_TRUE(QvaCore::CopyDirectory(lib, pristine));
            if (action == Rollback) {
                auto thread = Thread();
                ASSERT_TRUE(thread->LoadUDL());
                ASSERT_EQ(UDL_OK, thread->SelfUpdate(repo.Root()));
                thread->UnloadUDL();
            }
            const auto before = Tree(lib);
            const auto after = action == Install ? newTree : oldTree;
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto thread = Thread();
                if (action == Install && thread->LoadUDL())
                    thread->SelfUpdate(repo.Root());
                if (action == Rollback) {
                    thread->LoadUDL();
                    thread->DoRollback();
                }
                _exit(0);
            }
            usleep(static_cast<useconds_t>(delayMs) * 1000);
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            auto thread = Thread();
            thread->RecoverLibraryDirectory();
            const auto now = Tree(lib);
            const bool isBefore = now == before, isAfter = now == after;
            EXPECT_TRUE(isBefore || isAfter) << (action == Install ? "install" : "rollback") << " killed after "
                                             << delayMs << " ms: " << now.size() << " files";
            sawOld += isBefore;
            sawNew += isAfter;
        }
    }
    EXPECT_GT(sawOld, 0);
}

} // namespace
