#include "replay_wait.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

extern "C" {
#include "core_dom.h"
#include "qva_ioctl.h"
#include "qva_stats.h"
}

namespace qva_replay {

namespace {

// Polls `done` every millisecond for up to `ms` of wall time (the driver's
// clock is the capture's and stands still meanwhile).
bool poll(int ms, const std::function<bool()> &done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint32_t generation_now()
{
    return __atomic_load_n(&core_dom_alloc()->generation, __ATOMIC_ACQUIRE);
}

// The driver's key requests and answers so far; false when it counts none.
bool key_counters(uint64_t &asked, uint64_t &answered)
{
    std::vector<uint8_t> buf(QVA_STATS_HDR_SIZE + QVA_STATS_BLOCK_SIZE, 0);
    auto *hdr = reinterpret_cast<qva_stats_hdr *>(buf.data());
    auto *block = reinterpret_cast<qva_stats_block *>(buf.data() + QVA_STATS_HDR_SIZE);
    hdr->ncounters = QVA_STATS_COUNTERS;
    hdr->nclasses = QVA_STATS_CLASSES;
    hdr->nblocks = 1;
    hdr->blocks = reinterpret_cast<uintptr_t>(block);
    if (qva_accum_cpu_stats(core_dom_alloc(), hdr) != 0)
        return false;
    asked = block->counters[QVA_STAT_SSL_KEY_REQUESTS];
    answered = block->counters[QVA_STAT_SSL_KEY_RESPONSES];
    return true;
}

} // namespace

uint64_t key_requests()
{
    uint64_t asked = 0, answered = 0;
    return key_counters(asked, answered) ? asked : 0;
}

uint64_t unanswered_key_requests()
{
    uint64_t asked = 0, answered = 0;
    return key_counters(asked, answered) && asked > answered ? asked - answered : 0;
}

uint32_t load_generation()
{
    return generation_now();
}

bool wait_for_load(uint32_t generation, int ms)
{
    return poll(ms, [&] { return generation_now() != generation; });
}

bool wait_for_key_answers(int ms)
{
    return poll(ms, [] { return unanswered_key_requests() == 0; });
}

} // namespace qva_replay
