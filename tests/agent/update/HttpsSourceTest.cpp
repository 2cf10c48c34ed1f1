// The update client against HTTPS sources: Debian's nginx on loopback with a
// configuration of the test's own and a self-signed "Qorvane Relay"
// certificate, serving a repository signed with the test's key.
#include "SyncoraThread.h"
#include "UpdateFixture.h"
#include "process.h"
#include "testnginx.h"
#include "tempdir.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using qva::test::ReadFile;
using qva::test::RepoComponent;
using qva::test::TempDir;
using qva::test::UdlRepo;
using qva::test::WriteFile;
using updatetest::FakeServices;
using updatetest::LogCapture;

namespace {

class WxRuntime : public ::testing::Environment
{
public:
    void SetUp() override { wxInitialize(); }
    void TearDown() override { wxUninitialize(); }
};
::testing::Environment* const s_wx = ::testing::AddGlobalTestEnvironment(new WxRuntime);

// An HTTP proxy that opens CONNECT tunnels on loopback, one at a time,
// and keeps the request heads it saw.
class ConnectProxy
{
public:
    ConnectProxy() : port(qva::test::HeldLoopbackPort())
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 8);
        m_thread = std::thread([this]() { Serve(); });
    }
    ~ConnectProxy()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    std::vector<std::string> Heads()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_heads;
    }
    const int port;

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            int client = accept(m_listen, nullptr, nullptr);
            if (client >= 0)
                Tunnel(client);
        }
    }
    void Tunnel(int client)
    {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && read(client, &c, 1) == 1)
            head += c;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_heads.push_back(head);
        }
        const size_t colon = head.find(':', 8), space = head.find(' ', 8);
        const int target = head.compare(0, 18, "CONNECT 127.0.0.1:") == 0 && colon < space
                               ? std::stoi(head.substr(colon + 1, space - colon - 1))
                               : -1;
        int upstream = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(target));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (target > 0 && connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            if (write(client, ok, sizeof ok - 1) > 0)
                Relay(client, upstream);
        }
        close(upstream);
        close(client);
    }
    static void Relay(int a, int b)
    {
        char buf[16384];
        for (;;) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (poll(p, 2, 5000) <= 0)
                return;
            for (int i = 0; i < 2; ++i)
                if (p[i].revents != 0) {
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n)
                        return;
                }
        }
    }

    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_heads;
    std::thread m_thread;
};

class https_source : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access(qva::test::kNginxProgram, X_OK) != 0)
            GTEST_SKIP() << "needs Debian's nginx (scripts/install-deps.sh)";
        lib = t.path() + "/lib";
        mkdir(lib.c_str(), 0755);
        mkdir((t.path() + "/work").c_str(), 0755);
        mkdir((t.path() + "/www").c_str(), 0755);
        WriteFile(lib + "/libudl.so", ReadFile(QVA_UDL_LIBRARY));
        repo.reset(new UdlRepo(t.path() + "/www/repo"));
        repo->WriteTrustKey(lib);
        component.productClass = 2;
        component.type = 671613184;
        component.platform = 9217;
        component.version = "3.9";
        component.files = {{"urep.so", "engine over https"}, {"data/big.bin", std::string(300000, 'z')}};
        repo->Publish({component});
        services.libDir = lib;
        services.workDir = t.path() + "/work";
        nginx.reset(new qva::test::TestNginx(t.path(), t.path() + "/www"));
        ASSERT_TRUE(nginx->up) << ReadFile(t.path() + "/error.log") << ReadFile(t.path() + "/nginx.out");
        thread.reset(new ZRAgent::CSyncoraThread);
        services.vxThread = thread.get();
        ASSERT_TRUE(thread->LoadUDL());
    }
    void TearDown() override
    {
        thread.reset();
        nginx.reset();
    }

    TempDir t;
    std::string lib;
    FakeServices services;
    std::unique_ptr<UdlRepo> repo;
    RepoComponent component;
    std::unique_ptr<qva::test::TestNginx> nginx;
    std::unique_ptr<ZRAgent::CSyncoraThread> thread;
};

TEST_F(https_source, downloads_verifies_and_installs)
{
    EXPECT_EQ(UDL_OK, thread->SelfUpdate(nginx->Url() + "repo"));
    EXPECT_EQ("engine over https", ReadFile(lib + "/urep.so"));
    EXPECT_EQ(300000u, ReadFile(lib + "/data/big.bin").size());
    EXPECT_TRUE(thread->HasRollback());
    EXPECT_NE(std::string::npos, ReadFile(lib + "/udllogs/udl.log").find("1 installed"))
        << "the library's log is L/udllogs/udl.log";
}

TEST_F(https_source, a_queued_update_then_a_rollback)
{
    services.relay = true; // a relay installs the manager components
    updatetest::CTestSyncora client;
    services.vxThread = &client;
    ASSERT_TRUE(client.LoadUDL());
    RepoComponent qvm;
    qvm.productClass = 22;
    qvm.type = 2211;
    qvm.version = "5.1";
    qvm.files = {{"qvm.bin", "manager component"}};
    repo->Publish({component, qvm});
    const auto before = ReadFile(lib + "/libudl.so");
    LogCapture log;
    ASSERT_EQ(0, client.Request(nginx->Url() + "repo", false));
    const std::string event = log.Find("9100|");
    EXPECT_NE(std::string::npos, event.find("c22t2211/5.1/\n\tqvm.bin\n")) << event;
    EXPECT_NE(std::string::npos, event.find("c2t671613184/3.9/data/\n\tbig.bin\n")) << event;
    EXPECT_EQ(1, services.heartbeats) << "an early heartbeat";
    EXPECT_EQ("manager component", ReadFile(t.path() + "/work/qvm_components/qvm.bin"));
    EXPECT_EQ("engine over https", ReadFile(lib + "/urep.so"));
    ASSERT_TRUE(client.HasRollback());

    ASSERT_EQ(0, client.Request("", true));
    EXPECT_TRUE(log.Has("9111|Rollback Success"));
    EXPECT_NE(0, access((lib + "/urep.so").c_str(), F_OK)) << "L is as it was before the update";
    EXPECT_EQ(before, ReadFile(lib + "/libudl.so"));
    EXPECT_TRUE(client.IsLibraryLoaded());
    EXPECT_EQ(2, services.heartbeats);
    client.UnloadUDL();
}

TEST_F(https_source, a_source_that_fails_is_passed_over)
{
    WriteFile(t.path() + "/www/bad/index", "qvudl-index 1\n");
    WriteFile(t.path() + "/www/bad/index.sig", std::string(64, 'x'));
    services.relay = false; // configured sources are used
    const std::string handshake = nginx->PlainAsTls() + "repo";
    const std::string unsigned_ = nginx->Url() + "bad";
    const std::string good = nginx->Url() + "repo";
    services.sources = {{handshake.c_str(), 1}, {unsigned_.c_str(), 2}, {good.c_str(), 3}};
    thread->UpdateConfig(false);
    LogCapture log;
    ASSERT_TRUE(thread->Update());
    EXPECT_TRUE(log.Has("9108|" + handshake)) << "the handshake fails";
    EXPECT_TRUE(log.Has("9108|" + unsigned_)) << "the index does not verify";
    EXPECT_FALSE(log.Has("9109|"));
    EXPECT_EQ("engine over https", ReadFile(lib + "/urep.so"));

    // All sources failing.
    services.sources = {{handshake.c_str(), 1}, {unsigned_.c_str(), 2}};
    thread->UpdateConfig(false);
    log.Clear();
    EXPECT_FALSE(thread->Update());
    EXPECT_TRUE(log.Has("9109|"));
}

TEST_F(https_source, a_tampered_file_is_refused)
{
    WriteFile(t.path() + "/www/repo/c2t671613184/3.9/urep.so", "engine over httpS");
    LogCapture log;
    EXPECT_EQ(UDL_ERR_DIGEST, thread->SelfUpdate(nginx->Url() + "repo"));
    EXPECT_TRUE(log.Has("9108|" + nginx->Url() + "repo"));
    EXPECT_NE(0, access((lib + "/urep.so").c_str(), F_OK));
    EXPECT_NE(0, access((lib + "/resource/c2t671613184/3.9").c_str(), F_OK));
}

TEST_F(https_source, through_an_http_proxy)
{
    ConnectProxy proxy;
    UDLRELAY_Proxy record{};
    record.type = 0;
    record.server = const_cast<wchar_t*>(L"127.0.0.1");
    record.port = static_cast<uint16_t>(proxy.port);
    record.user = const_cast<wchar_t*>(L"agent");
    record.password = const_cast<wchar_t*>(L"s3cret");
    const std::wstring url = wxString(nginx->Url() + "repo").ToStdWstring();
    UDLRELAY_Source source{};
    source.url = const_cast<wchar_t*>(url.c_str());
    source.proxy = &record;
    EXPECT_EQ(UDL_OK, thread->UpdateNotLocked(source));
    EXPECT_EQ("engine over https", ReadFile(lib + "/urep.so"));
    const std::vector<std::string> heads = proxy.Heads();
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(0u, heads[0].find("CONNECT 127.0.0.1:" + std::to_string(nginx->tlsPort) + " HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, heads[0].find("Proxy-Authorization: Basic YWdlbnQ6czNjcmV0\r\n")) << heads[0];

    record.type = 1;
    EXPECT_EQ(UDL_ERR_NOT_SUPPORTED, thread->UpdateNotLocked(source)) << "SOCKS proxies are not supported";
}

} // namespace
