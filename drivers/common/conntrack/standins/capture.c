/*
 * Stand-in for the capture groups, compiled while the driver has none:
 * nothing adds packets to a connection's group, so there is nothing to
 * write or free.
 */
#include "conntrack.h"

const char qva_standin_capture[] = "capture groups: nothing captured";

void
zrg_cleanup(struct ct_capture_group *group)
{
	(void)group;
}

void
zrg_flush(void *dom, void *group)
{
	(void)dom, (void)group;
}
