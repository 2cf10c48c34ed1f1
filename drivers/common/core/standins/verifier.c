/*
 * Stand-in for the verifier ("mod:verifier"), compiled while the driver has
 * no verifier: it starts and stops without work and writes no event record.
 */
#include "core_dom.h"
#include "core_pkt.h"

const char qva_standin_verifier[] = "verifier: no start-up work, no event records";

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

int
verifier_log(struct core_pkt *pkt, struct zrdev *dev, int reason, int include, const char *note)
{
	(void)pkt, (void)dev, (void)reason, (void)include, (void)note;
	return 0;
}
