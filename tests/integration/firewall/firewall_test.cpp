// The firewall end to end: qva_filter as a bump in the wire between a
// network namespace A and the host namespace H, and qv_agent (not in test
// mode) in H with a signed policy and the manager certificate it is signed
// with stored in its working directory. At start the agent's configuration
// thread loads that policy, writes the rule document, compiles it with qvc
// and loads the image into the daemon; the policy's TCP deny rules (source
// IPv4 prefix and IPv6 range, source MAC list, schedule, port) are bound to
// the host's interface, which the wire's network-side interface stands for
// (it carries the host interface's link address). Then:
//   - the connections a rule names are dropped on the wire, each of the
//     others passes, and the drop's event record becomes a line of the
//     agent's traffic event file;
//   - the agent's config.bin replayed by qva_replay over a capture of that
//     traffic gives the same verdicts;
//   - IPv6 frames (which the wire does not hook) of the rule's IPv6 range,
//     through the dispatcher of a driver loaded in this process with that
//     config.bin, are dropped, and those outside it pass;
//   - a source added to the address blacklist (command 8, as the agent's
//     BlacklistIp sends it) is dropped;
//   - qva_filter killed and started again gets the policy from the agent
//     again, and its drops are logged again.
// Needs root (namespaces); skipped where they cannot be made.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "AgentProcess.h"
#include "TrafficEventFile.h"
#include "firewall_agent.h"
#include "firewall_policy.h"
#include "firewall_traffic.h"
#include "netns.h"
#include "netns_capture.h"
#include "netns_udp.h"
#include "packet_fixture.h"
#include "process.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "tempdir.h"
#include "wire_daemon.h"
#include "files.h"

namespace {

using Clock = std::chrono::steady_clock;
using fb::Bytes;

// A (network, 10.234.0.1 on fa0) -- W (the wire: fa1, fh1) -- H (host,
// 10.234.0.2 on fh0, the agent).
const netns::Topology topo({"qvf", "fa", "fh", "10.234.0.1", "10.234.0.2"});
const char kNetworkIp[] = "10.234.0.1", kHostIp[] = "10.234.0.2";
// kHostMac: the link address share_host_mac gives the host's interface and
// the wire's network-side one.
const char kNetworkMac[] = "02:51:00:00:00:01", kHostMac[] = "02:51:00:00:00:02";
const fb::Mac kNetworkMacBytes{0x02, 0x51, 0, 0, 0, 0x01};

constexpr uint32_t kDenyId = 5001;
constexpr uint16_t kDenied = 7001, kOffHours = 7002, kOtherMac = 7003, kOtherSource = 7004, kNoRule = 7005;
// One filter per port: the first names the traffic of the test in every
// part, each of the others differs from it in one part.
const std::vector<fwtest::Filter> kFilters = {
    {kDenyId, kDenied, fwtest::kNetworkIps, fwtest::kNetworkMacs, fwtest::kNow},
    {5002, kOffHours, fwtest::kNetworkIps, fwtest::kNetworkMacs, fwtest::kNotNow},
    {5003, kOtherMac, fwtest::kNetworkIps, fwtest::kOtherMacs, fwtest::kNow},
    {5004, kOtherSource, fwtest::kOtherIps, fwtest::kNetworkMacs, fwtest::kNow},
};
const std::vector<uint16_t> kPorts = {kDenied, kOffHours, kOtherMac, kOtherSource, kNoRule};

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

std::string Describe(const std::map<uint16_t, bool> &m)
{
    std::ostringstream s;
    for (const auto &[port, ok] : m)
        s << port << (ok ? ":through " : ":stopped ");
    return s.str();
}

class FirewallEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = topo.create_or_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        made_ = true;
        ASSERT_TRUE(topo.set_mac('a', "fa0", kNetworkMac));
        ASSERT_TRUE(topo.share_host_mac()) << "the wire stands for the host interface";
    }
    void TearDown() override
    {
        if (agent_ && agent_->Pid() > 0) {  // never kill(-1): the pid is gone once reaped
            kill(agent_->Pid(), SIGTERM);
            agent_->Wait(20000);
        }
        agent_.reset();
        wire_.Stop();
        if (made_)
            topo.remove();
    }

    // The agent in H with the signed policy and the manager certificate in
    // its working directory.
    void StartAgent(time_t now)
    {
        agent_ = std::make_unique<agenttest::AgentProcess>();
        fwtest::Site site{"fh0", kHostMac, kHostIp, kNetworkMac, "10.234.0.0/25", "2a00:100::-2a00:101::"};
        ASSERT_TRUE(fwtest::StartSignedAgent(*agent_, topo, wire_.Control(), fwtest::Policy(site, kFilters, now)));
    }

    bool WaitForPolicy(int ms) { return fwtest::WaitForAgentImage(wire_.Handle(), *agent_, ms); }

    qva::test::TempDir tmp_{"integ-fw-"};
    qva::test::WireDaemon wire_;
    std::unique_ptr<agenttest::AgentProcess> agent_;
    bool made_ = false;
};

// Verdicts of a replay, by destination port, for the TCP frames from the
// network side: true when every one passed.
std::map<uint16_t, bool> ReplayVerdicts(const std::string &image, const std::vector<fb::Stamped> &frames,
                                        const qva::test::TempDir &dir, std::string &messages)
{
    std::map<uint16_t, bool> passed;
    if (!fb::write_pcap(dir.file("wire.pcap"), frames))
        return passed;
    int rc = qva::test::Run({QVA_REPLAY_PROGRAM, "-c", image, "-i", topo.wire_net_if() + "," + kHostMac + ",auto", "-r",
                             dir.file("wire.pcap"), "-o", dir.file("verdicts.txt")},
                            dir.file("replay.log"));
    messages = qva::test::ReadFile(dir.file("replay.log"));
    if (rc != 0)
        return passed;
    std::istringstream lines(qva::test::ReadFile(dir.file("verdicts.txt")));
    std::string line;
    for (size_t i = 0; std::getline(lines, line) && i < frames.size(); i++) {
        const Bytes &f = frames[i].bytes;
        bool fromNetwork = f.size() >= 54 && memcmp(f.data() + 6, kNetworkMacBytes.data(), 6) == 0 && f[12] == 0x08 &&
                           f[13] == 0x00 && f[23] == 6;
        if (!fromNetwork)
            continue;
        uint16_t port = be16(f.data() + 14 + (f[14] & 0x0F) * 4 + 2);
        bool pass = line.find(" pass ") != std::string::npos;
        auto it = passed.emplace(port, true).first;
        it->second = it->second && pass;
    }
    return passed;
}

// IPv6 TCP SYNs from the network side to the denied port, through the
// dispatcher of a driver in this process with the agent's image: by source.
std::map<std::string, bool> Ipv6Through(const std::string &image)
{
    std::map<std::string, bool> passed;
    std::string bytes = qva::test::ReadFile(image);
    ulk_log_set_target(ULK_LOG_CAPTURE);
    {
        fb::Feed feed;
        fb::Mac host{0x02, 0x51, 0, 0, 0, 0x02};
        phy_if_t ifp = feed.add_if(topo.wire_net_if().c_str(), 1500, host);
        EXPECT_EQ(ulk_module_load(&qva_module), 0);
        cred_t self = ulk_cred_self();
        ulk_dev_handle *h = nullptr;
        EXPECT_EQ(ulk_dev_open(0, FREAD | FWRITE, OTYP_CHR, &self, &h), 0);
        EXPECT_EQ(pkt_ioctl(h, kIoctlLoad, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0), 0);
        fb::Ip6Addr dst{0x2a, 0x00, 0x02, 0x00};
        dst[15] = 2;
        for (const char *src : {"2a00:100::", "2a00:100:ffff::1", "2a00:101::", "2a00:101::1", "2a00:ff:ffff::1"}) {
            fb::Ip6Addr s{};
            inet_pton(AF_INET6, src, s.data());
            Bytes f = fb::cat(
                {fb::eth(host, kNetworkMacBytes, 0x86DD),
                 fb::ipv6(s, dst, 6, {}, fb::tcp(41000, kDenied, 1, 0, fb::kTcpSyn, {}, {}, nullptr, &s, &dst))});
            passed[src] = feed.deliver(ifp, ULK_NET_IN, f) == 0;
        }
        EXPECT_EQ(ulk_dev_close(h), 0);
        EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    }
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
    return passed;
}

TEST_F(FirewallEndToEnd, SignedPolicyOfTheAgentFiltersTheWire)
{
    ASSERT_TRUE(wire_.Start(topo.name('w'), topo.wire_net_if(), topo.wire_host_if())) << wire_.Log();
    ASSERT_TRUE(netns::udp_reaches(topo, 'a', 'h', kHostIp, 9, 5000, 100)) << "the wire passes traffic";
    time_t now = time(nullptr);
    StartAgent(now);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << wire_.Log();
    const std::string image = agent_->Work() + "/config.bin";

    // The wire: only the connection every part of the first rule names stops.
    netns::FrameCapture capture(topo, 'a', "fa0");
    ASSERT_TRUE(capture.Start());
    std::map<uint16_t, bool> wire = fwtest::TcpReachable(topo, kHostIp, kPorts, 2500);
    std::vector<fb::Stamped> frames = capture.Stop();
    std::map<uint16_t, bool> want;
    for (uint16_t p : kPorts)
        want[p] = p != kDenied;
    EXPECT_EQ(wire, want) << Describe(wire);
    EXPECT_TRUE(netns::udp_reaches(topo, 'a', 'h', kHostIp, kDenied, 3000, 100)) << "the rules name TCP only";

    // The drop's event record, read by the agent and written to its traffic
    // event file (in the agent's own mount namespace) as one line.
    std::vector<std::vector<std::string>> lines = agenttest::TrafficEventLinesOfRule(*agent_, kDenyId, 10000);
    ASSERT_FALSE(lines.empty()) << agent_->Stderr();
    const std::vector<std::string> &line = lines[0];
    EXPECT_EQ("f", line[0]);
    EXPECT_EQ("TCP", line[7]);
    EXPECT_EQ("10.234.0.1", line[9]);
    EXPECT_EQ("10.234.0.2", line[11]);
    EXPECT_EQ(std::to_string(kDenied), line[12]);
    EXPECT_EQ("1", line[14]) << "a denial";
    EXPECT_EQ("02 51 00 00 00 01", line[5]) << "the network side's MAC as source";

    // The same image over the captured frames gives the same verdicts.
    std::string replayLog;
    std::map<uint16_t, bool> replay = ReplayVerdicts(image, frames, tmp_, replayLog);
    EXPECT_EQ(replay, wire) << replayLog << Describe(replay);

    // IPv6 of the rule's range 2a00:100::-2a00:101:: (both ends zero past
    // their fourth byte, the last one included) is dropped; addresses
    // outside it pass. (Global unicast addresses: the documentation prefix
    // is dropped as a bogon whatever the rules say.)
    std::map<std::string, bool> v6 = Ipv6Through(image);
    std::map<std::string, bool> v6want = {{"2a00:100::", false},
                                          {"2a00:100:ffff::1", false},
                                          {"2a00:101::", false},
                                          {"2a00:101::1", true},
                                          {"2a00:ff:ffff::1", true}};
    EXPECT_EQ(v6, v6want);

    // A blacklisted source is dropped whatever the rules say.
    qvi_blacklist_addr add{};
    add.op = 0;
    add.addr_len = 4;
    add.lifetime_ms = 60000;
    inet_pton(AF_INET, kNetworkIp, add.addr);
    ASSERT_EQ(qvi_add_blacklist(wire_.Handle(), &add), 0);
    std::map<uint16_t, bool> listed = fwtest::TcpReachable(topo, kHostIp, {kNoRule}, 2500);
    EXPECT_FALSE(listed[kNoRule]) << "the blacklisted source still reaches the host";
}

// qva_filter killed and started again while the agent runs: the agent
// opens the new daemon, loads its policy again (the firewall variable
// reads 1 again through command 3), the rule bound to the host's interface
// stops its port again, and the drops after the restart become lines of
// the event file too.
TEST_F(FirewallEndToEnd, TheAgentReloadsARestartedFilter)
{
    ASSERT_TRUE(wire_.Start(topo.name('w'), topo.wire_net_if(), topo.wire_host_if())) << wire_.Log();
    StartAgent(time(nullptr));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << wire_.Log();
    const std::map<uint16_t, bool> want = {{kDenied, false}, {kNoRule, true}};
    std::map<uint16_t, bool> before = fwtest::TcpReachable(topo, kHostIp, {kDenied, kNoRule}, 2500);
    EXPECT_EQ(before, want) << Describe(before);
    size_t linesBefore = agenttest::TrafficEventLinesOfRule(*agent_, kDenyId, 10000).size();
    ASSERT_GT(linesBefore, 0u) << agent_->Stderr();

    ASSERT_EQ(wire_.Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_TRUE(wire_.Start(topo.name('w'), topo.wire_net_if(), topo.wire_host_if())) << wire_.Log();
    ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << wire_.Log();

    std::map<uint16_t, bool> after = fwtest::TcpReachable(topo, kHostIp, {kDenied, kNoRule}, 2500);
    EXPECT_EQ(after, want) << Describe(after);
    std::vector<std::vector<std::string>> lines;
    for (auto end = Clock::now() + std::chrono::seconds(10); lines.size() <= linesBefore && Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        lines = agenttest::TrafficEventLinesOfRule(*agent_, kDenyId, 1000);
    ASSERT_GT(lines.size(), linesBefore) << "no event line of a drop after the restart\n" << agent_->Stderr();
    EXPECT_EQ(std::to_string(kDenied), lines.back()[12]);
    EXPECT_EQ("1", lines.back()[14]) << "a denial";
    EXPECT_EQ("1", lines.back()[17]) << "the policy's interface, found again by its driver index";
}

} // namespace
