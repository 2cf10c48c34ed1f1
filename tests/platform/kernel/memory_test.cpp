// kmem and caches with their fault switch; the caller's user memory.
#include <gtest/gtest.h>

#include <cstring>

#include "ulk/harness.h"
#include "ulk/kmem.h"

namespace {

TEST(kmem, FailsTheNthAllocationOnly)
{
    size_t live = ulk_kmem_live();
    ulk_fault_kmem(nullptr, 3);
    void *a = kmem_alloc(8, KM_NOSLEEP);
    void *b = kmem_zalloc(8, KM_NOSLEEP);
    void *c = kmem_alloc(8, KM_NOSLEEP);
    void *d = kmem_alloc(8, KM_NOSLEEP);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(ulk_kmem_live(), live + 3);
    kmem_free(a, 8);
    kmem_free(b, 8);
    kmem_free(d, 8);
    EXPECT_EQ(ulk_kmem_live(), live);
}

TEST(kmem, ZallocZeroes)
{
    auto *p = static_cast<uint8_t *>(kmem_zalloc(300, KM_NOSLEEP));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(p[i], 0);
    kmem_free(p, 300);
}

TEST(kmemDeathTest, FreeWithTheWrongSizeIsAPanic)
{
    void *p = kmem_alloc(16, KM_NOSLEEP);
    ASSERT_NE(p, nullptr);
    EXPECT_DEATH(kmem_free(p, 17), "allocated with size 16");
    kmem_free(p, 16);
}

TEST(kmem_cache, FaultsArePerCacheName)
{
    kmem_cache_t *a = kmem_cache_create("alpha", 32, 0, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, 0);
    kmem_cache_t *b = kmem_cache_create("beta", 64, 64, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ulk_fault_kmem("beta", 1);
    void *x = kmem_cache_alloc(a, KM_NOSLEEP);
    void *y = kmem_cache_alloc(b, KM_NOSLEEP);
    void *z = kmem_cache_alloc(b, KM_NOSLEEP);
    EXPECT_NE(x, nullptr);
    EXPECT_EQ(y, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 64, 0u);
    kmem_cache_free(a, x);
    kmem_cache_free(b, z);
    kmem_cache_destroy(a);
    kmem_cache_destroy(b);
    EXPECT_EQ(kmem_cache_create(nullptr, 8, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              nullptr);
}

TEST(umem, CopiesCheckTheCallersRanges)
{
    char mem[32] = "........0123456789abcde";
    char *user = mem + 8; // 16 registered bytes with memory on both sides
    char kern[16] = {};
    ulk_umem_register(user, 16);
    struct {
        const char *what;
        const void *uaddr;
        size_t len;
        int flags;
        int rc;
    } cases[] = {
        {"whole buffer", user, 16, 0, 0},
        {"inside", user + 4, 8, 0, 0},
        {"one byte past the end", user + 1, 16, 0, -1},
        {"before the start", user - 1, 2, 0, -1},
        {"null", nullptr, 4, 0, -1},
        {"kernel address", kern, 4, static_cast<int>(FKIOCTL), 0},
        {"nothing", nullptr, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ddi_copyin(c.uaddr, kern, c.len, c.flags), c.rc) << c.what;
        EXPECT_EQ(ddi_copyout(kern, const_cast<void *>(c.uaddr), c.len, c.flags), c.rc) << c.what;
    }
    ulk_umem_unregister(user);
    EXPECT_EQ(copyin(user, kern, 4), -1);
    EXPECT_EQ(ddi_model_convert_from(DATAMODEL_ILP32), static_cast<uint_t>(DDI_MODEL_ILP32));
    EXPECT_EQ(ddi_model_convert_from(DATAMODEL_LP64), static_cast<uint_t>(DDI_MODEL_NONE));
}

TEST(umem, LowMemoryForThirtyTwoBitCallers)
{
    void *p = ulk_umem_alloc32(4096);
    ASSERT_NE(p, nullptr);
    EXPECT_LT(reinterpret_cast<uintptr_t>(p) + 4096, 0x100000000ull);
    ulk_umem_free32(p, 4096);
}

}  // namespace
