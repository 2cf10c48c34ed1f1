// The payload path on the live wire: qva_filter --wire between namespace A
// (the client) and namespace H (an HTTP server on port 80) with the image
// that drops a connection carrying "ab". A clean request gets its answer;
// the request with the literal never reaches the server, and its event
// record comes back through qvi_get_log.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "netns.h"
#include "netns_udp.h"
#include "wire_daemon.h"

#include "payload_images.h"
#include "qvx_engine.h"

namespace pltest {
namespace {

// A (10.236.0.1 on pa0) -- W (pa1, ph1) -- H (10.236.0.2 on ph0).
const netns::Topology topo({"qvp", "pa", "ph", "10.236.0.1", "10.236.0.2"});
const char kServer[] = "10.236.0.2";
const std::string kAnswer = "HTTP/1.0 200 OK\r\n\r\n";

using Clock = std::chrono::steady_clock;

// Reads into `got` until the peer closes, `until` is seen, or `ms` pass.
void read_some(int fd, std::string &got, const std::string &until, int ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    char buf[2048];
    while (got.find(until) == std::string::npos && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return;
        got.append(buf, static_cast<size_t>(n));
    }
}

// An HTTP server in H for the length of a test: answers each request
// (header ended by an empty line) and keeps what it received.
class Server
{
public:
    Server()
    {
        t_ = std::thread([this] { run(); });
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server()
    {
        done_ = true;
        t_.join();
    }
    bool listening() const { return fd_ >= 0; }
    std::string received()
    {
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }

private:
    void run()
    {
        if (topo.enter('h')) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            int one = 1;
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a = netns::ipv4_address(kServer, kHttpPort);
            if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) {
                close(fd_);
                fd_ = -1;
            }
        }
        ready_ = true;
        while (fd_ >= 0 && !done_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            std::string got;
            read_some(c, got, "\r\n\r\n", 3000);
            {
                std::lock_guard<std::mutex> g(m_);
                received_ += got;
            }
            if (got.find("\r\n\r\n") != std::string::npos)
                (void)!write(c, kAnswer.data(), kAnswer.size());
            close(c);
        }
        if (fd_ >= 0)
            close(fd_);
    }

    std::thread t_;
    std::atomic<bool> ready_{false}, done_{false};
    int fd_ = -1;
    std::mutex m_;
    std::string received_;
};

// A request from A to the server; what came back within `ms`.
std::string ask(const std::string &request, int ms)
{
    std::string got;
    std::thread a([&] {
        if (!topo.enter('a'))
            return;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = netns::ipv4_address(kServer, kHttpPort);
        if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
            write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
            read_some(s, got, kAnswer, ms);
        close(s);
    });
    a.join();
    return got;
}

TEST(PayloadWire, the_literal_drops_its_connection_and_its_event_is_read_back)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the live wire needs root to create network namespaces";
    if (!topo.create()) {
        topo.remove();
        GTEST_SKIP() << "network namespaces or veth pairs cannot be created here";
    }
    struct Removal
    {
        ~Removal() { topo.remove(); } // also after a failed assertion
    } removal;
    ASSERT_TRUE(topo.share_host_mac());
    qva::test::WireDaemon wire; // stopped before the namespaces go
    ASSERT_TRUE(wire.Start(topo.name('w'), topo.wire_net_if(), topo.wire_host_if())) << wire.Log();
    std::vector<uint8_t> image = literal_image();
    ASSERT_EQ(qvi_load_config(wire.Handle(), image.data(), static_cast<uint32_t>(image.size())), 0);
    Server server;
    ASSERT_TRUE(server.listening());

    EXPECT_EQ(ask("GET /index.html HTTP/1.0\r\n\r\n", 5000), kAnswer) << "a clean request completes";
    EXPECT_EQ(ask("GET /?q=ab HTTP/1.0\r\n\r\n", 2000), "") << "the request with the literal gets no answer";
    EXPECT_EQ(server.received().find("q=ab"), std::string::npos) << "nor reaches the server";

    std::vector<qva_log_entry_s> records =
        wire.RecordsUntil([](const qva_log_entry_s &r) { return r.rule_id == kFilterId && r.type == QVX_ACT_DROP; });
    ASSERT_FALSE(records.empty()) << wire.Log();
    const qva_log_entry_s &r = records.back();
    EXPECT_EQ(r.rule_id, kFilterId);
    EXPECT_EQ(r.type, QVX_ACT_DROP);
    EXPECT_LT(r.reason, 0);
    EXPECT_EQ(std::string(r.note, r.note_len), "ab seen");
    EXPECT_EQ(r.trans_hdr[2] << 8 | r.trans_hdr[3], kHttpPort);
    EXPECT_EQ(wire.Stop(), 0) << wire.Log();
}

} // namespace
} // namespace pltest
