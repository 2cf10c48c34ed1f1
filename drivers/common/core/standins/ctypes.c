/*
 * Stand-in for the connection types and dynamic rules, compiled while the
 * driver has none: a configuration load builds nothing (so there is nothing
 * to free), no connection type ever matches (nor after a configuration
 * change), no dynamic rule is kept and none admits a packet to the firewall
 * rules; the domain's rule list has nothing to set up or free.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "payload.h"

const char qva_standin_ctypes[] = "connection types: none built, none match, no dynamic rules";

void
ctypes_init(void)
{
}

void
ctypes_build(void *fset)
{
	(void)fset;
}

void
ctypes_cleanup(void *fset)
{
	(void)fset;
}

int
ctypes_find(const void *fset, struct core_pkt *pkt, uint32_t vport, void *query, int mirror)
{
	(void)fset, (void)pkt, (void)vport, (void)query, (void)mirror;
	return 0;
}

int
ctypes_recompute(const void *fset, uint32_t ifindex, void *query)
{
	(void)fset, (void)ifindex, (void)query;
	return 0;
}

int
drule_init(struct core_dom_sdh_object *dom)
{
	return dom != NULL ? 0 : ZR_ERR_NO_DOM;
}

void
drule_cleanup(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

void
drule_add(const void *drule, void *pkt)
{
	(void)drule, (void)pkt;
}

uint32_t
drules_find_virtual_port(struct core_pkt *pkt)
{
	(void)pkt;
	return 0;
}
