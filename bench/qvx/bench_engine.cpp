#include "bench_engine.h"
#include "reference_literals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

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

std::vector<std::string> spread(const std::vector<std::string> &all, size_t n)
{
    n = std::min(n, all.size());
    std::vector<std::string> v;
    v.reserve(n);
    for (size_t i = 0; i < n; i++)
        v.push_back(all[i * all.size() / n]);
    return v;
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

std::vector<std::string> reference_literals()
{
    return ReferenceLiterals(QVX_SOURCE_DIR);
}

const std::string &corpus()
{
    static std::string text;
    if (!text.empty())
        return text;
    std::vector<std::string> files;
    FILE *ls = popen("find /usr/include -name '*.h' -type f 2>/dev/null | LC_ALL=C sort", "r");
    char buf[4096];
    while (ls && fgets(buf, sizeof buf, ls)) {
        std::string f(buf);
        f.erase(f.find_last_not_of("\n") + 1);
        files.push_back(f);
    }
    if (ls)
        pclose(ls);
    for (auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text += part;
        if (text.size() >= (32u << 20))
            break;
    }
    if (text.empty())
        text = random_text(32u << 20, "abcdefghijklmnopqrstuvwxyz \n();");
    return text;
}

} // namespace qvxtest
