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
// Each thread makes the framework's active log target its own thread target,
// so that its log messages are written at once instead of waiting for the
// main thread to flush them (the agent's main thread only sleeps).
#pragma once

#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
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
    void interrupt();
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

protected:
    virtual void OnRun() = 0;

private:
    void ThreadMain(int priority);

    const bool m_autoDelete;
    const bool m_joinable;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_exitRequested{false};
    std::atomic<bool> m_started{false};

    std::mutex m_lock;
    std::condition_variable m_wake; // [m_lock]
    bool m_awakened = false;        // [m_lock]
    bool m_joined = false;          // [m_lock]
    std::thread m_thread;           // [m_lock] for interrupt and join
};

} // namespace QvaCore
