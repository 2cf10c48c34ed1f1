/*
 * Test control of connection tracking: a test's own glue table in place of
 * the driver's (NULL restores it). Built into qva_driver_test_seams only,
 * never into a program that runs the system.
 */
#include "conntrack.h"

void
conntrack_set_glue(const struct ct_glue *glue)
{
	__atomic_store_n(&conntrack_glue, glue != NULL ? glue : &conntrack_default_glue,
	    __ATOMIC_RELEASE);
}
