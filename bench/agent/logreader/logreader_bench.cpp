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
#include "logreader_feed.h"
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

namespace {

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

using benchfeed::ConfigThread;
using benchfeed::Reader;
using benchfeed::Source;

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

    std::vector<uint8_t> chunk = benchfeed::Chunk();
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
