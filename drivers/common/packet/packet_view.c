/*
 * The packet view of the rule walk (packet.h): the packet's fields the rule
 * tests compare and the engine's list vectors, read once per packet.
 */
#include "packet.h"
#include "qvx_image.h"

#define NO_TRANSPORT 256u

/* 6 MAC bytes as one word; the rule tests read list entries the same way. */
static uint64_t
link_mac(const struct core_pkt *pkt, size_t off)
{
	return pkt->link_len >= 14 ? packet_mac48(pkt->link_hdr + off) : 0;
}

static const uint8_t *
pe_vector(const uint8_t *pe, size_t vec, uint32_t *count)
{
	const uint8_t *base = qvx_get_ptr(pe, vec);

	*count = base != NULL ? qvx_get_u32(pe, QVX_PE_COUNT(vec)) : 0;
	return base;
}

static void
view_addresses(struct packet_view *v, const struct core_pkt *pkt)
{
	v->src6 = v->dst6 = NULL;
	v->src4 = v->dst4 = 0;
	if (v->v6) {
		v->src6 = pkt->ip_hdr + 8;
		v->dst6 = pkt->ip_hdr + 24;
	} else {
		v->src4 = core_be32(pkt->ip_hdr + 12);
		v->dst4 = core_be32(pkt->ip_hdr + 16);
	}
}

void
packet_view_init(struct packet_view *v, const struct core_pkt *pkt, const uint8_t *pe)
{
	v->pkt = pkt;
	v->trace = ZR_TRACE_ON(3, "net.pf");
	v->compat_proto = pkt->trans_hlen != 0 ? pkt->proto : NO_TRANSPORT;
	v->proto = pkt->proto;
	v->outgoing = core_pkt_is_outgoing(pkt);
	v->ifshift = packet_ifindex(pkt) % 32;
	v->ethertype = pkt->ethertype;
	v->is_ip = core_pkt_is_ip(pkt);
	v->v6 = pkt->ethertype == ETHERTYPE_IPV6;
	v->smac = link_mac(pkt, 6);
	v->dmac = link_mac(pkt, 0);
	view_addresses(v, pkt);
	v->sport = core_be16(pkt->trans_hdr);
	v->dport = core_be16(pkt->trans_hdr + 2);
	v->tcp_flags = pkt->trans_hdr[13] & 0x3F;
	v->icmp_type = pkt->trans_hdr[0];
	v->icmp_code = pkt->trans_hdr[1];
	core_iplist_vecs_init(&v->ip, pe);
	v->macs = pe_vector(pe, QVX_PE_MAC, &v->mac_total);
	v->ports = pe_vector(pe, QVX_PE_PORT, &v->port_total);
	v->scheds = pe_vector(pe, QVX_PE_SCHED, &v->sched_total);
}
