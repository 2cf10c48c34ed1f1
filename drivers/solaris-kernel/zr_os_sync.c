/* zr_ locks and events over kernel mutexes and condition variables. */
#include "ulk/clock.h"
#include "ulk/sync.h"
#include "zr_os.h"

int zr_spinlock_init(zr_spinlock *lock, int type)
{
    if (!lock || (unsigned int)type > 2)
        return -1;
    lock->kind = ZR_SPINLOCK_KIND;
    mutex_init(&lock->mutex, NULL, MUTEX_DRIVER, NULL);
    return 0;
}

void zr_spinlock_clear(zr_spinlock *lock)
{
    mutex_destroy(&lock->mutex);
    lock->kind = 0;
}

void zr_spin_lock(zr_spinlock *lock)
{
    mutex_enter(&lock->mutex);
}

void zr_spin_unlock(zr_spinlock *lock)
{
    mutex_exit(&lock->mutex);
}

int zr_spin_is_held(const zr_spinlock *lock)
{
    return mutex_owned(&lock->mutex);
}

int zr_event_init(zr_event *event)
{
    mutex_init(&event->mutex, NULL, MUTEX_DRIVER, NULL);
    cv_init(&event->cv, "zr_event", CV_DRIVER, NULL);
    event->seq = 0;
    return 0;
}

void zr_event_destroy(zr_event *event)
{
    cv_destroy(&event->cv);
    mutex_destroy(&event->mutex);
}

void zr_event_clear(zr_event *event)
{
    (void)event;
}

void zr_event_wake_up(zr_event *event)
{
    mutex_enter(&event->mutex);
    event->seq++;
    cv_signal(&event->cv);
    mutex_exit(&event->mutex);
}

int zr_event_seq_cond(zr_event *event, void *arg)
{
    return event->seq != *(const uint64_t *)arg;
}

/* Wait without a time-out: 0 once the condition holds, -10008 on a signal. */
static int zr_event_wait_untimed(zr_event *event, zr_event_cond_fn cond, void *arg)
{
    while (!cond(event, arg)) {
        if (cv_wait_sig(&event->cv, &event->mutex) == 0)
            return ZR_ERR_INTR;
    }
    return 0;
}

/* Wait until a deadline in clock ticks. */
static int zr_event_wait_until(zr_event *event, clock_t deadline, zr_event_cond_fn cond, void *arg)
{
    while (!cond(event, arg)) {
        clock_t r = cv_timedwait_sig(&event->cv, &event->mutex, deadline);
        if (r == 0)
            return ZR_ERR_INTR;
        if (r < 0)
            return cond(event, arg) ? 0 : ZR_ERR_TIMEOUT;
    }
    return 0;
}

int zr_event_wait_for(zr_event *event, uint32_t flags, zr_time_interval *timeout,
                      zr_event_cond_fn cond, void *arg)
{
    uint64_t start_seq;
    clock_t deadline;
    int rc;

    mutex_enter(&event->mutex);
    if (!cond) {
        start_seq = event->seq;
        cond = zr_event_seq_cond;
        arg = &start_seq;
    }
    if (!timeout) {
        rc = zr_event_wait_untimed(event, cond, arg);
        mutex_exit(&event->mutex);
        return rc;
    }
    if (flags & ZR_EVENT_ABSOLUTE)
        deadline = drv_usectohz((clock_t)zr_time_interval_to_usec(timeout));
    else
        deadline = ddi_get_lbolt() + drv_usectohz((clock_t)zr_time_interval_to_usec(timeout));
    rc = zr_event_wait_until(event, deadline, cond, arg);
    if (rc == 0 && !(flags & ZR_EVENT_ABSOLUTE)) {
        clock_t left = deadline - ddi_get_lbolt();
        zr_time_interval_from_usec(timeout, left > 0 ? (uint64_t)drv_hztousec(left) : 0);
    }
    mutex_exit(&event->mutex);
    return rc;
}
