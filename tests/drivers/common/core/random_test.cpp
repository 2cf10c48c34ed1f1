// The locked pseudo-random generator's exact sequence.
#include <gtest/gtest.h>

#include "zr_trace.h"

namespace {

uint32_t step(uint32_t s)
{
    return 16807u * (s % 127773u) - 2836u * (s / 127773u);
}

TEST(zr_prng, SequenceFromSeedOne)
{
    ASSERT_EQ(zr_prng_init(), 0);
    zr_prng_seed(1);
    EXPECT_EQ(zr_pseudo_random_u32(), 16807u);
    EXPECT_EQ(zr_pseudo_random_u32(), 282475249u);
    EXPECT_EQ(zr_pseudo_random_u32(), 1622650073u);
    zr_prng_exit();
}

TEST(zr_prng, UnsignedWrapWithoutCorrectionAndZeroBecomesMax)
{
    ASSERT_EQ(zr_prng_init(), 0);
    struct {
        uint32_t seed, next;
    } cases[] = {
        {127773u, step(127773u)}, // 16807 * 0 - 2836 * 1 wraps below zero
        {0u, 0x7FFFFFFFu},         // a result of 0 becomes 0x7FFFFFFF
        {0xFFFFFFFFu, step(0xFFFFFFFFu)},
    };
    EXPECT_GT(step(127773u), 0x80000000u) << "the step must wrap, not be corrected";
    for (const auto &c : cases) {
        zr_prng_seed(c.seed);
        EXPECT_EQ(zr_pseudo_random_u32(), c.next) << c.seed;
    }
    zr_prng_exit();
}

}  // namespace
