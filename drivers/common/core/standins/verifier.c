/*
 * Stand-in for the verifier's packet checks, compiled while the driver has
 * none: no event record is written for a refused packet.
 */
#include "core_pkt.h"

const char qva_standin_verifier[] = "verifier: no event records";

int
verifier_log(struct core_pkt *pkt, struct zrdev *dev, int reason, int include, const char *note)
{
	(void)pkt, (void)dev, (void)reason, (void)include, (void)note;
	return 0;
}
