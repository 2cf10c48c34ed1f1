/*
 * The stage entry and its fixed pre-checks:
 *
 *   fragment -> packet_fragment_filter (108, 111, 112, 110, then the rules,
 *               whose only effect on a fragment is a bypass)
 *   TCP      -> packet_filter_check_tcp (105)
 *   IPv4     -> packet_filter4 (130, 106, 145)       \  a packet of a tracked
 *   IPv6     -> packet_filter6 (113, 130, 148, the   /  connection passes,
 *               address classes, 146, 145)              others meet the rules
 *   other    -> the rules
 *
 * A refusal here writes a type 1 record with the reason.
 */
#include "core_dom.h"
#include "packet.h"
#include "qvx_image.h"
#include "verifier/verifier.h"
#include "zr_trace.h"

#define TCP_CWR 0x80
#define TCP_ECE 0x40
#define IPV6_NO_NEXT_HEADER 59
#define IPV6_MIN_MTU 1280
#define FRAG_LIMIT 65535u

int
packet_init(void)
{
	return 0;
}

void
packet_exit(void)
{
}

static int
refuse(struct core_pkt *pkt, uint32_t reason)
{
	(void)packet_log(pkt, 0, reason, PACKET_RECORD_DENY);
	return CORE_VERDICT_DROP;
}

const uint8_t *
packet_ifrec(struct core_pkt *pkt)
{
	if (pkt->ifrec == NULL)
		pkt->ifrec = core_pkt_choose_ifrec(pkt->conf, pkt->zrdev);
	return pkt->ifrec;
}

static uint32_t
payload_bytes(const struct core_pkt *pkt)
{
	return (uint32_t)pkt->trans_hlen + pkt->payload_len;
}

int
packet_filter_check_tcp(struct core_pkt *pkt, uint8_t *conf)
{
	const uint8_t *ifrec = packet_ifrec(pkt);

	(void)conf;
	if ((pkt->trans_hdr[13] & (TCP_CWR | TCP_ECE)) == 0 || ifrec == NULL ||
	    qvx_get_u32(ifrec, QVX_IFS_DENYECN) == 0)
		return CORE_VERDICT_PASS;
	ZR_TRACE(2, "net.pf", " deny Tcp CWR/ECE flags interface config");
	return refuse(pkt, PACKET_REASON_ECN);
}

/* Without an interface record nothing is denied by the interface here;
 * the rules then refuse the packet with 135, which a fragment ignores. */
int
packet_fragment_filter(struct core_pkt *pkt, uint8_t *conf)
{
	const uint8_t *ifrec = packet_ifrec(pkt);
	uint32_t len = payload_bytes(pkt);
	uint32_t offset = (uint32_t)(pkt->frag & CORE_FRAG_OFFSET_MASK) * 8;
	uint32_t min_offset = core_pkt_var(pkt, PACKET_VAR_FRAG_MIN_OFFSET);
	uint32_t min_size = core_pkt_var(pkt, PACKET_VAR_FRAG_MIN_SIZE);

	(void)conf;
	if (ifrec != NULL && qvx_get_u32(ifrec, QVX_IFS_DENYFRAG) != 0)
		return refuse(pkt, PACKET_REASON_FRAG_DENIED);
	if (offset + len > FRAG_LIMIT)
		return refuse(pkt, PACKET_REASON_FRAG_BOUNDS);
	if (offset != 0 && min_offset != 0 && offset < min_offset)
		return refuse(pkt, PACKET_REASON_FRAG_OFFSET);
	if ((pkt->frag & (CORE_FRAG_OFFSET_MASK | CORE_FRAG_MF)) == CORE_FRAG_MF && min_size != 0 &&
	    len < min_size)
		return refuse(pkt, PACKET_REASON_FRAG_SMALL);
	/* a denial waits for the reassembled datagram, which meets the rules again */
	return packet_filter_rules(pkt) == CORE_VERDICT_BYPASS ? CORE_VERDICT_BYPASS
	    : CORE_VERDICT_PASS;
}

/* The last step of both address families: rules only outside a tracked
 * connection. */
static int
rules_unless_tracked(struct core_pkt *pkt)
{
	return pkt->conn != NULL ? CORE_VERDICT_PASS : packet_filter_rules(pkt);
}

static int
incoming_same_addr(const struct core_pkt *pkt, const uint8_t *src, const uint8_t *dst, size_t n)
{
	return core_pkt_var(pkt, PACKET_VAR_BLOCK_SAME_SRCDST_IP) == 1 &&
	    !core_pkt_is_outgoing(pkt) && zr_memcmp(src, dst, n) == 0;
}

static int
drops_empty(const struct core_pkt *pkt)
{
	return core_pkt_var(pkt, PACKET_VAR_DROP_IP_ZERO_PAYLOAD) == 1 && payload_bytes(pkt) == 0;
}

int
packet_filter4(struct core_pkt *pkt, uint8_t *conf)
{
	const uint8_t *src = pkt->ip_hdr + 12, *dst = pkt->ip_hdr + 16;
	static const uint8_t zero[4];

	(void)conf;
	if (NEVER(!core_pkt_has_ipv4_hdr(pkt))) {
		ZR_TRACE(1, "net.packet", "no IPv4 header");
		return CORE_VERDICT_DROP;
	}
	if (incoming_same_addr(pkt, src, dst, 4))
		return refuse(pkt, PACKET_REASON_SAME_ADDR);
	if (core_pkt_var(pkt, PACKET_VAR_PASS_NULL_IP) == 0 &&
	    (zr_memcmp(src, zero, 4) == 0 || zr_memcmp(dst, zero, 4) == 0))
		return refuse(pkt, PACKET_REASON_NULL_ADDR);
	if (drops_empty(pkt))
		return refuse(pkt, PACKET_REASON_NO_PAYLOAD);
	return rules_unless_tracked(pkt);
}

/* 2001:0000::/32, the Teredo prefix. */
static int
is_teredo(const uint8_t *addr)
{
	return addr[0] == 0x20 && addr[1] == 0x01 && addr[2] == 0 && addr[3] == 0;
}

/* An empty IPv6 packet under DROP_IP_ZERO_PAYLOAD: a Teredo bubble goes on
 * (to the rules), any other is refused. */
static int
teredo_bubble(const struct core_pkt *pkt, const uint8_t *src, const uint8_t *dst)
{
	if (pkt->proto != IPV6_NO_NEXT_HEADER || !(is_teredo(dst) || is_teredo(src)))
		return 0;
	ZR_TRACE(2, "net.packet", "detected Teredo bubble, letting through");
	return 1;
}

int
packet_filter6(struct core_pkt *pkt, uint8_t *conf)
{
	const uint8_t *src = pkt->ip_hdr + 8, *dst = pkt->ip_hdr + 24;
	uint32_t frame = (uint32_t)pkt->link_len + pkt->dgram_len;
	int v;

	(void)conf;
	if (NEVER(!core_pkt_has_ipv6_hdr(pkt))) {
		ZR_TRACE(1, "net.packet", "packet missing IPv6 header");
		return CORE_VERDICT_DROP;
	}
	if (core_pkt_var(pkt, PACKET_VAR_BLOCK_IPV6) != 0)
		return refuse(pkt, PACKET_REASON_IPV6_BLOCKED);
	if (incoming_same_addr(pkt, src, dst, 16))
		return refuse(pkt, PACKET_REASON_SAME_ADDR);
	if (core_pkt_var(pkt, PACKET_VAR_DROP_IPV6_MIN_MTU) == 1 && (pkt->frag & CORE_FRAG_MF) &&
	    frame < IPV6_MIN_MTU)
		return refuse(pkt, PACKET_REASON_SMALL_FRAG6);
	if ((v = verifier_check_ipv6_addr(pkt, src, 0xFFFF)) != 0 ||
	    (v = verifier_check_ipv6_addr(pkt, dst, 0xFFFF)) != 0)
		return v;
	if (src[0] == 0xFF)
		return refuse(pkt, PACKET_REASON_MULTICAST_SRC);
	if (drops_empty(pkt) && !teredo_bubble(pkt, src, dst))
		return refuse(pkt, PACKET_REASON_NO_PAYLOAD);
	if (pkt->proto == 58)
		ZR_TRACE(2, "net.packet", "detected ICMPv6");
	return rules_unless_tracked(pkt);
}

int
packet_filter(struct core_pkt *pkt, uint8_t *conf)
{
	int v;

	ZR_ASSERT(conf != NULL);
	if (NEVER(pkt == NULL || pkt->conf == NULL))
		return CORE_VERDICT_PASS;
	if (core_pkt_is_fragment(pkt))
		return packet_fragment_filter(pkt, conf);
	if (pkt->trans_hlen != 0 && pkt->proto == 6 &&
	    (v = packet_filter_check_tcp(pkt, conf)) != CORE_VERDICT_PASS)
		return v;
	switch (pkt->ethertype) {
	case ETHERTYPE_IP:
		return packet_filter4(pkt, conf);
	case ETHERTYPE_IPV6:
		return packet_filter6(pkt, conf);
	default:
		return packet_filter_rules(pkt);
	}
}
