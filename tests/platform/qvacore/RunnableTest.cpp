#include "qvacore/Runnable.h"
#include "qvacore/Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Loops on TestDestroy until asked to leave, counting wake-ups.
class LoopThread : public QvaCore::CRunnable
{
public:
    explicit LoopThread(uint32_t waitMs) : m_waitMs(waitMs) {}
    wxString GetThreadName() const override { return "LoopThread"; }
    std::atomic<int> passes{0};

protected:
    void OnRun() override
    {
        while (!TestDestroy(m_waitMs))
            ++passes;
    }

private:
    uint32_t m_waitMs;
};

// Blocks in read() on a pipe nobody writes: only interrupt() can free it.
class BlockedReader : public QvaCore::CRunnable
{
public:
    BlockedReader() { EXPECT_EQ(0, pipe(m_fds)); }
    ~BlockedReader() override
    {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    wxString GetThreadName() const override { return "BlockedReader"; }
    std::atomic<int> lastErrno{0};

protected:
    void OnRun() override
    {
        char c;
        while (!isExitRequested()) {
            ssize_t n = read(m_fds[0], &c, 1);
            if (n < 0)
                lastErrno = errno;
        }
    }

private:
    int m_fds[2];
};

// Leaves OnRun the way it is told to; counts its exit hook.
class ThrowingThread : public QvaCore::CRunnable
{
public:
    enum Leave { Return, ThrowText, ThrowStd, ThrowOther };
    explicit ThrowingThread(Leave how) : m_how(how) {}
    wxString GetThreadName() const override { return "ThrowingThread"; }
    std::atomic<int> exits{0};

protected:
    void OnRun() override
    {
        switch (m_how) {
        case Return:
            return;
        case ThrowText:
            throw "Exit";
        case ThrowStd:
            throw std::runtime_error("database");
        case ThrowOther:
            throw 42;
        }
    }
    void OnExit() override { ++exits; }

private:
    Leave m_how;
};

long MillisSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

} // namespace

TEST(runnable, start_runs_and_stop_is_prompt_despite_long_waits)
{
    LoopThread t(60000);
    EXPECT_FALSE(t.isRunning());
    ASSERT_TRUE(t.start(50, true, 0));
    EXPECT_TRUE(t.isRunning());
    EXPECT_FALSE(t.start(50, true, 0)) << "a second start must be refused";
    auto begin = Clock::now();
    t.requestExit();
    t.interrupt();
    ASSERT_TRUE(t.join());
    EXPECT_FALSE(t.isRunning());
    EXPECT_LT(MillisSince(begin), 2000) << "requestExit must end a 60 s TestDestroy wait";
}

TEST(runnable, exit_hook_runs_when_the_run_returns_or_throws)
{
    for (ThrowingThread::Leave how :
         {ThrowingThread::Return, ThrowingThread::ThrowText, ThrowingThread::ThrowStd, ThrowingThread::ThrowOther}) {
        ThrowingThread t(how);
        ASSERT_TRUE(t.start(50));
        ASSERT_TRUE(t.join());
        EXPECT_FALSE(t.isRunning()) << how;
        EXPECT_EQ(1, t.exits.load()) << how << ": the thread ended, the process goes on";
    }
}

TEST(runnable, awaken_ends_a_wait_without_asking_to_leave)
{
    LoopThread t(60000);
    ASSERT_TRUE(t.start());
    for (int i = 0; i < 3; ++i) {
        int before = t.passes.load();
        t.Awaken();
        auto begin = Clock::now();
        while (t.passes.load() == before && MillisSince(begin) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(t.passes.load(), before);
    }
    EXPECT_TRUE(t.isRunning());
    t.requestExit();
    t.join();
}

TEST(runnable, interrupt_breaks_a_blocking_read)
{
    BlockedReader t;
    ASSERT_TRUE(t.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it block
    auto begin = Clock::now();
    t.requestExit();
    t.interrupt();
    while (t.isRunning() && MillisSince(begin) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        t.interrupt(); // as the agent's StopThread repeats it
    }
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(EINTR, t.lastErrno.load());
    EXPECT_LT(MillisSince(begin), 2000);
    t.join();
}

TEST(runnable, terminate_flag_ends_every_wait)
{
    std::atomic<bool> terminate{false};
    QvaCore::CRunnable::SetTerminateFlag(&terminate);
    LoopThread a(100), b(100);
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    terminate = true;
    auto begin = Clock::now();
    while ((a.isRunning() || b.isRunning()) && MillisSince(begin) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(a.isRunning());
    EXPECT_FALSE(b.isRunning());
    a.join();
    b.join();
    QvaCore::CRunnable::SetTerminateFlag(nullptr);
}

TEST(runnable, test_destroy_zero_does_not_wait)
{
    struct Probe : QvaCore::CRunnable {
        wxString GetThreadName() const override { return "Probe"; }
        void OnRun() override {}
        bool Test(uint32_t ms) { return TestDestroy(ms); }
    } p;
    auto begin = Clock::now();
    EXPECT_FALSE(p.Test(0));
    EXPECT_LT(MillisSince(begin), 50);
    begin = Clock::now();
    EXPECT_FALSE(p.Test(30));
    EXPECT_GE(MillisSince(begin), 25);
    p.requestExit();
    EXPECT_TRUE(p.Test(1000));
}

TEST(ticks, elapsed_is_correct_across_the_wrap)
{
    struct Case {
        uint32_t earlier, later, elapsed;
    } cases[] = {
        {0, 0, 0},
        {100, 250, 150},
        {0xFFFFFF00u, 0x00000010u, 0x110},
        {0xFFFFFFFFu, 0u, 1},
        {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.elapsed, QvaCore::TickElapsed(c.earlier, c.later)) << c.earlier << " -> " << c.later;
    uint32_t t0 = QvaCore::SystemTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t d = QvaCore::TickElapsed(t0, QvaCore::SystemTickCount());
    EXPECT_GE(d, 19u);
    EXPECT_LT(d, 5000u);
    int64_t now = QvaCore::TimeNowMillis();
    EXPECT_GT(now, 1600000000000LL);
}
