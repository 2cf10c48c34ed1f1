/*
 * Stand-in for the bypass filter, compiled while the driver has none:
 * nothing is bypassed, every packet goes on.
 */
#include "core_pkt.h"

const char qva_standin_micro[] = "bypass filter: nothing bypassed";

int
micro_packet_hook_common(struct core_pkt *pkt)
{
	(void)pkt;
	return 0;
}
