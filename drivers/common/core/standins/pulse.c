/*
 * Stand-in for the verifier's start and stop ("mod:verifier"), compiled
 * while the driver has no standby pulse: both do nothing, no pulse is sent.
 */
#include "core_dom.h"

const char qva_standin_pulse[] = "verifier: no standby pulse";

int
verifier_init(void)
{
	return 0;
}

int
verifier_exit(void)
{
	return 0;
}
