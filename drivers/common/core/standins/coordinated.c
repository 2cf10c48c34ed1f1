/*
 * Stand-in for the standby pulse ("mod:coordinated"), compiled while the
 * driver has none: the domain component starts and stops without work.
 */
#include "core_dom.h"

const char qva_standin_coordinated[] = "standby pulse: no work at domain start and stop";

int
dom_coord_init(struct core_dom_sdh_object *dom)
{
	(void)dom;
	return 0;
}

void
dom_coord_exit(struct core_dom_sdh_object *dom)
{
	(void)dom;
}
