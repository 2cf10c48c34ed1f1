// The relay web server for real: Debian's nginx through qvvp on a loopback
// port, open and local-only mode, reopen, stop, and the events they log.
#include "RelayCertificate.h"
#include "RelayFetch.h"
#include "RelayWebServer.h"

#include "eventually.h"
#include "process.h"
#include "tempdir.h"
#include "testnginx.h"
#include "udlrepo.h"
#include "update/UpdateFixture.h"
#include "files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::ReadFile;
using qva::test::TempDir;
using qva::test::WriteFile;
using updatetest::LogCapture;

// Alive and not a zombie waiting to be reaped.
bool Runs(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// An executable copy of `from` at `to`.
void CopyProgram(const std::string& from, const std::string& to)
{
    WriteFile(to, ReadFile(from));
    chmod(to.c_str(), 0755);
}

class RelayWebServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access(qva::test::kNginxProgram, X_OK) != 0)
            GTEST_SKIP() << "needs Debian's nginx (scripts/install-deps.sh)";
        chmod(dir.path().c_str(), 0711); // nginx's worker runs unprivileged
        const std::string relay = dir.file("relay");
        for (const std::string& d : {relay, relay + "/logs", relay + "/udl", relay + "/udl/upload"})
            mkdir(d.c_str(), 0711);
        WriteFile(relay + "/udl/index", "the index");
        chmod((relay + "/udl/index").c_str(), 0644);
        ZRAgent::WebServerConfigInputs in;
        in.errorLog = relay + "/logs/error.log";
        in.pidFile = relay + "/nginx.pid";
        in.certFile = relay + "/qv_relay.pem";
        in.keyFile = relay + "/qv_relay.key";
        in.packageRoot = relay + "/udl/";
        in.uploadDir = relay + "/udl/upload/";
        in.ipv4Address = "127.0.0.1";
        port = qva::test::HeldLoopbackPortPair(); // its upload service takes the next
        in.relayPort = static_cast<uint16_t>(port);
        ASSERT_TRUE(ZRAgent::MakeRelayCertificate(in.certFile, in.keyFile));
        // The launcher is a copy, so that a test can replace it as an agent
        // update does.
        CopyProgram(QVVP_PROGRAM, launcher());
        const ZRAgent::WebServerPaths paths{launcher(), qva::test::kNginxProgram, relay, relay + "/nginx.conf",
                                            relay + "/nginx.tmp"};
        server.reset(new ZRAgent::CRelayWebServer(paths, in));
    }
    void TearDown() override
    {
        if (server && access(server->GetConfigInputs().pidFile.fn_str(), F_OK) == 0)
            server->Stop(true);
        // A test that failed before its stop leaves the upload service.
        const pid_t service = static_cast<pid_t>(atol(ReadFile(dir.file("relay/qvvp-fastcgi.pid")).c_str()));
        if (service > 1)
            kill(service, SIGTERM);
    }
    std::string launcher() { return dir.file("qvvp"); }
    // The HTTP status of a GET of the index from `from`.
    std::string Status(const char* from) { return relaytest::FetchStatus(port, from, "index"); }

    // nginx reloads in the background: the new mode holds once its new
    // worker answers.
    bool Settles(const char* from, const std::string& wanted)
    {
        return qva::test::Eventually([&] { return Status(from) == wanted; });
    }

    TempDir dir;
    int port = 0;
    std::unique_ptr<ZRAgent::CRelayWebServer> server;
};

TEST_F(RelayWebServer, StartSwitchModesReopenAndStop)
{
    LogCapture log;
    EXPECT_FALSE(server->Stop(false));
    EXPECT_TRUE(log.Has("9105|Pid file does not exist"));

    ASSERT_TRUE(server->Start(false)) << ReadFile(dir.file("relay/logs/error.log"));
    EXPECT_TRUE(log.Has("9104|"));
    EXPECT_EQ("200", Status("127.0.0.1"));
    EXPECT_EQ("200", Status("127.0.0.2"));
    const std::string pid = ReadFile(dir.file("relay/nginx.pid"));

    ASSERT_TRUE(server->Disable());
    EXPECT_TRUE(log.Has("9103|"));
    EXPECT_TRUE(Settles("127.0.0.2", "403"));
    EXPECT_EQ("200", Status("127.0.0.1"));
    ASSERT_TRUE(server->Enable());
    EXPECT_TRUE(Settles("127.0.0.2", "200"));

    wxString output;
    EXPECT_TRUE(server->Signal(ZRAgent::WebServerReopen, output)) << output;
    EXPECT_FALSE(server->Signal(static_cast<ZRAgent::WebServerSignal>(7), output));
    EXPECT_TRUE(log.Has("unknown WebServerSignal=7"));

    // A start without force while it runs enables it instead of launching.
    ASSERT_TRUE(server->Start(false));
    EXPECT_EQ(pid, ReadFile(dir.file("relay/nginx.pid")));

    const pid_t service = static_cast<pid_t>(atol(ReadFile(dir.file("relay/qvvp-fastcgi.pid")).c_str()));
    ASSERT_GT(service, 1);
    ASSERT_TRUE(server->Stop(false));
    EXPECT_TRUE(qva::test::Eventually([&] { return access(dir.file("relay/nginx.pid").c_str(), F_OK) != 0; }));
    EXPECT_EQ("000", Status("127.0.0.1"));
    EXPECT_TRUE(qva::test::Eventually([&] { return !Runs(service); })) << "the upload service ends with nginx";
    EXPECT_NE(0, access(dir.file("relay/qvvp-fastcgi.pid").c_str(), F_OK));
}

// The launcher replaced while its upload service runs (an agent update): the
// stop still ends that service, whose program the kernel now names
// "<path> (deleted)".
TEST_F(RelayWebServer, StopEndsTheUploadServiceOfAReplacedLauncher)
{
    ASSERT_TRUE(server->Start(false)) << ReadFile(dir.file("relay/logs/error.log"));
    const pid_t service = static_cast<pid_t>(atol(ReadFile(dir.file("relay/qvvp-fastcgi.pid")).c_str()));
    ASSERT_GT(service, 1);
    CopyProgram(QVVP_PROGRAM, launcher() + ".new");
    ASSERT_EQ(0, rename((launcher() + ".new").c_str(), launcher().c_str()));
    ASSERT_TRUE(server->Stop(false));
    EXPECT_TRUE(qva::test::Eventually([&] { return !Runs(service); })) << "the old launcher's service ends";
}

} // namespace
