#include "qvacore/Runnable.h"
#include "qvacore/Time.h"

#include <gtest/gtest.h>

#include <wx/log.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <time.h>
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
    std::atomic<bool> reading{false}; // past the exit check, on its way into read()

protected:
    void OnRun() override
    {
        char c;
        while (!isExitRequested()) {
            reading = true;
            ssize_t n = read(m_fds[0], &c, 1);
            if (n < 0)
                lastErrno = errno;
        }
    }

private:
    int m_fds[2];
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
    // Asked to leave before its first read, it would leave without one.
    auto started = Clock::now();
    while (!t.reading.load() && MillisSince(started) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(t.reading.load());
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

namespace {

// Collects the text of every logged message.
class CaptureLog : public wxLog
{
public:
    CaptureLog() : m_old(wxLog::SetActiveTarget(this)) {}
    ~CaptureLog() override { wxLog::SetActiveTarget(m_old); }
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_text;
    }

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_text += std::string(msg.utf8_str()) + "\n";
    }

private:
    wxLog* m_old;
    std::mutex m_lock;
    std::string m_text;
};

struct OddError
{
    int code;
};

// Throws what it is given from OnRun; records that OnExit ran.
class ThrowingThread : public QvaCore::CRunnable
{
public:
    explicit ThrowingThread(int kind) : m_kind(kind) {}
    wxString GetThreadName() const override { return "ThrowingThread"; }
    std::atomic<int> exits{0};

protected:
    void OnRun() override
    {
        if (m_kind == 1)
            throw std::runtime_error("boom");
        if (m_kind == 2)
            throw OddError{7};
        if (m_kind == 3)
            throw 42;
        if (m_kind == 4)
            throw "Exit";
    }
    void OnExit() override { ++exits; }

private:
    int m_kind;
};

wxString DescribeOdd(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OddError& e) {
        return wxString::Format("odd %d", e.code);
    } catch (...) {
    }
    return wxString();
}

} // namespace

TEST(runnable, an_exception_leaving_on_run_is_logged_and_on_exit_runs)
{
    struct Row {
        int kind;
        const char* logged;
    } const rows[] = {
        {0, nullptr},
        {1, "Thread ThrowingThread ended by an exception: boom"},
        {2, "Thread ThrowingThread ended by an exception: odd 7"},
        {3, "Thread ThrowingThread ended by an exception: unknown exception"},
        {4, nullptr}, // a text thrown to unwind on purpose is no error
    };
    QvaCore::CRunnable::SetExceptionDescriber(&DescribeOdd);
    for (const Row& row : rows) {
        CaptureLog log;
        ThrowingThread t(row.kind);
        ASSERT_TRUE(t.start());
        ASSERT_TRUE(t.join());
        EXPECT_FALSE(t.isRunning());
        EXPECT_EQ(t.exits.load(), 1) << row.kind;
        if (row.logged)
            EXPECT_NE(log.Text().find(row.logged), std::string::npos) << log.Text();
        else
            EXPECT_EQ(log.Text().find("ended by an exception"), std::string::npos) << log.Text();
    }
    QvaCore::CRunnable::SetExceptionDescriber(nullptr);
}

namespace {

// Spins for a wall-clock span, asking TestDestroy(0) as it goes, and
// measures the share of one CPU it got.
class SpinThread : public QvaCore::CRunnable
{
public:
    wxString GetThreadName() const override { return "SpinThread"; }
    std::atomic<double> share{0};
    std::atomic<bool> cpuTextOk{false};

protected:
    void OnRun() override
    {
        const int64_t cpu0 = CpuNs();
        const auto begin = Clock::now();
        while (Clock::now() - begin < std::chrono::milliseconds(600)) {
            const auto spin = Clock::now();
            while (Clock::now() - spin < std::chrono::milliseconds(2)) {
            }
            if (TestDestroy(0))
                break;
        }
        const double wall = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
        share = (CpuNs() - cpu0) / wall;
        const std::string text(GetCPUTimeStr().utf8_str());
        cpuTextOk = text.rfind("CPU 0:00.", 0) == 0 && text.size() == 12;
    }

private:
    static int64_t CpuNs()
    {
        struct timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
};

} // namespace

TEST(runnable, cpu_limit_holds_the_thread_to_its_share)
{
    SpinThread t;
    EXPECT_EQ(t.GetCPULimit(), 0u);
    t.SetCPULimit(20);
    EXPECT_EQ(t.GetCPULimit(), 20u);
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.join());
    // A limit of 20% leaves the spinning thread well below half a CPU.
    EXPECT_LT(t.share.load(), 0.4);
    EXPECT_GT(t.share.load(), 0.0);
    EXPECT_TRUE(t.cpuTextOk.load());
    EXPECT_EQ(t.GetCPUTimeStr(), "CPU -"); // the thread has ended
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
