// Reading (unscrambling, walking, validating) images of growing size: the
// cost is one pass over the bytes plus the checks of every record.
// CPU time: one thread, in memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "qvx_image.h"
#include "qvx_imagebuilder.h"

namespace {

// The sample image with `pairs` extra micro tables in and out (16 KB each).
uint8_t *make(int pairs, size_t *len)
{
    qib *b = qib_new();
    qib_sample(b);
    for (int i = 0; i < pairs; i++) {
        qib_add(b, QVX_TAG_MICRO_IN, nullptr);
        qib_add(b, QVX_TAG_MICRO_OUT, nullptr);
    }
    uint8_t *img = nullptr;
    qib_build(b, &img, len);
    qib_free(b);
    return img;
}

void read_image(benchmark::State &state)
{
    size_t len = 0;
    uint8_t *img = make(static_cast<int>(state.range(0)), &len);
    uint8_t *work = static_cast<uint8_t *>(aligned_alloc(8, (len + 7) & ~size_t(7)));
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(work, img, len);
        state.ResumeTiming();
        int rc = qvx_read_filters(len, work);
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
    free(work);
    qib_image_free(img);
}

}  // namespace

BENCHMARK(read_image)->Arg(0)->Arg(64)->Arg(256);
BENCHMARK_MAIN();
