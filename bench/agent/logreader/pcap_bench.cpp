// Capture records per second through the packet-capture logger to its
// capture file: records handed to the logger's queue (in bursts below the
// queue's limit, so none is dropped) and written by its thread, whole
// frames of 60 bytes and rebuilt Ethernet/IPv4/TCP frames with 100 data
// bytes. The logger opens, writes and closes the file per packet; the file
// is not rotated during the run. Wall time; items per second = packets
// found in the file at the end.
#include "AppHarness.h"
#include "LogPcapThread.h"
#include "LogRecord.h"
#include "tempdir.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace {

using namespace ZRAgent::LogRecord;

std::vector<uint8_t> CaptureRecord(bool whole, size_t data)
{
    std::vector<uint8_t> r(kHeaderBytes + data, 0x5A);
    auto put32 = [&r](size_t at, uint32_t v) { memcpy(&r[at], &v, 4); };
    auto put16 = [&r](size_t at, uint16_t v) { memcpy(&r[at], &v, 2); };
    put32(kTimeSec, 1700000000);
    put32(kTimeUsec, 0);
    put32(kSize, 176);
    put16(kType, 64);
    put32(kFrameLen, static_cast<uint32_t>(54 + data));
    put16(kDataLen, static_cast<uint16_t>(data));
    put32(kRepeat, 1);
    r[kHeaderFlags] = whole ? 0x80 : (kHfEthernet | kHfIpv4 | kHfTransport);
    r[kIp] = 0x45;
    r[kIp + 9] = kProtoTcp;
    r[kTransport + 12] = 0x50;
    return r;
}

void BM_CaptureRecordsToPcap(benchmark::State& state)
{
    qva::test::TempDir dir("bench-pcap-");
    agenttest::Harness harness("qv_agent", {"-t", "-w", dir.path()});
    ZRAgent::CLogPcapThread logger;
    logger.SetMaxFileSize(1 << 20);
    logger.start(80, true, 0);
    const std::vector<uint8_t> record = CaptureRecord(state.range(1) != 0, state.range(1) != 0 ? 60 : 100);
    const int64_t perIteration = state.range(0);
    int64_t done = 0;
    for (auto _ : state) {
        for (int64_t sent = 0; sent < perIteration; sent += 256) {
            for (int i = 0; i < 256; ++i) {
                std::vector<uint8_t> r = record;
                uint32_t usec = static_cast<uint32_t>((sent + i) % 1000000);
                memcpy(&r[kTimeUsec], &usec, 4);
                logger.QueueReceivedLogData(r.data(), r.size());
            }
            logger.DrainQueue(16);
        }
    }
    logger.QueueReceivedLogData("", 0);
    logger.join();
    struct stat st;
    if (stat(logger.GetFilePath().fn_str(), &st) == 0)
        done = (st.st_size - 24) / static_cast<int64_t>(16 + (state.range(1) != 0 ? 60 : 54 + 100));
    state.SetItemsProcessed(done);
    state.counters["dropped"] = static_cast<double>(perIteration - done);
}

} // namespace

BENCHMARK(BM_CaptureRecordsToPcap)
    ->Args({51200, 1})
    ->Args({51200, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
