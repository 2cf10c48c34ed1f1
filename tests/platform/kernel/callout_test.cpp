// Callouts under the virtual and the real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "eventually.h"
#include "ulk/clock.h"

namespace {

std::vector<int> g_order;

void note(void *arg)
{
    g_order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}

class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_order.clear();
        ulk_clock_use_virtual(5000000, 1700000000000000ull);
    }
    void TearDown() override
    {
        EXPECT_EQ(ulk_callouts_pending(), 0u);
        ulk_clock_use_real();
    }
};

TEST_F(VirtualClock, TimeMovesOnlyWhenAdvanced)
{
    EXPECT_EQ(ddi_get_lbolt(), 500);
    EXPECT_EQ(ddi_get_time(), 1700000000);
    ulk_clock_advance(2500000);
    EXPECT_EQ(ddi_get_lbolt(), 750);
    EXPECT_EQ(ddi_get_time(), 1700000002);
    EXPECT_EQ(ulk_clock_uptime_usec(), 7500000u);
}

TEST_F(VirtualClock, CalloutsRunInDueOrderAsTheyFallDue)
{
    timeout(note, reinterpret_cast<void *>(3), 30);
    timeout(note, reinterpret_cast<void *>(1), 10);
    timeout(note, reinterpret_cast<void *>(2), 20);
    timeout(note, reinterpret_cast<void *>(4), 0); // at least one tick
    ulk_clock_advance(150000);
    EXPECT_EQ(g_order, (std::vector<int>{4, 1}));
    ulk_clock_advance(1000000);
    EXPECT_EQ(g_order, (std::vector<int>{4, 1, 2, 3}));
}

TEST_F(VirtualClock, UntimeoutReturnsTheTicksLeftOrMinusOne)
{
    timeout_id_t id = timeout(note, nullptr, 50);
    ASSERT_NE(id, 0u);
    ulk_clock_advance(200000);
    EXPECT_EQ(untimeout(id), 30);
    EXPECT_EQ(untimeout(id), -1);
    ulk_clock_advance(1000000);
    EXPECT_TRUE(g_order.empty());
    EXPECT_EQ(timeout(nullptr, nullptr, 1), 0u);
}

struct Rearm {
    int left;
    std::vector<int64_t> at;
};

void rearm_cb(void *arg)
{
    auto *r = static_cast<Rearm *>(arg);
    r->at.push_back(ddi_get_lbolt());
    if (--r->left > 0)
        timeout(rearm_cb, r, 5);
}

TEST_F(VirtualClock, ACalloutArmedByACallbackRunsInTheSameAdvance)
{
    Rearm r{4, {}};
    timeout(rearm_cb, &r, 5);
    ulk_clock_advance(1000000);
    EXPECT_EQ(r.at, (std::vector<int64_t>{505, 510, 515, 520}));
}

TEST(ConversionsAndRealClock, TicksAndMicroseconds)
{
    EXPECT_EQ(drv_usectohz(10000), 1);
    EXPECT_EQ(drv_usectohz(10001), 2);
    EXPECT_EQ(drv_usectohz(0), 0);
    EXPECT_EQ(drv_hztousec(3), 30000);
    clock_t a = ddi_get_lbolt();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(ddi_get_lbolt() - a, 2);
}

struct Slow {
    std::atomic<int> state{0}; // 1 running, 2 done
};

void slow_cb(void *arg)
{
    auto *s = static_cast<Slow *>(arg);
    s->state = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    s->state = 2;
}

TEST(ConversionsAndRealClock, UntimeoutWaitsForARunningCallback)
{
    Slow s;
    timeout_id_t id = timeout(slow_cb, &s, 1);
    while (s.state.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(untimeout(id), -1);
    EXPECT_EQ(s.state.load(), 2) << "untimeout returned while the callback still ran";
}

std::atomic<timeout_id_t> g_self_id{0};
std::atomic<int> g_self_rc{0};
void self_cancel(void *)
{
    g_self_rc = static_cast<int>(untimeout(g_self_id.load()));
}

TEST(ConversionsAndRealClock, ACallbackCancellingItselfDoesNotWait)
{
    g_self_rc = 99;
    g_self_id = timeout(self_cancel, nullptr, 1);
    EXPECT_TRUE(qva::test::Eventually([] { return g_self_rc.load() != 99; }));
    EXPECT_EQ(g_self_rc.load(), -1);
}

}  // namespace
