/*
 * Test control of the packet dispatcher: a test's own stage table in place
 * of the driver's (NULL restores it). Built into qva_driver_test_seams only,
 * never into a program that runs the system.
 */
#include "core_pkt.h"

void
core_pkt_set_stages(const struct core_pkt_stages *stages)
{
	__atomic_store_n(&core_pkt_stages, stages != NULL ? stages : &core_pkt_default_stages,
	    __ATOMIC_RELEASE);
}
