// Payload rules end to end: qv_agent (not in test mode) with a signed
// policy and the manager certificate it is signed with stored in its
// working directory. At start its configuration thread writes the rule
// document with the policy's connection type (inbound TCP to port 80) and
// payload filter (drop a request holding a literal), compiles it with qvc
// and loads the image into qva_filter. Then:
//   - qva_replay with the agent's config.bin over a capture of a clean
//     request and one holding the literal passes the first and drops the
//     second from its request on, with the filter's event record;
//   - a policy whose rule qvc refuses leaves the loaded image in place;
//   - on a live wire between network namespaces the request holding the
//     literal never reaches the server, the clean one is answered, the
//     agent reads the drop's payload event record and writes it to its
//     traffic event file, qva_replay over the captured frames gives the
//     same verdicts, and command 55 exports the counters of the rule that
//     fired (the policy asks for debug mode, which sets the image's
//     profile bit);
//   - on a live wire, a policy whose connection type is also an SSL host
//     configuration with the server's key as a credential (PEM, and the
//     same key as PKCS#12): the agent's key service answers the driver's
//     key request, the driver decrypts a default TLS 1.2 AES128-SHA session
//     of openssl s_client and s_server, and the rule matches the literal
//     inside it, the drop again a line of the agent's event file.
// The live wire needs root (namespaces); skipped where they cannot be made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "AgentProcess.h"
#include "TrafficEventFile.h"
#include "config/PkiFixtures.h"
#include "netns.h"
#include "netns_capture.h"
#include "payload_policy.h"
#include "payload_traffic.h"
#include "process.h"
#include "qva_stats_names.h"
#include "qvi.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "tempdir.h"
#include "wire_daemon.h"
#include "files.h"

namespace {

using Clock = std::chrono::steady_clock;
using qva::test::PathExists;

const char kLiteral[] = "qvsecret7716";
const std::string kRule = std::string("<rule pat=\"") + kLiteral + "\">drop</rule>";
const std::string kClean = "GET /index.html HTTP/1.1\r\nHost: test\r\nX-Token: public\r\n\r\n";
const std::string kDirty = std::string("GET /index.html HTTP/1.1\r\nHost: test\r\nX-Token: ") + kLiteral + "\r\n\r\n";
constexpr uint16_t kCleanPort = 41001, kDirtyPort = 41002;
constexpr uint32_t kUrepBlockModeVar = 93; // the urepBlockMode setting

std::string Describe(const std::map<uint16_t, bool> &m)
{
    std::ostringstream s;
    for (const auto &[port, ok] : m)
        s << port << (ok ? ":through " : ":stopped ");
    return s.str();
}

// The payload filter's one drop, as the glue writes it: the filter id, the
// action, the status 0 stored as -1. (The records are read as the log
// policy aggregates them: the addresses and ports are those of its key.)
void ExpectOneDropRecord(const std::vector<qva_log_entry_s> &records, uint32_t filterId)
{
    std::vector<qva_log_entry_s> drops;
    for (const qva_log_entry_s &r : records)
        if (r.rule_id == filterId)
            drops.push_back(r);
    ASSERT_EQ(drops.size(), 1u) << records.size() << " records";
    EXPECT_EQ(drops[0].type, QVX_ACT_DROP) << "a drop, not passive";
    EXPECT_EQ(drops[0].reason, -1);
    EXPECT_EQ(drops[0].ip_hdr[9], 6);
}

// The payload filter's one drop on the live wire, as the agent reads it
// from the daemon and writes it to its traffic event file. The daemon holds
// the record for aggregation until it is asked to push out what it holds.
void ExpectOneDropLine(qva::test::WireDaemon &daemon, const agenttest::AgentProcess &agent, uint32_t filterId)
{
    ASSERT_EQ(qvi_flush_logs(daemon.Handle()), 0);
    std::vector<std::vector<std::string>> lines = agenttest::TrafficEventLinesOfRule(agent, filterId, 10000);
    ASSERT_EQ(lines.size(), 1u) << agent.Stderr();
    const std::vector<std::string> &drop = lines[0];
    EXPECT_EQ(drop[0], "d") << "a payload event";
    EXPECT_EQ(drop[7], "TCP");
    EXPECT_EQ(drop[14], std::to_string(QVX_ACT_DROP)) << "a drop, not passive";
    EXPECT_EQ(drop[15], "-1");
}

// The image's profile counters through command 55: one block of four u32
// per rule record of each tag.
std::vector<std::array<uint32_t, 4>> ProfileCounters(qvi_handle *h)
{
    std::vector<uint8_t> buf(4 + 4096, 0);
    qvi_put_u32(buf.data(), 0, 4096);
    std::vector<std::array<uint32_t, 4>> blocks;
    EXPECT_EQ(qvi_get_profile_stats(h, buf.data()), 0);
    uint32_t size = qvi_get_u32(buf.data(), 0);
    EXPECT_EQ(size % QVX_PC_SIZE, 0u);
    for (uint32_t at = 4; at + QVX_PC_SIZE <= 4 + size && at + QVX_PC_SIZE <= buf.size(); at += QVX_PC_SIZE)
        blocks.push_back(
            {qvi_get_u32(buf.data(), at + QVX_PC_EVALUATED), qvi_get_u32(buf.data(), at + QVX_PC_REFUSED_COND),
             qvi_get_u32(buf.data(), at + QVX_PC_REFUSED_SET), qvi_get_u32(buf.data(), at + QVX_PC_FIRED)});
    return blocks;
}

class PayloadPolicy : public ::testing::Test
{
protected:
    void TearDown() override
    {
        StopAgent();
        daemon_.Stop();
    }

    // The agent with the signed policy, in the namespace of `side` of the
    // topology (0: this one), on the daemon's devices or on `device`.
    void StartAgent(const pldtest::PayloadPolicy &policy, char side = 0, const std::string &device = "")
    {
        agent_ = std::make_unique<agenttest::AgentProcess>();
        agenttest::AgentProcess &a = *agent_;
        pldtest::StoreSignedPolicy(a, policy, device.empty() ? daemon_.Control() : device);
        a.environment.push_back({"TZ", "UTC"});
        bool started = false;
        std::thread([&] {
            started = (side == 0 || topo_->enter(side)) && a.Start({"-d", "-w", a.Work(), "-c", QVC_PROGRAM});
        }).join();
        ASSERT_TRUE(started);
    }
    void StopAgent()
    {
        if (agent_ && agent_->Pid() > 0) { // never kill(-1): the pid is gone once reaped
            kill(agent_->Pid(), SIGTERM);
            agent_->Wait(20000);
        }
    }

    // Waits until the daemon holds the agent's image: payload inspection
    // switched on (variable 91) and config.bin written.
    bool WaitForPolicy(int ms)
    {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            qvi_filter_variable v{QVX_VAR_DPI_ENABLED, 0};
            if (qvi_get_varv(daemon_.Handle(), &v) == 0 && v.value == 1 && qva::test::PathExists(Image()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Image() const { return agent_->Work() + "/config.bin"; }
    uint32_t Var(uint32_t id)
    {
        qvi_filter_variable v{id, 0};
        EXPECT_EQ(qvi_get_varv(daemon_.Handle(), &v), 0);
        return v.value;
    }

    qva::test::TempDir tmp_{"integ-pld-"};
    qva::test::WireDaemon daemon_;
    std::unique_ptr<agenttest::AgentProcess> agent_;
    const netns::Topology *topo_ = nullptr;
};

pldtest::PayloadPolicy DropTheLiteral()
{
    pldtest::PayloadPolicy p;
    p.ruleText = kRule;
    return p;
}

// The agent loads its image into a daemon without a wire; qva_replay runs
// that image over made-up frames.
TEST_F(PayloadPolicy, ReplayOfTheAgentsImageDropsTheRequestWithTheLiteral)
{
    ASSERT_TRUE(daemon_.StartDevices()) << daemon_.Log();
    StartAgent(DropTheLiteral());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << daemon_.Log();

    const pldtest::Endpoint client{fb::mac(1), 0x0AEE0001}, host{fb::mac(2), 0x0AEE0002};
    const uint64_t t0 = 1700000000ull * 1000000000ull;
    std::vector<fb::Stamped> frames = pldtest::Connection(client, host, kCleanPort, 80, kClean, t0);
    std::vector<fb::Stamped> dirty = pldtest::Connection(client, host, kDirtyPort, 80, kDirty, t0 + 1000000000ull);
    frames.insert(frames.end(), dirty.begin(), dirty.end());

    std::string messages;
    pldtest::Replay r = pldtest::RunReplay(Image(), frames, "e1000g0", "02:00:00:00:00:02", tmp_, messages);
    ASSERT_EQ(r.passed.size(), frames.size()) << messages;
    std::map<uint16_t, bool> want = {{kCleanPort, true}, {kDirtyPort, false}};
    EXPECT_EQ(pldtest::DataThrough(frames, r.passed, client.mac), want) << messages;
    // The dirty connection: handshake through, the request dropped.
    const size_t request = 8 + 3;
    for (size_t i = 8; i < request; i++)
        EXPECT_TRUE(r.passed[i]) << "frame " << i;
    EXPECT_FALSE(r.passed[request]);
    ExpectOneDropRecord(r.records, DropTheLiteral().filterId);
}

// A policy with a rule qvc refuses: the agent reports the compiler's
// output (event 2085), loads nothing and the daemon keeps the image of the
// policy before it.
TEST_F(PayloadPolicy, PolicyTheCompilerRefusesKeepsTheLoadedImage)
{
    ASSERT_TRUE(daemon_.StartDevices()) << daemon_.Log();
    StartAgent(DropTheLiteral());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << daemon_.Log();
    StopAgent();
    const uint32_t mode = Var(kUrepBlockModeVar);
    const size_t blocks = ProfileCounters(daemon_.Handle()).size();
    ASSERT_EQ(mode, 1u);

    pldtest::PayloadPolicy bad = DropTheLiteral();
    bad.ruleText = kRule + "<rule pat=\"\\d\\w\">drop</rule>";
    bad.urepBlockMode = 2;
    StartAgent(bad);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(agent_->WaitForStderr("2085|", 30000)) << agent_->Stderr();
    EXPECT_NE(agent_->Stderr().find("invalid pattern"), std::string::npos) << agent_->Stderr();
    EXPECT_FALSE(qva::test::PathExists(Image())) << "no image of the refused document";
    EXPECT_EQ(Var(kUrepBlockModeVar), mode) << "a setting of the refused document reached the daemon";
    EXPECT_EQ(ProfileCounters(daemon_.Handle()).size(), blocks);
}

// A (network, 10.238.0.1 on ya0) -- W (the wire: ya1, yh1) -- H (host,
// 10.238.0.2 on yh0, the agent and the server).
const netns::Topology wireTopo({"qpp", "ya", "yh", "10.238.0.1", "10.238.0.2"});
const char kHostIp[] = "10.238.0.2";
// kHostMac: the link address share_host_mac gives the host's interface and
// the wire's network-side one (the replay tells the directions by it).
const char kNetworkMac[] = "02:52:00:00:00:01", kHostMac[] = "02:51:00:00:00:02";
const fb::Mac kNetworkMacBytes{0x02, 0x52, 0, 0, 0, 0x01};

class PayloadPolicyWire : public PayloadPolicy
{
protected:
    void SetUp() override
    {
        const std::string why = wireTopo.create_or_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        made_ = true;
        topo_ = &wireTopo;
        ASSERT_TRUE(wireTopo.set_mac('a', "ya0", kNetworkMac));
        ASSERT_TRUE(wireTopo.share_host_mac()) << "the wire stands for the host interface";
    }
    void TearDown() override
    {
        PayloadPolicy::TearDown();
        if (made_)
            wireTopo.remove();
    }
    bool made_ = false;
};

TEST_F(PayloadPolicyWire, SignedPolicyDropsTheRequestWithTheLiteralOnTheWire)
{
    ASSERT_TRUE(daemon_.Start(wireTopo.name('w'), wireTopo.wire_net_if(), wireTopo.wire_host_if())) << daemon_.Log();
    pldtest::PayloadPolicy policy = DropTheLiteral();
    policy.debugMode = true; // sets the image's profile bit
    StartAgent(policy, 'h');
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << daemon_.Log();

    // The wire: the dirty request never reaches the server, the clean one
    // is answered.
    netns::FrameCapture capture(wireTopo, 'a', "ya0");
    ASSERT_TRUE(capture.Start());
    std::map<uint16_t, bool> wire =
        pldtest::HttpExchanges(wireTopo, kHostIp, 80, {{kCleanPort, kClean}, {kDirtyPort, kDirty}}, 3000);
    std::vector<fb::Stamped> frames = capture.Stop();
    std::map<uint16_t, bool> want = {{kCleanPort, true}, {kDirtyPort, false}};
    EXPECT_EQ(wire, want) << Describe(wire);

    ExpectOneDropLine(daemon_, *agent_, policy.filterId);

    // The same image over the captured frames gives the same verdicts.
    std::string messages;
    pldtest::Replay r = pldtest::RunReplay(Image(), frames, wireTopo.wire_net_if(), kHostMac, tmp_, messages);
    ASSERT_EQ(r.passed.size(), frames.size()) << messages;
    std::map<uint16_t, bool> replay = pldtest::DataThrough(frames, r.passed, kNetworkMacBytes);
    EXPECT_EQ(replay, wire) << Describe(replay) << messages;

    // Command 55: record 0 of the tag and the rule, evaluated and fired
    // once (the connection ends with the drop; its retransmissions are not
    // inspected again).
    std::vector<std::array<uint32_t, 4>> counters = ProfileCounters(daemon_.Handle());
    std::vector<std::array<uint32_t, 4>> fired = {{0, 0, 0, 0}, {1, 0, 0, 1}};
    EXPECT_EQ(counters, fired);
}

// A (network, 10.241.0.1 on ta0) -- W (the wire: ta1, th1) -- H (host,
// 10.241.0.2 on th0, the agent and the TLS server).
const netns::Topology sslTopo({"qts", "ta", "th", "10.241.0.1", "10.241.0.2"});
const char kSslHostIp[] = "10.241.0.2";
constexpr uint16_t kTlsPort = 4433;
// The longest wait for a request that is answered (the answer ends it).
constexpr int kAnswerSeconds = 60;

// A driver counter through command 6.
uint64_t Counter(qvi_handle *h, unsigned index)
{
    std::vector<uint8_t> stats(1720, 0);
    qvi_put_u16(stats.data(), 112, 166);
    qvi_put_u16(stats.data(), 114, 11);
    qvi_put_u16(stats.data(), 116, 1);
    uint64_t self = reinterpret_cast<uintptr_t>(stats.data() + 128);
    memcpy(stats.data() + 104, &self, 8);
    uint64_t v = 0;
    if (qvi_get_stats(h, stats.data(), 1720) == 0)
        memcpy(&v, stats.data() + 128 + 8 * index, 8);
    return v;
}

// The server's RSA key with its self-signed certificate, made by the
// openssl program, as the credentials of the policy: the PEM text (the
// certificate and the key) and a PKCS#12 container of both.
struct ServerKey
{
    std::string certFile, keyFile, pem, p12;
    static constexpr const char *kP12Pass = "p12 pass";

    bool Make(const qva::test::TempDir &dir)
    {
        certFile = dir.file("server.crt");
        keyFile = dir.file("server.key");
        std::string p12File = dir.file("server.p12"), out;
        if (qva::test::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=qvtest"
                                  " -keyout " +
                                      keyFile + " -out " + certFile + " 2>/dev/null",
                                  out) != 0 ||
            qva::test::RunCommand("openssl pkcs12 -export -in " + certFile + " -inkey " + keyFile + " -out " + p12File +
                                      " -passout 'pass:" + kP12Pass + "' 2>/dev/null",
                                  out) != 0)
            return false;
        pem = qva::test::ReadFile(certFile) + qva::test::ReadFile(keyFile);
        p12 = qva::test::ReadFile(p12File);
        return !pem.empty() && !p12.empty();
    }
};

// The TLS peers in the namespaces of `topo`, each test with its own.
class SslPeers : public PayloadPolicy
{
protected:
    explicit SslPeers(const netns::Topology &topo) : topo(topo) {}
    void SetUp() override
    {
        const std::string why = topo.create_or_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        made_ = true;
        topo_ = &topo;
        ASSERT_TRUE(key_.Make(tmp_)) << "openssl could not make the server's key";
    }
    void TearDown() override
    {
        server_.Stop(SIGKILL, 5000);
        PayloadPolicy::TearDown();
        if (made_)
            topo.remove();
    }

    // openssl s_server in H on kTlsPort with `options` (by default TLS 1.2
    // with AES128-SHA only) and the environment `env`, answering GET with a
    // status page; true once it listens. A server before it is stopped.
    bool StartServer(const std::string &options = "-tls1_2 -cipher AES128-SHA", const std::string &env = "")
    {
        server_.Stop(SIGKILL, 5000);
        serverLog_ = tmp_.file("s_server.log");
        if (!server_.Start({"/bin/sh", "-c",
                            "exec env " + env + " /usr/bin/openssl s_server -accept " + std::to_string(kTlsPort) +
                                " -cert " + key_.certFile + " -key " + key_.keyFile + " -www " + options},
                           serverLog_, topo.name('h')))
            return false;
        auto end = Clock::now() + std::chrono::seconds(10);
        std::string listening;
        while (Clock::now() < end) {
            if (qva::test::RunCommand("ip netns exec " + topo.name('h') +
                                          " ss -Hltn 'sport = :" + std::to_string(kTlsPort) + "'",
                                      listening) == 0 &&
                !listening.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // openssl s_client in `side` sends `request` to `host` over a session
    // of `options` (by default TLS 1.2) in the environment `env`, and reads
    // until the server closes the session (its answer given) or for at most
    // `seconds` + 2; its output. -quiet ignores the end of its input, so a
    // request that is answered ends the client at once, however slow the
    // machine: a short limit only for a request that must go unanswered.
    std::string Client(const std::string &request, int seconds, char side = 'a', const std::string &host = kSslHostIp,
                       const std::string &options = "-tls1_2", const std::string &env = "")
    {
        std::string log = tmp_.file("s_client" + std::to_string(++clients_) + ".log");
        std::string command = "printf '" + request + "' | env " + env + " timeout " + std::to_string(seconds + 2) +
                              " openssl s_client -connect " + host + ":" + std::to_string(kTlsPort) + " -quiet " +
                              options;
        qva::test::Run({"/bin/sh", "-c", command}, log, (seconds + 5) * 1000, topo.name(side));
        return qva::test::ReadFile(log);
    }

    const netns::Topology &topo;
    ServerKey key_;
    qva::test::Process server_;
    std::string serverLog_;
    int clients_ = 0;
    bool made_ = false;
};

class PayloadPolicySslWire : public SslPeers
{
protected:
    PayloadPolicySslWire() : SslPeers(sslTopo) {}
};

// Sessions on the loopback interface of H, captured there.
const netns::Topology sslCaptureTopo({"qtr", "ua", "uh", "10.242.0.1", "10.242.0.2"});

class PayloadPolicySslReplay : public SslPeers
{
protected:
    PayloadPolicySslReplay() : SslPeers(sslCaptureTopo) {}

    // A capture (tcpdump on H's loopback) of the sessions of the clients
    // of `options` (one after the other), each sending `request`.
    bool CaptureSessions(const std::string &request, const std::string &pcap, const std::vector<std::string> &options,
                         const std::string &env)
    {
        std::string log = pcap + ".log", out; // a log of its own: "listening on" is per run
        qva::test::Process dump;
        if (qva::test::RunCommand("ip netns exec " + topo.name('h') + " ip link set lo up", out) != 0 ||
            !dump.Start({"/usr/bin/tcpdump", "-i", "lo", "-U", "-w", pcap, "tcp port " + std::to_string(kTlsPort)}, log,
                        topo.name('h')))
            return false;
        auto end = Clock::now() + std::chrono::seconds(10);
        while (qva::test::ReadFile(log).find("listening on") == std::string::npos) {
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // To 127.0.0.2 (from 127.0.0.1): the driver drops frames whose two
        // addresses are the same. Each session ends once answered.
        bool answered = true;
        for (const std::string &o : options) {
            std::string out = Client(request, kAnswerSeconds, 'h', "127.0.0.2", o, env);
            answered = answered && out.find("HTTP/1.0 200") != std::string::npos;
            EXPECT_TRUE(answered) << o << "\n" << out;
        }
        // tcpdump writes behind the traffic (far behind on a busy machine):
        // stop it once both ends' FIN of every session are in the file.
        bool whole = CaptureHoldsCloses(pcap, 2 * options.size());
        EXPECT_TRUE(whole) << pcap << ": the sessions' ends were not captured";
        return dump.Stop(SIGINT) == 0 && answered && whole;
    }

    // True once the capture file holds `fins` FIN segments (within 30 s).
    static bool CaptureHoldsCloses(const std::string &pcap, size_t fins)
    {
        auto end = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::string out;
            qva::test::RunCommand("/usr/bin/tcpdump -n -r " + pcap + " 'tcp[tcpflags] & tcp-fin != 0' 2>/dev/null",
                                  out);
            if (static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >= fins)
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // One peer: the server's options and a client's per session, "SESS"
    // standing for a session file the clients share; without Extended
    // Master Secret on both ends when noEms.
    struct Peer
    {
        const char *name, *server;
        std::vector<std::string> clients;
        bool noEms;
    };

    // Each peer's sessions captured into a file of its own (the server
    // started for it), each session's request holding the literal.
    std::vector<std::string> Capture(const std::vector<Peer> &peers)
    {
        std::string conf = tmp_.file("no-ems.cnf");
        std::ofstream(conf) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                               "[sys]\nOptions = -ExtendedMasterSecret\n";
        std::vector<std::string> pcaps;
        for (const Peer &p : peers) {
            std::string n = std::to_string(++captures_);
            std::string env = p.noEms ? "OPENSSL_CONF=" + conf : "", sess = tmp_.file("sess" + n);
            std::vector<std::string> clients;
            for (std::string c : p.clients) {
                size_t at = c.find("SESS");
                clients.push_back(at == std::string::npos ? c : c.replace(at, 4, sess));
            }
            pcaps.push_back(tmp_.file("peer" + n + ".pcap"));
            EXPECT_TRUE(StartServer(p.server, env)) << p.name << qva::test::ReadFile(serverLog_);
            EXPECT_TRUE(CaptureSessions(kDirtyRequest, pcaps.back(), clients, env)) << p.name;
        }
        return pcaps;
    }

    // The records of a replay so far.
    using Records = std::vector<qva_log_entry_s>;

    // qva_replay over the captures, serving its devices to an agent whose
    // policy decrypts with `credential`: the event records (none when the
    // run failed); `messages` gets the replay's own. The agent reads the
    // driver's event records through the devices as well, so each record
    // is in the replay's file or in the agent's traffic event file,
    // whichever read it first: the agent's lines count too (as records of
    // their rule, reason and count), read while it runs until `complete`
    // holds for all of them or 15 s have passed.
    Records Replay(const std::vector<std::string> &pcaps, const pldtest::PayloadPolicy::Ssl &credential,
                   std::string &messages, const std::function<bool(const Records &)> &complete)
    {
        pldtest::PayloadPolicy policy = DropTheLiteral();
        policy.port = kTlsPort;
        policy.ssl = credential;
        std::string run = std::to_string(++replays_), dev = tmp_.file("dev" + run), events = tmp_.file("events" + run),
                    log = tmp_.file("replay" + run + ".log");
        std::vector<std::string> argv = {QVA_REPLAY_PROGRAM,
                                         "--dev-dir",
                                         dev,
                                         "--wait-image",
                                         "60000",
                                         "--key-wait",
                                         "10000",
                                         "-e",
                                         events,
                                         "-o",
                                         tmp_.file("verdicts" + run),
                                         "-i",
                                         "lo,02:00:00:00:00:01,port=" + std::to_string(kTlsPort)};
        for (const std::string &p : pcaps) {
            argv.push_back("-r");
            argv.push_back(p);
        }
        qva::test::Process replay;
        EXPECT_TRUE(replay.Start(argv, log));
        for (int i = 0; i < 100 && !qva::test::PathExists(dev + "/qva_ssl"); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        StartAgent(policy, 0, dev + "/qva");
        int rc = replay.Wait(90000);
        messages = qva::test::ReadFile(log);
        EXPECT_EQ(rc, 0) << messages;
        EXPECT_EQ(messages.find("no answer"), std::string::npos) << messages;
        Records own = rc == 0 ? pldtest::ParseRecords(qva::test::ReadFile(events)) : Records{}, all;
        auto end = Clock::now() + std::chrono::seconds(15);
        for (;;) {
            all = own;
            for (const agenttest::TrafficEventCount &c : agenttest::TrafficEventCounts(*agent_)) {
                qva_log_entry_s e{};
                e.rule_id = c.rule;
                e.reason = static_cast<int16_t>(c.reason);
                e.repeat = c.count;
                all.push_back(e);
            }
            if (rc != 0 || complete(all) || Clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        StopAgent();
        return rc == 0 ? all : Records{};
    }

    // The plain text tshark reads out of a capture's first session with the
    // server's key.
    std::string Tshark(const std::string &pcap)
    {
        std::string follow;
        EXPECT_EQ(qva::test::RunCommand("/usr/bin/tshark -n -r " + pcap + " -o 'tls.keys_list:127.0.0.2," +
                                            std::to_string(kTlsPort) + ",http," + key_.keyFile +
                                            "' -qz follow,tls,ascii,0 2>/dev/null",
                                        follow),
                  0);
        return follow;
    }

    const std::string kDirtyRequest = std::string("GET / HTTP/1.0\\r\\nX-Token: ") + kLiteral + "\\r\\n\\r\\n";
    int replays_ = 0, captures_ = 0;
};

TEST_F(PayloadPolicySslWire, KeyServiceDecryptsTheSessionAndTheRuleMatchesInside)
{
    struct Case
    {
        const char *type;
        bool p12;
    } cases[] = {{"PEM", false}, {"P12", true}};
    ASSERT_TRUE(daemon_.Start(sslTopo.name('w'), sslTopo.wire_net_if(), sslTopo.wire_host_if())) << daemon_.Log();
    ASSERT_TRUE(StartServer()) << qva::test::ReadFile(serverLog_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        pldtest::PayloadPolicy policy = DropTheLiteral();
        policy.port = kTlsPort;
        policy.ssl = {c.type, cfgtest::Base64(c.p12 ? key_.p12 : key_.pem, true), c.p12 ? ServerKey::kP12Pass : ""};
        StartAgent(policy, 'h');
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitForPolicy(30000)) << agent_->Stderr() << daemon_.Log();
        uint64_t exchanges = Counter(daemon_.Handle(), QVA_STAT_SSL_KEY_EXCHANGES);

        // A clean request is answered through the decrypted session.
        std::string clean = Client("GET / HTTP/1.0\\r\\nX-Token: public\\r\\n\\r\\n", kAnswerSeconds);
        EXPECT_NE(clean.find("HTTP/1.0 200"), std::string::npos) << clean;
        // The literal inside the encrypted request is found and dropped. The
        // dropped request gets no answer, so the client runs to its time-out;
        // that time covers the handshake and the key service's answer on a
        // busy machine too.
        std::string dirty = Client(std::string("GET / HTTP/1.0\\r\\nX-Token: ") + kLiteral + "\\r\\n\\r\\n", 10);
        EXPECT_EQ(dirty.find("HTTP/1.0 200"), std::string::npos) << dirty;
        ExpectOneDropLine(daemon_, *agent_, policy.filterId);
        EXPECT_EQ(Counter(daemon_.Handle(), QVA_STAT_SSL_KEY_EXCHANGES), exchanges + 2) << "one key per session";
        StopAgent();
    }
}

// Every peer's sessions replayed by qva_replay, which serves its devices to
// the agent: the agent loads its image into the replay's driver and its key
// service answers each key request (from the PEM credential, and from the
// same key as PKCS#12) while the replay waits on the held connection. The
// rule finds the literal in every session's decrypted request; a session
// resumed by its id decrypts from the cache, with no key request. tshark
// with the key reads the same request out of each capture.
TEST_F(PayloadPolicySslReplay, PeerSessionsDecryptWithTheAgentsKeyService)
{
    const std::vector<Peer> peers = {
        {"TLS 1.2 AES128-SHA", "-tls1_2 -cipher AES128-SHA", {"-tls1_2"}, false},
        {"TLS 1.2 AES256-SHA", "-tls1_2 -cipher AES256-SHA", {"-tls1_2"}, false},
        {"TLS 1.2 AES128-SHA without EMS, EtM, tickets",
         "-tls1_2 -cipher AES128-SHA -no_etm -no_ticket",
         {"-tls1_2"},
         true},
        {"TLS 1.2 AES256-SHA without EMS, EtM, tickets",
         "-tls1_2 -cipher AES256-SHA -no_etm -no_ticket",
         {"-tls1_2"},
         true},
        {"TLS 1.1 AES128-SHA",
         "-tls1_1 -cipher AES128-SHA@SECLEVEL=0",
         {"-tls1_1 -cipher AES128-SHA@SECLEVEL=0"},
         false},
        {"TLS 1.0 AES256-SHA", "-tls1 -cipher AES256-SHA@SECLEVEL=0", {"-tls1 -cipher AES256-SHA@SECLEVEL=0"}, false},
        {"session id resumption",
         "-tls1_2 -cipher AES128-SHA -no_ticket",
         {"-tls1_2 -sess_out SESS", "-tls1_2 -sess_in SESS"},
         false},
    };
    std::vector<std::string> pcaps = Capture(peers);
    ASSERT_FALSE(HasFailure());
    const size_t sessions = peers.size() + 1;
    struct Credential
    {
        const char *type;
        std::string data;
        const char *pass;
    } credentials[] = {{"PEM", key_.pem, ""}, {"P12", key_.p12, ServerKey::kP12Pass}};
    // The log policy counts equal records in one.
    auto dropsOf = [](const Records &records) {
        size_t drops = 0;
        for (const qva_log_entry_s &r : records)
            if (r.rule_id == DropTheLiteral().filterId && r.reason == -1)
                drops += r.repeat;
        return drops;
    };
    for (const Credential &c : credentials) {
        SCOPED_TRACE(c.type);
        std::string messages;
        Records records = Replay(pcaps, {c.type, cfgtest::Base64(c.data, true), c.pass}, messages,
                                 [&](const Records &r) { return dropsOf(r) >= sessions; });
        EXPECT_NE(messages.find("qva_replay: " + std::to_string(sessions - 1) + " key requests, 0 unanswered"),
                  std::string::npos)
            << "the resumed session asks for no key\n"
            << messages;
        for (const qva_log_entry_s &r : records)
            EXPECT_GT(r.reason, -300) << "decryption failed: " << r.reason;
        EXPECT_EQ(dropsOf(records), sessions) << records.size() << " records\n" << messages;
    }
    if (access("/usr/bin/tshark", X_OK) != 0) {
        std::cout << "[ SKIPPED  ] tshark is not installed: no independent decryption of the captures\n";
        return;
    }
    for (size_t i = 0; i < peers.size(); i++)
        EXPECT_NE(Tshark(pcaps[i]).find(std::string("X-Token: ") + kLiteral), std::string::npos) << peers[i].name;
}

// Sessions the driver cannot decrypt end with their reason in the status
// of the payload event: a ticket resumption (nothing cached), ECDHE (at
// the ServerKeyExchange of a suite accepted at the ServerHello, and at the
// ServerHello of OpenSSL's default suite, unknown to the driver), TLS 1.3;
// and a credential with another key.
TEST_F(PayloadPolicySslReplay, FailuresEndWithTheirReasonInTheEventStatus)
{
    const std::vector<Peer> peers = {
        {"ticket resumption", "-tls1_2 -cipher AES128-SHA", {"-tls1_2 -sess_out SESS", "-tls1_2 -sess_in SESS"}, false},
        {"ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", {"-tls1_2"}, false},
        {"OpenSSL's default TLS 1.2 suite", "-tls1_2", {"-tls1_2"}, false},
        {"TLS 1.3", "", {""}, false},
    };
    const std::set<int> wanted = {-309, -310, -300, -306};
    std::vector<std::string> pcaps = Capture(peers);
    ASSERT_FALSE(HasFailure());
    auto failuresOf = [](const Records &records) {
        std::set<int> reasons;
        for (const qva_log_entry_s &r : records)
            if (r.reason <= -300)
                reasons.insert(r.reason);
        return reasons;
    };
    std::string messages;
    std::set<int> got = failuresOf(Replay(pcaps, {"PEM", cfgtest::Base64(key_.pem, true), ""}, messages,
                                          [&](const Records &r) { return failuresOf(r) == wanted; }));
    EXPECT_EQ(got, wanted) << messages;

    // Another key: the pre-master secret does not decrypt, or the keys it
    // gives fail the Finished check.
    ServerKey other;
    qva::test::TempDir otherDir{"integ-pld-key-"};
    ASSERT_TRUE(other.Make(otherDir));
    std::vector<std::string> plain =
        Capture({{"TLS 1.2 AES128-SHA", "-tls1_2 -cipher AES128-SHA", {"-tls1_2"}, false}});
    ASSERT_FALSE(HasFailure());
    Records records = Replay(plain, {"PEM", cfgtest::Base64(other.pem, true), ""}, messages,
                             [&](const Records &r) { return !failuresOf(r).empty(); });
    std::set<int> reasons = failuresOf(records);
    ASSERT_EQ(reasons.size(), 1u) << records.size() << " records";
    EXPECT_TRUE(*reasons.begin() == -307 || *reasons.begin() == -308 || *reasons.begin() == -314) << *reasons.begin();
}

} // namespace
