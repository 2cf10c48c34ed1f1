// QvaCore::CRunnable: the base of every long-lived agent thread.
//
// Life of one object:
//
//   created --start()--> running --OnRun returns--> stopped --join()--> joined
//
// Stopping from outside: requestExit() sets the exit flag and wakes a
// TestDestroy wait; interrupt() also sends SigThreadDelete to the thread so
// that a blocking system call (read, accept, poll, sleep) returns EINTR. The
// owner then polls isRunning() and calls join() before deleting the object.
//
// OnRun leaving by an exception does not end the process: the thread base
// catches it, logs it (wxLogError) with the thread's name and ends the
// thread as if OnRun had returned. OnExit runs after OnRun either way.
//
// CPU limit: a share of one CPU in percent (1..99) that the thread's own CPU
// time may take of the wall time; 0 (or 100 and above) is no limit. The
// thread base enforces it in TestDestroy, which then waits long enough to
// bring the thread back under its share.
//
// Each thread makes the framework's active log target its own thread target,
// so that its log messages are written at once instead of waiting for the
// main thread to flush them (the agent's main thread only sleeps).
#pragma once

#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace QvaCore {

class CRunnable
{
public:
    // The signal that interrupt() sends to break blocking calls. The platform
    // layer installs a handler that does nothing (and does not restart calls)
    // when the process has none when the first thread starts.
    static const int SigThreadDelete = SIGUSR2;

    // autoDelete: a non-joinable thread deletes its object when OnRun returns.
    // stackSize: accepted for callers, not applied (threads get the default
    // stack). joinable: whether join() waits.
    explicit CRunnable(bool autoDelete = false, int stackSize = -1, bool joinable = true);
    virtual ~CRunnable();

    CRunnable(const CRunnable&) = delete;
    CRunnable& operator=(const CRunnable&) = delete;

    virtual wxString GetThreadName() const = 0;

    // Starts the thread at a priority of 0 (lowest) to 100 (highest), 50
    // normal. The second and third arguments are kept for the call sites'
    // form (joinable, stack size); the constructor's values rule.
    // False when the thread was already started or cannot be created.
    bool start(int priority = 50, bool joinable = true, unsigned stackSize = 0);

    void requestExit();
    virtual void interrupt();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    bool isExitRequested() const { return m_exitRequested.load(std::memory_order_acquire); }
    // Waits for the thread to end; true when it ended (or never started).
    bool join();

    // Wakes a TestDestroy wait without asking the thread to leave (a thread
    // that waits on more than that adds its own wake-up).
    virtual void Awaken();

    // Waits up to `ms` milliseconds; true when the thread must leave its loop
    // (exit requested, or the process-wide terminate flag set). An Awaken
    // ends the wait early with false.
    bool TestDestroy(uint32_t ms);

    // The process-wide terminate flag polled by every TestDestroy.
    static void SetTerminateFlag(const std::atomic<bool>* flag);
    static bool IsTerminateFlagSet();

    void SetCPULimit(unsigned percent);
    unsigned GetCPULimit() const { return m_cpuLimit.load(std::memory_order_acquire); }
    // The CPU time the thread used so far, "CPU m:ss.mmm" (minutes, seconds,
    // milliseconds); "CPU -" when it cannot be read.
    wxString GetCPUTimeStr() const;

    // Turns the exception being handled into a text for the log; a library
    // whose exceptions are not std::exception installs one (the describer
    // rethrows the exception and returns an empty text for one it does not
    // know). The default gives std::exception's what().
    typedef wxString (*ExceptionDescriber)(std::exception_ptr);
    static void SetExceptionDescriber(ExceptionDescriber describer);
    static wxString DescribeException(std::exception_ptr error);

protected:
    virtual void OnRun() = 0;
    // Runs on the thread after OnRun returned or left by an exception; the
    // default does nothing. A derived class may also call it itself before
    // the run ends, so it must be idempotent.
    virtual void OnExit() {}

private:
    void ThreadMain(int priority);
    void RunGuarded();
    // The extra wait that brings the thread back under its CPU limit, in ms.
    uint32_t CpuLimitWaitMs();

    const bool m_autoDelete;
    const bool m_joinable;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_exitRequested{false};
    std::atomic<bool> m_started{false};

    mutable std::mutex m_lock;
    std::condition_variable m_wake; // [m_lock]
    bool m_awakened = false;        // [m_lock]
    bool m_joined = false;          // [m_lock]
    mutable std::thread m_thread;   // [m_lock] for interrupt and join

    std::atomic<unsigned> m_cpuLimit{0};
    std::atomic<std::thread::id> m_threadId{};
    // Start of the CPU-limit window, CPU and wall time in ns; thread only.
    int64_t m_windowCpuNs = -1;
    int64_t m_windowWallNs = 0;
};

} // namespace QvaCore
