/*
 * Whether a packet rule record applies to a packet (direction, interface)
 * and whether the packet meets its conditions, tested cheap first: active
 * flag, schedule, frame type, MAC lists, addresses, protocol, ICMP type and
 * code, ports, TCP flags. The indices a rule holds are trusted (the
 * compiler wrote them); entries past the engine's vectors are not read.
 */
#include "core_iplist.h"
#include "packet.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define NO_TRANSPORT 256u
#define ICMPV6 58
#define SCHEDULE_RECHECK_SEC 60u
#define MAC_LEN 6

static int
fail(const char *why)
{
	ZR_TRACE(3, "net.pf", "%s:Packet does not match this filter", why);
	return 0;
}

int
packet_rule_is_ip(const uint8_t *rule)
{
	uint16_t ft = qvx_get_u16(rule, QVX_PR_FRAMETYPE);

	return ft == QVX_PR_FT_IP || ft == QVX_PR_FT_IPV4_ONLY || ft == ETHERTYPE_IPV6;
}

int
packet_is_packet_rule_compatible(const uint8_t *rule, const struct core_pkt *pkt)
{
	uint32_t proto = pkt->trans_hlen != 0 ? pkt->proto : NO_TRANSPORT;
	int incoming = (rule[QVX_PR_FLAGS] & QVX_PRF_INCOMING) != 0;

	if (proto == ICMPV6) {
		if (pkt->trans_hdr[0] == 128)
			ZR_TRACE(3, "net.pf", "found ping6 echo");
		return qvx_get_u16(rule, QVX_PR_PROTO) == ICMPV6;
	}
	if (incoming == core_pkt_is_outgoing(pkt))
		return 0;
	return (qvx_get_u32(rule, QVX_PR_IFMASK) >> (packet_ifindex(pkt) % 32)) & 1;
}

/* A vector of the packet engine record and its element count. */
static const uint8_t *
pe_vector(const uint8_t *pe, size_t vec, uint32_t *count)
{
	*count = qvx_get_u32(pe, QVX_PE_COUNT(vec));
	return qvx_get_ptr(pe, vec);
}

/* The schedule is active in the packet's hour of the week; decoded at most
 * once a minute while it stays active. */
static int
schedule_ok(uint8_t *rule, const struct core_pkt *pkt, const uint8_t *pe)
{
	uint32_t idx = qvx_get_u32(rule, QVX_PR_SCHED), now = pkt->time.sec, n, hour;
	uint32_t since = now - packet_scratch_get(rule, QVX_PR_SCHEDTIME);
	const uint8_t *sched = pe_vector(pe, QVX_PE_SCHED, &n);
	zr_tm tm;

	ZR_TRACE(3, "net.pf", "checking schedule ");
	if (since < SCHEDULE_RECHECK_SEC) {
		ZR_TRACE(3, "net.pf", "less than 60 sec elapsed since last schedule check: %d",
		    (int)since);
		return 1;
	}
	if (sched == NULL || idx >= n || zr_time_decode(ZR_TIME_DECODE_LOCAL, &pkt->time, &tm) != 0)
		return fail("001");
	hour = tm.wday * 24 + tm.hour;
	sched += (size_t)idx * QVX_SCHED_SIZE;
	if (hour >= 168 || !(sched[hour / 8] >> (hour % 8) & 1))
		return fail("001");
	packet_scratch_put(rule, QVX_PR_SCHEDTIME, now);
	return 1;
}

static int
frame_type_ok(const uint8_t *rule, const struct core_pkt *pkt)
{
	uint16_t ft = qvx_get_u16(rule, QVX_PR_FRAMETYPE);
	int match;

	if (ft == 0)
		return 1;
	ZR_TRACE(3, "net.pf", "checking frame type ");
	if (ft == QVX_PR_FT_IP)
		match = core_pkt_is_ip(pkt);
	else if (ft == QVX_PR_FT_IPV4_ONLY)
		match = pkt->ethertype == ETHERTYPE_IP;
	else
		match = pkt->ethertype == ft;
	if (rule[QVX_PR_FLAGS] & QVX_PRF_FRAMENOT)
		match = !match;
	return match ? 1 : fail("003");
}

/* A list test under its negation bit: found under the negation, or not
 * found without it, fails. */
static int
listed_ok(int found, int negated)
{
	if (found == negated)
		return fail(found ? "002" : "003");
	return 1;
}

static int
mac_listed(const uint8_t *part, const uint8_t *mac, const uint8_t *pe)
{
	uint32_t first = qvx_get_u32(part, QVX_PRP_MAC_FIRST), count = qvx_get_u32(part, QVX_PRP_MAC_COUNT);
	uint32_t n;
	const uint8_t *v = pe_vector(pe, QVX_PE_MAC, &n);

	for (uint32_t i = first; v != NULL && i < n && i - first < count; i++) {
		const uint8_t *e = v + (size_t)i * QVX_MAC_SIZE;

		if (qvx_get_u16(e, QVX_MAC_LEN) == MAC_LEN && zr_memcmp(e + QVX_MAC_ADDR, mac, MAC_LEN) == 0)
			return 1;
	}
	return 0;
}

static int
mac_ok(const uint8_t *part, const uint8_t *mac, const uint8_t *pe, const char *what)
{
	if (qvx_get_u32(part, QVX_PRP_MAC_COUNT) == 0)
		return 1;
	ZR_TRACE(3, "net.pf", "%s", what);
	return listed_ok(mac_listed(part, mac, pe), (part[QVX_PRP_NEG] & QVX_PRN_MAC) != 0);
}

/* addr: the IPv6 address, or the IPv4 address in network order. */
static int
addr_ok(const uint8_t *part, const struct core_pkt *pkt, const uint8_t *addr, const uint8_t *pe,
    const char *what)
{
	struct core_iplist l = {
		qvx_get_u32(part, QVX_PRP_MASK_FIRST), qvx_get_u32(part, QVX_PRP_MASK_COUNT),
		qvx_get_u32(part, QVX_PRP_RANGE_FIRST), qvx_get_u32(part, QVX_PRP_RANGE_COUNT),
	};
	int v6 = pkt->ethertype == ETHERTYPE_IPV6;

	if (l.mask_count == 0 && l.range_count == 0)
		return 1;
	ZR_TRACE(3, "net.pf", "%s", what);
	return listed_ok(core_iplist_match(pe, &l, v6 ? 0 : core_be32(addr), v6 ? addr : NULL),
	    (part[QVX_PRP_NEG] & QVX_PRN_ADDR) != 0);
}

static int
protocol_ok(const uint8_t *rule, const struct core_pkt *pkt)
{
	uint16_t p = qvx_get_u16(rule, QVX_PR_PROTO), p2 = qvx_get_u16(rule, QVX_PR_PROTO2);
	int equal;

	if (p2 != 0) {
		ZR_TRACE(3, "net.pf", "checking multi protocol ");
		equal = pkt->proto == p || pkt->proto == p2;
	} else {
		ZR_TRACE(3, "net.pf", "checking protocol ");
		equal = pkt->proto == p;
	}
	if (rule[QVX_PR_FLAGS] & QVX_PRF_PROTONOT)
		return equal ? fail("004") : 1;
	return equal ? 1 : fail("005");
}

/* An exact test (ICMP type and code, TCP flags) that `anyFlags` skips and
 * `not` inverts. */
static int
flags_test(const uint8_t *rule, int equal)
{
	uint8_t f = rule[QVX_PR_FLAGS];

	if (f & QVX_PRF_ANYFLAGS)
		return 1;
	return (f & QVX_PRF_NOT) ? !equal : equal;
}

static int
icmp_ok(const uint8_t *rule, const struct core_pkt *pkt)
{
	int code_ok = (rule[QVX_PR_FLAGS] & QVX_PRF_ANYCODE) ||
	    pkt->trans_hdr[1] == qvx_get_u16(rule, QVX_PR_ICMPCODE);

	ZR_TRACE(3, "net.pf", pkt->proto == ICMPV6 ? "checking ICMPv6 flags " : "checking ICMP flags ");
	return flags_test(rule, pkt->trans_hdr[0] == qvx_get_u16(rule, QVX_PR_ICMPTYPE) && code_ok);
}

static int
port_listed(const uint8_t *part, uint16_t port, const uint8_t *pe)
{
	uint32_t first = qvx_get_u32(part, QVX_PRP_PORT_FIRST), count = qvx_get_u32(part, QVX_PRP_PORT_COUNT);
	uint32_t n;
	const uint8_t *v = pe_vector(pe, QVX_PE_PORT, &n);

	for (uint32_t i = first; v != NULL && i < n && i - first < count; i++) {
		const uint8_t *e = v + (size_t)i * QVX_PORT_SIZE;

		if (qvx_get_u16(e, QVX_PORT_LO) <= port && port <= qvx_get_u16(e, QVX_PORT_HI))
			return 1;
	}
	return 0;
}

static int
port_ok(const uint8_t *part, uint16_t port, const uint8_t *pe, const char *what)
{
	if (qvx_get_u32(part, QVX_PRP_PORT_COUNT) == 0)
		return 1;
	ZR_TRACE(3, "net.pf", "%s", what);
	return listed_ok(port_listed(part, port, pe), (part[QVX_PRP_NEG] & QVX_PRN_PORT) != 0);
}

/* Steps after the frame type, for IP packets: addresses, protocol, then
 * what the protocol carries. */
static int
ip_part_ok(const uint8_t *rule, const struct core_pkt *pkt, const uint8_t *pe)
{
	const uint8_t *src = rule + QVX_PR_SRC, *dst = rule + QVX_PR_DST;
	int v6 = pkt->ethertype == ETHERTYPE_IPV6;

	if (!addr_ok(src, pkt, pkt->ip_hdr + (v6 ? 8 : 12), pe, "checking srcip ") ||
	    !addr_ok(dst, pkt, pkt->ip_hdr + (v6 ? 24 : 16), pe, "checking dstip "))
		return 0;
	if (qvx_get_u16(rule, QVX_PR_PROTO) == 0)
		return 1;
	if (!protocol_ok(rule, pkt))
		return 0;
	if (pkt->proto == 1 || pkt->proto == ICMPV6)
		return icmp_ok(rule, pkt);
	if (pkt->proto != 6 && pkt->proto != 17)
		return 1;
	ZR_TRACE(3, "net.pf", "checking ports ");
	if (!port_ok(src, core_be16(pkt->trans_hdr), pe, "checking srcport ") ||
	    !port_ok(dst, core_be16(pkt->trans_hdr + 2), pe, "checking dstport "))
		return 0;
	if (pkt->proto == 17)
		return 1;
	ZR_TRACE(3, "net.pf", "checking TCP flags ");
	return flags_test(rule, (pkt->trans_hdr[13] & 0x3F) == rule[QVX_PR_TCPFLAGS]);
}

int
packet_check_packet_rule(uint8_t *rule, const struct core_pkt *pkt, const uint8_t *pe)
{
	static const uint8_t no_mac[MAC_LEN];
	const uint8_t *dmac = pkt->link_len >= 14 ? pkt->link_hdr : no_mac;
	const uint8_t *smac = pkt->link_len >= 14 ? pkt->link_hdr + 6 : no_mac;

	if (!(rule[QVX_PR_FLAGS] & QVX_PRF_ACTIVE)) {
		ZR_TRACE(3, "net.pf", "rule is not active ");
		return 0;
	}
	if (qvx_get_u32(rule, QVX_PR_SCHED) != 0 && !schedule_ok(rule, pkt, pe))
		return 0;
	if (!frame_type_ok(rule, pkt))
		return 0;
	if (!mac_ok(rule + QVX_PR_SRC, smac, pe, "checking srcmac ") ||
	    !mac_ok(rule + QVX_PR_DST, dmac, pe, "checking dstmac "))
		return 0;
	if (!packet_rule_is_ip(rule) || (rule[QVX_PR_FLAGS] & QVX_PRF_FRAMENOT))
		return 1;
	if (!core_pkt_is_ip(pkt))
		return 0;
	return ip_part_ok(rule, pkt, pe);
}
