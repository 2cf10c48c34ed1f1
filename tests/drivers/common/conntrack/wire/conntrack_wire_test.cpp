// A TCP connection from namespace A (the network side) to namespace H (the
// host side) through the live wire: the driver tracks it, the dump of
// command 51 shows it established while it is open and closed after both
// ends have closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "eventually.h"
#include "wire_driver.h"

extern "C" {
#include "conntrack.h"
}

namespace {

constexpr uint32_t kGetConntrack = 0x33001010;
constexpr uint16_t kPort = 5556;

// Namespaces A (network, 10.232.0.1 on ca0) -- W (the wire: ca1, ch1) --
// H (host, 10.232.0.2 on ch0).
const netns::Topology topo({"qct", "ca", "ch", "10.232.0.1", "10.232.0.2"});

struct Entry {
    uint32_t state, list;
    uint16_t lport, rport;
};

// With one wire worker per direction and with four.
class ConnTrackWire : public WireDriver, public ::testing::WithParamInterface<unsigned> {
protected:
    ConnTrackWire() : WireDriver(topo) {}
    int start_wire() { return WireDriver::start_wire(GetParam()); }
    // The TCP entries of the dump for the test's port.
    std::vector<Entry> dump()
    {
        std::vector<uint8_t> b(16 + 56 * 32, 0);
        uint16_t v = CT_DUMP_VERSION, max = 32;
        memcpy(&b[0], &v, 2);
        memcpy(&b[4], &max, 2);
        b[12] = 6;
        uint32_t used = 0;
        EXPECT_EQ(pkt_ioctl(h_, kGetConntrack, b.data(), 16, b.data(),
                            static_cast<uint32_t>(b.size()), &used),
                  0);
        uint16_t n;
        memcpy(&n, &b[4], 2);
        EXPECT_EQ(used, 16u + 56u * n);
        std::vector<Entry> out;
        for (uint16_t i = 0; i < n; i++) {
            const uint8_t *e = &b[16 + 56 * i];
            Entry x;
            memcpy(&x.state, e + 40, 4);
            memcpy(&x.list, e + 44, 4);
            memcpy(&x.lport, e + 48, 2);
            memcpy(&x.rport, e + 50, 2);
            x.lport = ntohs(x.lport);
            x.rport = ntohs(x.rport);
            uint32_t local, remote;
            memcpy(&local, e, 4);
            memcpy(&remote, e + 16, 4);
            if (x.lport == kPort && ntohl(local) == 0x0AE80002 && ntohl(remote) == 0x0AE80001)
                out.push_back(x);
        }
        return out;
    }
};

TEST_P(ConnTrackWire, TcpConnectionTrackedThroughItsStatesAndDumped)
{
    ASSERT_EQ(load_default([](qib *b) {
        for (uint32_t i = 0; i < qib_count(b, QVX_TAG_IFSTATE); i++) {
            uint8_t *r = qib_elem(b, QVX_TAG_IFSTATE, i);
            qvx_put_u32(r, QVX_IFS_TCP, 1);
        }
        qib_set_var(b, CT_VAR_TIMEOUT_ESTAB, 7200000);
        qib_set_var(b, CT_VAR_TIMEOUT_OTHER, 120000);
        qib_set_var(b, CT_VAR_TIMEOUT_UDP, 60000);
        qib_set_var(b, CT_VAR_TCP_LOW, 5000);
        qib_set_var(b, CT_VAR_TCP_HIGH, 10000);
        qib_set_var(b, CT_VAR_UDP_LOW, 5000);
        qib_set_var(b, CT_VAR_UDP_HIGH, 10000);
        qib_set_var(b, CT_VAR_PERIODIC_MSECS, 10000);
    }), 0);
    ASSERT_EQ(start_wire(), 0);

    std::atomic<bool> listening{false}, close_now{false}, server_done{false};
    std::atomic<int> received{0};
    std::thread server([&] {
        if (!topo.enter('h'))
            return;
        int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(kPort);
        bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
        listen(s, 1);
        listening = true;
        int c = accept(s, nullptr, nullptr);
        char buf[64];
        ssize_t n;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0)
            received += static_cast<int>(n);
        close(c);  // after the client's FIN
        close(s);
        server_done = true;
    });
    int client_fd = -1;
    std::thread client([&] {
        if (!topo.enter('a'))
            return;
        while (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(0x0AE80002);
        for (int i = 0; i < 50 && client_fd < 0; i++) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
                client_fd = s;
                break;
            }
            close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (client_fd >= 0)
            send(client_fd, "hello", 5, 0);
        while (!close_now)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (client_fd >= 0)
            close(client_fd);
    });

    using qva::test::Eventually;
    EXPECT_TRUE(Eventually([&] { return received.load() == 5; })) << "data through the wire";
    std::vector<Entry> open = dump();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].state, static_cast<uint32_t>(CT_TCP_ESTD));
    EXPECT_EQ(open[0].list, static_cast<uint32_t>(CT_LIST_ESTAB));

    close_now = true;
    client.join();
    EXPECT_TRUE(Eventually([&] { return server_done.load(); }));
    server.join();
    bool closed = Eventually([&] {
        std::vector<Entry> e = dump();
        return e.size() == 1 && e[0].state == CT_TCP_CLSD;
    });
    EXPECT_TRUE(closed) << "both FINs and the last ACK close the connection";
    ulk_wire_stats st{};
    ulk_wire_get_stats(&st);
    EXPECT_GT(st.in_passed, 0u);
    EXPECT_GT(st.out_passed, 0u);
}

INSTANTIATE_TEST_SUITE_P(workers, ConnTrackWire, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned> &i) {
                             return std::to_string(i.param);
                         });

}  // namespace
