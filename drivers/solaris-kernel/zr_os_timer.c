/*
 * One-shot zr_ timers over kernel callouts.
 *
 * A timer has at most one pending callout (id). The callout runs
 * timer_wrapper_fn, which marks the timer running and calls the callback; a
 * callback that re-arms calls zr_timer_run_in itself. Stopping sets
 * `stopping` (re-arming is refused meanwhile), cancels the pending callout
 * in a loop and waits for a running callback, so that once zr_timer_stop
 * has returned no callback of the timer runs or is pending: a module can be
 * unloaded safely even with self-re-arming callbacks.
 *
 * While a stop cancels a callout, the timer's id reads ZR_TIMER_CANCELLING
 * instead: a callout that fires meanwhile clears it (timer_wrapper_fn), so
 * a failed cancellation is told apart from one that lost the race against
 * the callout firing, and only the former is traced. A second stop meeting
 * a cancellation in progress waits for it.
 *
 * Lock order: timer lock, then the kernel's callout lock (inside
 * timeout/untimeout). untimeout, which may wait for a callback that takes
 * the timer lock, is never called with the timer lock held.
 */
#include <pthread.h>

#include "ulk/clock.h"
#include "ulk/sync.h"
#include "zr_os.h"
#include "zr_trace.h"

/* Never an identifier the kernel hands out. */
#define ZR_TIMER_CANCELLING ((zr_os_timeout_id)~(uintptr_t)0)

void zr_timer_init(zr_timer *timer, zr_timer_fn fn, void *arg)
{
    timer->fn = fn;
    timer->arg = arg;
    mutex_init(&timer->lock, NULL, MUTEX_DRIVER, NULL);
    cv_init(&timer->idle, "zr_timer", CV_DRIVER, NULL);
    timer->id = 0;
    timer->running = 0;
    timer->stopping = 0;
    timer->run_thread = 0;
}

void timer_wrapper_fn(void *arg)
{
    zr_timer *timer = arg;

    mutex_enter(&timer->lock);
    timer->id = 0; /* this callout is no longer pending */
    timer->running++;
    timer->run_thread = (uintptr_t)pthread_self();
    mutex_exit(&timer->lock);

    timer->fn(timer->arg);

    mutex_enter(&timer->lock);
    timer->running--;
    if (timer->running == 0)
        timer->run_thread = 0;
    cv_broadcast(&timer->idle);
    mutex_exit(&timer->lock);
}

int zr_timer_run_in(zr_timer *timer, const zr_time_interval *interval)
{
    zr_os_timeout_id old, id;
    clock_t ticks;

    if (!timer || !interval)
        return ZR_ERR_INVAL;
    ticks = drv_usectohz((clock_t)zr_time_interval_to_usec(interval));
    mutex_enter(&timer->lock);
    for (;;) {
        if (timer->stopping) {
            mutex_exit(&timer->lock);
            return ZR_ERR_UNAVAIL;
        }
        if (timer->id == 0)
            break;
        /* Replace the pending callout rather than leave it to fire too. */
        old = timer->id;
        timer->id = 0;
        mutex_exit(&timer->lock);
        (void)untimeout(old);
        mutex_enter(&timer->lock);
    }
    id = timeout(timer_wrapper_fn, timer, ticks);
    if (id == 0) {
        mutex_exit(&timer->lock);
        return ZR_ERR_UNAVAIL;
    }
    timer->id = id;
    mutex_exit(&timer->lock);
    return 0;
}

/* Cancels the pending callout and waits for a running callback (unless the
 * caller is that callback). */
static void zr_timer_cancel(zr_timer *timer)
{
    zr_os_timeout_id old;

    if (!timer)
        return;
    mutex_enter(&timer->lock);
    timer->stopping++;
    for (;;) {
        if (timer->id == ZR_TIMER_CANCELLING) {
            cv_wait(&timer->idle, &timer->lock); /* another stop cancels it */
            continue;
        }
        if (timer->id != 0) {
            clock_t left;

            old = timer->id;
            timer->id = ZR_TIMER_CANCELLING;
            mutex_exit(&timer->lock);
            left = untimeout(old); /* waits for the callback if it runs */
            mutex_enter(&timer->lock);
            /* Still marked: the callout neither was pending nor has run. */
            if (left < 0 && timer->id == ZR_TIMER_CANCELLING)
                ZR_TRACE(1, "net", "Error: zr_timer_clear() did not succeeed.\n");
            if (timer->id == ZR_TIMER_CANCELLING)
                timer->id = 0;
            cv_broadcast(&timer->idle);
            continue;
        }
        if (timer->running && timer->run_thread != (uintptr_t)pthread_self()) {
            cv_wait(&timer->idle, &timer->lock);
            continue;
        }
        break;
    }
    timer->stopping--;
    mutex_exit(&timer->lock);
}

void zr_timer_clear(zr_timer *timer)
{
    zr_timer_cancel(timer);
}

void zr_timer_exit(zr_timer *timer)
{
    zr_timer_cancel(timer);
}

void zr_timer_stop(zr_timer *timer)
{
    zr_timer_cancel(timer);
}

int zr_platform_trace_init(void)
{
    return 0;
}

void zr_platform_trace_exit(void)
{
}
