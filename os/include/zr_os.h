/*
 * The driver's operating-system layer (zr_).
 *
 * All platform-independent driver code (drivers/common, qvx) reaches the
 * kernel only through these calls: memory, object caches, locks, events,
 * timers, time, CPU identity, strings and console output. Results follow the
 * driver convention: 0 or a negative code of zr_errors.h.
 */
#ifndef ZR_OS_H
#define ZR_OS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zr_errors.h"
#include "zr_os_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- General allocator (class 0) ---------------------------------------
 *
 * Every block carries a 16-byte header in front of the caller's address:
 *
 *   offset  size  field
 *   0       4     total size (requested + 16)
 *   4       12    unused
 *   16      n     the caller's bytes
 *
 * so that __zr_free needs no size. Allocation never sleeps. */
#define ZR_ALLOC_HEADER 16
#define ZR_ALLOC_ZERO 0x02 /* flags bit 1: zero-fill */

void *__zr_alloc(size_t size, uint32_t flags);
void __zr_free(void *addr);
#define zr_alloc(size) __zr_alloc((size), 0)
#define zr_zalloc(size) __zr_alloc((size), ZR_ALLOC_ZERO)
#define zr_free(addr) __zr_free(addr)

/* Registers the statistics block whose per-CPU records receive the
 * allocation accounting (qva_stats.h); NULL stops the accounting. */
struct qva_stats_hdr;
void zr_alloc_set_stats_buffer(struct qva_stats_hdr *stats);

/* ---- Named object caches (classes 1-10) -------------------------------- */
enum zr_alloc_class {
    ZR_CLASS_GENERAL = 0,
    ZR_CLASS_LOG_FIELD = 1,  /* "log_field", zeroed */
    ZR_CLASS_PACKET = 2,     /* "packet", not zeroed */
    ZR_CLASS_IR_PKT = 3,     /* "ir_pkt" */
    ZR_CLASS_TCPV4_CONN = 4, /* "tcpv4_conn" */
    ZR_CLASS_UDPV4_CONN = 5, /* "udpv4_conn" */
    /* 6 and 7 are not used */
    ZR_CLASS_TR_PKT = 8,      /* "tr_pkt" */
    ZR_CLASS_TCPV6_CONN = 9,  /* "tcpv6_conn" */
    ZR_CLASS_UDPV6_CONN = 10, /* "udpv6_conn" */
    ZR_ALLOC_CLASSES = 11
};
#define ZR_CACHE_ZERO 0x02     /* flags bit 1: zero each object */
#define ZR_CACHE_NAME_MAX 35

typedef struct zr_cached_allocator zr_cached_allocator;

/* NULL for a null or empty name, size 0, class 11 or more, or no memory.
 * The tag and count hint are ignored on this platform. */
zr_cached_allocator *zr_cached_allocator_new(uint32_t size, const char *name, const char *tag,
                                             uint32_t count_hint, uint32_t flags, uint32_t cls);
void zr_cached_allocator_delete(zr_cached_allocator *cache);
void *zr_cached_alloc(zr_cached_allocator *cache);
void zr_cached_free(zr_cached_allocator *cache, void *obj);

/* ---- CPU and stack ------------------------------------------------------ */
int zr_get_cpu(void);         /* disables pre-emption; the current CPU */
void zr_put_cpu(int cpu);     /* re-enables it */
int zr_get_cpu_unsafe(void);  /* without pre-emption control */
int zr_get_max_cpu(void);     /* highest CPU id + 1 */
size_t zr_stack_avail(void);
int zr_can_sleep(void);       /* always 1 */

/* ---- Console ------------------------------------------------------------- */
void zr_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void zr_vwarn(const char *fmt, va_list ap);
/* Prints "System Panic, ZR-QVS\n" and the caller's stack; returns. */
void zr_panic(void);

/* Driver assertion: on a false condition prints "<function>:<line>:
 * assertion condition met", then panics (which returns: the driver carries on).
 * Both the report and the caller's refusal are marked unlikely, so that the
 * checks on the packet path cost a compare and a branch not taken. */
static inline int zr_assert_failed(int bad, const char *func, int line)
{
    if (__builtin_expect(bad, 0)) {
        zr_warn("%s:%d: assertion condition met\n", func, line);
        zr_panic();
    }
    return bad;
}

#define ZR_ASSERT(cond) ((void)zr_assert_failed(!(cond), __func__, __LINE__))

/* A condition that must never hold: asserts that it does not and evaluates
 * to it, so that a caller can still refuse the case,
 *     if (NEVER(conn == NULL))
 *         return ZR_ERR_INVAL; */
#define NEVER(cond) ((int)__builtin_expect(zr_assert_failed(!!(cond), __func__, __LINE__), 0))

/* ---- Locks --------------------------------------------------------------- */
/* Despite the name an adaptive mutex: it may block. */
typedef struct zr_spinlock {
    uint32_t kind; /* 4 once initialised */
    zr_os_mutex mutex;
} zr_spinlock;

#define ZR_SPINLOCK_KIND 4
int zr_spinlock_init(zr_spinlock *lock, int type); /* -1 for NULL or type > 2 */
void zr_spinlock_clear(zr_spinlock *lock);
void zr_spin_lock(zr_spinlock *lock);
void zr_spin_unlock(zr_spinlock *lock);
int zr_spin_is_held(const zr_spinlock *lock); /* by the calling thread */

/* ---- Time values ---------------------------------------------------------- */
typedef struct zr_time_value {
    uint32_t sec;
    uint32_t usec;
} zr_time;
typedef zr_time zr_hp_time;
typedef zr_time zr_time_interval;

/* Broken-down time: nine u32. */
typedef struct zr_tm {
    uint32_t usec;
    uint32_t sec;
    uint32_t min;
    uint32_t hour;
    uint32_t mday; /* 1-31 */
    uint32_t wday; /* 0 = Sunday */
    uint32_t yday; /* 0-365 */
    uint32_t mon;  /* 0-11 */
    uint32_t year; /* years since 1900 */
} zr_tm;

void zr_get_utc_time(zr_time *out);   /* whole seconds, usec 0 */
void zr_get_hp_time(zr_hp_time *out); /* whole seconds, usec 0 */
void zr_get_tz_adjust(zr_time_interval *out);
/* The time-zone adjustment in seconds (set by the time-zone ioctl). */
void zr_set_tz_adjust_sec(int32_t seconds);
int32_t zr_get_tz_adjust_sec(void);

int zr_time_sum(const zr_time *a, const zr_time *b, zr_time *out);
int zr_time_diff(const zr_time *a, const zr_time *b, zr_time *out);
int zr_time_cmp(const zr_time *a, const zr_time *b);
int zr_hp_time_sum(const zr_hp_time *a, const zr_hp_time *b, zr_hp_time *out);
int zr_hp_time_diff(const zr_hp_time *a, const zr_hp_time *b, zr_hp_time *out);
int zr_hp_time_cmp(const zr_hp_time *a, const zr_hp_time *b);

/* A null value gives all ones. */
uint32_t zr_time_to_unix_epoch_in_sec(const zr_time *t);
uint64_t zr_time_to_unix_epoch_in_usec(const zr_time *t);
uint32_t zr_time_interval_to_sec(const zr_time_interval *t);
uint64_t zr_time_interval_to_usec(const zr_time_interval *t);
uint32_t zr_hp_time_to_sec(const zr_hp_time *t);
uint64_t zr_hp_time_to_usec(const zr_hp_time *t);
void zr_time_from_unix_epoch_in_sec(zr_time *out, uint32_t sec);
void zr_time_from_unix_epoch_in_usec(zr_time *out, uint64_t usec);
void zr_time_interval_from_sec(zr_time_interval *out, uint32_t sec);
void zr_time_interval_from_usec(zr_time_interval *out, uint64_t usec);
void zr_hp_time_from_sec(zr_hp_time *out, uint32_t sec);
void zr_hp_time_from_usec(zr_hp_time *out, uint64_t usec);
void zr_time_from_hp_time(zr_time *out, const zr_hp_time *hp);

#define ZR_TIME_DECODE_LOCAL 0
#define ZR_TIME_DECODE_RAW 1
/* Kind 0: local broken-down time (with the time-zone adjustment); kind 1:
 * out->usec and out->sec only; other kinds -10004. */
int zr_time_decode(int kind, const zr_time *t, zr_tm *out);
uint32_t zr_system_uptime_sec(void);
/* The uptime clock in microseconds (the base of absolute event waits). */
uint64_t zr_get_uptime_usec(void);

/* ---- Events ---------------------------------------------------------------- */
typedef struct zr_event {
    zr_os_mutex mutex;
    zr_os_cond cv;
    uint64_t seq; /* [mutex] bumped by every wake-up */
} zr_event;

/* A wait condition, tested under the event's mutex. */
typedef int (*zr_event_cond_fn)(zr_event *event, void *arg);

#define ZR_EVENT_ABSOLUTE 0x01 /* flags bit 0: the time-out is a point of the uptime clock */

int zr_event_init(zr_event *event);
void zr_event_destroy(zr_event *event);
void zr_event_clear(zr_event *event); /* does nothing */
void zr_event_wake_up(zr_event *event);
/* Waits until cond(event, arg) holds (without cond: until the next wake-up).
 * 0; -10008 when a signal ended the wait; -10009 at the deadline. For a
 * relative time-out the time left is written back into *timeout. */
int zr_event_wait_for(zr_event *event, uint32_t flags, zr_time_interval *timeout,
                      zr_event_cond_fn cond, void *arg);
/* The default condition: the sequence differs from *(uint64_t *)arg. */
int zr_event_seq_cond(zr_event *event, void *arg);

/* ---- Timers ------------------------------------------------------------------
 *
 * One-shot callouts; a callback that wants to run again calls
 * zr_timer_run_in itself. Stopping (clear/exit/stop) cancels in a loop and
 * waits for a running callback, and refuses re-arming meanwhile, so that no
 * callback can run once it has returned. */
typedef void (*zr_timer_fn)(void *arg);
typedef struct zr_timer {
    zr_timer_fn fn;
    void *arg;
    zr_os_mutex lock;      /* guards the fields below */
    zr_os_cond idle;       /* signalled when a callback returns */
    zr_os_timeout_id id;   /* [lock] pending callout, 0 = none */
    uint32_t running;      /* [lock] callbacks running */
    uint32_t stopping;     /* [lock] a stop is in progress: no re-arming */
    uintptr_t run_thread;  /* [lock] thread running the callback */
} zr_timer;

void zr_timer_init(zr_timer *timer, zr_timer_fn fn, void *arg);
/* -10003 without an interval; -10013 when no callout can be made (or a stop
 * is in progress); 0. A pending callout is replaced. */
int zr_timer_run_in(zr_timer *timer, const zr_time_interval *interval);
void zr_timer_clear(zr_timer *timer);
void zr_timer_exit(zr_timer *timer);
void zr_timer_stop(zr_timer *timer);
/* The callout's entry: calls the timer's callback with its argument. */
void timer_wrapper_fn(void *timer);

int zr_platform_trace_init(void);
void zr_platform_trace_exit(void);

/* ---- Strings and bytes ---------------------------------------------------- */
void *zr_memmove(void *dst, const void *src, size_t n);
void *zr_memcpy(void *dst, const void *src, size_t n);
void *zr_memset(void *dst, int byte, size_t n);
int zr_memcmp(const void *a, const void *b, size_t n);
/* The byte copies, fills and compares of the packet path are a few bytes of
 * known length: the compiler's own forms are inlined there (a call per
 * header copy or address compare was a visible share of a frame), and fall
 * back to the library routine elsewhere. The functions stay for callers
 * that take their address. */
#define zr_memcpy(dst, src, n) __builtin_memcpy((dst), (src), (n))
#define zr_memset(dst, byte, n) __builtin_memset((dst), (byte), (n))
#define zr_memcmp(a, b, n) __builtin_memcmp((a), (b), (n))
void *zr_memchr(const void *s, int byte, size_t n);
int zr_string_compare(const char *a, const char *b, size_t n);
size_t zr_string_length(const char *s, size_t max);
/* n = min(strlen(src), max - 1) (nothing for max 0); -10002 when n is not
 * below dst_size; else copies n bytes and a NUL: 0. */
int zr_string_copy(char *dst, size_t dst_size, const char *src, size_t max);
int zr_snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int zr_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);

/* ---- Caller buffers --------------------------------------------------------
 *
 * The driver copy rule: per buffer a mode, 0 plain copy (a caller inside the
 * kernel), 1 copy out to user space (dst is a user address), 2 copy in from
 * user space (src is a user address). Another mode: -10003; a fault: -10010. */
#define ZR_COPY_KERNEL 0
#define ZR_COPY_OUT 1
#define ZR_COPY_IN 2
int zr_copy_mode(void *dst, const void *src, size_t n, int mode);

/* ---- Random ---------------------------------------------------------------- */
uint32_t zr_crypto_random_u32(void);

#ifdef __cplusplus
}
#endif
#endif
