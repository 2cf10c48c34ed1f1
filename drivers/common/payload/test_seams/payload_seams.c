/*
 * Test control of the payload glue: a test's own engine and SSL calls in
 * place of the driver's (NULL restores them). Built into
 * qva_driver_test_seams only, never into a program that runs the system.
 */
#include "payload.h"

void
payload_set_ops(const struct payload_ops *ops)
{
	__atomic_store_n(&payload_calls, ops != NULL ? ops : &payload_default_ops, __ATOMIC_RELEASE);
}
