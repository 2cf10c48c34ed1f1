/*
 * The stage table the dispatcher goes through (core_pkt_stages): the bypass
 * filter, the blacklist, the firewall rules, reassembly, tunnel handling,
 * connection tracking, the verifier's event record and the firewall's event
 * record. Each entry names its component's function.
 */
#include "core_pkt.h"

const struct core_pkt_stages core_pkt_default_stages = {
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

const struct core_pkt_stages *core_pkt_stages = &core_pkt_default_stages;
