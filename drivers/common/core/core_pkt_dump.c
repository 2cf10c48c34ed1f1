/*
 * dbgdumppkt: a trace dump of a parsed packet (a debug aid; the filter
 * path does not call it).
 */
#include "core_pkt.h"
#include "zr_trace.h"

static uint32_t
be32(const uint8_t *b)
{
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

void
dbgdumppkt(struct core_pkt *pkt)
{
	const uint8_t *e = pkt->link_hdr, *t = pkt->trans_hdr;
	int id = pkt->zrdev != NULL ? (int)pkt->zrdev->id : -1;
	uint8_t f = t[13];

	zr_warn("id=%d %s\n", (int)pkt->seq, core_pkt_is_outgoing(pkt) ? "OUT" : "IN");
	zr_warn("%d  ETH{l=%u c=%p}  %02x:%02x:%02x:%02x:%02x:%02x -> %02x:%02x:%02x:%02x:%02x:%02x "
	    "(type=%04x, dlen=%u)\n", id, pkt->link_len, (const void *)e, e[6], e[7], e[8], e[9],
	    e[10], e[11], e[0], e[1], e[2], e[3], e[4], e[5], pkt->ethertype, pkt->dgram_len);
	if (pkt->proto != 6 || pkt->trans_hlen == 0)
		return;
	zr_warn("%d  TCP{l=%u/%u o=%u c=%p}  %d -> %d [%s%s%s%s%s%s%s%s ] (seq=%u/ack=%u)\n", id,
	    pkt->trans_hlen, pkt->payload_len, pkt->trans_off, (const void *)t, t[0] << 8 | t[1],
	    t[2] << 8 | t[3], (f & 0x80) ? " CWR" : "", (f & 0x40) ? " ECE" : "",
	    (f & 0x20) ? " URG" : "", (f & 0x10) ? " ACK" : "", (f & 0x08) ? " PSH" : "",
	    (f & 0x04) ? " RST" : "", (f & 0x02) ? " SYN" : "", (f & 0x01) ? " FIN" : "",
	    be32(t + 4), be32(t + 8));
}

/* The multi-line packet dump of the trace (area "net.packet.dump"), over
 * the packet's header copies. */
void
__zr_trace_packet(uint32_t level, const char *file, int line, const char *msg,
    struct core_pkt *pkt)
{
	struct zr_trace_pkt_view v;

	zr_memset(&v, 0, sizeof(v));
	v.seq = pkt->seq;
	v.outgoing = core_pkt_is_outgoing(pkt);
	v.dev_id = pkt->zrdev != NULL ? (int)pkt->zrdev->id : -1;
	v.dev_name = pkt->zrdev != NULL && pkt->zrdev->name != NULL ? pkt->zrdev->name : "";
	v.raw = pkt->raw_pkt;
	v.link = pkt->link_len != 0 ? pkt->link_hdr : NULL;
	v.link_len = pkt->link_len < CORE_PKT_LINK_COPY ? pkt->link_len : CORE_PKT_LINK_COPY;
	v.net_type = pkt->ethertype;
	v.net = pkt->ip_hlen != 0 ? pkt->ip_hdr : NULL;
	v.net_len = pkt->ip_hlen < CORE_PKT_IP_COPY ? pkt->ip_hlen : CORE_PKT_IP_COPY;
	v.net_off = pkt->link_len;
	v.dgram_len = pkt->dgram_len;
	v.trans_proto = (uint8_t)pkt->proto;
	v.trans = pkt->trans_hlen != 0 ? pkt->trans_hdr : NULL;
	v.trans_len = pkt->trans_hlen < CORE_PKT_TRANS_COPY ? pkt->trans_hlen : CORE_PKT_TRANS_COPY;
	v.trans_off = pkt->trans_off;
	v.data_len = pkt->payload_len;
	v.data_off = pkt->payload_off;
	v.data = NULL; /* the payload is not copied */
	zr_trace_packet_view(level, file, line, msg, &v);
}
