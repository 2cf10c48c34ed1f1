/*
 * Stand-ins for the stages that the dispatcher calls and other parts of
 * the driver provide: the bypass filter, the blacklist, the firewall
 * rules, reassembly, tunnel handling, connection tracking, the verifier's
 * event record and the firewall's event record. Each is weak (see
 * qva_stubs.c for how a real definition replaces it) and lets the packet
 * go on, as its comment says, until its stage exists.
 *
 * Also the stage table the dispatcher goes through (core_pkt_stages).
 */
#include "core_pkt.h"

#define STAGE_STUB __attribute__((weak))

/* Bypass filter: nothing is bypassed yet, the packet goes on. */
STAGE_STUB int micro_packet_hook_common(struct core_pkt *pkt) { (void)pkt; return 0; }
/* Blacklist: no address is listed yet, the packet goes on. */
STAGE_STUB int blacklist_packet_hook_v4(struct core_pkt *pkt) { (void)pkt; return 0; }
STAGE_STUB int blacklist_packet_hook_v6(struct core_pkt *pkt) { (void)pkt; return 0; }
/* Firewall rules: no rule is applied yet, the packet goes on. */
STAGE_STUB int packet_filter(struct core_pkt *pkt, uint8_t *conf)
{
	(void)pkt, (void)conf;
	return 0;
}
/* Reassembly: fragments are not queued yet; each goes on by itself. */
STAGE_STUB int ip_reassembly(struct core_pkt *pkt, struct ir_handle **out)
{
	(void)pkt;
	*out = NULL;
	return 0;
}
STAGE_STUB struct zr_pkt *ir_zr_pkt_from_irh(struct ir_handle *irh) { (void)irh; return NULL; }
STAGE_STUB void ip_reassembly_release(struct ir_handle *irh) { (void)irh; }
/* Tunnels: not decapsulated yet, the outer packet goes on. */
STAGE_STUB int transition_pkt_filter(struct core_pkt *pkt, uint32_t mask)
{
	(void)pkt, (void)mask;
	return 0;
}
/* Connection tracking: the conntrack component defines these; the
 * stand-ins serve a build without it (no connection found, every packet
 * passes the stateful stage). */
STAGE_STUB void conntrack_lookup(struct core_pkt *pkt, uint8_t *conf) { (void)pkt, (void)conf; }
STAGE_STUB int stateful_process(struct core_pkt *pkt) { (void)pkt; return 0; }
STAGE_STUB void hostent_put(void *hostent) { (void)hostent; }
/* Verifier and firewall event records: not written until those stages
 * exist. */
STAGE_STUB int verifier_log(struct core_pkt *pkt, struct zrdev *dev, int reason, int include,
    const char *note)
{
	(void)pkt, (void)dev, (void)reason, (void)include, (void)note;
	return 0;
}
STAGE_STUB int packet_log(struct core_pkt *pkt, uint32_t rule_id, uint32_t reason, uint32_t type)
{
	(void)pkt, (void)rule_id, (void)reason, (void)type;
	return 0;
}

static const struct core_pkt_stages core_pkt_real_stages = {
	.micro = micro_packet_hook_common,
	.blacklist_v4 = blacklist_packet_hook_v4,
	.blacklist_v6 = blacklist_packet_hook_v6,
	.rules = packet_filter,
	.reassembly = ip_reassembly,
	.reassembled_pkt = ir_zr_pkt_from_irh,
	.reassembly_release = ip_reassembly_release,
	.tunnels = transition_pkt_filter,
	.conn_lookup = conntrack_lookup,
	.stateful = stateful_process,
	.hostent_release = hostent_put,
	.verifier_log = verifier_log,
	.packet_log = packet_log,
};

const struct core_pkt_stages *core_pkt_stages = &core_pkt_real_stages;

void
core_pkt_set_stages(const struct core_pkt_stages *stages)
{
	__atomic_store_n(&core_pkt_stages, stages != NULL ? stages : &core_pkt_real_stages,
	    __ATOMIC_RELEASE);
}
