/*
 * Stand-in for tunnel handling ("mod:transition"), compiled while the driver
 * has none: tunnels are not decapsulated, the outer packet goes on.
 */
#include "core_dom.h"
#include "core_pkt.h"

const char qva_standin_transition[] = "tunnels: not decapsulated, the outer packet goes on";

int
dom_transition_init(struct core_dom_sdh_object *dom)
{
	(void)dom;
	return 0;
}

void
dom_transition_exit(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

int
transition_pkt_filter(struct core_pkt *pkt, uint32_t mask)
{
	(void)pkt, (void)mask;
	return 0;
}
