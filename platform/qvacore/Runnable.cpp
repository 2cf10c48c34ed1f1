#include "qvacore/Runnable.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <exception>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace QvaCore {

namespace {

std::atomic<const std::atomic<bool>*> s_terminateFlag{nullptr};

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
        wxLogDebug("%s ended: %s", GetThreadName(), text);
    } catch (const std::exception& e) {
        wxLogError("%s ended by an exception: %s", GetThreadName(), e.what());
    } catch (...) {
        wxLogError("%s ended by an exception", GetThreadName());
    }
    try {
        OnExit();
    } catch (...) {
        wxLogError("%s: exception in OnExit", GetThreadName());
    }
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
