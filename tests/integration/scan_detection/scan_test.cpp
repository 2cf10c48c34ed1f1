// Scan detection on the live wire: qva_filter as a bump in the wire between
// a network namespace A and the host namespace H, and qv_agent (not in test
// mode) in H with a signed policy that denies and logs every TCP packet
// from A's addresses and switches on the five probe types. From A:
//   - single probe packets (null, Xmas, SYN-FIN, fingerprint), some with
//     spoofed sources: each gives its own agent event; the null probe's
//     source goes on the driver's blacklist, the manager's and the relay's
//     addresses (also spoofed) never do;
//   - a port scan (100 ports of one address, reported in its first bin)
//     and a host scan (one port of the ten addresses H holds, reported in
//     its second scan-like bin with the ini's lower ceiling of 10): agent
//     events 7001 after the agent's own cache maintenance, and both
//     scanners blacklisted.
// The driver's blacklist is read through the control device and printed by
// the agent's blacklist dump. Needs root; skipped where namespaces cannot
// be made. Takes about a minute: the agent closes a time bin in its
// maintenance pass, every 30 s.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "AgentProcess.h"
#include "firewall_agent.h"
#include "firewall_policy.h"
#include "framebuilder.h"
#include "netns.h"
#include "netns_udp.h"
#include "process.h"
#include "qvi.h"
#include "qvx_image_vector.h"
#include "wire_daemon.h"
#include "DumpText.h"

namespace {


// A (network, 10.235.0.1 on sa0) -- W (the wire) -- H (host, 10.235.0.2 on
// sh0, the agent).
const netns::Topology topo({"qvs", "sa", "sh", "10.235.0.1", "10.235.0.2"});
const char kHostIp[] = "10.235.0.2";
// kHostMac: the link address share_host_mac gives the host and the wire.
const char kNetworkMac[] = "02:52:00:00:00:01", kHostMac[] = "02:51:00:00:00:02";
const char kPortScanner[] = "10.235.0.1", kHostScanner[] = "10.235.0.3";
const char kNullProber[] = "10.235.0.5", kXmasProber[] = "10.235.0.6", kFingerprinter[] = "10.235.0.7";
const char kRelay[] = "10.235.0.8", kManager[] = "10.235.0.9";
const int kHostAddresses = 10; // 10.235.0.20 .. 29 in H

std::string Ip(int last)
{
    return "10.235.0." + std::to_string(last);
}

std::string ScanPolicy(time_t now)
{
    fwtest::Site site{"sh0", kHostMac, kHostIp, kNetworkMac, "10.235.0.0/25", "2a00:100::-2a00:101::"};
    std::vector<fwtest::Filter> filters = {
        {5001, 0, fwtest::kNetworkIps, fwtest::kNetworkMacs, fwtest::kNow, "1-65535"}};
    std::string agent = std::string(" managerUrl=\"https://") + kManager + ":4119/\"";
    // The compiler's preset logging policies aggregate the records of one
    // key (addresses and ports are no part of it); a policy of the highest
    // priority sends every record on at once (bypass), as the analysis
    // needs them one by one.
    std::string extra = std::string(" <UpdateSources><UpdateSource url=\"https://") + kRelay +
                        ":4122/\" priority=\"1\"/></UpdateSources>\n"
                        " <LoggingPolicies><LoggingPolicy id=\"36\" name=\"every record\" priority=\"200\""
                        " memory=\"4800\" pdu=\"0\" syslog=\"false\" bypass=\"true\" ignore=\"false\""
                        "><Field rank=\"0\" name=\"DestPort\" from=\"1\" to=\"65535\"/>"
                        "</LoggingPolicy></LoggingPolicies>\n"
                        " <TrafficAnalysis><ProbeConfigurations>\n"
                        "  <ProbeConfiguration id=\"1\" type=\"0\"/>\n"
                        "  <ProbeConfiguration id=\"2\" type=\"1\" blacklistSeconds=\"300\"/>\n"
                        "  <ProbeConfiguration id=\"3\" type=\"2\" blacklistSeconds=\"300\"/>\n"
                        "  <ProbeConfiguration id=\"4\" type=\"3\"/>\n"
                        "  <ProbeConfiguration id=\"5\" type=\"4\"/>\n"
                        " </ProbeConfigurations></TrafficAnalysis>\n";
    return fwtest::Policy(site, filters, now, agent, extra);
}

bool Sh(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One TCP packet with the given flags from `source` (spoofed as need be)
// to the host, through a raw socket in A.
bool SendProbe(const char* source, uint16_t port, uint8_t flags)
{
    bool sent = false;
    std::thread([&] {
        if (!topo.enter('a'))
            return;
        int s = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        if (s < 0)
            return;
        fb::Ip4 h;
        in_addr a;
        inet_pton(AF_INET, source, &a);
        h.src = ntohl(a.s_addr);
        inet_pton(AF_INET, kHostIp, &a);
        h.dst = ntohl(a.s_addr);
        fb::Bytes packet = fb::ipv4(h, fb::tcp(41000, port, 1, 0, flags, {}, {}, &h));
        sockaddr_in to = netns::ipv4_address(kHostIp, 0);
        sent = sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(packet.size());
        close(s);
    }).join();
    return sent;
}

// Connection attempts from `source` (an address of A) to each destination
// and port; the sockets stay open (SYNs retransmitted) until closed.
struct Attempts
{
    std::vector<int> fds;
    ~Attempts()
    {
        for (int fd : fds)
            close(fd);
    }
};

void Connect(Attempts& out, const char* source, const std::vector<std::string>& hosts,
             const std::vector<uint16_t>& ports)
{
    std::thread([&] {
        if (!topo.enter('a'))
            return;
        for (const std::string& host : hosts)
            for (uint16_t port : ports) {
                int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_in from = netns::ipv4_address(source, 0);
                sockaddr_in to = netns::ipv4_address(host, port);
                if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0)
                    connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
                out.fds.push_back(s);
            }
    }).join();
}

// The agent's blacklist dump of the driver's answer.
std::string BlacklistDump(qvi_handle* handle)
{
    uint8_t header[QVI_BLACKLIST_HEADER_BYTES] = {};
    if (qvi_get_blacklist(handle, header) != 0)
        return "no answer";
    uint32_t total;
    memcpy(&total, header + QVI_BLACKLIST_OFF_TOTAL, sizeof total);
    std::vector<uint8_t> list(QVI_BLACKLIST_HEADER_BYTES + total);
    memcpy(list.data(), header, sizeof header);
    if (qvi_get_blacklist(handle, list.data()) != 0)
        return "no answer";
    dumptest::Dump dump;
    zr_dump_blacklist(&dump, list.data(), list.size());
    return dump.out();
}

class ScanDetection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string why = topo.create_or_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        made_ = true;
        ASSERT_TRUE(topo.set_mac('a', "sa0", kNetworkMac));
        ASSERT_TRUE(topo.share_host_mac());
        ASSERT_TRUE(Sh("ip -n " + topo.name('a') + " addr add " + kHostScanner + "/24 dev sa0"));
        for (int i = 0; i < kHostAddresses; ++i)
            ASSERT_TRUE(Sh("ip -n " + topo.name('h') + " addr add " + Ip(20 + i) + "/24 dev sh0"));
    }
    void TearDown() override
    {
        // After a failure the agent's output (with its trace of every record
        // the analysis took) and the wire's log (with the counters it writes
        // as it stops) tell whether the records reached the agent.
        const bool failed = HasFailure();
        if (agent_ && agent_->Pid() > 0) {
            kill(agent_->Pid(), SIGTERM);
            agent_->Wait(20000);
        }
        if (failed && agent_)
            ADD_FAILURE() << "the agent's output:\n" << agent_->Stderr();
        agent_.reset();
        wire_.Stop();
        if (failed)
            ADD_FAILURE() << "the wire's log:\n" << wire_.Log();
        if (made_)
            topo.remove();
    }

    void StartAgent(time_t now)
    {
        agent_ = std::make_unique<agenttest::AgentProcess>();
        ASSERT_TRUE(fwtest::StartSignedAgent(*agent_, topo, wire_.Control(), ScanPolicy(now),
                                             "Trace=LogScan\n[Analysis]\nScanLikelihoodRatioCeiling=10\n"));
    }

    bool WaitForPolicy(int ms) { return fwtest::WaitForAgentImage(wire_.Handle(), *agent_, ms); }

    bool Event(const std::string& text, int ms) { return agent_->WaitForStderr(text + "\n", ms); }

    qva::test::WireDaemon wire_;
    std::unique_ptr<agenttest::AgentProcess> agent_;
    bool made_ = false;
};

TEST_F(ScanDetection, ProbesAndScansOnTheWireBecomeEventsAndBlacklistTheirSources)
{
    ASSERT_TRUE(wire_.Start(topo.name('w'), topo.wire_net_if(), topo.wire_host_if())) << wire_.Log();
    std::vector<uint8_t> first = qva::test::BuildImage([](qib* b) { qib_add_ifstates(b, 3, 0); });
    ASSERT_EQ(qvi_load_config(wire_.Handle(), first.data(), static_cast<uint32_t>(first.size())), 0);
    ASSERT_TRUE(netns::udp_reaches(topo, 'a', 'h', kHostIp, 9, 5000, 100)) << "the wire passes traffic";
    StartAgent(time(nullptr));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << wire_.Log();

    // Single probe packets: each its own event at once.
    struct Probe {
        const char* source;
        uint8_t flags;
        const char* event;
    } probes[] = {
        {kNullProber, 0x00, "7002|Null Scan|10.235.0.5|6|300"},
        {kManager, 0x00, "7002|Null Scan|10.235.0.9|6|0"},
        {kRelay, 0x00, "7002|Null Scan|10.235.0.8|6|0"},
        {kXmasProber, 0x29, "7004|Xmas Scan|10.235.0.6|6|0"},
        {kXmasProber, 0x03, "7003|SYN FIN Scan|10.235.0.6|6|0"},
        {kFingerprinter, 0x2B, "7000|Computer OS Fingerprint Probe|10.235.0.7|6|0"},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.event);
        ASSERT_TRUE(SendProbe(p.source, 7777, p.flags));
        EXPECT_TRUE(Event(p.event, 10000));
    }
    // The fingerprint prober's null packets are not reported again.
    ASSERT_TRUE(SendProbe(kFingerprinter, 7778, 0x00));

    // Many ports of one address, and one port of many addresses.
    std::vector<uint16_t> ports;
    for (uint16_t p = 7000; p < 7100; ++p)
        ports.push_back(p);
    std::vector<std::string> hosts;
    for (int i = 0; i < kHostAddresses; ++i)
        hosts.push_back(Ip(20 + i));
    Attempts portScan, hostScan, hostScanAgain;
    Connect(portScan, kPortScanner, {kHostIp}, ports);
    Connect(hostScan, kHostScanner, hosts, {80});
    EXPECT_TRUE(Event("7001|Network or Port Scan|10.235.0.1|6|300|1|100", 70000));
    // The host scan goes on in later bins: a new round of attempts every
    // 5 s until its event comes. Every bin then holds the scanner's records
    // whenever the agent closes it, even where a bin lost the first round's
    // (to the port scan's flood of the log, or a slow address resolution).
    const char hostScanEvent[] = "7001|Network or Port Scan|10.235.0.3|6|300|10|1";
    bool hostScanReported = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
         !hostScanReported && std::chrono::steady_clock::now() < until;) {
        Connect(hostScanAgain, kHostScanner, hosts, {80});
        hostScanReported = Event(hostScanEvent, 5000);
    }
    EXPECT_TRUE(hostScanReported) << hostScanEvent;

    std::string stderrText = agent_->Stderr();
    EXPECT_EQ(stderrText.find("7002|Null Scan|10.235.0.7|"), std::string::npos);
    EXPECT_EQ(stderrText.find("7000|Computer OS Fingerprint Probe|10.235.0.7|", stderrText.find("7000|") + 1),
              std::string::npos);

    // The driver's blacklist: the prober and both scanners, never the
    // manager or the relay.
    std::string list = BlacklistDump(wire_.Handle());
    for (const char* listed : {kNullProber, kPortScanner, kHostScanner})
        EXPECT_NE(list.find(std::string("] ") + listed + "\n"), std::string::npos) << listed << "\n" << list;
    for (const char* never : {kManager, kRelay})
        EXPECT_EQ(list.find(std::string("] ") + never + "\n"), std::string::npos) << never << "\n" << list;
}

} // namespace
