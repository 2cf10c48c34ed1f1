// The relay server class on a package tree of the test's own: our
// libudlrelay.so in L, signed repositories as sources, and, where Debian's
// nginx is installed, its web server started through qvvp on loopback.
#include "RelayFetch.h"
#include "RelayServer.h"
#include "RelayServices.h"

#include "eventually.h"
#include "process.h"
#include "qvacore/Zip.h"
#include "tempdir.h"
#include "testnginx.h"
#include "udlrepo.h"
#include "update/UpdateFixture.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/mstream.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::ReadFile;
using qva::test::RepoComponent;
using qva::test::TempDir;
using qva::test::UdlRepo;
using qva::test::WriteFile;
using updatetest::FakeServices;
using updatetest::LogCapture;
using qva::test::PathExists;

unsigned Mode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

RepoComponent Component(int productClass, int type, const std::string& version, int platform = 1)
{
    RepoComponent c;
    c.productClass = productClass;
    c.type = type;
    c.platform = platform;
    c.version = version;
    c.files = {{"file.bin", "c" + std::to_string(productClass) + " " + version}};
    return c;
}

class FakeRelayServices : public ZRAgent::CRelayServices
{
public:
    FakeRelayServices() { ZRAgent::SetRelayServices(this); }
    ~FakeRelayServices() override { ZRAgent::SetRelayServices(nullptr); }
    wxString GetProgramDirectory() const override { return programDir; }
    bool IsRelayPatternOnly() const override { return patternOnly; }
    bool GetConfigPatternOnly() const override { return false; }
    int GetRelayPort() const override { return port; }
    wxString GetRelayIPv4Address() const override { return "127.0.0.1"; }
    wxString GetRelayIPv6Address() const override { return wxString(); }
    int GetListenIpVersion() const override { return 4; }
    ZRAgent::CRelayServer* GetRelayServer() const override { return relay; }

    wxString programDir;
    bool patternOnly = false;
    int port = 4122;
    ZRAgent::CRelayServer* relay = nullptr;
};

// The relay with the passes of its loop at the test's call.
class CTestRelay : public ZRAgent::CRelayServer
{
public:
    wxMutex& UpdateMutex() { return m_UpdateMutex; }
    void Configure()
    {
        wxMutexLocker hold(m_UpdateMutex);
        UpdateConfig(false);
    }
    // Queues an update from the configured sources and runs it; the
    // request's status.
    int Update()
    {
        int status = -1;
        wxString text;
        RequestUpdate(nullptr, status, text);
        if (status == 0)
            Pass();
        return status;
    }
    bool RunUpdateAction()
    {
        wxMutexLocker hold(m_UpdateMutex);
        return DoUpdate();
    }
    void Pass()
    {
        wxMutexLocker hold(m_UpdateMutex);
        RunPass();
    }
    const wxString& ErrorEvent() const { return m_ErrorEvent; }
};

class RelayServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        chmod(dir.path().c_str(), 0711); // nginx's worker runs unprivileged
        for (const std::string& d : {W(), L(), P()})
            mkdir(d.c_str(), 0755);
        WriteFile(L() + "/libudlrelay.so", ReadFile(QVA_UDLRELAY_LIBRARY));
        repo.WriteTrustKey(L());
        withNginx = access(qva::test::kNginxProgram, X_OK) == 0;
        if (withNginx) {
            symlink(QVVP_PROGRAM, (P() + "/qvvp").c_str());
            symlink(qva::test::kNginxProgram, (P() + "/nginx").c_str());
        }
        services.libDir = L();
        services.workDir = W();
        services.relay = true;
        relayServices.programDir = P();
        relayServices.port = qva::test::HeldLoopbackPortPair(); // its upload service takes the next
    }
    void TearDown() override
    {
        relayServices.relay = nullptr;
        relay.reset(); // stops nginx
        // A relay whose web server did not stop leaves the upload service.
        const pid_t service = static_cast<pid_t>(atol(ReadFile(W() + "/relay/qvvp-fastcgi.pid").c_str()));
        if (service > 1)
            kill(service, SIGTERM);
    }
    void MakeRelay()
    {
        relay.reset(new CTestRelay);
        relayServices.relay = relay.get();
        relay->SetPollInterval(10);
    }
    void StartRelay(std::vector<updatetest::SourceSpec> sources)
    {
        services.sources = sources;
        MakeRelay();
        ASSERT_TRUE(relay->LoadUDL());
        relay->Configure();
    }
    std::string W() const { return dir.file("W"); }
    std::string L() const { return dir.file("L"); }
    std::string P() const { return dir.file("P"); }
    std::string R() const { return W() + "/relay/udl"; }
    std::string Fetch(const char* from, const std::string& path)
    {
        return relaytest::FetchStatus(relayServices.port, from, path);
    }
    bool Settles(const char* from, const std::string& path, const std::string& wanted)
    {
        return qva::test::Eventually([&] { return Fetch(from, path) == wanted; });
    }

    TempDir dir{"qva-relayserver-"};
    UdlRepo repo{dir.file("repo")};
    FakeServices services;
    FakeRelayServices relayServices;
    std::unique_ptr<CTestRelay> relay;
    bool withNginx = false;
    LogCapture log{{"RS", "Update", "UDLRelay"}};
};

TEST_F(RelayServerTest, MirrorRunByLevelPublishesPurgesAndOpensTheWebServer)
{
    repo.Publish({Component(3, 7, "1.0.0"), Component(22, 2211, "1.0.0")});
    WriteFile(R() + "/packages/a.zip", "legacy");
    WriteFile(R() + "/packages/b_merged.zip", "kept");
    const std::string missing = dir.file("missing");
    // The upstream over HTTPS where Debian's nginx is at hand.
    std::string source = repo.Root();
    std::unique_ptr<qva::test::TestNginx> upstream;
    if (withNginx) {
        mkdir(dir.file("upstream").c_str(), 0700);
        upstream.reset(new qva::test::TestNginx(dir.file("upstream"), dir.path()));
        ASSERT_TRUE(upstream->up) << ReadFile(dir.file("upstream/error.log"));
        source = upstream->Url() + "repo";
    }
    StartRelay({{missing.c_str(), 1}, {source.c_str(), 2}});
    EXPECT_EQ("<udlrelay_configuration version=\"1.0\">", ReadFile(L() + "/udlrelay.cfg").substr(0, 38));

    ASSERT_EQ(0, relay->Update());
    EXPECT_TRUE(log.Has("9100|")) << relay->ErrorEvent();
    EXPECT_TRUE(log.Has("\tmissing fail", true)) << "the first level's source, with the result event";
    EXPECT_EQ(ReadFile(repo.Root() + "/index"), ReadFile(R() + "/index"));
    EXPECT_EQ("c3 1.0.0", ReadFile(R() + "/c3t7/1.0.0/file.bin"));
    EXPECT_EQ("[PATTERN]\n\n[ENGINE]\n\n[All_Product]\n\n", ReadFile(R() + "/server.ini"));
    EXPECT_FALSE(PathExists(R() + "/packages/a.zip"));
    EXPECT_TRUE(PathExists(R() + "/packages/b_merged.zip"));
    EXPECT_EQ(0711u, Mode(R() + "/c3t7/1.0.0"));
    EXPECT_EQ(0644u, Mode(R() + "/c3t7/1.0.0/file.bin"));
    EXPECT_EQ(0711u, Mode(W() + "/relay"));
    if (withNginx) {
        EXPECT_TRUE(Settles("127.0.0.2", "c3t7/1.0.0/file.bin", "200")) << "open again after the run";
        std::string body;
        qva::test::RunCommand("curl -sk --max-time 10 https://127.0.0.1:" + std::to_string(relayServices.port) +
                                  "/c3t7/1.0.0/file.bin",
                              body);
        EXPECT_EQ("c3 1.0.0", body);
    }

    // Nothing changed: the modes are left as they are.
    chmod((R() + "/c3t7/1.0.0/file.bin").c_str(), 0600);
    log.Clear();
    ASSERT_EQ(0, relay->Update());
    EXPECT_TRUE(log.Has("9100|"));
    EXPECT_EQ(0600u, Mode(R() + "/c3t7/1.0.0/file.bin"));
}

TEST_F(RelayServerTest, SelfUpdateFromThePackageRootAndOneReduplicateForANewManifest)
{
    WriteFile(L() + "/libudl.so", ReadFile(QVA_UDL_LIBRARY));
    updatetest::CTestSyncora vx;
    services.vxThread = &vx;
    ASSERT_TRUE(vx.LoadUDL());
    RepoComponent manifest = Component(22, 2212, "1.0.0");
    manifest.files = {{"qv_relay.manifest", "c1t1002v1.0.0l1p2r1o1\n"}};
    RepoComponent manager = Component(22, 2211, "1.0.0");
    manager.files = {{"qvm.bin", "manager v1"}};
    repo.Publish({manifest, manager, Component(1, 1002, "1.0.0", 2)});
    StartRelay({{repo.Root().c_str(), 1}});

    ASSERT_EQ(0, relay->Update());
    EXPECT_TRUE(log.Has("9100|")) << relay->ErrorEvent();
    EXPECT_EQ("c1t1002v1.0.0l1p2r1o1\n", ReadFile(L() + "/qv_relay.manifest"));
    EXPECT_EQ(1, log.Count("Manifest Updated. Reduplicating based on new product list"));
    EXPECT_EQ(2u, relay->GetProducts().size()) << "the second mirror has the manifest's product";
    EXPECT_TRUE(PathExists(W() + "/qvm_components.zip")) << "the manager components were packaged";
    services.vxThread = nullptr;
}

TEST_F(RelayServerTest, NoLevelMirrorsFailsAndStaysLocalOnly)
{
    StartRelay({});
    {
        wxMutexLocker hold(relay->UpdateMutex());
        EXPECT_FALSE(relay->Duplicate());
    }
    EXPECT_TRUE(log.Has("9109|"));
    EXPECT_EQ(wxString("9102|-1|Invalid argument"), relay->ErrorEvent());

    // A source that is refused: the run fails and the server stays
    // local-only.
    const std::string bad = dir.file("bad");
    WriteFile(bad + "/index", "not signed");
    services.sources = {{bad.c_str(), 1}};
    relay->Configure();
    EXPECT_FALSE(relay->RunUpdateAction());
    EXPECT_TRUE(relay->ErrorEvent().StartsWith("9102|-3|")) << relay->ErrorEvent();
    if (withNginx) {
        EXPECT_TRUE(Settles("127.0.0.2", "index", "403"));
        EXPECT_EQ("404", Fetch("127.0.0.1", "index"));
    }
}

TEST_F(RelayServerTest, ManifestAndPatternOnlyMirror)
{
    WriteFile(L() + "/qv_relay.manifest", "# extra products\n\n   c1t1002v1.0.0l1p2r1o1   # platform 2\nnot a product\n");
    repo.Publish({Component(3, 7, "1.0.0"), Component(22, 2211, "1.0.0"), Component(1, 1001, "1.0.0"),
                  Component(1, 1002, "1.0.0", 2)});
    relayServices.patternOnly = true;
    StartRelay({{repo.Root().c_str(), 1}});
    ASSERT_EQ(0, relay->Update());
    ASSERT_EQ(2u, relay->GetProducts().size());
    EXPECT_EQ(2, relay->GetProducts()[1].platform);
    // Nothing held yet: every product is mirrored whole.
    EXPECT_TRUE(log.Has("DuplicatePatternOnly() - first time for", true));
    EXPECT_TRUE(PathExists(R() + "/c1t1001/1.0.0/file.bin"));

    repo.Publish({Component(3, 7, "2.0.0"), Component(22, 2211, "2.0.0"), Component(1, 1001, "2.0.0"),
                  Component(1, 1002, "2.0.0", 2)});
    ASSERT_EQ(0, relay->Update());
    EXPECT_TRUE(PathExists(R() + "/c3t7/2.0.0/file.bin"));
    EXPECT_TRUE(PathExists(R() + "/c22t2211/2.0.0/file.bin"));
    EXPECT_FALSE(PathExists(R() + "/c1t1001/2.0.0")) << "not a pattern of a product that has patterns";
    EXPECT_TRUE(PathExists(R() + "/c1t1002/2.0.0/file.bin")) << "a product without patterns is mirrored whole";
}

TEST_F(RelayServerTest, ComponentInformationAndBusyAnswers)
{
    repo.Publish({Component(3, 7, "1.0.0")});
    StartRelay({{repo.Root().c_str(), 1}});
    ASSERT_EQ(0, relay->Update());
    int status = -1;
    wxString text;
    std::unique_ptr<ZRRpc::CVxComponentInfoResult> info(relay->GetComponentInfo(status, text));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(0, status);
    ASSERT_EQ(2u, info->Components().size()) << "the relay's product and its component";
    EXPECT_EQ(wxString("c22t2202v8.0.0l1p-1r1o1"), info->Components()[0]->GetName());
    EXPECT_EQ(wxString("c3t7l1p1r1o1"), info->Components()[1]->GetName());

    // An update run or a bundle holds the mutex.
    {
        wxMutexLocker hold(relay->UpdateMutex());
        info.reset(relay->GetComponentInfo(status, text));
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(1, status);
        EXPECT_EQ(wxString("Failed to GetInformation -18:Relay busy"), text);
        relay->CreateBundle(status, text);
        EXPECT_EQ(503, status);
        EXPECT_EQ(wxString("Busy with update"), text);
    }

    // Unloaded: refused without touching the library.
    relay->UnloadUDL();
    EXPECT_FALSE(relay->IsLibraryLoaded());
    info.reset(relay->GetComponentInfo(status, text));
    EXPECT_EQ(nullptr, info);
    EXPECT_EQ(wxString("Failed to load UDLRelay"), text);
    EXPECT_EQ(0, ZRAgent::CRelayServer::LoadUDLStatic()) << "the update client's reload";
    EXPECT_TRUE(relay->IsLibraryLoaded());
}

// The update client's rollback unloads and reloads the relay library from
// its own thread: while a run holds the relay, that waits for the relay's
// next pass instead of for the run.
TEST_F(RelayServerTest, NotifierFromAnotherThreadDuringARunReloadsAtTheNextPass)
{
    StartRelay({});
    int unloaded = -1;
    {
        wxMutexLocker hold(relay->UpdateMutex());
        std::thread updateClient([&] { unloaded = ZRAgent::CRelayServer::UnloadUDLStatic(); });
        updateClient.join();
        EXPECT_TRUE(relay->IsLibraryLoaded()) << "left to the relay's pass";
    }
    EXPECT_EQ(0, unloaded);
    relay->Pass();
    EXPECT_TRUE(log.Has("Reloading the relay library", true));
    EXPECT_TRUE(relay->IsLibraryLoaded());

    // Without a run the notifier does the work at once.
    std::thread updateClient([&] { unloaded = ZRAgent::CRelayServer::UnloadUDLStatic(); });
    updateClient.join();
    EXPECT_EQ(0, unloaded);
    EXPECT_FALSE(relay->IsLibraryLoaded());

    relayServices.relay = nullptr;
    EXPECT_EQ(-1, ZRAgent::CRelayServer::LoadUDLStatic());
    EXPECT_TRUE(log.Has("9101|No Relay Server Thread"));
}

TEST_F(RelayServerTest, BundleOfThePackageRootInstallsAsLevelZero)
{
    repo.Publish({Component(3, 7, "1.0.0")});
    const std::string missing = dir.file("missing");
    StartRelay({{repo.Root().c_str(), 1}});
    ASSERT_EQ(0, relay->Update());
    WriteFile(R() + "/bundle/old/marker", "");
    WriteFile(R() + "/upload/0000001", "body");
    int status = -1;
    wxString text;
    ASSERT_TRUE(relay->CreateBundle(status, text));
    ASSERT_EQ(0, status) << text;
    ASSERT_TRUE(text.StartsWith("qvupdate_"));
    const std::string bundle = W() + "/relay/" + text.ToStdString() + ".zip";
    const std::string unpacked = dir.file("unpacked");
    mkdir(unpacked.c_str(), 0700);
    ASSERT_TRUE(QvaCore::Unzip(bundle, unpacked, nullptr, nullptr));
    EXPECT_TRUE(PathExists(unpacked + "/index"));
    EXPECT_TRUE(PathExists(unpacked + "/c3t7/1.0.0/file.bin"));
    EXPECT_FALSE(PathExists(unpacked + "/bundle"));
    EXPECT_FALSE(PathExists(unpacked + "/upload"));

    // The mirror is lost and the source unreachable: the bundle in P feeds
    // the relay.
    qva::test::RemoveTree(R() + "/c3t7");
    unlink((R() + "/index").c_str());
    rename(bundle.c_str(), (P() + "/" + text.ToStdString() + ".zip").c_str());
    services.sources = {{missing.c_str(), 1}};
    relay->Configure();
    ASSERT_TRUE(relay->RunUpdateAction()) << relay->ErrorEvent();
    EXPECT_EQ("c3 1.0.0", ReadFile(R() + "/c3t7/1.0.0/file.bin"));
    EXPECT_TRUE(PathExists(R() + "/bundle/" + text.ToStdString())) << "marked installed";
    EXPECT_FALSE(PathExists(R() + "/bundle/" + text.ToStdString() + ".tmp"));

    // A bundle that is not a zip fails the run before any mirror.
    WriteFile(P() + "/qvupdate_1.zip", "not a zip");
    EXPECT_FALSE(relay->RunUpdateAction());
    EXPECT_EQ(wxString("9102|0|Failed to open update bundle"), relay->ErrorEvent());
}

TEST_F(RelayServerTest, LoadInstallsCompanionLibrariesAndRefusesAWritableLibrary)
{
    const struct
    {
        const char* source;
        const char* installed;
    } companions[] = {{"udlcore/7z.so", "7z.so"},
                      {"udlcore/libudlcore.so", "libudlcore.so"},
                      {"udlcore/libs/libpatch.so", "libpatch.so"},
                      {"udlcore/libs/libvorlix64.so", "libvorlix64.so"}};
    for (const auto& c : companions)
        WriteFile(L() + "/" + c.source, c.source);
    WriteFile(L() + "/libpatch.so", "kept");
    MakeRelay();
    ASSERT_TRUE(relay->LoadUDL());
    for (const auto& c : companions)
        EXPECT_TRUE(PathExists(L() + "/" + c.installed)) << c.installed;
    EXPECT_EQ("udlcore/7z.so", ReadFile(L() + "/7z.so"));
    EXPECT_EQ("kept", ReadFile(L() + "/libpatch.so")) << "a library present is not replaced";

    // The agent runs the library: one that others may write is refused.
    chmod((L() + "/libudlrelay.so").c_str(), 0666);
    EXPECT_FALSE(relay->LoadUDL());
    EXPECT_FALSE(relay->IsLibraryLoaded());
    EXPECT_TRUE(log.Has("9101|Failed to load relay library"));
}

TEST_F(RelayServerTest, GetComponentServesTheManagerComponentsArchive)
{
    MakeRelay();
    int status = 0;
    wxString statusText;
    wxMemoryInputStream body(nullptr, 0);
    wxMemoryOutputStream reply;
    wxInputStream* stream = nullptr;
    ASSERT_TRUE(ZRAgent::CRelayServer::GetQVMComponents(nullptr, "", body, status, statusText, reply, stream));
    EXPECT_EQ(404, status);
    EXPECT_EQ(wxString("Not Found"), statusText);
    EXPECT_EQ(nullptr, stream);

    WriteFile(W() + "/qvm_components/a/x.bin", "one");
    WriteFile(W() + "/qvm_components/b/x.bin", "two");
    ASSERT_EQ(0, ZRAgent::CRelayServer::PackageQVMComponents());
    status = 0;
    ASSERT_TRUE(ZRAgent::CRelayServer::GetQVMComponents(nullptr, "", body, status, statusText, reply, stream));
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(0, status);
    std::string served;
    char buffer[4096];
    while (stream->Read(buffer, sizeof buffer).LastRead() > 0)
        served.append(buffer, stream->LastRead());
    delete stream;
    EXPECT_EQ(ReadFile(W() + "/qvm_components.zip"), served);
}

// A configured port of 0 rewrites the configuration (open) with the default
// port, never with port 0 and FastCGI port 1.
TEST_F(RelayServerTest, ConfiguredPortOfZeroMeansTheDefaultPort)
{
    MakeRelay();
    const std::string conf = W() + "/relay/nginx.conf";
    unlink(conf.c_str());
    relayServices.port = 0;
    relay->Configure();
    const std::string text = ReadFile(conf);
    EXPECT_NE(std::string::npos, text.find("127.0.0.1:4122 ssl;")) << text;
    EXPECT_NE(std::string::npos, text.find("localhost:4123;")) << text;
    EXPECT_NE(std::string::npos, text.find("allow              all;")) << text;
    EXPECT_EQ(4122, relay->GetRelayPort());
}

TEST_F(RelayServerTest, IdleWorkRotatesALogAboveFiveMebibytes)
{
    MakeRelay();
    const std::string access = W() + "/relay/logs/access.log";
    const std::string error = W() + "/relay/logs/error.log";
    struct
    {
        std::string path;
        off_t size;
    } logs[] = {{access, 5242881}, {error, 5242880}};
    for (const auto& l : logs) {
        const int fd = open(l.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, l.size)); // sparse
        close(fd);
    }
    // Every eighth idle pass looks at the logs.
    for (int i = 0; i < 8; ++i)
        relay->Pass();
    EXPECT_TRUE(PathExists(access + ".old"));
    EXPECT_FALSE(PathExists(access));
    EXPECT_FALSE(PathExists(error + ".old"));
    if (withNginx) {
        EXPECT_TRUE(log.Has("Webserver log rotation success", true));
    }
}

} // namespace
