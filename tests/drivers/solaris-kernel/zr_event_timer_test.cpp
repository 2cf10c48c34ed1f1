// zr_ events (interruptible and timed waits) and zr_ timers (one-shot,
// replaced, re-armed from the callback, stopped against a running one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "ulk/clock.h"
#include "ulk/cmn_err.h"
#include "ulk/sync.h"
#include "zr_os.h"

namespace {

using qva::test::Asleep;
using qva::test::Eventually;
using qva::test::ThreadId;
using std::chrono::milliseconds;

TEST(zr_event, ASignalEndsAWaitWithoutTimeOut)
{
    zr_event ev;
    zr_event_init(&ev);
    std::atomic<ulk_thread_t *> waiter{nullptr};
    std::atomic<int> rc{1};
    std::thread t([&] {
        waiter = ulk_thread_self();
        rc = zr_event_wait_for(&ev, 0, nullptr, nullptr, nullptr);
        ulk_thread_clear_signal();
    });
    while (!waiter.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(rc.load(), 1);
    ulk_thread_signal(waiter.load());
    t.join();
    EXPECT_EQ(rc.load(), -10008);
    zr_event_destroy(&ev);
}

TEST(zr_event, WakeUpEndsAPlainWaitAndReportsTheTimeLeft)
{
    zr_event ev;
    zr_event_init(&ev);
    zr_time_interval left{10, 0};
    std::atomic<int> rc{1};
    std::atomic<pid_t> waiter{0};
    auto t0 = std::chrono::steady_clock::now();
    std::thread t([&] {
        waiter = ThreadId();
        rc = zr_event_wait_for(&ev, 0, &left, nullptr, nullptr);
    });
    // A plain wait sees only the wake-ups after it has begun: wake up once
    // the thread sleeps in it, some ticks later, so that its time has passed.
    EXPECT_TRUE(Eventually([&] { return waiter.load() && Asleep(waiter.load()); }));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(rc.load(), 1);
    zr_event_wake_up(&ev);
    t.join();
    auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
    EXPECT_EQ(rc.load(), 0);
    // What is left is the time-out less the wait, to the tick: no more than
    // the time since the thread was started, and the 50 ms at least.
    uint64_t usec = zr_time_interval_to_usec(&left);
    EXPECT_LE(usec, 10000000u - 50000u);
    EXPECT_GE(usec + static_cast<uint64_t>(waited) + 20000u, 10000000u) << "waited " << waited;
    zr_event_destroy(&ev);
}

int always(zr_event *, void *)
{
    return 1;
}
int never(zr_event *, void *)
{
    return 0;
}

TEST(zr_event, TimeOutsRelativeAndAbsolute)
{
    zr_event ev;
    zr_event_init(&ev);
    struct {
        const char *what;
        uint32_t flags;
        zr_time_interval timeout;
        zr_event_cond_fn cond;
        int rc;
    } cases[] = {
        {"relative, expires", 0, {0, 40000}, never, -10009},
        {"absolute, in the past", ZR_EVENT_ABSOLUTE, {0, 0}, never, -10009},
        {"condition already true", 0, {5, 0}, always, 0},
    };
    for (auto &c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(zr_event_wait_for(&ev, c.flags, &c.timeout, c.cond, nullptr), c.rc) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.what;
    }
    zr_event_destroy(&ev);
}

TEST(zr_event, TimedWaitInterruptedBySignal)
{
    zr_event ev;
    zr_event_init(&ev);
    std::atomic<ulk_thread_t *> waiter{nullptr};
    std::atomic<int> rc{1};
    std::thread t([&] {
        waiter = ulk_thread_self();
        zr_time_interval to{30, 0};
        rc = zr_event_wait_for(&ev, 0, &to, never, nullptr);
        ulk_thread_clear_signal();
    });
    while (!waiter.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(30));
    ulk_thread_signal(waiter.load());
    t.join();
    EXPECT_EQ(rc.load(), -10008);
    zr_event_destroy(&ev);
}

void count_cb(void *arg);

// A timer whose callback counts its runs, re-arms itself `rearm_limit` - 1
// times `rearm_usec` ahead, and with `stop_self` stops its own timer instead.
struct Counter {
    explicit Counter(int limit = 0, uint32_t usec = 0, bool stop = false)
        : rearm_limit(limit), rearm_usec(usec), stop_self(stop)
    {
        zr_timer_init(&timer, count_cb, this);
    }
    zr_timer timer;
    std::atomic<int> runs{0};
    int rearm_limit = 0;
    uint32_t rearm_usec = 0;
    int sleep_ms = 0;
    bool stop_self = false;
};

void count_cb(void *arg)
{
    auto *c = static_cast<Counter *>(arg);
    int n = ++c->runs;
    if (c->sleep_ms)
        std::this_thread::sleep_for(milliseconds(c->sleep_ms));
    if (c->stop_self) {
        zr_timer_stop(&c->timer);
        return;
    }
    if (n < c->rearm_limit) {
        zr_time_interval iv;
        zr_time_interval_from_usec(&iv, c->rearm_usec);
        zr_timer_run_in(&c->timer, &iv);
    }
}

class VirtualTimers : public ::testing::Test {
protected:
    void SetUp() override { ulk_clock_use_virtual(100000000ull, 1700000000000000ull); }
    void TearDown() override
    {
        EXPECT_EQ(ulk_callouts_pending(), 0u);
        ulk_clock_use_real();
    }
    static void run_in(Counter &c, uint64_t usec)
    {
        zr_time_interval iv;
        zr_time_interval_from_usec(&iv, usec);
        ASSERT_EQ(zr_timer_run_in(&c.timer, &iv), 0);
    }
    // Moves the virtual clock on by `usec` and says how often c has run.
    static int runs_after(Counter &c, uint64_t usec)
    {
        ulk_clock_advance(usec);
        return c.runs.load();
    }
};

TEST_F(VirtualTimers, RunsOnceWhenDue)
{
    Counter c;
    run_in(c, 30000);
    EXPECT_EQ(runs_after(c, 20000), 0);
    EXPECT_EQ(runs_after(c, 10000), 1);
    EXPECT_EQ(runs_after(c, 1000000), 1);
    EXPECT_EQ(zr_timer_run_in(&c.timer, nullptr), -10003);
}

TEST_F(VirtualTimers, ClearBeforeDueCancels)
{
    Counter c;
    run_in(c, 50000);
    zr_timer_clear(&c.timer);
    EXPECT_EQ(runs_after(c, 1000000), 0);
    // A cleared timer can be armed again.
    run_in(c, 10000);
    EXPECT_EQ(runs_after(c, 10000), 1);
}

TEST_F(VirtualTimers, ArmingAgainReplacesThePendingCallout)
{
    Counter c;
    run_in(c, 100000);
    run_in(c, 50000);
    EXPECT_EQ(runs_after(c, 60000), 1);
    EXPECT_EQ(runs_after(c, 200000), 1);
}

TEST_F(VirtualTimers, ReArmFromTheCallback)
{
    Counter c(5, 100000);
    run_in(c, 100000);
    EXPECT_EQ(runs_after(c, 250000), 2);
    EXPECT_EQ(runs_after(c, 1000000), 5);
}

TEST_F(VirtualTimers, ACallbackMayStopItsOwnTimer)
{
    Counter c(100, 10000, true);
    run_in(c, 10000);
    EXPECT_EQ(runs_after(c, 500000), 1);
}

// The sound form of stopping a self-re-arming callback: once stop has
// returned, no callback runs and none is pending, however the stop meets the
// running callback.
TEST(zr_timer, StopAgainstASelfReArmingCallbackLeavesNothingToRun)
{
    ulk_log_set_target(ULK_LOG_CAPTURE); // the race may trace a failed cancel
    for (int round = 0; round < 15; round++) {
        Counter c(1 << 30, 1); // re-armed for the next tick
        c.sleep_ms = round % 3;
        zr_time_interval iv{0, 1};
        ASSERT_EQ(zr_timer_run_in(&c.timer, &iv), 0);
        // Stop once it has run and re-armed itself a few times, however long
        // the callout thread takes to get round to it.
        int target = 1 + round % 4;
        EXPECT_TRUE(Eventually([&] { return c.runs.load() >= target; })) << "round " << round;
        zr_timer_stop(&c.timer);
        int after = c.runs.load();
        EXPECT_GE(after, target);
        std::this_thread::sleep_for(milliseconds(40));
        EXPECT_EQ(c.runs.load(), after) << "a callback ran after stop, round " << round;
        EXPECT_EQ(ulk_callouts_pending(), 0u) << "round " << round;
    }
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
}

// A stop whose callout fires just as it is cancelled has lost a harmless
// race (the callout ran): nothing is traced. A cancellation that finds the
// callout neither pending nor run is traced at level 1.
TEST(zr_timer, OnlyACancellationThatFindsNothingIsTraced)
{
    ulk_clock_use_virtual(100000000ull, 1700000000000000ull);
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_log_capture_clear();
    Counter c;
    zr_time_interval iv;
    zr_time_interval_from_usec(&iv, 10000);
    ASSERT_EQ(zr_timer_run_in(&c.timer, &iv), 0);
    // With the timer held, the stop queues on it first and the firing
    // callout second: the stop then takes the id of a callout that fires.
    // Each thread has got that far once it sleeps (on the timer lock) and,
    // for the callout, once it is no longer pending.
    mutex_enter(&c.timer.lock);
    std::atomic<pid_t> stop_tid{0}, fire_tid{0};
    std::thread stopper([&] {
        stop_tid = ThreadId();
        zr_timer_stop(&c.timer);
    });
    EXPECT_TRUE(Eventually([&] { return stop_tid.load() && Asleep(stop_tid.load()); }));
    std::thread firer([&] {
        fire_tid = ThreadId();
        ulk_clock_advance(10000);
    });
    EXPECT_TRUE(Eventually([&] {
        return fire_tid.load() && ulk_callouts_pending() == 0 && Asleep(fire_tid.load());
    }));
    mutex_exit(&c.timer.lock);
    stopper.join();
    firer.join();
    EXPECT_EQ(c.runs.load(), 1);
    char *log = ulk_log_capture_text();
    std::string text = log ? log : "";
    free(log);
    EXPECT_EQ(text.find("did not succeeed"), std::string::npos) << text;

    ulk_log_capture_clear();
    c.timer.id = static_cast<zr_os_timeout_id>(0x7fffffff); // never handed out
    zr_timer_stop(&c.timer);
    log = ulk_log_capture_text();
    text = log ? log : "";
    free(log);
    EXPECT_NE(text.find("Error: zr_timer_clear() did not succeeed.\n"), std::string::npos) << text;
    EXPECT_EQ(c.timer.id, static_cast<zr_os_timeout_id>(0));
    EXPECT_EQ(ulk_callouts_pending(), 0u);
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
    ulk_clock_use_real();
}

TEST(zr_lock, InitRulesAndOwnership)
{
    zr_spinlock l;
    EXPECT_EQ(zr_spinlock_init(nullptr, 0), -1);
    EXPECT_EQ(zr_spinlock_init(&l, 3), -1);
    EXPECT_EQ(zr_spinlock_init(&l, -1), -1);
    ASSERT_EQ(zr_spinlock_init(&l, 2), 0);
    EXPECT_EQ(l.kind, 4u);
    EXPECT_FALSE(zr_spin_is_held(&l));
    zr_spin_lock(&l);
    EXPECT_TRUE(zr_spin_is_held(&l));
    zr_spin_unlock(&l);
    zr_spinlock_clear(&l);
}

}  // namespace
