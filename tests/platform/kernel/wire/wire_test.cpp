// The live wire in process: traffic between two namespaces passes through
// the hook, and stops while the stages drop everything.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "packet_fixture.h"
#include "ulk/net_wire.h"

namespace {

std::string ns_name(char side) { return "qvw" + std::to_string(getpid()) + side; }

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

bool enter_ns(char side)
{
    int fd = open(("/var/run/netns/" + ns_name(side)).c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

// Namespaces A (network) -- W (the wire: qa1, qh1) -- H (host).
bool make_topology()
{
    std::string a = ns_name('a'), w = ns_name('w'), h = ns_name('h'), p = std::to_string(getpid());
    std::string qa0 = "qa0" + p, qh0 = "qh0" + p;
    const std::string cmds[] = {
        "ip netns add " + a, "ip netns add " + w, "ip netns add " + h,
        "ip link add " + qa0 + " type veth peer name qa1" + p,
        "ip link add " + qh0 + " type veth peer name qh1" + p,
        "ip link set " + qa0 + " netns " + a + " name qa0", "ip link set qa1" + p + " netns " + w + " name qa1",
        "ip link set " + qh0 + " netns " + h + " name qh0", "ip link set qh1" + p + " netns " + w + " name qh1",
        "ip -n " + a + " addr add 10.231.0.1/24 dev qa0", "ip -n " + h + " addr add 10.231.0.2/24 dev qh0",
        "ip -n " + a + " link set qa0 up", "ip -n " + h + " link set qh0 up",
        "ip -n " + w + " link set qa1 up", "ip -n " + w + " link set qh1 up"};
    for (const std::string &c : cmds)
        if (sh(c) != 0)
            return false;
    return true;
}

void drop_topology()
{
    for (char s : {'a', 'w', 'h'})
        sh("ip netns del " + ns_name(s));
}

// Sends datagrams from A to H for up to `ms`; true when one arrived.
bool udp_through(int ms)
{
    std::atomic<bool> got{false}, ready{false};
    std::thread rx([&] {
        if (!enter_ns('h'))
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
        if (!enter_ns('a'))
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
        if (!make_topology()) {
            drop_topology();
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
        drop_topology();
    }
    int start_wire()
    {
        int rc = -1;
        std::thread t([&] { rc = enter_ns('w') ? ulk_wire_start("qa1", "qh1") : -1; });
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
