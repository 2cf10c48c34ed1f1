// Throughput of zr_alloc/zr_free, of named-cache allocation and of the
// per-CPU counters, across threads (each call costs one pre-emption disable
// and the accounting updates on the current CPU's block). Wall time
// (UseRealTime): with several threads the figure is their combined rate.
#include <benchmark/benchmark.h>

#include "qva_stats.h"
#include "zr_os.h"

namespace {

struct Setup {
    zr_cached_allocator *packet;
    Setup()
    {
        core_stats_init();
        packet = zr_cached_allocator_new(512, "packet", "DP", 1024, 0, ZR_CLASS_PACKET);
    }
};
Setup &setup()
{
    static Setup s;
    return s;
}

void BM_zr_alloc_free(benchmark::State &state)
{
    setup();
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = zr_alloc(size);
        benchmark::DoNotOptimize(p);
        zr_free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zr_alloc_free)->Arg(64)->Arg(1500)->ThreadRange(1, 8)->UseRealTime();

void BM_zr_cached_alloc_free(benchmark::State &state)
{
    zr_cached_allocator *c = setup().packet;
    for (auto _ : state) {
        void *p = zr_cached_alloc(c);
        benchmark::DoNotOptimize(p);
        zr_cached_free(c, p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_zr_cached_alloc_free)->ThreadRange(1, 8)->UseRealTime();

void BM_stat_inc(benchmark::State &state)
{
    setup();
    for (auto _ : state)
        QVA_STAT_INC(QVA_STAT_PAYLOAD_PKT_FILTERED);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_stat_inc)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
