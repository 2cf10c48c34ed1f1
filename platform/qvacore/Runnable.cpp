#include "qvacore/Runnable.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <stdexcept>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace QvaCore {

namespace {

std::atomic<const std::atomic<bool>*> s_terminateFlag{nullptr};
std::atomic<CRunnable::ExceptionDescriber> s_describer{nullptr};

int64_t ClockNs(clockid_t clock)
{
    struct timespec ts;
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The longest single wait the CPU limit adds, so that a thread stays
// responsive to its owner.
const uint32_t kMaxCpuLimitWaitMs = 1000;
// The window over which the CPU share is measured.
const int64_t kCpuWindowNs = 2000000000;

void NoOpSignal(int) {}

// A thread-delete signal with the default disposition would end the
// process; give it a handler that does nothing and restarts nothing.
void InstallThreadDeleteHandlerOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old;
        if (sigaction(CRunnable::SigThreadDelete, nullptr, &old) == 0 &&
            old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO)) {
            struct sigaction sa = {};
            sa.sa_handler = NoOpSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;
            sigaction(CRunnable::SigThreadDelete, &sa, nullptr);
        }
    });
}

// Priority 50 is the normal nice value 0; every 5 points above or below
// move one nice step (80 gives -6, 0 gives +10). Best effort: a process
// without the right to raise its priority keeps the normal one.
void ApplyPriority(int priority)
{
    if (priority < 0)
        priority = 0;
    if (priority > 100)
        priority = 100;
    int nice = (50 - priority) / 5;
    if (nice == 0)
        return;
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

} // namespace

// std::thread takes no stack size: threads get the platform's default, so
// the size is accepted and not kept.
CRunnable::CRunnable(bool autoDelete, int /*stackSize*/, bool joinable)
    : m_autoDelete(autoDelete && !joinable), m_joinable(joinable)
{
}

CRunnable::~CRunnable()
{
    // The owner is expected to stop and join first; a thread still running
    // here would call into a destroyed object, so wait for it rather than
    // let std::thread end the process.
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_thread.joinable() && !m_joined) {
        hold.unlock();
        requestExit();
        interrupt();
        join();
    }
}

bool CRunnable::start(int priority, bool /*joinable*/, unsigned /*stackSize*/)
{
    bool expected = false;
    if (!m_started.compare_exchange_strong(expected, true))
        return false;
    InstallThreadDeleteHandlerOnce();
    m_running.store(true, std::memory_order_release);
    try {
        std::lock_guard<std::mutex> hold(m_lock);
        m_thread = std::thread(&CRunnable::ThreadMain, this, priority);
        if (!m_joinable)
            m_thread.detach();
    } catch (const std::system_error&) {
        m_running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void CRunnable::ThreadMain(int priority)
{
    // Outside an initialised framework every thread counts as the main one.
    m_threadId.store(std::this_thread::get_id());
    const bool ownTarget = !wxThread::IsMain();
    if (ownTarget)
        wxLog::SetThreadActiveTarget(wxLog::GetActiveTarget());
    ApplyPriority(priority);
    RunGuarded();
    if (ownTarget)
        wxLog::SetThreadActiveTarget(nullptr);
    bool autoDelete = m_autoDelete;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_running.store(false, std::memory_order_release);
    }
    if (autoDelete)
        delete this;
}

void CRunnable::RunGuarded()
{
    try {
        OnRun();
    } catch (const char* text) {
        // A text thrown to unwind a run on purpose (the log-inspection
        // engine's fatal error) is no fault of the thread base.
        wxLogDebug("Thread %s ended: %s", GetThreadName(), text);
    } catch (...) {
        wxLogError("Thread %s ended by an exception: %s", GetThreadName(), DescribeException(std::current_exception()));
    }
    try {
        OnExit();
    } catch (...) {
        wxLogError("Thread %s: exception in its exit handler: %s", GetThreadName(),
                   DescribeException(std::current_exception()));
    }
}

void CRunnable::SetExceptionDescriber(ExceptionDescriber describer)
{
    s_describer.store(describer, std::memory_order_release);
}

wxString CRunnable::DescribeException(std::exception_ptr error)
{
    if (ExceptionDescriber describer = s_describer.load(std::memory_order_acquire)) {
        try {
            wxString text = describer(error);
            if (!text.empty())
                return text;
        } catch (...) {
        }
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return wxString::FromUTF8(e.what());
    } catch (...) {
    }
    return "unknown exception";
}

void CRunnable::SetCPULimit(unsigned percent)
{
    m_cpuLimit.store(percent, std::memory_order_release);
}

wxString CRunnable::GetCPUTimeStr() const
{
    int64_t ns = -1;
    if (std::this_thread::get_id() == m_threadId.load()) {
        ns = ClockNs(CLOCK_THREAD_CPUTIME_ID);
    } else {
        std::lock_guard<std::mutex> hold(m_lock);
        clockid_t clock;
        if (m_running.load(std::memory_order_acquire) && m_thread.joinable() && !m_joined &&
            pthread_getcpuclockid(m_thread.native_handle(), &clock) == 0)
            ns = ClockNs(clock);
    }
    if (ns < 0)
        return "CPU -";
    const int64_t ms = ns / 1000000;
    return wxString::Format("CPU %lld:%02d.%03d", static_cast<long long>(ms / 60000), static_cast<int>(ms / 1000 % 60),
                            static_cast<int>(ms % 1000));
}

uint32_t CRunnable::CpuLimitWaitMs()
{
    const unsigned limit = GetCPULimit();
    if (limit == 0 || limit >= 100) {
        m_windowCpuNs = -1;
        return 0;
    }
    const int64_t cpu = ClockNs(CLOCK_THREAD_CPUTIME_ID);
    const int64_t wall = ClockNs(CLOCK_MONOTONIC);
    if (cpu < 0 || wall < 0)
        return 0;
    if (m_windowCpuNs < 0) {
        m_windowCpuNs = cpu;
        m_windowWallNs = wall;
        return 0;
    }
    // The wall time that the CPU time used in the window is allowed.
    const int64_t allowed = (cpu - m_windowCpuNs) * 100 / limit;
    const int64_t elapsed = wall - m_windowWallNs;
    int64_t waitNs = allowed - elapsed;
    if (elapsed > kCpuWindowNs && waitNs <= 0) {
        m_windowCpuNs = cpu;
        m_windowWallNs = wall;
    }
    if (waitNs <= 0)
        return 0;
    const int64_t ms = waitNs / 1000000 + 1;
    return ms > kMaxCpuLimitWaitMs ? kMaxCpuLimitWaitMs : static_cast<uint32_t>(ms);
}

void CRunnable::requestExit()
{
    m_exitRequested.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> hold(m_lock);
    m_wake.notify_all();
}

void CRunnable::interrupt()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_wake.notify_all();
    // The thread object is not joined while m_lock is held, so the handle
    // stays valid for pthread_kill even when the thread has just ended.
    if (m_running.load(std::memory_order_acquire) && m_thread.joinable() && !m_joined)
        pthread_kill(m_thread.native_handle(), SigThreadDelete);
}

bool CRunnable::join()
{
    std::thread toJoin;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_thread.joinable() || m_joined)
            return !isRunning() || !m_joinable;
        assert(m_thread.get_id() != std::this_thread::get_id());
        m_joined = true;
        toJoin = std::move(m_thread);
    }
    toJoin.join();
    return true;
}

void CRunnable::Awaken()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_awakened = true;
    m_wake.notify_all();
}

bool CRunnable::TestDestroy(uint32_t ms)
{
    auto mustLeave = [this] { return isExitRequested() || IsTerminateFlagSet(); };
    if (std::this_thread::get_id() == m_threadId.load()) {
        const uint32_t throttle = CpuLimitWaitMs();
        if (throttle > ms)
            ms = throttle;
    }
    std::unique_lock<std::mutex> hold(m_lock);
    if (ms > 0 && !mustLeave() && !m_awakened) {
        m_wake.wait_for(hold, std::chrono::milliseconds(ms),
                        [&] { return mustLeave() || m_awakened; });
    }
    m_awakened = false;
    return mustLeave();
}

void CRunnable::SetTerminateFlag(const std::atomic<bool>* flag)
{
    s_terminateFlag.store(flag, std::memory_order_release);
}

bool CRunnable::IsTerminateFlagSet()
{
    const std::atomic<bool>* flag = s_terminateFlag.load(std::memory_order_acquire);
    return flag != nullptr && flag->load(std::memory_order_acquire);
}

} // namespace QvaCore
