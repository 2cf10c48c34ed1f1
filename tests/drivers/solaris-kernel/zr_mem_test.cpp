// The zr_ allocator and named caches with their per-CPU accounting.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "qva_stats.h"
#include "ulk/cpu.h"
#include "ulk/harness.h"
#include "zr_os.h"

namespace {

struct core_dom_sdh_object *fake_dom()
{
    static int placeholder;
    return reinterpret_cast<struct core_dom_sdh_object *>(&placeholder);
}

qva_stats_block summed()
{
    static qva_stats_block b;
    memset(&b, 0, sizeof b);
    qva_stats_hdr h{};
    h.ncounters = 166;
    h.nblocks = 1;
    h.blocks = reinterpret_cast<uintptr_t>(&b);
    EXPECT_EQ(qva_accum_cpu_stats(fake_dom(), &h), 0);
    return b;
}

class ZrMem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_cpu_set_count(4);
        ASSERT_EQ(core_stats_init(), 0);
    }
    void TearDown() override
    {
        core_stats_exit();
        ulk_fault_reset();
        ulk_cpu_set_count(0);
    }
};

TEST_F(ZrMem, ZeroByteBlockCarriesItsHeaderAndFreesWithoutASize)
{
    uint8_t *p = static_cast<uint8_t *>(zr_alloc(0));
    ASSERT_NE(p, nullptr);
    uint32_t total;
    memcpy(&total, p - 16, sizeof total);
    EXPECT_EQ(total, 16u);
    qva_stats_block b = summed();
    EXPECT_EQ(b.classes[0].objects, 1u);
    EXPECT_EQ(b.classes[0].bytes, 16u);
    zr_free(p);
    b = summed();
    EXPECT_EQ(b.classes[0].objects, 0u);
    EXPECT_EQ(b.classes[0].bytes, 0u);
    EXPECT_EQ(b.classes[0].allocs, 1u);
}

TEST_F(ZrMem, ZeroFlagFillsAndAFailedAllocationCountsNothing)
{
    uint8_t *p = static_cast<uint8_t *>(__zr_alloc(64, ZR_ALLOC_ZERO));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(p[i], 0);
    zr_free(p);
    ulk_fault_kmem(nullptr, 1);
    EXPECT_EQ(zr_alloc(10), nullptr);
    qva_stats_block b = summed();
    EXPECT_EQ(b.classes[0].allocs, 1u);
    EXPECT_EQ(b.classes[0].objects, 0u);
    zr_free(nullptr); // ignored
}

TEST_F(ZrMem, CacheCreationRules)
{
    struct {
        uint32_t size;
        const char *name;
        uint32_t cls;
        bool made;
    } cases[] = {
        {64, "log_field", 1, true}, {64, "udpv6_conn", 10, true}, {64, "x", 11, false},
        {64, "x", 200, false},      {0, "packet", 2, false},      {64, "", 2, false},
        {64, nullptr, 2, false},
    };
    for (const auto &c : cases) {
        zr_cached_allocator *ca = zr_cached_allocator_new(c.size, c.name, "LF", 16, 0, c.cls);
        EXPECT_EQ(ca != nullptr, c.made) << (c.name ? c.name : "(null)") << " class " << c.cls;
        if (ca) {
            EXPECT_EQ(qva_stats.class_size[c.cls], c.size);
            zr_cached_allocator_delete(ca);
        }
    }
    zr_cached_allocator_delete(nullptr);
    EXPECT_EQ(zr_cached_alloc(nullptr), nullptr);
}

TEST_F(ZrMem, ZeroedCacheObjectsAndCounting)
{
    zr_cached_allocator *zeroed = zr_cached_allocator_new(48, "ir_pkt", "IR", 0, ZR_CACHE_ZERO, 3);
    ASSERT_NE(zeroed, nullptr);
    for (int round = 0; round < 4; round++) {
        uint8_t *o = static_cast<uint8_t *>(zr_cached_alloc(zeroed));
        ASSERT_NE(o, nullptr);
        for (int i = 0; i < 48; i++)
            ASSERT_EQ(o[i], 0) << "round " << round;
        memset(o, 0xEE, 48);
        zr_cached_free(zeroed, o);
    }
    void *kept = zr_cached_alloc(zeroed);
    qva_stats_block b = summed();
    EXPECT_EQ(b.classes[3].allocs, 5u);
    EXPECT_EQ(b.classes[3].objects, 1u);
    EXPECT_EQ(b.classes[3].bytes, 48u);
    zr_cached_free(zeroed, kept);
    zr_cached_free(zeroed, nullptr);
    ulk_fault_kmem("ir_pkt", 1);
    EXPECT_EQ(zr_cached_alloc(zeroed), nullptr);
    zr_cached_allocator_delete(zeroed);
}

TEST_F(ZrMem, AccountingBalancesAfterAStormOnManyThreads)
{
    zr_cached_allocator *pkt = zr_cached_allocator_new(256, "packet", "DP", 1024, 0, 2);
    ASSERT_NE(pkt, nullptr);
    const int kThreads = 10, kRounds = 3000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([pkt] {
            std::vector<void *> held;
            for (int i = 0; i < kRounds; i++) {
                held.push_back(zr_alloc(static_cast<size_t>(i % 97)));
                held.push_back(zr_cached_alloc(pkt));
                if (held.size() > 16) {
                    zr_free(held[0]);
                    zr_cached_free(pkt, held[1]);
                    held.erase(held.begin(), held.begin() + 2);
                }
            }
            for (size_t i = 0; i < held.size(); i += 2) {
                zr_free(held[i]);
                zr_cached_free(pkt, held[i + 1]);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    qva_stats_block b = summed();
    EXPECT_EQ(b.classes[0].allocs, static_cast<uint64_t>(kThreads * kRounds));
    EXPECT_EQ(b.classes[0].objects, 0u);
    EXPECT_EQ(b.classes[0].bytes, 0u);
    EXPECT_EQ(b.classes[2].allocs, static_cast<uint64_t>(kThreads * kRounds));
    EXPECT_EQ(b.classes[2].objects, 0u);
    EXPECT_EQ(b.classes[2].bytes, 0u);
    for (int k : {6, 7}) {
        EXPECT_EQ(b.classes[k].allocs, 0u);
        EXPECT_EQ(b.classes[k].bytes, 0u);
        EXPECT_EQ(b.classes[k].objects, 0u);
    }
    zr_cached_allocator_delete(pkt);
}

TEST(zr_cpu, IdsStayBelowTheMaximumAndPreemptionNests)
{
    ulk_cpu_set_count(3);
    EXPECT_EQ(zr_get_max_cpu(), 3);
    int cpu = zr_get_cpu();
    EXPECT_GE(cpu, 0);
    EXPECT_LT(cpu, 3);
    int again = zr_get_cpu();
    EXPECT_EQ(again, cpu);
    zr_put_cpu(again);
    zr_put_cpu(cpu);
    EXPECT_EQ(zr_get_cpu_unsafe(), cpu);
    EXPECT_EQ(zr_can_sleep(), 1);
    EXPECT_GT(zr_stack_avail(), 1024u);
    ulk_cpu_set_count(0);
}

}  // namespace
