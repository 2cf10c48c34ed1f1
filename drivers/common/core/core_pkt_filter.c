/*
 * core_pkt_filter: the fixed stage order for one parsed packet, and the
 * checks of this file (sanity, transport header lengths, the interface
 * record choice).
 *
 *   1 sanity (IP)  2 transport check (IP)  3 fragments: rules, reassembly
 *   4 not a fragment (IP): connection look-up, bypass filter
 *   5 mask 0x10: blacklist (IP), rules   6 stateful: tunnels, stateful stage
 *   7 event record when the log flags ask for one
 *
 * The first of steps 1-6 that gives a non-zero verdict ends the filter
 * without step 7 (the stateful stage excepted).
 */
#include "core_pkt.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define VERDICT_EXIT(v) do {                                                  \
	ZR_TRACE(2, "net.packet", "verdict(%d): %s:%d", (v), __func__, __LINE__); \
	return (v);                                                           \
} while (0)

/* Verifier reasons and what a record includes. */
#define REASON_INVALID_LEN 107
#define REASON_IPV6_HDR_LEN 118
#define REASON_NO_IP_HDR 127
#define REASON_NO_ETH 128
#define REASON_TCP_HDR 131
#define REASON_OTHER_HDR 149
#define INCLUDE_LINK 2
#define INCLUDE_LINK_IP 6

const uint8_t *
core_pkt_choose_ifrec(const uint8_t *conf, const struct zrdev *dev)
{
	const uint8_t *pe, *rows, *row;
	uint32_t idx = dev != NULL ? dev->id : 0xFFFFFFFFu, n;

	if (conf == NULL || (pe = qvx_get_ptr(conf, QVX_HDR_PKTENG)) == NULL)
		return NULL;
	rows = qvx_get_ptr(pe, QVX_PE_IFSTATE);
	n = qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_IFSTATE));
	if (rows == NULL || n == 0)
		return NULL;
	row = rows + (size_t)(idx < n ? idx : 0) * QVX_IFS_SIZE;
	return qvx_get_u32(row, QVX_IFS_MARKER) == QVX_IFS_MARKER_VALUE ? row : NULL;
}

uint32_t
core_pkt_is_stateful_enabled(struct core_pkt *pkt)
{
	if (pkt->ifrec == NULL)
		pkt->ifrec = core_pkt_choose_ifrec(pkt->conf, pkt->zrdev);
	if (pkt->ifrec == NULL)
		return 0;
	switch (pkt->proto) {
	case 6:
		return qvx_get_u32(pkt->ifrec, QVX_IFS_TCP);
	case 17:
		return qvx_get_u32(pkt->ifrec, QVX_IFS_UDP);
	case 1:
	case 58:
		return qvx_get_u32(pkt->ifrec, QVX_IFS_ICMP);
	default:
		return 0;
	}
}

static int
reject(struct core_pkt *pkt, int reason, int include, const char *what)
{
	ZR_TRACE(2, "net.packet", "%s", what);
	(void)core_pkt_stage_table()->verifier_log(pkt, pkt->zrdev, reason, include, NULL);
	return CORE_VERDICT_DROP;
}

int
core_pkt_integchk_trans(struct core_pkt *pkt, uint8_t *conf)
{
	(void)conf;
	if (pkt->ifrec == NULL)
		pkt->ifrec = core_pkt_choose_ifrec(pkt->conf, pkt->zrdev);
	if (core_pkt_is_fragment(pkt))
		return 0;
	switch (pkt->proto) {
	case 6:
		if (pkt->trans_hlen < 20)
			return reject(pkt, REASON_TCP_HDR, INCLUDE_LINK_IP, "Invalid TCP header length");
		break;
	case 17:
		if (pkt->trans_hlen < 8)
			return reject(pkt, REASON_OTHER_HDR, INCLUDE_LINK_IP, "Invalid UDP header length");
		break;
	case 1:
		if (pkt->trans_hlen < 8)
			return reject(pkt, REASON_OTHER_HDR, INCLUDE_LINK_IP, "Invalid ICMP header length");
		break;
	case 58:
		if (pkt->trans_hlen < 8)
			return reject(pkt, REASON_OTHER_HDR, INCLUDE_LINK_IP,
			    "Invalid ICMPv6 header length");
		break;
	default:
		break;
	}
	return 0;
}

static int
sanity_ipv4(struct core_pkt *p)
{
	uint32_t frame = (uint32_t)p->link_len + p->dgram_len, total = p->ip_total_len;

	if (p->link_len < 14)
		return reject(p, REASON_NO_ETH, 0, " eth header unreadable");
	if (p->ip_hlen < 20 || (p->ip_hdr[0] >> 4) != 4)
		return reject(p, REASON_NO_IP_HDR, INCLUDE_LINK, " IPv4 header NULL");
	if (total < p->ip_hlen || total + p->link_len > frame) {
		ZR_TRACE(2, "net.packet", "invalid_ip_datagram_len: %d < %d || %d > %d", (int)total,
		    (int)p->ip_hlen, (int)(total + p->link_len), (int)frame);
		return reject(p, REASON_INVALID_LEN, INCLUDE_LINK, " Invalid IPv4 datagram length");
	}
	if ((uint32_t)p->ip_hlen + p->trans_hlen > total ||
	    total + p->link_len > (uint32_t)p->link_len + p->dgram_len) {
		ZR_TRACE(2, "net.packet", "invalid_ip_datagram_len: %d > %d || %d > %d",
		    (int)(p->ip_hlen + p->trans_hlen), (int)total, (int)(total + p->link_len),
		    (int)frame);
		return reject(p, REASON_INVALID_LEN, INCLUDE_LINK_IP, " Invalid IP datagram length");
	}
	return 0;
}

static int
sanity_ipv6(struct core_pkt *p)
{
	uint32_t frame = (uint32_t)p->link_len + p->dgram_len;
	uint32_t plen = (uint32_t)(p->ip_hdr[4] << 8 | p->ip_hdr[5]);

	if (p->link_len < 14)
		return reject(p, REASON_NO_ETH, 0, "eth header unreadable. Drop packet");
	if (p->ip_hlen < 40 || (p->ip_hdr[0] >> 4) != 6)
		return reject(p, REASON_NO_IP_HDR, INCLUDE_LINK, " IPv6 header missing from IPv6 packet");
	if (p->ip_hlen != 40)
		return reject(p, REASON_IPV6_HDR_LEN, INCLUDE_LINK, " Invalid IPv6 header length");
	if (p->trans_hlen > plen || (uint32_t)p->link_len + 40 + plen > frame)
		return reject(p, REASON_INVALID_LEN, INCLUDE_LINK_IP, " Invalid IP datagram length");
	return 0;
}

/* Step 3: a fragment goes through the rules and reassembly; a completed
 * datagram runs the whole dispatcher again. */
static int
filter_fragment(struct core_pkt *pkt, uint8_t *conf, uint32_t mask)
{
	const struct core_pkt_stages *st = core_pkt_stage_table();
	struct ir_handle *irh = NULL;
	struct zr_pkt *whole;
	int v;

	if ((mask & CORE_HOOK_MASK_RULES) && (v = st->rules(pkt, conf)) != 0)
		return v;
	if (st->reassembly(pkt, &irh) != 0)
		return CORE_VERDICT_DROP;
	if (irh == NULL)
		return CORE_VERDICT_PASS;
	whole = st->reassembled_pkt(irh);
	v = whole != NULL ? core_pkt_hook_reentry(whole, pkt, mask) : CORE_VERDICT_DROP;
	st->reassembly_release(irh);
	return v;
}

static void
log_event(struct core_pkt *pkt, int v)
{
	uint32_t type = v == CORE_VERDICT_DROP ? 1 : 6;

	if ((pkt->log_flags & 0x03) == 0)
		return;
	if (pkt->log_flags & 0x20)
		(void)core_pkt_stage_table()->packet_log(pkt, 0, pkt->log_id, type);
	else
		(void)core_pkt_stage_table()->packet_log(pkt, pkt->log_id, 0, type);
}

int
core_pkt_filter(struct core_pkt *pkt, uint8_t *conf, uint32_t mask, const uint8_t *ifrec)
{
	const struct core_pkt_stages *st = core_pkt_stage_table();
	int ip = core_pkt_is_ip(pkt), stateful = 0, v;

	if (pkt->ifrec == NULL)
		pkt->ifrec = ifrec;
	if (ip) {
		v = pkt->ethertype == ETHERTYPE_IP ? sanity_ipv4(pkt) : sanity_ipv6(pkt);
		if (v != 0)
			VERDICT_EXIT(v);
		if ((v = core_pkt_integchk_trans(pkt, conf)) != 0)
			VERDICT_EXIT(v);
		if (core_pkt_is_fragment(pkt)) {
			if ((v = filter_fragment(pkt, conf, mask)) != 0)
				VERDICT_EXIT(v);
			log_event(pkt, v);
			return v;
		}
		st->conn_lookup(pkt, conf);
		stateful = core_pkt_is_stateful_enabled(pkt) != 0 || (mask & CORE_HOOK_MASK_STATEFUL);
		if ((v = st->micro(pkt)) != 0)
			VERDICT_EXIT(v);
	}
	if (mask & CORE_HOOK_MASK_RULES) {
		if (ip) {
			v = pkt->ethertype == ETHERTYPE_IP ? st->blacklist_v4(pkt) : st->blacklist_v6(pkt);
			if (v != 0)
				VERDICT_EXIT(v);
		}
		if ((v = st->rules(pkt, conf)) != 0)
			VERDICT_EXIT(v);
	}
	v = 0;
	if (stateful) {
		if ((v = st->tunnels(pkt, mask)) != 0)
			VERDICT_EXIT(v);
		v = st->stateful(pkt);
	}
	log_event(pkt, v);
	return v;
}
