/*
 * Whether a packet rule record applies to a packet (direction, interface)
 * and whether the packet meets its conditions, tested cheap first: active
 * flag, schedule, frame type, MAC lists, addresses, protocol, ICMP type and
 * code, ports, TCP flags. The packet's side is the walk's packet view
 * (packet.h). The indices a rule holds are trusted (the compiler wrote
 * them); entries past the engine's vectors are not read.
 */
#include "packet.h"
#include "qvx_image.h"

#define ICMPV6 58
#define SCHEDULE_RECHECK_SEC 60u
#define MAC_LEN 6
/* The tests run per rule walked; a call each would cost more than they do. */
#define RULE_TEST static inline __attribute__((always_inline)) int

static int
fail(const struct packet_view *v, const char *why)
{
	PACKET_TRACE(v, "%s:Packet does not match this filter", why);
	return 0;
}

RULE_TEST
rule_is_ip(const uint8_t *rule)
{
	uint16_t ft = qvx_get_u16(rule, QVX_PR_FRAMETYPE);

	return ft == QVX_PR_FT_IP || ft == QVX_PR_FT_IPV4_ONLY || ft == ETHERTYPE_IPV6;
}

RULE_TEST
rule_compatible(const uint8_t *rule, const struct packet_view *v)
{
	int incoming = (rule[QVX_PR_FLAGS] & QVX_PRF_INCOMING) != 0;

	if (v->compat_proto == ICMPV6) {
		if (v->icmp_type == 128)
			PACKET_TRACE(v, "found ping6 echo");
		return qvx_get_u16(rule, QVX_PR_PROTO) == ICMPV6;
	}
	if (incoming == v->outgoing)
		return 0;
	return (qvx_get_u32(rule, QVX_PR_IFMASK) >> v->ifshift) & 1;
}

/* The schedule is active in the packet's hour of the week; decoded at most
 * once a minute while it stays active. */
static int
schedule_ok(uint8_t *rule, const struct packet_view *v)
{
	uint32_t idx = qvx_get_u32(rule, QVX_PR_SCHED), now = v->pkt->time.sec, hour;
	uint32_t since = now - packet_scratch_get(rule, QVX_PR_SCHEDTIME);
	const uint8_t *sched;
	zr_tm tm;

	PACKET_TRACE(v, "checking schedule ");
	if (since < SCHEDULE_RECHECK_SEC) {
		PACKET_TRACE(v, "less than 60 sec elapsed since last schedule check: %d", (int)since);
		return 1;
	}
	if (v->scheds == NULL || idx >= v->sched_total ||
	    zr_time_decode(ZR_TIME_DECODE_LOCAL, &v->pkt->time, &tm) != 0)
		return fail(v, "001");
	hour = tm.wday * 24 + tm.hour;
	sched = v->scheds + (size_t)idx * QVX_SCHED_SIZE;
	if (hour >= 168 || !(sched[hour / 8] >> (hour % 8) & 1))
		return fail(v, "001");
	packet_scratch_put(rule, QVX_PR_SCHEDTIME, now);
	return 1;
}

RULE_TEST
frame_type_ok(const uint8_t *rule, const struct packet_view *v)
{
	uint16_t ft = qvx_get_u16(rule, QVX_PR_FRAMETYPE);
	int match;

	if (ft == 0)
		return 1;
	PACKET_TRACE(v, "checking frame type ");
	if (ft == QVX_PR_FT_IP)
		match = v->is_ip;
	else if (ft == QVX_PR_FT_IPV4_ONLY)
		match = v->ethertype == ETHERTYPE_IP;
	else
		match = v->ethertype == ft;
	if (rule[QVX_PR_FLAGS] & QVX_PRF_FRAMENOT)
		match = !match;
	return match ? 1 : fail(v, "003");
}

/* A list test under its negation bit: found under the negation, or not
 * found without it, fails. */
RULE_TEST
listed_ok(const struct packet_view *v, int found, int negated)
{
	if (found == negated)
		return fail(v, found ? "002" : "003");
	return 1;
}

RULE_TEST
mac_listed(const uint8_t *part, uint64_t mac, const struct packet_view *v)
{
	uint32_t first = qvx_get_u32(part, QVX_PRP_MAC_FIRST);
	uint32_t n = core_run_len(first, qvx_get_u32(part, QVX_PRP_MAC_COUNT), v->mac_total);

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *e = v->macs + (size_t)(first + i) * QVX_MAC_SIZE;

		if (qvx_get_u16(e, QVX_MAC_LEN) == MAC_LEN && packet_mac48(e + QVX_MAC_ADDR) == mac)
			return 1;
	}
	return 0;
}

RULE_TEST
mac_ok(const uint8_t *part, uint64_t mac, const struct packet_view *v, const char *what)
{
	if (qvx_get_u32(part, QVX_PRP_MAC_COUNT) == 0)
		return 1;
	PACKET_TRACE(v, "%s", what);
	return listed_ok(v, mac_listed(part, mac, v), (part[QVX_PRP_NEG] & QVX_PRN_MAC) != 0);
}

RULE_TEST
addr_ok(const uint8_t *part, uint32_t v4, const uint8_t *v6, const struct packet_view *v,
    const char *what)
{
	struct core_iplist l = {
		qvx_get_u32(part, QVX_PRP_MASK_FIRST), qvx_get_u32(part, QVX_PRP_MASK_COUNT),
		qvx_get_u32(part, QVX_PRP_RANGE_FIRST), qvx_get_u32(part, QVX_PRP_RANGE_COUNT),
	};

	if (l.mask_count == 0 && l.range_count == 0)
		return 1;
	PACKET_TRACE(v, "%s", what);
	return listed_ok(v, core_iplist_find(&v->ip, &l, v4, v6), (part[QVX_PRP_NEG] & QVX_PRN_ADDR) != 0);
}

RULE_TEST
protocol_ok(const uint8_t *rule, const struct packet_view *v)
{
	uint16_t p = qvx_get_u16(rule, QVX_PR_PROTO), p2 = qvx_get_u16(rule, QVX_PR_PROTO2);
	int equal;

	if (p2 != 0) {
		PACKET_TRACE(v, "checking multi protocol ");
		equal = v->proto == p || v->proto == p2;
	} else {
		PACKET_TRACE(v, "checking protocol ");
		equal = v->proto == p;
	}
	if (rule[QVX_PR_FLAGS] & QVX_PRF_PROTONOT)
		return equal ? fail(v, "004") : 1;
	return equal ? 1 : fail(v, "005");
}

/* An exact test (ICMP type and code, TCP flags) that `anyFlags` skips and
 * `not` inverts. */
RULE_TEST
flags_test(const uint8_t *rule, int equal)
{
	uint8_t f = rule[QVX_PR_FLAGS];

	if (f & QVX_PRF_ANYFLAGS)
		return 1;
	return (f & QVX_PRF_NOT) ? !equal : equal;
}

RULE_TEST
icmp_ok(const uint8_t *rule, const struct packet_view *v)
{
	int code_ok = (rule[QVX_PR_FLAGS] & QVX_PRF_ANYCODE) ||
	    v->icmp_code == qvx_get_u16(rule, QVX_PR_ICMPCODE);

	PACKET_TRACE(v, v->proto == ICMPV6 ? "checking ICMPv6 flags " : "checking ICMP flags ");
	return flags_test(rule, v->icmp_type == qvx_get_u16(rule, QVX_PR_ICMPTYPE) && code_ok);
}

RULE_TEST
port_listed(const uint8_t *part, uint16_t port, const struct packet_view *v)
{
	uint32_t first = qvx_get_u32(part, QVX_PRP_PORT_FIRST);
	uint32_t n = core_run_len(first, qvx_get_u32(part, QVX_PRP_PORT_COUNT), v->port_total);

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *e = v->ports + (size_t)(first + i) * QVX_PORT_SIZE;

		if (qvx_get_u16(e, QVX_PORT_LO) <= port && port <= qvx_get_u16(e, QVX_PORT_HI))
			return 1;
	}
	return 0;
}

RULE_TEST
port_ok(const uint8_t *part, uint16_t port, const struct packet_view *v, const char *what)
{
	if (qvx_get_u32(part, QVX_PRP_PORT_COUNT) == 0)
		return 1;
	PACKET_TRACE(v, "%s", what);
	return listed_ok(v, port_listed(part, port, v), (part[QVX_PRP_NEG] & QVX_PRN_PORT) != 0);
}

/* Steps after the frame type, for IP packets: addresses, protocol, then
 * what the protocol carries. */
RULE_TEST
ip_part_ok(const uint8_t *rule, const struct packet_view *v)
{
	const uint8_t *src = rule + QVX_PR_SRC, *dst = rule + QVX_PR_DST;

	if (!addr_ok(src, v->src4, v->src6, v, "checking srcip ") ||
	    !addr_ok(dst, v->dst4, v->dst6, v, "checking dstip "))
		return 0;
	if (qvx_get_u16(rule, QVX_PR_PROTO) == 0)
		return 1;
	if (!protocol_ok(rule, v))
		return 0;
	if (v->proto == 1 || v->proto == ICMPV6)
		return icmp_ok(rule, v);
	if (v->proto != 6 && v->proto != 17)
		return 1;
	PACKET_TRACE(v, "checking ports ");
	if (!port_ok(src, v->sport, v, "checking srcport ") || !port_ok(dst, v->dport, v, "checking dstport "))
		return 0;
	if (v->proto == 17)
		return 1;
	PACKET_TRACE(v, "checking TCP flags ");
	return flags_test(rule, v->tcp_flags == rule[QVX_PR_TCPFLAGS]);
}

RULE_TEST
rule_matches(uint8_t *rule, const struct packet_view *v)
{
	if (!(rule[QVX_PR_FLAGS] & QVX_PRF_ACTIVE)) {
		PACKET_TRACE(v, "rule is not active ");
		return 0;
	}
	if (qvx_get_u32(rule, QVX_PR_SCHED) != 0 && !schedule_ok(rule, v))
		return 0;
	if (!frame_type_ok(rule, v))
		return 0;
	if (!mac_ok(rule + QVX_PR_SRC, v->smac, v, "checking srcmac ") ||
	    !mac_ok(rule + QVX_PR_DST, v->dmac, v, "checking dstmac "))
		return 0;
	if (!rule_is_ip(rule) || (rule[QVX_PR_FLAGS] & QVX_PRF_FRAMENOT))
		return 1;
	if (!v->is_ip)
		return 0;
	return ip_part_ok(rule, v);
}

int
packet_rule_is_ip(const uint8_t *rule)
{
	return rule_is_ip(rule);
}

int
packet_is_packet_rule_compatible(const uint8_t *rule, const struct packet_view *v)
{
	return rule_compatible(rule, v);
}

int
packet_check_packet_rule(uint8_t *rule, const struct packet_view *v)
{
	return rule_matches(rule, v);
}

/* Both tests in one call, so that the walk pays one call per rule and the
 * tests are compiled together. */
int
packet_rule_test(uint8_t *rule, const struct packet_view *v)
{
	if (!rule_compatible(rule, v))
		return PACKET_RULE_SKIP;
	return rule_matches(rule, v) ? PACKET_RULE_MATCH : PACKET_RULE_FAIL;
}
