// Cost of the resource tracking: the allocation pattern of one analysed log
// line (an event record, two copies of the line, a handful of decoded
// fields), released again, with the tracked wrappers and with plain malloc.
// CPU time: one thread, in memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "shim/zrstdc.h"

namespace {

const char kLine[] = "Dec 21 10:00:01 host sshd[123]: Failed password for root from 10.1.2.3 port 22 ssh2";

template <void *(*Alloc)(size_t), void (*Free)(void *)> void line_allocations(benchmark::State &state)
{
    init_zrstdc();
    void *held[12];
    for (auto _ : state) {
        held[0] = Alloc(256);                    // the event record
        held[1] = Alloc(2 * sizeof(kLine));      // full log and working copy
        held[2] = Alloc(24);                     // location
        for (int f = 3; f < 12; f++)             // decoded fields
            held[f] = Alloc(16 + f);
        benchmark::DoNotOptimize(held);
        for (int f = 11; f >= 0; f--)
            Free(held[f]);
    }
    state.SetItemsProcessed(state.iterations());
    cleanup_zrstdc();
}

void *plain_malloc(size_t n) { return malloc(n); }
void plain_free(void *p) { free(p); }

} // namespace

BENCHMARK_TEMPLATE(line_allocations, _zr_malloc, _zr_free)->Name("line_allocations/tracked");
BENCHMARK_TEMPLATE(line_allocations, plain_malloc, plain_free)->Name("line_allocations/untracked");
