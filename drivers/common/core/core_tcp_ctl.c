/*
 * TCP control segments for a packet's connection: one segment (a reset,
 * for connection tracking) towards the packet's receiver or its sender,
 * with the link and tunnel headers the reply needs, and the pair of resets
 * that closes both ends.
 */
#include "conntrack.h"
#include "core_inject.h"

#define TCP_CTL_HLEN 20
#define TCP_FLAG_RST 0x04

/* The 20-byte header (ports from the packet, exchanged when reverse) and the data. */
static uint8_t *
build_segment(const struct core_pkt *pkt, uint32_t seq, uint32_t ack, uint16_t window,
    uint8_t flags, const void *data, uint32_t len, int reverse)
{
	uint8_t *seg = zr_zalloc(TCP_CTL_HLEN + (size_t)len);

	if (seg == NULL)
		return NULL;
	zr_memcpy(seg, pkt->trans_hdr + (reverse ? 2 : 0), 2);
	zr_memcpy(seg + 2, pkt->trans_hdr + (reverse ? 0 : 2), 2);
	core_put_be32(seg + 4, seq);
	core_put_be32(seg + 8, ack);
	seg[12] = (TCP_CTL_HLEN / 4) << 4;
	seg[13] = flags;
	core_put_be16(seg + 14, window);
	if (len != 0)
		zr_memcpy(seg + TCP_CTL_HLEN, data, len);
	return seg;
}

/* Out when the segment goes the packet's way from the local host, or back
 * to a remote sender. */
static uint32_t
segment_direction(const struct core_pkt *pkt, int reverse)
{
	return (core_pkt_is_outgoing(pkt) != 0) != (reverse != 0) ? ZR_INJECT_OUT : 0;
}

static int
send_segment(struct core_pkt *pkt, const uint8_t *link, uint32_t link_len, uint8_t *seg,
    uint32_t seg_len, int reverse)
{
	struct zrdev *dev = pkt->zrdev;
	uint32_t dir = segment_direction(pkt, reverse), len = seg_len - TCP_CTL_HLEN;
	uint8_t ip[40];

	if (pkt->ethertype == ETHERTYPE_IP) {
		pkt_util_init_iph(pkt, ip, (uint16_t)(20 + seg_len), dev, dev->id, reverse);
		ip[6] = 0x40; /* don't fragment */
		ip[9] = 6;
		return core_inject_tcp_pkt(link, link_len, ip, seg, TCP_CTL_HLEN, seg + TCP_CTL_HLEN, len,
		    dev->dom, dev->id, dir);
	}
	pkt_util_init_ip6h(pkt, ip, (uint16_t)seg_len, dev, dev->id, 6, reverse);
	return core_inject_tcp6_pkt(link, link_len, ip, 40, seg, TCP_CTL_HLEN, seg + TCP_CTL_HLEN, len,
	    dev->dom, dev->id, dir);
}

int
zr_pkt_send_tcp_ctl(struct core_pkt *pkt, const uint8_t *peer_mac, uint32_t seq, uint32_t ack,
    uint16_t window, uint8_t flags, const void *data, uint32_t len, int direction)
{
	uint32_t seg_len = TCP_CTL_HLEN + len, ip_len, link_len = 0;
	uint8_t *link = NULL, *seg;
	int reverse = direction != 0, rc;

	if (pkt->zrdev == NULL)
		return ZR_ERR_NO_DEV;
	if (pkt->ethertype != ETHERTYPE_IP && pkt->ethertype != ETHERTYPE_IPV6)
		return ZR_ERR_BAD_IP;
	ip_len = pkt->ethertype == ETHERTYPE_IP ? 20 : 40;
	if (len > 0xFFFF - TCP_CTL_HLEN - ip_len || (len != 0 && data == NULL))
		return ZR_ERR_INVAL;
	if ((rc = transition_create_link_headers(pkt, peer_mac, reverse, &link, &link_len)) != 0)
		return rc;
	/* the tunnel layer copies the outer headers: their lengths and sums are this reply's */
	if (link_len > CORE_ETH_HLEN &&
	    (rc = pkt_util_fix_tunnel_headers(link, link_len, ip_len + seg_len)) != 0) {
		zr_free(link);
		return rc;
	}
	if ((seg = build_segment(pkt, seq, ack, window, flags, data, len, reverse)) == NULL) {
		zr_free(link);
		return ZR_ERR_NOMEM;
	}
	rc = send_segment(pkt, link, link_len, seg, seg_len, reverse);
	zr_free(seg);
	zr_free(link);
	return rc;
}

int
zr_packet_build_double_reset(struct core_pkt *pkt, void *conn, uint32_t seq1, uint32_t ack1,
    uint32_t seq2, uint32_t ack2)
{
	int rc = 0;

	(void)conn; /* the packet's headers name both ends */
	if (seq1 != 0 || ack1 != 0)
		rc = zr_pkt_send_tcp_ctl(pkt, NULL, seq1, ack1, 0, TCP_FLAG_RST, NULL, 0, 0);
	if (rc == 0 && (seq2 != 0 || ack2 != 0))
		rc = zr_pkt_send_tcp_ctl(pkt, NULL, seq2, ack2, 0, TCP_FLAG_RST, NULL, 0, 1);
	return rc;
}
