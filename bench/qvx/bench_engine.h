// What the payload engine benchmarks share: the engine started once, the
// driver allocator's bytes in use, and random text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvxtest {

// Starts the statistics and the engine on first use.
void engine();
// Bytes the driver allocator has out, over all CPU blocks.
uint64_t bytes_in_use();
// n bytes drawn from `alphabet`.
std::string random_text(size_t n, const char *alphabet, unsigned seed = 1);

} // namespace qvxtest
