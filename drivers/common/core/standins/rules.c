/*
 * Stand-in for the firewall rules ("mod:packet"), compiled while the driver
 * has no rule stage: the component starts and stops without work, no rule
 * is applied (every packet goes on) and no firewall event record is written.
 */
#include "core_dom.h"
#include "core_pkt.h"

const char qva_standin_rules[] = "firewall rules: every packet goes on, no event records";

int
packet_init(void)
{
	return 0;
}

void
packet_exit(void)
{
}

int
packet_filter(struct core_pkt *pkt, uint8_t *conf)
{
	(void)pkt, (void)conf;
	return 0;
}

int
packet_log(struct core_pkt *pkt, uint32_t rule_id, uint32_t reason, uint32_t type)
{
	(void)pkt, (void)rule_id, (void)reason, (void)type;
	return 0;
}
