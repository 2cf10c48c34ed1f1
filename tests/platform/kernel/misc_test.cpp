// Console sink, random source, probes and the stack query.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ulk/cmn_err.h"
#include "ulk/cpu.h"
#include "ulk/random.h"
#include "ulk/sdt.h"

namespace {

TEST(cmn_err, CaptureKeepsTheMessagesInOrder)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_log_capture_clear();
    cmn_err(CE_NOTE, "qva: loading %s\n", "dev");
    cmn_err(CE_WARN, "!log only %d\n", 7);
    cmn_err(CE_CONT, "^console only");
    char *t = ulk_log_capture_text();
    EXPECT_STREQ(t, "qva: loading dev\nlog only 7\nconsole only");
    free(t);
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
}

void fixed(uint8_t *buf, size_t len)
{
    for (size_t i = 0; i < len; i++)
        buf[i] = static_cast<uint8_t>(i + 1);
}

TEST(random, OverrideAndRealSource)
{
    uint8_t a[4] = {}, b[32] = {}, c[32] = {};
    ulk_random_set_override(fixed);
    EXPECT_EQ(random_get_bytes(a, sizeof a), 0);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[3], 4);
    ulk_random_set_override(nullptr);
    EXPECT_EQ(random_get_bytes(b, sizeof b), 0);
    EXPECT_EQ(random_get_bytes(c, sizeof c), 0);
    EXPECT_NE(memcmp(b, c, sizeof b), 0);
}

std::string g_probe;
uintptr_t g_arg;
void hook(const char *name, uintptr_t a0, uintptr_t, uintptr_t, uintptr_t)
{
    g_probe = name;
    g_arg = a0;
}

TEST(sdt, ProbesCallTheHookWhenSet)
{
    g_probe.clear();
    DTRACE_PROBE1(qv_hook_start, int, 5);
    EXPECT_TRUE(g_probe.empty());
    ulk_sdt_set_hook(hook);
    DTRACE_PROBE2(qv_done, int, 1, const char *, "Drop");
    EXPECT_EQ(g_probe, "qv_done");
    EXPECT_EQ(g_arg, 1u);
    ulk_sdt_set_hook(nullptr);
}

TEST(stack, AvailableBytesShrinkDeeperDown)
{
    size_t top = ulk_stack_avail();
    EXPECT_GT(top, 16384u);
    volatile char pad[8192];
    pad[0] = 1;
    size_t deeper = ulk_stack_avail();
    EXPECT_LT(deeper, top + pad[0]);
}

}  // namespace
