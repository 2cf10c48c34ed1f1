/*
 * Mutexes, condition variables and interruptible waits.
 *
 * A thread of the layer has a pending-signal flag (ulk_thread_signal sets
 * it); the _sig waits return as a signal would end them, so the driver's
 * interrupted paths run. The flag stays set until the harness clears it when
 * the system call returns (ulk_thread_clear_signal).
 */
#ifndef ULK_SYNC_H
#define ULK_SYNC_H

#include <pthread.h>

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MUTEX_DEFAULT 0
#define MUTEX_DRIVER 4
#define CV_DEFAULT 0
#define CV_DRIVER 1

typedef struct ulk_kmutex {
    pthread_mutex_t m;
    pthread_t owner; /* valid while held */
    int held;
    int magic;
} kmutex_t;

typedef struct ulk_kcondvar {
    pthread_cond_t c; /* CLOCK_MONOTONIC */
    int magic;
} kcondvar_t;

void mutex_init(kmutex_t *mp, const char *name, int type, void *arg);
void mutex_destroy(kmutex_t *mp);
void mutex_enter(kmutex_t *mp);
void mutex_exit(kmutex_t *mp);
int mutex_tryenter(kmutex_t *mp);
int mutex_owned(const kmutex_t *mp);

void cv_init(kcondvar_t *cvp, const char *name, int type, void *arg);
void cv_destroy(kcondvar_t *cvp);
void cv_signal(kcondvar_t *cvp);
void cv_broadcast(kcondvar_t *cvp);
void cv_wait(kcondvar_t *cvp, kmutex_t *mp);
/* 0 when a signal ended the wait, > 0 when woken. */
int cv_wait_sig(kcondvar_t *cvp, kmutex_t *mp);
/* Deadline in clock ticks (ddi_get_lbolt); -1 when it passed, > 0 woken. */
clock_t cv_timedwait(kcondvar_t *cvp, kmutex_t *mp, clock_t deadline);
/* As cv_timedwait; 0 when a signal ended the wait. */
clock_t cv_timedwait_sig(kcondvar_t *cvp, kmutex_t *mp, clock_t deadline);

/* Threads of the layer, as signal targets. */
typedef struct ulk_thread ulk_thread_t;
ulk_thread_t *ulk_thread_self(void);
void ulk_thread_signal(ulk_thread_t *t);
int ulk_signal_pending(void);
void ulk_thread_clear_signal(void);

#ifdef __cplusplus
}
#endif
#endif
