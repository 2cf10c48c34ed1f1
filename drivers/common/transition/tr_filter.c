/*
 * The tunnel stage: for a packet that gets stateful processing, after the
 * firewall rules passed it, recognise a tunnel, make the inner packet and
 * run the whole stage chain on it. Any error of a handler drops the outer
 * packet; a non-zero inner verdict is the outer packet's.
 */
#include "transition.h"
#include "zr_trace.h"

static int
filtering(const struct core_pkt *pkt, uint32_t id)
{
	return (int)core_pkt_var(pkt, id);
}

/* ---- Decapsulation, one per tunnel kind ------------------------------------ */

int
transition_strip_ipip(struct core_pkt *pkt, struct tr_pkt **out)
{
	return transition_create(out, pkt, ETHERTYPE_IP, pkt->ip_hlen, transition_header_copy_ipv4);
}

int
transition_strip_6in4(struct core_pkt *pkt, struct tr_pkt **out)
{
	return transition_create(out, pkt, ETHERTYPE_IPV6, pkt->ip_hlen,
	    transition_header_copy_ipv4);
}

/* Basic GRE, or GRE with only the sequence number (8 bytes, RFC 2890): the
 * inner packet starts after the whole header, never inside it. */
int
transition_strip_ipv4_gre(struct core_pkt *pkt, struct tr_pkt **out)
{
	uint8_t gre[TR_GRE_HLEN];
	uint32_t flags, hlen;
	int rc;

	if ((rc = tr_read_bytes(pkt, CORE_ITER_TRANS, 0, gre, sizeof(gre))) != 0)
		return ZR_ERR_TUNNEL_ENCAP;
	flags = core_be16(gre);
	if (flags & TR_GRE_REFUSED) {
		ZR_TRACE(2, TR_TRACE, "TRNS: packet #%u GRE flags %#x refused", pkt->seq, flags);
		return ZR_ERR_TUNNEL_ENCAP;
	}
	hlen = (flags & TR_GRE_FLAG_SEQ) ? TR_GRE_SEQ_HLEN : TR_GRE_HLEN;
	return transition_create(out, pkt, core_be16(gre + 2), (uint32_t)pkt->ip_hlen + hlen,
	    transition_header_copy_ipv4_gre);
}

int
transition_strip_4in6(struct core_pkt *pkt, struct tr_pkt **out)
{
	return transition_create(out, pkt, ETHERTYPE_IP, pkt->trans_off, transition_header_copy_ipv6);
}

/* ---- Recognition ----------------------------------------------------------- */

typedef int (*tr_handler_fn)(struct core_pkt *pkt, struct tr_pkt **out);

static int
teredo_handler(struct core_pkt *pkt, struct tr_pkt **out)
{
	(void)out;
	return transition_handle_teredo(pkt);
}

static uint16_t
udp_port(const struct core_pkt *pkt, int dst)
{
	return core_be16(pkt->trans_hdr + (dst ? 2 : 0));
}

/* UDP with room for an IPv6 header in its payload, on the Teredo port unless
 * the strict check is off. */
static int
teredo_candidate(const struct core_pkt *pkt)
{
	if (pkt->proto != TR_PROTO_UDP || pkt->trans_hlen < 8 ||
	    pkt->payload_len < TR_TEREDO_MIN_PAYLOAD)
		return 0;
	if (core_pkt_var(pkt, TR_VAR_STRICT_TEREDO_PORT_CHECK) == 0)
		return 1;
	return udp_port(pkt, 0) == TR_TEREDO_PORT || udp_port(pkt, 1) == TR_TEREDO_PORT;
}

static tr_handler_fn
ipv4_handler(struct core_pkt *pkt)
{
	switch (pkt->proto) {
	case TR_PROTO_IPIP:
		return transition_strip_ipip;
	case TR_PROTO_IPV6:
		return transition_strip_6in4;
	case TR_PROTO_GRE:
		return transition_strip_ipv4_gre;
	default:
		break;
	}
	if (!teredo_candidate(pkt))
		return NULL;
	ZR_TRACE(3, TR_TRACE, "TRNS: packet #%d might be Teredo", (int)pkt->seq);
	return teredo_handler;
}

int
transition_handle_ipv4(struct core_pkt *pkt, struct tr_pkt **out)
{
	int mode = filtering(pkt, TR_VAR_IPV4_TUNNEL_FILTERING);
	tr_handler_fn handler;

	*out = NULL;
	if (mode == TR_FILTERING_OFF || !core_pkt_has_ipv4_hdr(pkt))
		return 0;
	if (pkt->proto == TR_PROTO_UDP)
		ZR_TRACE(3, TR_TRACE, "TRNS: packet #%d ... %s %u->%u", (int)pkt->seq, "UDP",
		    udp_port(pkt, 0), udp_port(pkt, 1));
	else
		ZR_TRACE(3, TR_TRACE, "TRNS: packet #%d ... %s %u->%u", (int)pkt->seq, "not-UDP", 0u,
		    0u);
	if ((handler = ipv4_handler(pkt)) == NULL)
		return 0;
	if (mode == TR_FILTERING_DROP)
		return ZR_ERR_TUNNEL_ENCAP;
	return handler(pkt, out);
}

/* IPv4 in IPv6 is the IPv6 packet whose walk of its extension headers ends
 * at next header 4 (RFC 2473). */
int
transition_handle_ipv6(struct core_pkt *pkt, struct tr_pkt **out)
{
	int mode = filtering(pkt, TR_VAR_IPV6_TUNNEL_FILTERING);

	*out = NULL;
	if (mode == TR_FILTERING_OFF || !core_pkt_has_ipv6_hdr(pkt) || pkt->proto != TR_PROTO_IPIP)
		return 0;
	if (mode == TR_FILTERING_DROP)
		return ZR_ERR_TUNNEL_ENCAP;
	return transition_strip_4in6(pkt, out);
}

/* ---- Re-entry -------------------------------------------------------------- */

int
transition_reinject(struct core_pkt *pkt, struct tr_pkt *inner, uint32_t mask)
{
	int v;

	if (inner == NULL)
		return 0;
	ZR_TRACE(3, TR_TRACE, "TRNS: stripped off tunnel, recursing into core_pkt_hook()");
	v = core_pkt_hook_reentry(&inner->zp, pkt, mask);
	ZR_TRACE(3, TR_TRACE, "TRNS: processing... rc=%d", v);
	tr_pkt_free(inner);
	return v;
}

static int
handle(struct core_pkt *pkt, struct tr_pkt **inner)
{
	*inner = NULL;
	if (pkt->ethertype == ETHERTYPE_IP)
		return transition_handle_ipv4(pkt, inner);
	if (pkt->ethertype == ETHERTYPE_IPV6)
		return transition_handle_ipv6(pkt, inner);
	return 0;
}

int
transition_pkt_filter(struct core_pkt *pkt, uint32_t mask)
{
	struct tr_pkt *inner;
	int rc;

	if ((rc = handle(pkt, &inner)) != 0) {
		ZR_TRACE(2, TR_TRACE, "TRNS: packet #%u dropped, rc=%d", pkt->seq, rc);
		if (inner != NULL)
			tr_pkt_free(inner);
		return CORE_VERDICT_DROP;
	}
	return transition_reinject(pkt, inner, mask);
}

int
transition_packet_hook_common(struct core_pkt *pkt, uint32_t mask, int family)
{
	struct tr_pkt *inner = NULL;
	int rc;

	if ((mask & ~0xFFu) == 0)
		return 0;
	if (core_pkt_is_stateful_enabled(pkt) == 0 && (pkt->log_flags & 0x80))
		return 0;
	if (family == 0)
		rc = transition_handle_ipv4(pkt, &inner);
	else if (family == 1)
		rc = transition_handle_ipv6(pkt, &inner);
	else
		return 0;
	if (rc != 0)
		return CORE_VERDICT_DROP;
	return transition_reinject(pkt, inner, CORE_HOOK_MASK_ALL);
}

int
transition_packet_hook_v4(struct core_pkt *pkt)
{
	return pkt->ethertype == ETHERTYPE_IP ? transition_packet_hook_common(pkt, pkt->hook_mask, 0)
	    : 0;
}

int
transition_packet_hook_v6(struct core_pkt *pkt)
{
	return pkt->ethertype == ETHERTYPE_IPV6 ? transition_packet_hook_common(pkt, pkt->hook_mask, 1)
	    : 0;
}
