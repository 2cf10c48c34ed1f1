// The live wire in process, with one worker per direction and with four:
// traffic between two namespaces passes through the hook and stops while the
// stages drop everything; the frames of each flow arrive in their order; the
// counters account for every frame taken; the standby pulse reaches the
// network side.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "netns.h"
#include "netns_udp.h"
#include "packet_fixture.h"
#include "wire_driver.h"
#include "qva_ioctl.h"
#include "ulk/net_wire.h"

extern "C" {
#include "verifier/verifier.h"
}

namespace {

// Namespaces A (network, 10.231.0.1 on qa0) -- W (the wire: qa1, qh1) --
// H (host, 10.231.0.2 on qh0).
const netns::Topology topo({"qvw", "qa", "qh", "10.231.0.1", "10.231.0.2"});
constexpr const char *kNetSideIf = "qa0"; // A's end of the wire

// A UDP socket bound to `port` on every address of the calling thread's
// namespace, whose receive gives up after `timeout_us`; a receive buffer of
// `rcvbuf` bytes when not 0.
int udp_receiver(uint16_t port, long timeout_us, int rcvbuf)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(port);
    if (rcvbuf != 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    timeval tv{0, timeout_us};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
    return s;
}

// Datagrams from A to H for up to `ms`; true when one arrived.
bool udp_through(int ms)
{
    return netns::udp_reaches(topo, 'a', 'h', "10.231.0.2", 5555, ms);
}

int drop_all(core_pkt *, uint8_t *) { return 1; }

// Every frame taken is counted once more, in exactly one outcome.
void expect_counters_add_up(const ulk_wire_stats &st)
{
    EXPECT_EQ(st.received,
              st.in_passed + st.in_dropped + st.out_passed + st.out_dropped + st.other + st.room);
}

class LiveWire : public WireDriver, public ::testing::WithParamInterface<unsigned> {
protected:
    LiveWire() : WireDriver(topo) {}
    int start_wire() { return WireDriver::start_wire(GetParam()); }
};

TEST_P(LiveWire, PassesTrafficAndStopsItWhileEverythingIsDropped)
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
    ulk_wire_stop();
    ulk_wire_get_stats(&st);
    expect_counters_add_up(st);
}

constexpr int kFlows = 7;  // odd: a round-robin spread would split every flow
constexpr uint32_t kPerFlow = 400;

// Sends kPerFlow numbered datagrams on each of kFlows flows from A to H,
// interleaved, and returns the numbers H got, by flow (source port).
std::map<uint16_t, std::vector<uint32_t>> numbered_flows()
{
    std::map<uint16_t, std::vector<uint32_t>> got;
    std::atomic<bool> ready{false}, sent{false};
    std::thread rx([&] {
        if (!topo.enter('h'))
            return;
        int s = udp_receiver(5557, 200000, 4 << 20);
        ready = true;
        size_t total = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (total < kFlows * kPerFlow && std::chrono::steady_clock::now() < end) {
            uint32_t seq;
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(s, &seq, sizeof seq, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n == sizeof seq) {
                got[ntohs(from.sin_port)].push_back(seq);
                total++;
            } else if (sent) {
                break;  // quiet after the last datagram went out
            }
        }
        close(s);
    });
    std::thread tx([&] {
        if (!topo.enter('a'))
            return;
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int fds[kFlows];
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5557);
        to.sin_addr.s_addr = htonl(0x0AE70002);
        for (int &fd : fds) {
            fd = socket(AF_INET, SOCK_DGRAM, 0);
            connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
        for (uint32_t seq = 0; seq < kPerFlow; seq++) {
            for (int fd : fds)
                (void)send(fd, &seq, sizeof seq, 0);
            if (seq % 16 == 15)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int fd : fds)
            close(fd);
        sent = true;
    });
    tx.join();
    rx.join();
    return got;
}

TEST_P(LiveWire, EachFlowArrivesInOrderAndEveryFrameIsCounted)
{
    ASSERT_EQ(load_default(), 0);
    ASSERT_EQ(start_wire(), 0);
    ASSERT_TRUE(udp_through(5000)) << "the path is up (addresses resolved)";
    auto got = numbered_flows();
    EXPECT_EQ(got.size(), static_cast<size_t>(kFlows)) << "every flow got through";
    size_t total = 0;
    for (const auto &[port, seqs] : got) {
        total += seqs.size();
        for (size_t i = 1; i < seqs.size(); i++)
            ASSERT_LT(seqs[i - 1], seqs[i]) << "flow from port " << port << " out of order";
    }
    ulk_wire_stop();
    ulk_wire_stats st{};
    ulk_wire_get_stats(&st);
    expect_counters_add_up(st);
    EXPECT_GE(st.in_passed, total) << "every datagram that arrived passed the hook";
    EXPECT_EQ(st.in_dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(workers, LiveWire, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<unsigned> &i) {
                             return std::to_string(i.param);
                         });

// The first standby pulse (protocol 99) that namespace A sees on its end of
// the wire within `sec` seconds, read with a packet socket: the pulse's
// destination is the sending interface's address + 1, which no stack takes.
fb::Bytes pulse_at_a(int sec)
{
    fb::Bytes got;
    std::thread([&] {
        if (!topo.enter('a'))
            return;
        int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
        sockaddr_ll me{};
        me.sll_family = AF_PACKET;
        me.sll_protocol = htons(ETH_P_IP);
        me.sll_ifindex = static_cast<int>(if_nametoindex(kNetSideIf));
        bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
        timeval tv{0, 200000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t buf[256];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(sec);
        while (got.empty() && std::chrono::steady_clock::now() < end) {
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n >= 34 && buf[14 + 9] == 99)
                got.assign(buf, buf + n);
        }
        close(s);
    }).join();
    return got;
}

class StandbyPulseWire : public LiveWire
{};

TEST_P(StandbyPulseWire, PulseReachesTheNetworkSide)
{
    in_addr dest{};
    ASSERT_EQ(inet_pton(AF_INET, "10.231.0.1", &dest), 1);
    ASSERT_EQ(load_default([&](qib *b) {
                  qib_set_var(b, VERIFIER_VAR_STANDBY, 1);
                  qib_set_var(b, VERIFIER_VAR_STANDBY_PULSE, 1000);
                  qib_set_var(b, VERIFIER_VAR_STANDBY_DEST_IP, dest.s_addr);
              }),
              0);
    ASSERT_EQ(start_wire(), 0);
    ASSERT_TRUE(udp_through(5000)) << "the driver has met the wire's interfaces";
    const sol_dev *row = nullptr;
    for (uint32_t id = 1; id < 32 && row == nullptr; id++) {
        const sol_dev *r = sol_dev_get_by_devid(id);
        if (r != nullptr && topo.wire_net_if() == r->dev.name)
            row = r;
    }
    ASSERT_NE(row, nullptr) << "the network side's interface row";
    uint32_t rec[2] = {VERIFIER_VAR_STANDBY_ADAPTER, row->dev.id};
    ASSERT_EQ(qva_access_filter_variable(dom_, rec, sizeof rec, ZR_COPY_KERNEL, nullptr, 0, 0, 1, nullptr), 0);

    fb::Bytes f = pulse_at_a(15); // the first run comes 10 s after load
    ASSERT_EQ(f.size(), 78u) << "a pulse reached A";
    fb::Bytes own(row->dev.lladdr, row->dev.lladdr + 6), next = own;
    next[5]++;
    EXPECT_EQ(fb::Bytes(f.begin(), f.begin() + 6), next);
    EXPECT_EQ(fb::Bytes(f.begin() + 6, f.begin() + 12), own);
    EXPECT_EQ(fb::ref_sum(f.data() + 14, 20), 0xFFFF);
    EXPECT_EQ(fb::Bytes(f.begin() + 26, f.begin() + 30), (fb::Bytes{169, 254, 0, 1}));
    EXPECT_EQ(fb::Bytes(f.begin() + 30, f.begin() + 34), (fb::Bytes{10, 231, 0, 1}));
    EXPECT_EQ(f[34], 1) << "payload version";
}

INSTANTIATE_TEST_SUITE_P(workers, StandbyPulseWire, ::testing::Values(1u),
                         [](const ::testing::TestParamInfo<unsigned> &i) { return std::to_string(i.param); });

}  // namespace
