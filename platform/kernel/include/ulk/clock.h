/*
 * Clock ticks, time of day and callouts.
 *
 * Two clock modes: real (CLOCK_MONOTONIC for ticks, CLOCK_REALTIME for the
 * time of day; callouts run on one callout thread) and virtual (time stands
 * still until a test advances it; ulk_clock_advance runs the callouts that
 * fall due in the caller, in due order).
 */
#ifndef ULK_CLOCK_H
#define ULK_CLOCK_H

#include <time.h>

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ULK_HZ 100
#define hz ULK_HZ

typedef uintptr_t timeout_id_t;

clock_t ddi_get_lbolt(void);
int64_t ddi_get_lbolt64(void);
time_t ddi_get_time(void); /* UTC seconds */
clock_t drv_usectohz(clock_t usec);
clock_t drv_hztousec(clock_t ticks);

/* One-shot callout after ticks clock ticks; 0 when none can be made. */
timeout_id_t timeout(void (*fn)(void *arg), void *arg, clock_t ticks);
/* Cancels a pending callout: the ticks it had left, or -1 when it was not
 * pending. When its callback is running on another thread, waits until it
 * has returned; a callback that cancels its own callout does not wait. */
clock_t untimeout(timeout_id_t id);

/* Harness controls. */
void ulk_clock_use_virtual(uint64_t uptime_usec, uint64_t utc_usec);
void ulk_clock_use_real(void);
int ulk_clock_is_virtual(void);
/* Virtual mode only: advances the clock, running each callout as it falls due. */
void ulk_clock_advance(uint64_t usec);
uint64_t ulk_clock_uptime_usec(void);
uint64_t ulk_clock_utc_usec(void);
/* Callouts pending (not counting one that runs). */
size_t ulk_callouts_pending(void);
/* 1 inside a callout's callback. */
int ulk_in_callout(void);

#ifdef __cplusplus
}
#endif
#endif
