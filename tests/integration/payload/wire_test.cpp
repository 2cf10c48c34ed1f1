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
#include <vector>

#include "eventually.h"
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

// An HTTP server (in H unless told otherwise) for the length of a test:
// answers each request (header ended by an empty line) and keeps what it
// received.
class Server
{
public:
    explicit Server(char side = 'h', const char *address = kServer) : side_(side), address_(address)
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
        if (topo.enter(side_)) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            int one = 1;
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a = netns::ipv4_address(address_, kHttpPort);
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

    char side_;
    const char *address_;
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
    const std::string why = topo.create_or_reason();
    if (!why.empty())
        GTEST_SKIP() << why;
    netns::RemovedAtEnd removal(topo);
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


// The rater of the URL rating: answers each request that command 110 hands
// out with the answer set last (command 111), and keeps the hosts and URIs
// it was asked about.
class Rater
{
public:
    struct Answer
    {
        uint32_t rating = 90;
        uint8_t flags = 0; // bit 0 block
        std::string text;
    };
    explicit Rater(qvi_handle *h) : h_(h), t_([this] { run(); }) {}
    // Its thread sleeps in its first command 110: the command has gone to
    // the daemon, which holds requests from then on.
    bool asking() const
    {
        const pid_t tid = tid_.load();
        return tid != 0 && qva::test::Asleep(tid);
    }
    ~Rater()
    {
        done_ = true;
        t_.join(); // within the command's 5 s wait
    }
    void set(const Answer &a)
    {
        std::lock_guard<std::mutex> g(m_);
        answer_ = a;
    }
    std::vector<std::string> asked()
    {
        std::lock_guard<std::mutex> g(m_);
        return asked_;
    }

private:
    void run()
    {
        tid_ = qva::test::ThreadId();
        while (!done_) {
            void *buf = nullptr;
            if (qvi_event_get(h_, &buf) != 0 || buf == nullptr)
                continue;
            const uint8_t *e = static_cast<const uint8_t *>(buf);
            uint32_t id, host_len, uri_len;
            memcpy(&id, e + 12, 4);
            memcpy(&host_len, e + 24, 4);
            memcpy(&uri_len, e + 28, 4);
            uint8_t rec[QVI_UREP_RATE_BYTES] = {};
            {
                std::lock_guard<std::mutex> g(m_);
                asked_.push_back(std::string(reinterpret_cast<const char *>(e) + 37 + uri_len, host_len) +
                                 std::string(reinterpret_cast<const char *>(e) + 36, uri_len));
                memcpy(rec, &id, 4);
                memcpy(rec + 4, &answer_.rating, 4);
                rec[8] = answer_.flags;
                memcpy(rec + 9, answer_.text.data(), std::min<size_t>(answer_.text.size(), 127));
            }
            free(buf);
            (void)qvi_urep_rate(h_, rec);
        }
    }

    qvi_handle *h_;
    std::atomic<bool> done_{false};
    std::mutex m_;
    Answer answer_;
    std::vector<std::string> asked_;
    std::atomic<pid_t> tid_{0};
    std::thread t_;
};

// curl in H (the host) for an URL of the server in A; its whole output
// with the response head.
std::string curl_from_host(const std::string &url, const std::string &language)
{
    const std::string cmd = "ip netns exec " + topo.name('h') + " curl -s -i -m 5 -H 'Accept-Language: " +
                            language + "' '" + url + "' 2>&1";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(PayloadWire, url_rating_holds_the_request_and_answers_with_the_rating)
{
    const std::string why = topo.create_or_reason();
    if (!why.empty())
        GTEST_SKIP() << why;
    netns::RemovedAtEnd removal(topo);
    ASSERT_TRUE(topo.share_host_mac());
    qva::test::WireDaemon wire;
    ASSERT_TRUE(wire.Start(topo.name('w'), topo.wire_net_if(), topo.wire_host_if())) << wire.Log();
    std::vector<uint8_t> image = urep_image();
    ASSERT_EQ(qvi_load_config(wire.Handle(), image.data(), static_cast<uint32_t>(image.size())), 0);
    const char kRemote[] = "10.236.0.1";
    Server server('a', kRemote);
    ASSERT_TRUE(server.listening());
    const std::string url = std::string("http://") + kRemote + "/page?x=1";

    EXPECT_NE(curl_from_host(url, "en").find("HTTP/1.0 200 OK"), std::string::npos)
        << "nobody rates: nothing is held";
    {
        Rater rater(wire.Handle());
        ASSERT_TRUE(qva::test::Eventually([&] { return rater.asking(); })) << "the rater's first command 110";
        Rater::Answer block;
        block.rating = 20;
        block.flags = 1;
        block.text = "http://rate.example/c?a=1&b=2";
        rater.set(block);
        const std::string page = curl_from_host(url, "de-DE,de;q=0.8");
        EXPECT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos) << page;
        EXPECT_NE(page.find("Seite blockiert"), std::string::npos) << page;
        EXPECT_NE(page.find(std::string("URL: ") + kRemote + "/page?x=1"), std::string::npos) << page;
        EXPECT_NE(page.find("href=\"http://rate.example/c?a=1&amp;b=2\""), std::string::npos) << page;

        Rater::Answer redirect;
        redirect.rating = 60;
        redirect.flags = 1;
        redirect.text = "!http://rate.example/r";
        rater.set(redirect);
        const std::string moved = curl_from_host(url, "en-US");
        EXPECT_NE(moved.find("HTTP/1.1 307 Temporary Redirect"), std::string::npos) << moved;
        EXPECT_NE(moved.find("Location: http://rate.example/r?score=60&risk=highlySuspicious&lang=en-us"),
                  std::string::npos)
            << moved;

        rater.set(Rater::Answer());
        EXPECT_NE(curl_from_host(url, "en").find("HTTP/1.0 200 OK"), std::string::npos) << "allowed";
        const std::vector<std::string> asked = rater.asked();
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_EQ(asked[0], std::string(kRemote) + "/page?x=1");
    }
    EXPECT_EQ(wire.Stop(), 0) << wire.Log();
}

} // namespace
} // namespace pltest
