// The scan detection's costs, wall time:
//   - records per second through AnalyzeLogEntry: SYN records (flows) from
//     100,000 distinct spoofed sources, and null probe packets (one event
//     per source, then suppressed), beside the traffic event logger's own
//     record text of the same records (BinaryToAscii), the work every
//     record gets anyway: the ratio is the detection's share;
//   - one flow analysis (the time-bin work of CacheMaintenance) over
//     10,000 sources, with normal-looking bins and with scan-like ones
//     (likelihood entries made and stepped).
// Events go to a log target that drops them.
#include "AppHarness.h"
#include "LogMpnpThread.h"
#include "LogRecord.h"
#include "ScanDetector.h"
#include "tempdir.h"

#include "rpc/ProbeConfiguration.h"

#include <benchmark/benchmark.h>

#include <wx/log.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ZRAgent {

class CLogMpnpThreadAccess
{
public:
    static bool Text(CLogMpnpThread& l, const std::vector<uint8_t>& r, std::string& text)
    {
        long long first = 0, last = 0;
        return l.BinaryToAscii(r.data(), r.size(), text, first, last);
    }
};

} // namespace ZRAgent

namespace {

using namespace ZRAgent::LogRecord;

class Drop : public wxLog
{
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

class Detector : public ZRAgent::CScanDetector
{
public:
    Detector() : CScanDetector(ZRAgent::CScanTuning()) {}
    uint32_t tick = 1000;

protected:
    uint32_t TickNow() const override { return tick; }
    bool BlacklistIp(uint32_t, const wxString&, uint32_t, bool& refused) override
    {
        refused = false;
        return true;
    }
    void RequestEarlyHeartbeat() override {}
};

void Configure(ZRAgent::CScanDetector& d)
{
    ZRRpc::CProbeConfigurations probes;
    for (int type = 0; type < 5; ++type) {
        std::unique_ptr<ZRRpc::CProbeConfiguration> c(new ZRRpc::CProbeConfiguration);
        c->SetProbeType(type);
        probes.Add(std::move(c));
    }
    d.SetSettings(nullptr, nullptr, probes);
    d.Start();
}

// Incoming IPv4 TCP firewall records from `sources` distinct addresses.
std::vector<std::vector<uint8_t>> Records(size_t sources, uint8_t flags)
{
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < sources; ++i) {
        std::vector<uint8_t> r(kHeaderBytes, 0);
        uint32_t v = 176;
        memcpy(&r[kSize], &v, 4);
        v = 1;
        memcpy(&r[kRepeat], &v, 4);
        uint16_t type = 1, reason = 100;
        memcpy(&r[kType], &type, 2);
        memcpy(&r[kReason], &reason, 2);
        r[kHeaderFlags] = kHfIpv4 | kHfTransport | kHfEthernet;
        r[kIp] = 0x45;
        r[kIp + 9] = kProtoTcp;
        uint32_t source = htonl(0x0A000000u + static_cast<uint32_t>(i));
        uint32_t destination = htonl(0xC0A80001u);
        memcpy(&r[kIp + 12], &source, 4);
        memcpy(&r[kIp + 16], &destination, 4);
        r[kTransport] = 0x9C;
        r[kTransport + 1] = 0x40;
        r[kTransport + 2] = 0;
        r[kTransport + 3] = static_cast<uint8_t>(1 + i % 200);
        r[kTransport + 13] = flags;
        out.push_back(r);
    }
    return out;
}

struct App
{
    qva::test::TempDir dir{"bench-scan-"};
    agenttest::Harness harness{"qv_agent", {"-t", "-w", dir.path()}};
    Drop drop;
    wxLog* previous = wxLog::SetActiveTarget(&drop);
    ~App() { wxLog::SetActiveTarget(previous); }
};

// Arg: TCP flags (2 SYN: flows; 0 null: probe events).
void BM_AnalyzeLogEntry(benchmark::State& state)
{
    App app;
    const std::vector<std::vector<uint8_t>> records = Records(100000, static_cast<uint8_t>(state.range(0)));
    std::unique_ptr<Detector> d;
    size_t at = records.size();
    for (auto _ : state) {
        if (at == records.size()) {
            // A fresh detector per pass: the tables never hit their caps.
            state.PauseTiming();
            d.reset(new Detector);
            Configure(*d);
            at = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(d->AnalyzeLogEntry(records[at++].data()));
    }
    state.SetItemsProcessed(state.iterations());
}

// The peer: the logger's record text of the same records.
void BM_RecordText(benchmark::State& state)
{
    App app;
    ZRAgent::CLogMpnpThread logger;
    const std::vector<std::vector<uint8_t>> records = Records(100000, 2);
    std::string text;
    size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZRAgent::CLogMpnpThreadAccess::Text(logger, records[at], text));
        at = (at + 1) % records.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// One flow analysis over 10,000 sources, the first bin of a fresh
// detector; arg 1: each source's bin looks like a port scan (7 ports on 2
// addresses: 10,000 likelihood entries made), else 2 on 2.
void BM_FlowAnalysis(benchmark::State& state)
{
    App app;
    const int ports = state.range(0) != 0 ? 7 : 2;
    ZRAgent::CConnectionTableEntry flow;
    std::unique_ptr<Detector> d;
    for (auto _ : state) {
        state.PauseTiming();
        d.reset(new Detector);
        Configure(*d);
        for (uint32_t s = 0; s < 10000; ++s) {
            flow.sourceAddress = htonl(0x0A000000u + s);
            for (uint32_t a = 0; a < 2; ++a)
                for (int p = 0; p < ports; ++p) {
                    flow.destinationAddress = htonl(0xC0A80001u + a);
                    flow.destinationPort = static_cast<uint16_t>(1000 + p);
                    d->HandleTerminatedFlow(flow, 6);
                }
        }
        d->tick += 10001;
        state.ResumeTiming();
        d->CacheMaintenance();
    }
    state.counters["likelihood_entries"] = static_cast<double>(d ? d->LikelihoodCount() : 0);
    state.SetItemsProcessed(state.iterations() * 10000);
}

} // namespace

BENCHMARK(BM_AnalyzeLogEntry)->Arg(2)->Arg(0)->UseRealTime();
BENCHMARK(BM_RecordText)->UseRealTime();
BENCHMARK(BM_FlowAnalysis)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
