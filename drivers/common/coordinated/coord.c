/*
 * The component "mod:coordinated": no per-domain state, every packet passes.
 */
#include "coord.h"
#include "core_dom.h"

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

int
coordinated_packet_hook_v4(struct core_pkt *pkt)
{
	(void)pkt;
	return CORE_VERDICT_PASS;
}

int
coordinated_packet_hook_v6(struct core_pkt *pkt)
{
	(void)pkt;
	return CORE_VERDICT_PASS;
}
