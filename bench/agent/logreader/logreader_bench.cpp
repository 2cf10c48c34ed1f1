// Records per second from the device to the traffic event file and to
// syslog. The driver interface library reads 64 KiB chunks of distinct
// IPv4 TCP records from its fake device; each record goes through the log
// reader's dispatch (CLogReaderThread::ProcessDriverData) to the traffic
// event logger, which formats it, sends it to syslog (plain, to a UDP
// socket on 127.0.0.1 read by a counting thread) and writes it to its
// event file (repeat cache 0: one line per record; rotation at 1 MiB).
//
// The reader's hand-over drops records when the logger's queue is full, so
// the producer keeps at most a few hundred records ahead of the datagrams
// counted. Wall time; items per second = records written and sent.
#include "AppHarness.h"
#include "ConfigUpdateThread.h"
#include "LogReaderThread.h"
#include "Syslogger.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "qvi_fake.h"
#include "tempdir.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

class CAgentAppTestAccess
{
public:
    static void SetConfigThread(CAgentApp& app, ZRAgent::CConfigUpdateThread* thread) { app.m_configThread = thread; }
};

namespace {

class ConfigThread : public ZRAgent::CConfigUpdateThread
{
public:
    void SetConfig(const std::string& xml)
    {
        ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
        c->FromXMLBytes(xml);
        std::lock_guard<std::mutex> hold(m_configLock);
        m_config.reset(c);
        ConfigChangedHaveLock();
        m_configTick = 5;
    }
};

class Source : public ZRAgent::CSyslogConfigSource
{
public:
    int port = 0;
    bool GetConfigurationTick(uint32_t& tick) const override
    {
        tick = 7;
        return true;
    }
    void GetSyslogSettings(bool& e, wxString& h, int& p, int& f, int& fmt, const wxString&) const override
    {
        e = true;
        h = "127.0.0.1";
        p = port;
        f = 16;
        fmt = 0;
    }
    void GetHostIdentity(wxString& text, int& id) const override
    {
        text.clear();
        id = 42;
    }
    void GetTenantInfo(int&, wxString&) const override {}
    bool IsTestMode() const override { return true; }
    wxString GetVendorDisplayName() const override { return "Veltrane"; }
    wxString GetProductDisplayName() const override { return "Qorvane Agent"; }
};

// Counts the datagrams that reach a loopback socket.
class Counter
{
public:
    Counter()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 64 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        timeval wait{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        thread_ = std::thread([this] {
            char buf[2048];
            while (!stop_.load())
                if (recv(fd_, buf, sizeof buf, 0) > 0)
                    ++count;
        });
    }
    ~Counter()
    {
        stop_.store(true);
        thread_.join();
        close(fd_);
    }
    int port = 0;
    std::atomic<uint64_t> count{0};

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// 64 KiB of distinct IPv4 TCP records with Ethernet header, no data.
std::vector<uint8_t> Chunk()
{
    std::vector<uint8_t> out;
    for (uint32_t id = 1; out.size() + 176 <= QVI_CHANNEL_BYTES; id++) {
        uint8_t r[176] = {};
        qvi_put_u32(r, 0, 1700000000);
        qvi_put_u32(r, 16, 176);
        qvi_put_u16(r, 20, 1);
        qvi_put_u32(r, 24, id);
        r[38] = 0x5F;
        qvi_put_u32(r, 40, 6);
        qvi_put_u32(r, 52, 60);
        qvi_put_u32(r, 96, 1);
        const uint8_t eth[14] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 8, 0};
        memcpy(r + 102, eth, sizeof eth);
        r[116] = 0x45;
        r[125] = 6;
        const uint8_t ips[8] = {10, 0, 0, 1, 10, 0, 0, 2};
        memcpy(r + 128, ips, sizeof ips);
        r[156] = static_cast<uint8_t>(id >> 8);
        r[157] = static_cast<uint8_t>(id);
        r[159] = 80;
        r[169] = 0x12;
        out.insert(out.end(), r, r + sizeof r);
    }
    return out;
}

class Reader : public ZRAgent::CLogReaderThread
{
public:
    bool Ready() const
    {
        wxString name;
        return GetLogFilename(0, name);
    }
};

void BM_DeviceToFileAndSyslog(benchmark::State& state)
{
    qva::test::TempDir dir("bench-logreader-");
    agenttest::Harness harness("qv_agent", {"-t", "-w", dir.path()});
    Counter counter;
    Source source;
    source.port = counter.port;
    ZRAgent::SetSyslogConfigSource(&source);
    ConfigThread config;
    config.SetConfig("<SecurityConfiguration><AgentConfiguration/><PacketFilterLogSettings cacheSize=\"0\"/>"
                     "</SecurityConfiguration>");
    CAgentAppTestAccess::SetConfigThread(*harness.app, &config);

    std::vector<uint8_t> chunk = Chunk();
    qvi_fake* fake = qvi_fake_new();
    qvi_fake_read_repeat(fake, QVI_CHANNEL_LOG, chunk.data(), chunk.size());
    qvi_handle* h = nullptr;
    qvi_open_backend(qvi_fake_backend(fake), "/bench/qva", &h);
    std::unique_ptr<Reader> reader(new Reader);
    reader->start(80, true, 0);
    while (!reader->Ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const uint64_t perIteration = static_cast<uint64_t>(state.range(0));
    uint64_t sent = 0, lost = 0;
    for (auto _ : state) {
        const uint64_t target = sent + perIteration;
        while (sent < target) {
            qvi_log_entry e;
            const uint8_t* data = nullptr;
            uint32_t len = 0;
            if (qvi_get_log(h, &e, &data, &len) != 0)
                continue;
            reader->ProcessDriverData(e, data, len);
            ++sent;
            // Stay within the logger's queue (512 records).
            for (int waits = 0; sent - lost - counter.count.load() > 384; ++waits) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                if (waits > 50000) {
                    lost = sent - counter.count.load();
                    break;
                }
            }
        }
        for (int waits = 0; counter.count.load() + lost < sent && waits < 100000; ++waits)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    const uint64_t done = counter.count.load();
    state.SetItemsProcessed(static_cast<int64_t>(done));
    state.counters["datagrams"] = static_cast<double>(counter.count.load());
    state.counters["lost"] = static_cast<double>(sent - done);

    reader->requestExit();
    reader->interrupt();
    reader->join();
    reader.reset();
    qvi_close(h);
    qvi_fake_free(fake);
    CAgentAppTestAccess::SetConfigThread(*harness.app, nullptr);
    ZRAgent::SetSyslogConfigSource(nullptr);
}
BENCHMARK(BM_DeviceToFileAndSyslog)->Arg(200000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
