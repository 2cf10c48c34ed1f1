// What the payload engine benchmarks share: the engine started once, the
// driver allocator's bytes in use, random text, the shared literal set and
// a text corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvxtest {

// Starts the statistics and the engine on first use.
void engine();
// Bytes the driver allocator has out, over all CPU blocks.
uint64_t bytes_in_use();
// The shared literal set (QVX_BENCH_LITERALS, or shared/bench beside the
// checkout), one literal per line as the bytes stand; empty when not found.
std::vector<std::string> reference_literals();
// Up to 32 MB of header text from /usr/include, in name order (random text
// when there is none); read once.
const std::string &corpus();
// n literals of `all` spread evenly over it, in its order (all of them
// when it has no more than n).
std::vector<std::string> spread(const std::vector<std::string> &all, size_t n);
// n bytes drawn from `alphabet`.
std::string random_text(size_t n, const char *alphabet, unsigned seed = 1);

} // namespace qvxtest
