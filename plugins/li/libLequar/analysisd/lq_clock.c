#include "lq_clock.h"

static lq_clock_fn lq_clock_current;

time_t lq_now(void)
{
    return lq_clock_current ? lq_clock_current() : time(NULL);
}

void lq_set_clock(lq_clock_fn fn)
{
    lq_clock_current = fn;
}
