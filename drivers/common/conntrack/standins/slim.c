/*
 * Stand-in for the segment tracker, compiled while the driver has none: no
 * tracker can be made, so the stateful TCP filter's set-up refuses with
 * -305 and nothing is inspected.
 */
#include "conntrack.h"

const char qva_standin_slim[] = "segment tracker: none made";

void *
qva_slim_init(const void *ctype, void **where, void *unused, struct core_pkt *pkt)
{
	(void)ctype, (void)where, (void)unused, (void)pkt;
	return NULL;
}

struct qvx_constate *
qva_slim_constate(void *tracker)
{
	(void)tracker;
	return NULL;
}

int
qva_slim_input(void *tracker, struct core_pkt *pkt)
{
	(void)tracker, (void)pkt;
	return 0;
}

int
qva_slim_output(void *tracker, struct core_pkt *pkt)
{
	(void)tracker, (void)pkt;
	return 0;
}

void
qva_slim_free(void *tracker)
{
	(void)tracker;
}
