/*
 * Stand-in for the schedule evaluation of payload filters ("schedule"),
 * compiled while the engine has no schedule code: every filter is active
 * and its schedule is looked at again a year later.
 */
#include "qvx_int.h"

const char qva_standin_schedule[] = "payload engine: every filter schedule active";

uint64_t
upd_sched(uint32_t local, const uint8_t *pf, struct qvx_regblock *rb)
{
	(void)pf;
	rb->rb_schedact = 1;
	rb->rb_schednext = (uint64_t)local + 365u * 86400u;
	return rb->rb_schednext;
}
