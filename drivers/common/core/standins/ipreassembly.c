/*
 * Stand-in for IP reassembly ("mod:ipreassembly"), compiled while the driver
 * has no reassembly: fragments are not queued, each goes on by itself, and
 * the periodic cleanup has nothing to do.
 */
#include "core_dom.h"
#include "core_pkt.h"

const char qva_standin_ipreassembly[] = "IP reassembly: fragments go on one by one";

int
dom_ipreassembly_init(struct core_dom_sdh_object *dom)
{
	(void)dom;
	return 0;
}

void
dom_ipreassembly_exit(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

int
ip_reassembly(struct core_pkt *pkt, struct ir_handle **out)
{
	(void)pkt;
	*out = NULL;
	return 0;
}

struct zr_pkt *
ir_zr_pkt_from_irh(struct ir_handle *irh)
{
	(void)irh;
	return NULL;
}

void
ip_reassembly_release(struct ir_handle *irh)
{
	(void)irh;
}

void
ipreassembly_cleanup(struct core_dom_sdh_object *dom, const zr_time *now)
{
	(void)dom, (void)now;
}
