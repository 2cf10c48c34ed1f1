// The port- and host-scan detection of the traffic event logger: probe
// packets by their flags, which records are analysed, the likelihood-ratio
// test over time bins, suppression by known probers, blacklisting and the
// early heartbeat, the settings from the configuration, the tuning from the
// ini data and the table caps. The clock, the blacklist call and the
// heartbeat are the test's own; events are the agent-event messages logged.
#include "MpnpFixture.h"

#include "ScanDetector.h"

#include "rpc/ProbeConfiguration.h"

#include <wx/log.h>

#include <arpa/inet.h>

#include <cstdio>

using namespace logtest;

namespace {

const uint8_t kSyn = 0x02;

uint32_t Ip(const char* text)
{
    in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

// An incoming IPv4 TCP firewall record (deny, reason 100).
Record Tcp(const char* source, const char* destination, uint16_t port, uint8_t flags, bool df = false)
{
    Record r;
    r.Put8(kHeaderFlags, kHfIpv4 | kHfTransport).Put16(kType, 1).Put16(kReason, 100);
    r.Put8(kIp, 0x45).Net16(kIp + 6, df ? 0x4000 : 0).Put8(kIp + 9, kProtoTcp);
    uint32_t s = Ip(source), d = Ip(destination);
    r.Raw(kIp + 12, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 4));
    r.Raw(kIp + 16, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 4));
    r.Net16(kTransport, 40000).Net16(kTransport + 2, port).Put8(kTransport + 13, flags);
    return r;
}

class Events : public wxLog
{
public:
    std::vector<std::string> lines;
    // The probe events (7000 to 7004) among them.
    std::vector<std::string> Probes() const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.compare(0, 2, "70") == 0)
                out.push_back(l);
        return out;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Info)
            lines.push_back(std::string(msg.utf8_str()));
    }
};

class Detector : public ZRAgent::CScanDetector
{
public:
    explicit Detector(const ZRAgent::CScanTuning& t = ZRAgent::CScanTuning()) : CScanDetector(t) {}
    uint32_t tick = 1000;
    struct Listed
    {
        std::string address;
        uint32_t seconds;
    };
    std::vector<Listed> listed;
    bool refuse = false;
    int heartbeats = 0;

protected:
    uint32_t TickNow() const override { return tick; }
    bool BlacklistIp(uint32_t, const wxString& text, uint32_t seconds, bool& refused) override
    {
        refused = refuse;
        if (!refuse)
            listed.push_back({std::string(text.utf8_str()), seconds});
        return !refuse;
    }
    void RequestEarlyHeartbeat() override { ++heartbeats; }
};

struct Probe
{
    int type;
    int32_t seconds;
    bool heartbeat;
};

std::unique_ptr<ZRRpc::CProbeConfigurations> Probes(const std::vector<Probe>& probes)
{
    std::unique_ptr<ZRRpc::CProbeConfigurations> list(new ZRRpc::CProbeConfigurations);
    for (const Probe& p : probes) {
        std::unique_ptr<ZRRpc::CProbeConfiguration> c(new ZRRpc::CProbeConfiguration);
        c->SetProbeType(p.type);
        c->SetBlacklistSeconds(p.seconds);
        c->SetEarlyHeartbeat(p.heartbeat);
        list->Add(std::move(c));
    }
    return list;
}

const std::vector<Probe> kAllTypes = {{0, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 0, false}};

struct Scan : AppFixture {
    Events events;
    wxLog* previous = nullptr;
    std::unique_ptr<Detector> d;
    void SetUp() override
    {
        AppFixture::SetUp();
        previous = wxLog::SetActiveTarget(&events);
        Reset();
    }
    void TearDown() override
    {
        d.reset();
        wxLog::SetActiveTarget(previous);
        AppFixture::TearDown();
    }
    void Reset(const std::vector<Probe>& probes = kAllTypes, const ZRAgent::CScanTuning& t = ZRAgent::CScanTuning())
    {
        d.reset(new Detector(t));
        d->SetSettings(nullptr, nullptr, *Probes(probes));
        d->Start();
        events.lines.clear();
    }
    void Feed(const Record& r) { EXPECT_TRUE(d->AnalyzeLogEntry(r.data())); }
    // One time bin later.
    void NextBin()
    {
        d->tick += 10001;
        d->CacheMaintenance();
    }
    // `ports` ports on each of `addresses` addresses of 10.1.0.0/16 from
    // `source`.
    void Sweep(const char* source, int addresses, int ports)
    {
        for (int a = 0; a < addresses; ++a)
            for (int p = 0; p < ports; ++p) {
                char dst[32];
                snprintf(dst, sizeof dst, "10.1.%d.%d", a / 250, a % 250 + 1);
                Feed(Tcp(source, dst, static_cast<uint16_t>(1000 + p), kSyn));
            }
    }
    std::vector<std::string> Events7000() const { return events.Probes(); }
};

TEST_F(Scan, probe_packets_by_their_flags)
{
    struct Case {
        uint8_t flags;
        bool df;
        const char* event; // "" : counted as a flow
    } cases[] = {
        {0x02, false, ""},
        {0x12, true, ""},
        {0x03, false, "7003|SYN FIN Scan|192.0.2.7|6|0"},
        {0x07, false, "7003|SYN FIN Scan|192.0.2.7|6|0"},
        {0x2B, false, "7000|Computer OS Fingerprint Probe|192.0.2.7|6|0"},
        {0x00, true, "7000|Computer OS Fingerprint Probe|192.0.2.7|6|0"},
        {0x00, false, "7002|Null Scan|192.0.2.7|6|0"},
        {0xFF, false, "7004|Xmas Scan|192.0.2.7|6|0"},
        {0x29, false, "7004|Xmas Scan|192.0.2.7|6|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Reset();
        Feed(Tcp("192.0.2.7", "10.1.0.1", 80, c.flags, c.df));
        std::vector<std::string> e = Events7000();
        if (*c.event == '\0') {
            EXPECT_TRUE(e.empty());
            EXPECT_EQ(d->FlowCount(), 1u);
        } else {
            EXPECT_EQ(e, std::vector<std::string>{c.event});
            EXPECT_EQ(d->FlowCount(), 0u) << "a reported probe is no flow";
        }
    }
    // A probe type that is not configured: the packet counts as a flow.
    Reset({{1, 0, false}});
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0x03));
    EXPECT_TRUE(Events7000().empty());
    EXPECT_EQ(d->FlowCount(), 1u);
}

TEST_F(Scan, records_that_are_not_analysed)
{
    struct Case {
        const char* what;
        void (*change)(Record&);
    } cases[] = {
        {"outgoing", [](Record& r) { r.Put8(kHeaderFlags, kHfIpv4 | kHfTransport | kHfOutgoing); }},
        {"payload", [](Record& r) { r.Put16(kReason, static_cast<uint16_t>(-1)); }},
        {"no transport header", [](Record& r) { r.Put8(kHeaderFlags, kHfIpv4); }},
        {"ports zero", [](Record& r) { r.Net16(kTransport, 0).Net16(kTransport + 2, 0); }},
        {"addresses zero", [](Record& r) { r.Raw(kIp + 12, std::vector<uint8_t>(8, 0)); }},
        {"ICMP", [](Record& r) { r.Put8(kIp + 9, kProtoIcmp); }},
        {"ignored source", [](Record& r) { r.Raw(kIp + 12, {198, 51, 100, 9}); }},
        {"unwatched destination", [](Record& r) { r.Raw(kIp + 16, {10, 2, 0, 1}); }},
        {"first scan signal", [](Record& r) { r.Put16(kReason, 10000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        d->SetSettings(new std::list<ZRAgent::IpSpace>{{false, Ip("10.1.0.0"), Ip("255.255.0.0")}},
                       new std::list<ZRAgent::IpSpace>{{false, Ip("198.51.100.9"), Ip("255.255.255.255")}},
                       *Probes(kAllTypes));
        for (uint8_t flags : {uint8_t(0), kSyn}) {
            Record r = Tcp("192.0.2.7", "10.1.0.1", 80, flags);
            c.change(r);
            Feed(r);
        }
        EXPECT_TRUE(Events7000().empty());
        EXPECT_EQ(d->FlowCount(), 0u);
    }
    // Records that raise probe events but count as no flow.
    struct FlowCase {
        const char* what;
        void (*change)(Record&);
    } flowCases[] = {
        {"log only", [](Record& r) { r.Put16(kType, 6); }},
        {"log only with bit 0x80", [](Record& r) { r.Put16(kType, 0x86); }},
        {"reason 139", [](Record& r) { r.Put16(kReason, 139); }},
        {"source in the history list", [](Record& r) { r.Put8(kHistoryFlags, 0x01); }},
    };
    for (const FlowCase& c : flowCases) {
        SCOPED_TRACE(c.what);
        Reset();
        Record r = Tcp("192.0.2.7", "10.1.0.1", 80, kSyn);
        c.change(r);
        Feed(r);
        EXPECT_EQ(d->FlowCount(), 0u);
        r.Put8(kTransport + 13, 0);
        Feed(r);
        EXPECT_EQ(Events7000().size(), 1u) << "probe packets are still reported";
    }
    // The second scan signal skips the probe test and counts as a flow.
    Reset();
    Record r = Tcp("192.0.2.7", "10.1.0.1", 80, 0);
    r.Put16(kReason, 10001);
    Feed(r);
    EXPECT_TRUE(Events7000().empty());
    EXPECT_EQ(d->FlowCount(), 1u);
    // No probe type configured: nothing is analysed.
    Reset({});
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, kSyn));
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0));
    EXPECT_EQ(d->FlowCount(), 0u);
    EXPECT_TRUE(Events7000().empty());
}

TEST_F(Scan, a_port_scan_is_reported_in_its_fourth_scan_like_bin)
{
    for (int bin = 1; bin <= 4; ++bin) {
        SCOPED_TRACE(bin);
        Sweep("192.0.2.7", 2, 7); // 7 / 2 = 3.5 > 3
        NextBin();
        EXPECT_EQ(Events7000().empty(), bin < 4) << "ratio 4, 16, 64, then 256 > 99";
        EXPECT_EQ(d->LikelihoodCount(), bin < 4 ? 1u : 0u);
    }
    EXPECT_EQ(Events7000(), std::vector<std::string>{"7001|Network or Port Scan|192.0.2.7|6|0|2|7"});
    Sweep("192.0.2.7", 2, 7);
    NextBin();
    EXPECT_EQ(d->LikelihoodCount(), 0u) << "a known scanner is not analysed";
}

TEST_F(Scan, a_scanner_that_turns_normal_is_dropped_after_five_normal_steps)
{
    Sweep("192.0.2.7", 1, 4);
    NextBin();
    ASSERT_EQ(d->LikelihoodCount(), 1u);
    // Bins without any flow step every entry as normal; 4 x 0.25^4 > 0.01.
    for (int i = 0; i < 4; ++i)
        NextBin();
    EXPECT_EQ(d->LikelihoodCount(), 1u);
    NextBin();
    EXPECT_EQ(d->LikelihoodCount(), 0u);
    // Normal bins of the source itself step it the same way.
    Sweep("192.0.2.8", 7, 2);
    NextBin();
    for (int i = 0; i < 5; ++i) {
        Sweep("192.0.2.8", 2, 2);
        NextBin();
    }
    EXPECT_EQ(d->LikelihoodCount(), 0u);
    EXPECT_TRUE(Events7000().empty());
}

TEST_F(Scan, shapes_of_one_bin)
{
    struct Case {
        int addresses, ports;
        size_t entries;
        const char* event;
    } cases[] = {
        {2, 2, 0, nullptr},
        {1, 3, 0, nullptr}, // 3 > 3 is false
        {2, 7, 1, nullptr},
        {7, 2, 1, nullptr}, // a host scan
        {1, 64, 1, nullptr},
        {1, 65, 0, "7001|Network or Port Scan|192.0.2.7|6|0|1|65"},
        {2, 140, 0, "7001|Network or Port Scan|192.0.2.7|6|0|2|140"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.addresses << " x " << c.ports);
        Reset();
        Sweep("192.0.2.7", c.addresses, c.ports);
        d->CacheMaintenance();
        EXPECT_EQ(d->FlowCount(), size_t(c.addresses > 0)) << "no analysis within the bin";
        NextBin();
        EXPECT_EQ(d->FlowCount(), 0u);
        EXPECT_EQ(d->LikelihoodCount(), c.entries);
        EXPECT_EQ(Events7000(), c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{});
    }
}

TEST_F(Scan, protocols_are_counted_apart)
{
    Sweep("192.0.2.7", 1, 40);
    for (int p = 0; p < 40; ++p) {
        Record r = Tcp("192.0.2.7", "10.1.0.1", static_cast<uint16_t>(2000 + p), 0);
        r.Put8(kIp + 9, kProtoUdp);
        Feed(r);
    }
    EXPECT_EQ(d->FlowCount(), 2u);
    NextBin();
    EXPECT_TRUE(Events7000().empty()) << "40 ports each, not 80";
    EXPECT_EQ(d->LikelihoodCount(), 2u);
}

TEST_F(Scan, known_probers_suppress_events_until_their_retention_ends)
{
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0));
    Feed(Tcp("192.0.2.7", "10.1.0.1", 81, 0));
    Feed(Tcp("192.0.2.8", "10.1.0.1", 80, 0));
    EXPECT_EQ(Events7000().size(), 2u) << "once per source";
    d->tick += 299999;
    d->CacheMaintenance();
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0));
    EXPECT_EQ(Events7000().size(), 2u);
    d->tick += 1;
    d->CacheMaintenance();
    EXPECT_EQ(d->KnownProberCount(), 0u);
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0));
    EXPECT_EQ(Events7000().size(), 3u) << "reported again once the retention ended";

    // After a fingerprint probe, null and Xmas packets are not reported;
    // SYN-FIN packets are.
    Reset();
    Feed(Tcp("192.0.2.9", "10.1.0.1", 80, 0x2B));
    Feed(Tcp("192.0.2.9", "10.1.0.1", 80, 0x00));
    Feed(Tcp("192.0.2.9", "10.1.0.1", 80, 0xFF));
    Feed(Tcp("192.0.2.9", "10.1.0.1", 80, 0x03));
    std::vector<std::string> e = Events7000();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].substr(0, 5), "7000|");
    EXPECT_EQ(e[1].substr(0, 5), "7003|");
    EXPECT_EQ(d->FlowCount(), 0u) << "suppressed probes are no flows";
}

TEST_F(Scan, blacklisting_and_the_early_heartbeat)
{
    Reset({{2, 600, true}, {4, 0, false}, {1, 30, false}});
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0));
    ASSERT_EQ(d->listed.size(), 1u);
    EXPECT_EQ(d->listed[0].address, "192.0.2.7");
    EXPECT_EQ(d->listed[0].seconds, 600u);
    EXPECT_EQ(Events7000(), std::vector<std::string>{"7002|Null Scan|192.0.2.7|6|600"});
    EXPECT_EQ(d->heartbeats, 1);
    // Known for 600,000 ms, not for the default retention.
    d->tick += 599999;
    d->CacheMaintenance();
    EXPECT_EQ(d->KnownProberCount(), 1u);
    d->tick += 1;
    d->CacheMaintenance();
    EXPECT_EQ(d->KnownProberCount(), 0u);

    // No blacklist time: nothing listed, no heartbeat.
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0xFF));
    EXPECT_EQ(d->listed.size(), 1u);
    EXPECT_EQ(d->heartbeats, 1);

    // A refused address (local, or a peer of the agent) reports 0 seconds.
    d->refuse = true;
    Feed(Tcp("192.0.2.8", "10.1.0.1", 80, 0));
    EXPECT_EQ(Events7000().back(), "7002|Null Scan|192.0.2.8|6|0");

    // Scans are listed for their type's time, after the bin's analysis.
    d->refuse = false;
    Sweep("192.0.2.9", 1, 70);
    NextBin();
    ASSERT_EQ(d->listed.size(), 2u);
    EXPECT_EQ(d->listed[1].seconds, 30u);
    EXPECT_EQ(Events7000().back(), "7001|Network or Port Scan|192.0.2.9|6|30|1|70");
}

TEST_F(Scan, without_the_scan_type_the_likelihood_table_stays_empty)
{
    Reset({{2, 0, false}});
    Sweep("192.0.2.7", 1, 70);
    Sweep("192.0.2.8", 1, 7);
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0));
    NextBin();
    EXPECT_EQ(d->LikelihoodCount(), 0u);
    EXPECT_EQ(Events7000(), std::vector<std::string>{"7002|Null Scan|192.0.2.7|6|0"});

    // Configured first, then taken away: the next bin with flows empties it.
    Reset();
    Sweep("192.0.2.8", 1, 7);
    NextBin();
    ASSERT_EQ(d->LikelihoodCount(), 1u);
    d->SetSettings(nullptr, nullptr, *Probes({{2, 0, false}}));
    Sweep("192.0.2.8", 1, 7);
    NextBin();
    EXPECT_EQ(d->LikelihoodCount(), 0u);
}

TEST_F(Scan, ignored_tcp_flags_and_the_tuning_of_the_ini_data)
{
    struct Case {
        const char* text;
        std::set<uint8_t> flags;
        bool warned;
    } cases[] = {
        {"0x10, 020;18\t\t 255", {16, 18, 255}, false},
        {"abc,,0x12,7z", {18}, false},
        {"-1 256 0x11", {17}, true},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        events.lines.clear();
        EXPECT_EQ(ZRAgent::CScanTuning::ParseIgnoredFlags(c.text), c.flags);
        bool warned = false;
        for (const std::string& l : events.lines)
            warned = warned || l.find("IgnoreTcpFlags value 256 is out of range - ignoring it.") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }

    wxFileConfig& ini = *harness->app->GetIniConfig();
    ini.SetPath("/Elsewhere");
    ini.Write("/Analysis/ScanPrY0H0", 0.9);
    ini.Write("/Analysis/ScanPrY0H1", 0.3);
    ini.Write("/Analysis/ScanTimeBinMillisec", 500L);
    ini.Write("/Analysis/ScanLikelihoodRatioCeiling", 10.0);
    ini.Write("/Analysis/IgnoreTcpFlags", "0x10");
    ZRAgent::CScanTuning t = ZRAgent::CScanTuning::FromIni(&ini);
    EXPECT_EQ(t.timeBinMs, 500u);
    EXPECT_EQ(t.ratioCeiling, 10.0);
    EXPECT_EQ(t.retentionMs, 300000u) << "absent keys keep their defaults";
    EXPECT_EQ(t.ignoredTcpFlags, std::set<uint8_t>{0x10});
    Reset(kAllTypes, t);
    EXPECT_DOUBLE_EQ(d->ScanLikeFactor(), 7.0);
    EXPECT_DOUBLE_EQ(d->NormalFactor(), 1.0 / 3.0);
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0x10));
    EXPECT_EQ(d->FlowCount(), 0u) << "an ignored flag value is no flow";
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0x11));
    EXPECT_EQ(d->FlowCount(), 1u);
    // 7 then 49 > 10: the second scan-like bin reports.
    Sweep("192.0.2.8", 1, 4);
    NextBin();
    Sweep("192.0.2.8", 1, 4);
    NextBin();
    EXPECT_EQ(Events7000(), std::vector<std::string>{"7001|Network or Port Scan|192.0.2.8|6|0|1|4"});
}

TEST_F(Scan, the_tables_are_bounded_and_count_what_they_refuse)
{
    const size_t cap = ZRAgent::CScanDetector::s_MaxEntries;
    ZRAgent::CConnectionTableEntry flow;
    flow.destinationAddress = Ip("10.1.0.1");
    flow.destinationPort = 80;
    for (uint32_t i = 0; i < cap + 10; ++i) {
        flow.sourceAddress = htonl(0x0A000000u + i);
        d->HandleTerminatedFlow(flow, kProtoTcp);
    }
    EXPECT_EQ(d->FlowCount(), cap);
    EXPECT_EQ(d->RefusedEntries(), 10u);
    // One source's set of ports is bounded too (all 65,536 ports fit).
    flow.sourceAddress = Ip("10.0.0.1");
    for (uint32_t port = 0; port < 65536; ++port) {
        flow.destinationPort = static_cast<uint16_t>(port);
        d->HandleTerminatedFlow(flow, kProtoTcp);
    }
    EXPECT_EQ(d->RefusedEntries(), 10u);
    events.lines.clear();
    d->CacheMaintenance();
    bool warned = false;
    for (const std::string& l : events.lines)
        warned = warned || l.find("Scan detection tables full: 10 ") != std::string::npos;
    EXPECT_TRUE(warned);
}

struct ScanLogger : MpnpFixture {
    Events events;
    wxLog* previous = nullptr;
    void SetUp() override
    {
        MpnpFixture::SetUp();
        previous = wxLog::SetActiveTarget(&events);
    }
    void TearDown() override
    {
        wxLog::SetActiveTarget(previous);
        MpnpFixture::TearDown();
    }
    void Feed(const Record& r)
    {
        ZRAgent::CLogMpnpThreadAccess::Logged(*log, r);
        EXPECT_TRUE(ZRAgent::CLogMpnpThreadAccess::Analyze(*log, r));
    }
    std::vector<std::string> Events7000() const { return events.Probes(); }
};

// The logger takes the traffic analysis of the configuration when it
// changes (watched destinations, ignored sources, the probe records, types
// outside 0..4 skipped), analyses every record and closes bins in its cache
// maintenance.
TEST_F(ScanLogger, settings_records_and_bins_through_the_logger)
{
    config->SetConfig("<SecurityConfiguration><IPLists><IPList id=\"10\" name=\"watched\" items=\"10.1.0.0/16\"/>"
                      "<IPList id=\"11\" name=\"ignored\" items=\"198.51.100.9\"/></IPLists>"
                      "<TrafficAnalysis firstIpListId=\"10\" secondIpListId=\"11\"><ProbeConfigurations>"
                      "<ProbeConfiguration id=\"1\" type=\"2\"/><ProbeConfiguration id=\"2\" type=\"1\"/>"
                      "<ProbeConfiguration id=\"3\" type=\"7\" blacklistSeconds=\"5\"/><ProbeConfiguration id=\"4\"/>"
                      "</ProbeConfigurations></TrafficAnalysis><AgentConfiguration/></SecurityConfiguration>",
                      5);
    Feed(Tcp("198.51.100.9", "10.1.0.1", 80, 0));
    Feed(Tcp("192.0.2.7", "10.2.0.1", 80, 0));
    EXPECT_TRUE(Events7000().empty()) << "ignored source, unwatched destination";
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0));
    Feed(Tcp("192.0.2.7", "10.1.0.1", 80, 0xFF));
    EXPECT_EQ(Events7000(), std::vector<std::string>{"7002|Null Scan|192.0.2.7|6|0"}) << "type 4 is not configured";
    for (uint16_t port = 1; port <= 70; ++port)
        Feed(Tcp("192.0.2.8", "10.1.0.1", port, 0x02));
    EXPECT_TRUE(log->CacheMaintenance());
    EXPECT_EQ(Events7000().back(), "7001|Network or Port Scan|192.0.2.8|6|0|1|70");

    // A new configuration without traffic analysis ends the detection.
    config->SetConfig("<SecurityConfiguration><AgentConfiguration/></SecurityConfiguration>", 6);
    Feed(Tcp("192.0.2.9", "10.1.0.1", 80, 0));
    EXPECT_EQ(Events7000().size(), 2u);
}

} // namespace
