// The highest rate at which Debian's rsyslogd receives and parses every
// traffic event line the agent sends. rsyslogd runs as the benchmark's own
// foreground child (imudp on a free loopback port; CEF lines also through
// mmnormalize's CEF parser), once with its socket's default receive buffer
// and once with rcvbufSize raised. The driver interface library reads
// distinct IPv4 TCP records from its fake device; each goes through the log
// reader's dispatch to the traffic event logger, which writes it to its
// event file (repeat cache 0: one line per record) and sends it as a plain
// or CEF syslog line.
//
// One trial feeds records at a paced rate for a few seconds and, once a
// probe sent after them has come through rsyslogd, counts the event-file
// lines (what the logger handled), the lines rsyslogd wrote (received) and,
// for CEF, the lines its parser took apart (parsed). A trial is lossless
// when every fed record is in all three. The feed never runs more than a
// few hundred records ahead of the event file (the reader's hand-over
// would drop them), so the logger can hold it below the rate asked for.
//
// After one trial to warm rsyslogd up, the rate climbs in steps until the
// logger holds the feed back; every trial is printed to stderr. The highest
// lossless rate is the highest step with no loss at it or below, refined
// by halving the step above it a few times. Counters: that rate
// (records/s), the next rate tried above it and what it lost, the number
// of steps that lost lines (the socket buffer overflows whenever the
// daemon is not scheduled in time, so on a loaded host a step can lose
// lines below others that lost none), and "logger_bound" 1 when the
// search ended at the logger's own limit with rsyslogd keeping up with
// all it sent.
#include "logreader_feed.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "qvi_fake.h"
#include "rsyslogd.h"
#include "tempdir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kTrialSeconds = 2;
const int kStep = 10000;
const int kTopRate = 200000;
const int kRefinements = 3;
const char kRaisedBuffer[] = "32m";
// Records handed over that the event file does not hold yet, at most.
const uint64_t kLead = 384;
// A trial whose feed stayed this far below its rate was held back by the
// logger.
const double kKeptUp = 0.97;

struct Trial
{
    int rate = 0;
    double achieved = 0; // records/s fed
    uint64_t fed = 0;
    uint64_t written = 0;  // event-file lines
    uint64_t received = 0; // lines rsyslogd wrote
    uint64_t parsed = 0;   // CEF lines its parser took apart (CEF only)
    bool cef = false;

    bool LoggerKeptUp() const { return written == fed && achieved >= kKeptUp * rate; }
    bool Lossless() const { return LoggerKeptUp() && received == written && (!cef || parsed == received); }
    uint64_t Lost() const
    {
        const uint64_t got = cef ? parsed : received;
        return got < fed ? fed - got : 0;
    }
};

// The lines of a file that only grows, counted as they are appended.
class LineCounter
{
public:
    explicit LineCounter(const std::string& path) : path_(path) {}
    ~LineCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    LineCounter(const LineCounter&) = delete;
    LineCounter& operator=(const LineCounter&) = delete;

    uint64_t Update()
    {
        if (fd_ < 0)
            fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[1 << 16];
        ssize_t n;
        while (fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                lines_ += buf[i] == '\n';
        return lines_;
    }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t lines_ = 0;
};

// Polls `count` until it reaches `expected` or stops growing for a second.
uint64_t Settle(const std::function<uint64_t()>& count, uint64_t expected)
{
    uint64_t last = count();
    for (int still = 0; last < expected && still < 5; ) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t now = count();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

class Bench
{
public:
    Bench(int format, bool raised)
        : dir_("bench-rsyslog-"), harness_("qv_agent", {"-t", "-w", dir_.path()}),
          rsyslogd_(new qva::test::Rsyslogd(dir_.path()))
    {
        cef_ = format != 0;
        if (raised)
            rsyslogd_->SetReceiveBuffer(kRaisedBuffer);
        if (!rsyslogd_->Start()) {
            error_ = rsyslogd_->error();
            return;
        }
        source_.port = rsyslogd_->port();
        source_.format = format;
        ZRAgent::SetSyslogConfigSource(&source_);
        // One line per record, and no rotation within a trial.
        config_.SetConfig("<SecurityConfiguration><AgentConfiguration/>"
                          "<PacketFilterLogSettings cacheSize=\"0\" fileSize=\"1048576\"/></SecurityConfiguration>");
        CAgentAppTestAccess::SetConfigThread(*harness_.app, &config_);

        chunk_ = benchfeed::Chunk();
        fake_ = qvi_fake_new();
        qvi_fake_read_repeat(fake_, QVI_CHANNEL_LOG, chunk_.data(), chunk_.size());
        qvi_open_backend(qvi_fake_backend(fake_), "/bench/qva", &handle_);
        reader_.reset(new benchfeed::Reader);
        reader_->start(80, true, 0);
        while (!reader_->Ready())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wxString name;
        reader_->GetLogFilename(0, name);
        eventFile_ = name.utf8_string();
    }

    ~Bench()
    {
        if (reader_) {
            reader_->requestExit();
            reader_->interrupt();
            reader_->join();
            reader_.reset();
        }
        if (handle_)
            qvi_close(handle_);
        if (fake_)
            qvi_fake_free(fake_);
        CAgentAppTestAccess::SetConfigThread(*harness_.app, nullptr);
        ZRAgent::SetSyslogConfigSource(nullptr);
        rsyslogd_.reset();
    }

    const std::string& error() const { return error_; }

    Trial Run(int rate)
    {
        Trial t;
        t.rate = rate;
        t.cef = cef_;
        if (!error_.empty())
            return t;
        if (!rsyslogd_->StartNewFiles()) {
            error_ = "rsyslogd did not start new files";
            return t;
        }
        unlink(eventFile_.c_str());
        LineCounter lines(eventFile_);
        const Clock::time_point start = Clock::now();
        t.fed = Feed(rate, static_cast<uint64_t>(rate) * kTrialSeconds, lines);
        t.achieved = static_cast<double>(t.fed) / std::chrono::duration<double>(Clock::now() - start).count();
        t.written = Settle([&lines] { return lines.Update(); }, t.fed);
        // Datagrams lost at the socket never come: wait until a probe sent
        // after the last line has been handled, then count.
        if (!rsyslogd_->CaughtUp(60000)) {
            error_ = "rsyslogd did not catch up within 60 s";
            return t;
        }
        const char* key = cef_ ? "spt=" : "SPT=";
        t.received = rsyslogd_->CountPlain(key);
        if (cef_)
            t.parsed = Settle([this] { return rsyslogd_->CountCef("\"spt\": "); }, t.received);
        fprintf(stderr, "%s rate %6d/s (fed at %6.0f/s): fed %7llu, event file %7llu, received %7llu, parsed %7llu -> %s\n",
                cef_ ? "CEF  " : "plain", rate, t.achieved, static_cast<unsigned long long>(t.fed),
                static_cast<unsigned long long>(t.written), static_cast<unsigned long long>(t.received),
                static_cast<unsigned long long>(cef_ ? t.parsed : t.received),
                t.Lossless() ? "no loss" : t.LoggerKeptUp() ? "rsyslogd lost lines" : "the logger fell behind");
        return t;
    }

private:
    // Hands `count` records to the reader, as many each millisecond as the
    // rate has made due since the start, but never more than kLead ahead
    // of the event file: the reader's hand-over drops records when the
    // logger's queue (512) is full, so the feed waits for the logger instead.
    uint64_t Feed(int rate, uint64_t count, LineCounter& lines)
    {
        const Clock::time_point start = Clock::now();
        uint64_t fed = 0;
        while (fed < count) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            uint64_t due = static_cast<uint64_t>(elapsed * rate) + 1;
            if (due > count)
                due = count;
            for (; fed < due; ++fed) {
                while (fed >= lines.Update() + kLead)
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                qvi_log_entry e;
                const uint8_t* data = nullptr;
                uint32_t len = 0;
                while (qvi_get_log(handle_, &e, &data, &len) != 0) {
                }
                reader_->ProcessDriverData(e, data, len);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return fed;
    }

    qva::test::TempDir dir_;
    agenttest::Harness harness_;
    std::unique_ptr<qva::test::Rsyslogd> rsyslogd_;
    benchfeed::Source source_;
    benchfeed::ConfigThread config_;
    std::vector<uint8_t> chunk_;
    qvi_fake* fake_ = nullptr;
    qvi_handle* handle_ = nullptr;
    std::unique_ptr<benchfeed::Reader> reader_;
    std::string eventFile_;
    std::string error_;
    bool cef_ = false;
};

// Arguments: syslog format (0 plain, 1 CEF), rcvbufSize raised (0/1).
void BM_RsyslogParsesEveryLine(benchmark::State& state)
{
    if (qva::test::Rsyslogd::Program().empty()) {
        state.SkipWithError("rsyslogd is not installed (package rsyslog)");
        return;
    }
    Bench bench(static_cast<int>(state.range(0)), state.range(1) != 0);
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    // best: the highest rate with no loss at it and at every step below;
    // lossy: the next rate tried above it.
    Trial best, lossy;
    int lossySteps = 0;
    // The daemon's first burst after its start loses lines at rates it
    // sustains afterwards: one trial before the search, not counted.
    fprintf(stderr, "warm-up: ");
    bench.Run(kStep);
    for (auto _ : state) {
        for (int rate = kStep; rate <= kTopRate && bench.error().empty(); rate += kStep) {
            Trial t = bench.Run(rate);
            if (!t.LoggerKeptUp()) {
                if (lossy.rate == 0)
                    lossy = t;
                break;
            }
            lossySteps += t.Lossless() ? 0 : 1;
            if (lossy.rate == 0)
                (t.Lossless() ? best : lossy) = t;
        }
        for (int i = 0; i < kRefinements && lossy.rate != 0 && lossy.LoggerKeptUp(); ++i) {
            Trial t = bench.Run((best.rate + lossy.rate) / 2);
            (t.Lossless() ? best : lossy) = t;
        }
    }
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    state.counters["lossless_rate"] = best.rate;
    state.counters["lossy_rate"] = lossy.rate;
    state.counters["lost_at_lossy"] = static_cast<double>(lossy.rate != 0 ? lossy.Lost() : 0);
    state.counters["lossy_steps"] = lossySteps;
    state.counters["logger_bound"] = lossy.rate != 0 && !lossy.LoggerKeptUp() ? 1 : 0;
}
BENCHMARK(BM_RsyslogParsesEveryLine)
    ->ArgNames({"cef", "rcvbuf_raised"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
