/*
 * Test control of IP reassembly: a test's own injection calls for the
 * time-exceeded answers (NULL restores the defaults). Built into
 * qva_driver_test_seams only, never into a program that runs the system.
 */
#include "ipreassembly.h"

void
ipreassembly_set_glue(const struct ir_glue *glue)
{
	__atomic_store_n(&ipreassembly_glue, glue != NULL ? glue : &ipreassembly_default_glue,
	    __ATOMIC_RELEASE);
}
