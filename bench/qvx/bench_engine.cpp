#include "bench_engine.h"

#include <cstring>
#include <random>

#include "qva_stats.h"
#include "qvx_engine.h"

namespace qvxtest {

void engine()
{
    static const bool started = [] {
        core_stats_init();
        qvx_init();
        return true;
    }();
    (void)started;
}

uint64_t bytes_in_use()
{
    const qva_stats_cpu *b = (const qva_stats_cpu *)(uintptr_t)qva_stats.blocks;
    uint64_t sum = 0;
    for (unsigned i = 0; b && i < qva_stats.nblocks; i++)
        sum += b[i].b.classes[0].bytes;
    return sum;
}

std::string random_text(size_t n, const char *alphabet, unsigned seed)
{
    std::mt19937 rng(seed);
    size_t k = strlen(alphabet);
    std::string s(n, ' ');
    for (auto &c : s)
        c = alphabet[rng() % k];
    return s;
}

} // namespace qvxtest
