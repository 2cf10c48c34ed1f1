// Mutexes, condition variables and interruptible waits.
//
// Each thread has a pending-signal flag. ulk_thread_signal sets it and wakes
// the condition the thread sleeps on; the _sig waits return 0 as a signal
// would end them. A wake-up lost in the gap between the flag test and the
// sleep is caught by sleeping in slices of kSliceMs.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "ulk/clock.h"
#include "ulk/sync.h"
#include "ulk_internal.h"

struct ulk_thread {
    std::atomic<int> pending{0};
    std::mutex lock;               // guards wcv
    pthread_cond_t *wcv = nullptr; // [lock] condition this thread sleeps on
};

namespace {

constexpr int kMutexMagic = 0x6d757478;
constexpr int kCvMagic = 0x63767676;
constexpr long kSliceMs = 20;
constexpr long kVirtualSliceMs = 2;

thread_local ulk_thread t_self;

timespec mono_after_ms(long ms)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_nsec += (ms % 1000) * 1000000L;
    ts.tv_sec += ms / 1000 + ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
    return ts;
}

timespec mono_at_tick(clock_t tick)
{
    uint64_t usec = static_cast<uint64_t>(tick) * (1000000 / ULK_HZ);
    timespec ts;
    ts.tv_sec = static_cast<time_t>(usec / 1000000);
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    return ts;
}

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void note_release(kmutex_t *mp)
{
    __atomic_store_n(&mp->held, 0, __ATOMIC_RELAXED);
}

void note_acquire(kmutex_t *mp)
{
    // mutex_owned() reads the owner from other threads without the lock, so
    // both words are stored atomically.
    __atomic_store_n(&mp->owner, pthread_self(), __ATOMIC_RELAXED);
    __atomic_store_n(&mp->held, 1, __ATOMIC_RELAXED);
}

void check_mutex(const kmutex_t *mp, const char *what)
{
    if (mp->magic != kMutexMagic)
        ulk::panic("%s: mutex %p not initialised", what, static_cast<const void *>(mp));
}

// Sleeps once on cv until woken, the deadline (absolute CLOCK_MONOTONIC, or
// none) or the end of a slice. Returns ETIMEDOUT only for the deadline.
int sleep_once(kcondvar_t *cvp, kmutex_t *mp, const timespec *deadline, long slice_ms)
{
    timespec until = mono_after_ms(slice_ms);
    bool at_deadline = false;
    if (deadline && before(*deadline, until)) {
        until = *deadline;
        at_deadline = true;
    }
    note_release(mp);
    int rc = pthread_cond_timedwait(&cvp->c, &mp->m, &until);
    note_acquire(mp);
    if (rc == ETIMEDOUT)
        return at_deadline ? ETIMEDOUT : EAGAIN;
    return 0;
}

// The common wait: interruptible when sig, with a deadline in clock ticks
// when has_deadline. Returns 0 signalled, -1 deadline, 1 woken.
int wait_common(kcondvar_t *cvp, kmutex_t *mp, bool sig, bool has_deadline, clock_t deadline)
{
    check_mutex(mp, "cv_wait");
    if (sig) {
        std::lock_guard<std::mutex> guard(t_self.lock);
        t_self.wcv = &cvp->c;
    }
    int result = 1;
    for (;;) {
        if (sig && t_self.pending.load()) {
            result = 0;
            break;
        }
        if (has_deadline && ddi_get_lbolt() >= deadline) {
            result = -1;
            break;
        }
        int rc;
        if (has_deadline && ulk_clock_is_virtual()) {
            rc = sleep_once(cvp, mp, nullptr, kVirtualSliceMs);
        } else if (has_deadline) {
            timespec dl = mono_at_tick(deadline);
            rc = sleep_once(cvp, mp, &dl, sig ? kSliceMs : 1000000);
        } else if (sig) {
            rc = sleep_once(cvp, mp, nullptr, kSliceMs);
        } else {
            note_release(mp);
            pthread_cond_wait(&cvp->c, &mp->m);
            note_acquire(mp);
            rc = 0;
        }
        if (rc == 0) {
            result = (sig && t_self.pending.load()) ? 0 : 1;
            break;
        }
        // A slice ended or the deadline passed: test again.
    }
    if (sig) {
        std::lock_guard<std::mutex> guard(t_self.lock);
        t_self.wcv = nullptr;
    }
    return result;
}

}  // namespace

extern "C" void mutex_init(kmutex_t *mp, const char *name, int type, void *arg)
{
    (void)name;
    (void)type;
    (void)arg;
    pthread_mutex_init(&mp->m, nullptr);
    mp->held = 0;
    mp->magic = kMutexMagic;
}

extern "C" void mutex_destroy(kmutex_t *mp)
{
    check_mutex(mp, "mutex_destroy");
    if (mp->held)
        ulk::panic("mutex_destroy: mutex %p is held", static_cast<void *>(mp));
    pthread_mutex_destroy(&mp->m);
    mp->magic = 0;
}

extern "C" void mutex_enter(kmutex_t *mp)
{
    check_mutex(mp, "mutex_enter");
    if (mutex_owned(mp))
        ulk::panic("mutex_enter: recursive entry of %p", static_cast<void *>(mp));
    pthread_mutex_lock(&mp->m);
    note_acquire(mp);
}

extern "C" void mutex_exit(kmutex_t *mp)
{
    check_mutex(mp, "mutex_exit");
    if (!mutex_owned(mp))
        ulk::panic("mutex_exit: %p not held by this thread", static_cast<void *>(mp));
    note_release(mp);
    pthread_mutex_unlock(&mp->m);
}

extern "C" int mutex_tryenter(kmutex_t *mp)
{
    check_mutex(mp, "mutex_tryenter");
    if (pthread_mutex_trylock(&mp->m) != 0)
        return 0;
    note_acquire(mp);
    return 1;
}

extern "C" int mutex_owned(const kmutex_t *mp)
{
    return __atomic_load_n(&mp->held, __ATOMIC_RELAXED) &&
           pthread_equal(__atomic_load_n(&mp->owner, __ATOMIC_RELAXED), pthread_self());
}

extern "C" void cv_init(kcondvar_t *cvp, const char *name, int type, void *arg)
{
    (void)name;
    (void)type;
    (void)arg;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cvp->c, &attr);
    pthread_condattr_destroy(&attr);
    cvp->magic = kCvMagic;
}

extern "C" void cv_destroy(kcondvar_t *cvp)
{
    if (cvp->magic != kCvMagic)
        ulk::panic("cv_destroy: condition %p not initialised", static_cast<void *>(cvp));
    pthread_cond_destroy(&cvp->c);
    cvp->magic = 0;
}

extern "C" void cv_signal(kcondvar_t *cvp)
{
    pthread_cond_signal(&cvp->c);
}

extern "C" void cv_broadcast(kcondvar_t *cvp)
{
    pthread_cond_broadcast(&cvp->c);
}

extern "C" void cv_wait(kcondvar_t *cvp, kmutex_t *mp)
{
    wait_common(cvp, mp, false, false, 0);
}

extern "C" int cv_wait_sig(kcondvar_t *cvp, kmutex_t *mp)
{
    return wait_common(cvp, mp, true, false, 0);
}

extern "C" clock_t cv_timedwait(kcondvar_t *cvp, kmutex_t *mp, clock_t deadline)
{
    return wait_common(cvp, mp, false, true, deadline);
}

extern "C" clock_t cv_timedwait_sig(kcondvar_t *cvp, kmutex_t *mp, clock_t deadline)
{
    return wait_common(cvp, mp, true, true, deadline);
}

extern "C" ulk_thread_t *ulk_thread_self(void)
{
    return &t_self;
}

extern "C" void ulk_thread_signal(ulk_thread_t *t)
{
    t->pending.store(1);
    std::lock_guard<std::mutex> guard(t->lock);
    if (t->wcv)
        pthread_cond_broadcast(t->wcv);
}

extern "C" int ulk_signal_pending(void)
{
    return t_self.pending.load();
}

extern "C" void ulk_thread_clear_signal(void)
{
    t_self.pending.store(0);
}
