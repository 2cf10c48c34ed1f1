/*
 * Stand-in for the connection types and dynamic rules, compiled while the
 * driver has none: a configuration load builds nothing (so there is nothing
 * to free), no connection type ever matches, no dynamic rule is kept and
 * none admits a packet to the firewall rules.
 */
#include "conntrack.h"
#include "core_dom.h"

const char qva_standin_ctypes[] = "connection types: none built, none match, no dynamic rules";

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
