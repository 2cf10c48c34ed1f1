/* The engine's one clock: the analysis time of every message (c_time), the
 * local time of the cleaning, the ignore and first-time-seen timing and the
 * collector's date-dependent names all read it, so tests can move it. */
#ifndef LQ_CLOCK_H
#define LQ_CLOCK_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef time_t (*lq_clock_fn)(void);

time_t lq_now(void);
/* Null restores the system clock. */
void lq_set_clock(lq_clock_fn fn);

#ifdef __cplusplus
}
#endif

#endif
