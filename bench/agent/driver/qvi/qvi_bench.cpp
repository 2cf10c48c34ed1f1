// Event records per second through qvi_get_log: the fake device answers
// every read with the same 64 KiB of whole records, so the measure is the
// library's own cost per record (header copy, framing, one read per 64 KiB).
//
// Wall time (UseRealTime): the library hands every call to a pool of
// descriptors shared by threads, and the round trip runs on four threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qvi.h"
#include "qvi_backend.h"
#include "qvi_fake.h"

namespace {

// As many whole records of 176 + data_len bytes as fit 64 KiB.
std::vector<uint8_t> chunk_of_records(uint16_t data_len)
{
    std::vector<uint8_t> out;
    size_t rec = QVI_LOG_HEADER_BYTES + data_len;
    for (uint32_t id = 1; out.size() + rec <= QVI_CHANNEL_BYTES; id++) {
        std::vector<uint8_t> r(rec, 0x5A);
        memset(r.data(), 0, QVI_LOG_HEADER_BYTES);
        qvi_put_u32(r.data(), 24, id);
        qvi_put_u32(r.data(), QVI_LOG_OFF_SIZE, QVI_LOG_HEADER_BYTES);
        qvi_put_u16(r.data(), QVI_LOG_OFF_DATA_LEN, data_len);
        r[QVI_LOG_OFF_FLAGS2] = data_len ? QVI_LOG_FLAG2_DATA : 0;
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

void BM_GetLog(benchmark::State &state)
{
    std::vector<uint8_t> chunk = chunk_of_records(static_cast<uint16_t>(state.range(0)));
    qvi_fake *fake = qvi_fake_new();
    qvi_fake_read_repeat(fake, QVI_CHANNEL_LOG, chunk.data(), chunk.size());
    qvi_handle *h = nullptr;
    if (qvi_open_backend(qvi_fake_backend(fake), "/bench/qva", &h) != 0) {
        state.SkipWithError("open failed");
        qvi_fake_free(fake);
        return;
    }
    qvi_log_entry e;
    const uint8_t *p = nullptr;
    uint32_t n = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (qvi_get_log(h, &e, &p, &n) != 0) {
            state.SkipWithError("fetch failed");
            break;
        }
        bytes += QVI_LOG_HEADER_BYTES + n;
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    qvi_close(h);
    qvi_fake_free(fake);
}
BENCHMARK(BM_GetLog)->Arg(0)->Arg(64)->Arg(1500)->ArgName("data")->UseRealTime();

// One command through the pool to the fake device and back, from several
// threads at once.
void BM_CommandRoundTrip(benchmark::State &state)
{
    static qvi_fake *fake;
    static qvi_handle *h;
    if (state.thread_index() == 0) {
        fake = qvi_fake_new();
        qvi_open_backend(qvi_fake_backend(fake), "/bench/qva", &h);
    }
    for (auto _ : state) {
        int32_t tz = 0;
        benchmark::DoNotOptimize(qvi_get_tz(h, &tz));
        if (state.thread_index() == 0 && state.iterations() % 4096 == 0)
            qvi_fake_clear_calls(fake); // the fake records every call
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        qvi_close(h);
        qvi_fake_free(fake);
    }
}
BENCHMARK(BM_CommandRoundTrip)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
