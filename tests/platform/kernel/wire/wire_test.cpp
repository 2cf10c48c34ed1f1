// The live wire in process: traffic between two namespaces passes through
// the hook, and stops while the stages drop everything.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "netns.h"
#include "packet_fixture.h"
#include "ulk/net_wire.h"

namespace {

// Namespaces A (network, 10.231.0.1 on qa0) -- W (the wire: qa1, qh1) --
// H (host, 10.231.0.2 on qh0).
const netns::Topology topo({"qvw", "qa", "qh", "10.231.0.1", "10.231.0.2"});

// Sends datagrams from A to H for up to `ms`; true when one arrived.
bool udp_through(int ms)
{
    std::atomic<bool> got{false}, ready{false};
    std::thread rx([&] {
        if (!topo.enter('h'))
            return;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(5555);
        timeval tv{0, 100000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
        ready = true;
        char buf[64];
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!got && std::chrono::steady_clock::now() < end)
            if (recv(s, buf, sizeof buf, 0) > 0)
                got = true;
        close(s);
    });
    std::thread tx([&] {
        if (!topo.enter('a'))
            return;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5555);
        to.sin_addr.s_addr = htonl(0x0AE70002);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!got && std::chrono::steady_clock::now() < end) {
            if (ready)
                sendto(s, "qva", 3, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(s);
    });
    rx.join();
    tx.join();
    return got;
}

int drop_all(core_pkt *, uint8_t *) { return 1; }

class LiveWire : public PacketDriver {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the live wire needs root to create network namespaces";
        if (!topo.create()) {
            topo.remove();
            GTEST_SKIP() << "network namespaces or veth pairs cannot be created here";
        }
        topology_ = true;
        PacketDriver::SetUp();
    }
    bool virtual_clock() override { return false; }  // frames arrive in real time
    void TearDown() override
    {
        if (!topology_)
            return;
        ulk_wire_stop();
        PacketDriver::TearDown();
        topo.remove();
    }
    int start_wire()
    {
        int rc = -1;
        std::thread t([&] {
            rc = topo.enter('w') ? ulk_wire_start(topo.wire_net_if().c_str(), topo.wire_host_if().c_str())
                                 : -1;
        });
        t.join();
        return rc;
    }
    bool topology_ = false;
};

TEST_F(LiveWire, PassesTrafficAndStopsItWhileEverythingIsDropped)
{
    ASSERT_EQ(load_default(), 0);
    ASSERT_EQ(start_wire(), 0);
    EXPECT_TRUE(udp_through(5000)) << "traffic passes the hook";
    ulk_wire_stats st{};
    ulk_wire_get_stats(&st);
    EXPECT_GT(st.in_passed, 0u);
    EXPECT_GT(st.other, 0u) << "ARP is forwarded without the hook";

    struct core_pkt_stages drop = *core_pkt_stages;
    drop.rules = drop_all;
    core_pkt_set_stages(&drop);
    EXPECT_FALSE(udp_through(1500)) << "nothing passes while the hook drops everything";
    ulk_wire_get_stats(&st);
    EXPECT_GT(st.in_dropped, 0u);

    core_pkt_set_stages(nullptr);
    EXPECT_TRUE(udp_through(5000)) << "traffic passes again";
}

}  // namespace
