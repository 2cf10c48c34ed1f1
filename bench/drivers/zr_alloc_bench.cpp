// Allocation and free in pairs on 1, 2, 4 and 8 threads, side by side:
// glibc malloc/free (the peer), the kernel layer's kmem_alloc/kmem_free and
// kmem caches, the driver's zr_alloc/zr_free and named caches (kmem plus the
// per-CPU class accounting under pre-emption disabled), and the per-CPU
// counters alone. Wall time (UseRealTime): "Time" is wall time per
// allocation-and-free pair of all threads together, so it falls as the
// threads scale.
//
// Each thread keeps a window of live blocks and frees the oldest, so blocks
// do not simply bounce through one slot.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "qva_stats.h"
#include "ulk/kmem.h"
#include "zr_os.h"

namespace {

constexpr int kWindow = 16;

struct Setup {
    zr_cached_allocator *packet;
    kmem_cache_t *cache;
    Setup()
    {
        core_stats_init();
        packet = zr_cached_allocator_new(512, "packet", "DP", 1024, 0, ZR_CLASS_PACKET);
        cache = kmem_cache_create("bench_512", 512, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
};
Setup &setup()
{
    static Setup s;
    return s;
}

// Runs alloc/free pairs through a ring of kWindow live blocks.
template <typename Alloc, typename Free>
void run_pairs(benchmark::State &state, Alloc alloc, Free release)
{
    void *ring[kWindow];
    for (auto &slot : ring)
        slot = alloc();
    int i = 0;
    for (auto _ : state) {
        release(ring[i]);
        ring[i] = alloc();
        benchmark::DoNotOptimize(ring[i]);
        i = (i + 1) % kWindow;
    }
    for (auto *slot : ring)
        release(slot);
    state.SetItemsProcessed(state.iterations());
}

void BM_glibc_malloc_free(benchmark::State &state)
{
    size_t size = static_cast<size_t>(state.range(0));
    run_pairs(
        state, [size] { return malloc(size); }, [](void *p) { free(p); });
}
BENCHMARK(BM_glibc_malloc_free)->Arg(64)->Arg(1500)->ThreadRange(1, 8)->UseRealTime();

void BM_kmem_alloc_free(benchmark::State &state)
{
    size_t size = static_cast<size_t>(state.range(0));
    run_pairs(
        state, [size] { return kmem_alloc(size, KM_NOSLEEP); }, [size](void *p) { kmem_free(p, size); });
}
BENCHMARK(BM_kmem_alloc_free)->Arg(64)->Arg(1500)->ThreadRange(1, 8)->UseRealTime();

void BM_zr_alloc_free(benchmark::State &state)
{
    setup();
    size_t size = static_cast<size_t>(state.range(0));
    run_pairs(
        state, [size] { return zr_alloc(size); }, [](void *p) { zr_free(p); });
}
BENCHMARK(BM_zr_alloc_free)->Arg(64)->Arg(1500)->ThreadRange(1, 8)->UseRealTime();

void BM_glibc_malloc_free_512(benchmark::State &state)
{
    run_pairs(
        state, [] { return malloc(512); }, [](void *p) { free(p); });
}
BENCHMARK(BM_glibc_malloc_free_512)->ThreadRange(1, 8)->UseRealTime();

void BM_kmem_cache_alloc_free(benchmark::State &state)
{
    kmem_cache_t *c = setup().cache;
    run_pairs(
        state, [c] { return kmem_cache_alloc(c, KM_NOSLEEP); }, [c](void *p) { kmem_cache_free(c, p); });
}
BENCHMARK(BM_kmem_cache_alloc_free)->ThreadRange(1, 8)->UseRealTime();

void BM_zr_cached_alloc_free(benchmark::State &state)
{
    zr_cached_allocator *c = setup().packet;
    run_pairs(
        state, [c] { return zr_cached_alloc(c); }, [c](void *p) { zr_cached_free(c, p); });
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
