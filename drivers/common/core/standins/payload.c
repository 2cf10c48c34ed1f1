/*
 * Stand-in for the payload glue ("core:payloadg", "mod:payload"), compiled
 * while the driver has none: every datagram passes uninspected (its length)
 * and the engine's actions are not logged. The domain component still arms
 * and stops the connection cleanup callout, as the real one must. The engine
 * is not started, so nothing hands core the engine's services
 * (core_engine_set_ops): the table commands answer as an empty table set
 * and the configuration load has no option step.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"

const char qva_standin_payload[] = "payload glue: nothing inspected, no actions logged";

int
payload_global_init(void)
{
	return 0;
}

int
payload_global_exit(void)
{
	return 0;
}

int
dom_payload_init(struct core_dom_sdh_object *dom)
{
	if (dom == NULL)
		return ZR_ERR_INVAL;
	return conntrack_timer_start(dom);
}

void
dom_payload_exit(struct core_dom_sdh_object *dom)
{
	conntrack_timer_stop(dom);
}

int
qvx_process_payload_packet(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len)
{
	(void)cs, (void)len;
	return (int)pkt->payload_len;
}

int
qvx_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id, uint64_t pos,
    int withdata, const char *note, int notelen)
{
	(void)bag, (void)status, (void)action, (void)filter_id, (void)pos, (void)withdata,
	    (void)note, (void)notelen;
	return 0;
}
