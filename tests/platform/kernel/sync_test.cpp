// Mutexes, condition variables and signals of layer threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "ulk/clock.h"
#include "ulk/cpu.h"
#include "ulk/sync.h"

namespace {

struct Waitable {
    kmutex_t m;
    kcondvar_t cv;
    Waitable()
    {
        mutex_init(&m, nullptr, MUTEX_DRIVER, nullptr);
        cv_init(&cv, "test", CV_DRIVER, nullptr);
    }
    ~Waitable()
    {
        cv_destroy(&cv);
        mutex_destroy(&m);
    }
};

TEST(sync, ASignalEndsAnInterruptibleWait)
{
    Waitable w;
    std::atomic<ulk_thread_t *> t{nullptr};
    std::atomic<int> rc{-5};
    std::thread th([&] {
        t = ulk_thread_self();
        mutex_enter(&w.m);
        rc = cv_wait_sig(&w.cv, &w.m);
        EXPECT_TRUE(mutex_owned(&w.m));
        mutex_exit(&w.m);
        EXPECT_TRUE(ulk_signal_pending());
        ulk_thread_clear_signal();
        EXPECT_FALSE(ulk_signal_pending());
    });
    while (!t.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ulk_thread_signal(t.load());
    th.join();
    EXPECT_EQ(rc.load(), 0);
}

TEST(sync, AWakeUpIsNotASignal)
{
    Waitable w;
    bool ready = false;
    std::atomic<int> rc{-5};
    std::atomic<pid_t> waiter{0};
    std::thread th([&] {
        waiter = qva::test::ThreadId();
        mutex_enter(&w.m);
        while (!ready && rc.load() != 0)
            rc = cv_wait_sig(&w.cv, &w.m);
        mutex_exit(&w.m);
    });
    // Wake it once it sleeps in the wait: a wake-up before would find no one.
    EXPECT_TRUE(qva::test::Eventually(
        [&] { return waiter.load() && qva::test::Asleep(waiter.load()); }));
    mutex_enter(&w.m);
    ready = true;
    cv_signal(&w.cv);
    mutex_exit(&w.m);
    th.join();
    EXPECT_GT(rc.load(), 0);
}

TEST(sync, TimedWaitsEndAtTheDeadlineOrOnASignal)
{
    Waitable w;
    mutex_enter(&w.m);
    EXPECT_EQ(cv_timedwait(&w.cv, &w.m, ddi_get_lbolt() + 3), -1);
    EXPECT_EQ(cv_timedwait_sig(&w.cv, &w.m, ddi_get_lbolt() + 3), -1);
    EXPECT_EQ(cv_timedwait_sig(&w.cv, &w.m, ddi_get_lbolt() - 1), -1);
    mutex_exit(&w.m);
    ulk_thread_signal(ulk_thread_self());
    mutex_enter(&w.m);
    EXPECT_EQ(cv_timedwait_sig(&w.cv, &w.m, ddi_get_lbolt() + 1000), 0);
    mutex_exit(&w.m);
    ulk_thread_clear_signal();
}

TEST(sync, TimedWaitUnderTheVirtualClockEndsWhenTimeIsAdvanced)
{
    ulk_clock_use_virtual(1000000, 0);
    Waitable w;
    std::atomic<int> rc{-5};
    // Taken before the thread starts: a deadline the thread took after the
    // advance below would never be reached.
    clock_t deadline = ddi_get_lbolt() + 100;
    std::thread th([&] {
        mutex_enter(&w.m);
        clock_t r;
        while ((r = cv_timedwait_sig(&w.cv, &w.m, deadline)) > 0) {
        }
        rc = static_cast<int>(r);
        mutex_exit(&w.m);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rc.load(), -5) << "virtual time has not moved";
    ulk_clock_advance(1000000);
    th.join();
    EXPECT_EQ(rc.load(), -1);
    ulk_clock_use_real();
}

TEST(cpu, PreemptionDisabledGivesASingleWriterPerCpu)
{
    ulk_cpu_set_count(2);
    static uint64_t counters[2];
    counters[0] = counters[1] = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([] {
            for (int i = 0; i < 50000; i++) {
                kpreempt_disable();
                int cpu = ulk_cpu_id();
                uint64_t v = counters[cpu]; // a plain read-modify-write
                counters[cpu] = v + 1;
                kpreempt_enable();
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(counters[0] + counters[1], 8u * 50000u);
    EXPECT_EQ(ulk_max_ncpus(), 2);
    ulk_cpu_bind(1);
    EXPECT_EQ(ulk_cpu_id(), 1);
    ulk_cpu_bind(-1);
    ulk_cpu_set_count(0);
    EXPECT_GE(ulk_max_ncpus(), 1);
}

}  // namespace
