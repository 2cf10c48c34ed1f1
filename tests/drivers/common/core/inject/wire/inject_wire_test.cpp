// Injection on the live wire between namespace A (the network side) and H
// (the host side): connection tracking's driver reset sends a RST to each
// end and both sockets see their connection reset; command 50 injects IPv4
// frames outward (they reach A) and inward (they reach H).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "eventually.h"
#include "netns.h"
#include "packet_fixture.h"
#include "wire_driver.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "ulk/net_wire.h"

extern "C" {
#include "conntrack.h"
}

namespace {

using fb::Bytes;

constexpr uint16_t kTcpPort = 5557, kUdpPort = 5558;
constexpr uint32_t kIpA = 0x0AE90001, kIpH = 0x0AE90002;

// A (10.233.0.1 on ia0) -- W (ia1, ih1) -- H (10.233.0.2 on ih0).
const netns::Topology topo({"qij", "ia", "ih", "10.233.0.1", "10.233.0.2"});

// Stream inspection that resets the connection at the first data segment
// after the test arms it; everything else is the default table.
std::atomic<bool> g_reset_armed{false};

int rs_ctypes(const void *, core_pkt *, uint32_t, void *, int) { return 1; }
void *rs_init(const void *, void **, void *, core_pkt *) { return calloc(1, 8); }
qvx_constate *rs_constate(void *) { return nullptr; }
int rs_feed(void *, core_pkt *pkt)
{
    if (pkt->payload_len == 0 || !g_reset_armed.exchange(false))
        return 0;
    return ZR_ERR_CONN_RESET;
}
void rs_free(void *t) { free(t); }

ct_glue reset_glue()
{
    ct_glue g = conntrack_default_glue;
    g.ctypes_find = rs_ctypes;
    g.slim_init = rs_init;
    g.slim_constate = rs_constate;
    g.slim_input = rs_feed;
    g.slim_output = rs_feed;
    g.slim_free = rs_free;
    return g;
}

sockaddr_in addr(uint32_t ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

class InjectWire : public WireDriver {
protected:
    InjectWire() : WireDriver(topo) {}
    bool prepare_topology() override { return topo.share_host_mac(); }
    void SetUp() override
    {
        WireDriver::SetUp();
        if (!topology_ || HasFatalFailure())
            return;
        glue_ = reset_glue();
        conntrack_set_glue(&glue_);
        ASSERT_EQ(load_default([](qib *b) {
            for (uint32_t i = 0; i < qib_count(b, QVX_TAG_IFSTATE); i++)
                qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, i), QVX_IFS_TCP, 1);
            qib_set_var(b, CT_VAR_TIMEOUT_ESTAB, 7200000);
            qib_set_var(b, CT_VAR_TIMEOUT_OTHER, 120000);
            qib_set_var(b, CT_VAR_TIMEOUT_UDP, 60000);
            qib_set_var(b, CT_VAR_TCP_LOW, 5000);
            qib_set_var(b, CT_VAR_TCP_HIGH, 10000);
            qib_set_var(b, CT_VAR_UDP_LOW, 5000);
            qib_set_var(b, CT_VAR_UDP_HIGH, 10000);
            qib_set_var(b, CT_VAR_PERIODIC_MSECS, 10000);
        }), 0);
        ASSERT_EQ(start_wire(1), 0);
    }
    // The unload freed the trackers through the test's table.
    void after_unload() override { conntrack_set_glue(nullptr); }
    // The driver's id of the wire's interface (a row once the hook met it).
    uint32_t wire_if_id()
    {
        Bytes out(4 + 148 * 32, 0);
        uint32_t used = 0;
        EXPECT_EQ(pkt_ioctl(h_, kIoctlIfList, nullptr, 0, out.data(),
                            static_cast<uint32_t>(out.size()), &used), 0);
        const uint32_t rows = static_cast<uint32_t>(out[0] | out[1] << 8);
        for (uint32_t i = 0; i < rows; i++) {
            zr_dev_info_s row;
            memcpy(&row, out.data() + 4 + 148 * i, sizeof row);
            if (topo.wire_net_if() == row.name)
                return row.id;
        }
        return 0;
    }
    // The link address of an interface, read inside its namespace.
    static fb::Mac mac_of(char side, const std::string &ifname)
    {
        fb::Mac m{};
        std::thread([&] {
            if (!topo.enter(side))
                return;
            int s = socket(AF_INET, SOCK_DGRAM, 0);
            ifreq r{};
            strncpy(r.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
            if (ioctl(s, SIOCGIFHWADDR, &r) == 0)
                memcpy(m.data(), r.ifr_hwaddr.sa_data, 6);
            close(s);
        }).join();
        return m;
    }
    ct_glue glue_{};
};

TEST_F(InjectWire, DriverResetReachesBothEndsOfTheConnection)
{
    std::atomic<bool> listening{false}, got_hello{false};
    std::atomic<int> server_errno{0}, client_errno{0};
    std::thread server([&] {
        if (!topo.enter('h'))
            return;
        int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in me = addr(INADDR_ANY, kTcpPort);
        bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
        listen(s, 1);
        listening = true;
        int c = accept(s, nullptr, nullptr);
        timeval tv{10, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        ssize_t n;
        size_t total = 0;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0)
            if ((total += static_cast<size_t>(n)) >= 5)
                got_hello = true;
        server_errno = n < 0 ? errno : -1;
        close(c);
        close(s);
    });
    std::thread client([&] {
        if (!topo.enter('a'))
            return;
        while (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sockaddr_in to = addr(kIpH, kTcpPort);
        int s = -1;
        for (int i = 0; i < 50 && s < 0; i++) {
            s = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
                close(s);
                s = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (s < 0)
            return;
        timeval tv{10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        send(s, "hello", 5, 0);
        qva::test::Eventually([&] { return got_hello.load(); });
        // The host's ACK is out: it has come through the wire to this end.
        qva::test::Eventually([&] {
            tcp_info info{};
            socklen_t len = sizeof info;
            return getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_unacked == 0;
        });
        g_reset_armed = true;
        send(s, "boom", 4, 0);
        char buf[16];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        client_errno = n < 0 ? errno : -1;
        close(s);
    });
    client.join();
    server.join();
    EXPECT_TRUE(got_hello.load()) << "data through the wire before the reset";
    EXPECT_EQ(client_errno.load(), ECONNRESET) << "the network side's socket";
    EXPECT_EQ(server_errno.load(), ECONNRESET) << "the host side's socket";
    ulk_wire_stats st{};
    ulk_wire_get_stats(&st);
    EXPECT_GE(st.injected, 2u);
}

TEST_F(InjectWire, Command50InjectsIpv4FramesOutwardAndInward)
{
    // UDP sockets on both ends; A's first datagram to H makes the driver meet the interface
    std::atomic<int> ready{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string at_a, at_h;  // [lock]
    auto got = [&](const std::string &s) {
        std::lock_guard<std::mutex> g(lock);
        return s;
    };
    auto receiver = [&](char side, uint32_t ip, std::string *into) {
        if (!topo.enter(side))
            return;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me = addr(ip, kUdpPort);
        bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
        timeval tv{0, 100000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ready++;
        if (side == 'a') {
            sockaddr_in to = addr(kIpH, kUdpPort);
            sendto(s, "first", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
        char buf[64];
        while (!stop) {
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)) != "first") {
                std::lock_guard<std::mutex> g(lock);
                *into = std::string(buf, static_cast<size_t>(n));
            }
        }
        close(s);
    };
    std::thread th(receiver, 'h', kIpH, &at_h);
    while (ready < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread ta(receiver, 'a', kIpA, &at_a);

    using qva::test::Eventually;
    uint32_t id = 0;
    EXPECT_TRUE(Eventually([&] { return (id = wire_if_id()) != 0; })) << "the wire's interface row";
    const fb::Mac a_mac = mac_of('a', "ia0"), h_mac = mac_of('h', "ih0");
    auto frame = [&](const fb::Mac &dst, const fb::Mac &src, uint32_t from, uint32_t to,
                     const std::string &text) {
        fb::Ip4 ip;
        ip.src = from;
        ip.dst = to;
        ip.proto = 17;
        Bytes payload(text.begin(), text.end());
        return fb::cat({fb::eth(dst, src, 0x0800),
                        fb::ipv4(ip, fb::udp(kUdpPort, kUdpPort, payload, &ip))});
    };
    auto request = [&](uint32_t flags, const Bytes &f) {
        Bytes r(12 + f.size() + 2, 0);
        memcpy(&r[0], &flags, 4);
        memcpy(&r[4], &id, 4);
        uint32_t len = static_cast<uint32_t>(f.size());
        memcpy(&r[8], &len, 4);
        std::copy(f.begin(), f.end(), r.begin() + 12);
        return r;
    };
    qvi_handle *qh = nullptr;
    ASSERT_EQ(qvi_open_backend(qvi_backend_inproc(), "/dev/qva", &qh), 0);
    uint32_t verdict = 99;
    Bytes out = request(0x03, frame(a_mac, h_mac, kIpH, kIpA, "to the network"));
    EXPECT_EQ(qvi_inject(qh, out.data(), &verdict), 0);
    EXPECT_EQ(verdict, 0u) << "filtered first, passed";
    Bytes in = request(0x00, frame(h_mac, a_mac, kIpA, kIpH, "to the host"));
    EXPECT_EQ(qvi_inject(qh, in.data(), &verdict), 0);
    EXPECT_TRUE(Eventually([&] { return !got(at_a).empty() && !got(at_h).empty(); }));
    stop = true;
    ta.join();
    th.join();
    EXPECT_EQ(at_a, "to the network");
    EXPECT_EQ(at_h, "to the host");
    EXPECT_EQ(qvi_close(qh), 0);
}

}  // namespace
