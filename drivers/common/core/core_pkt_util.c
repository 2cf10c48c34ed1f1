/*
 * Header builders for the packets the driver makes from a parsed packet:
 * IPv4, IPv6 and Ethernet headers towards either end, and the length and
 * checksum fix-up of the tunnel headers in front of a reply.
 */
#include "core_inject.h"
#include "zr_trace.h"

/* Source and destination of size n at src_at and dst_at, exchanged when reverse. */
static void
copy_ends(uint8_t *out, const uint8_t *in, uint32_t src_at, uint32_t dst_at, uint32_t n,
    int reverse)
{
	zr_memcpy(out + src_at, in + (reverse ? dst_at : src_at), n);
	zr_memcpy(out + dst_at, in + (reverse ? src_at : dst_at), n);
}

void
pkt_util_init_iph(const struct core_pkt *pkt, uint8_t *out, uint16_t total_len,
    const struct zrdev *dev, uint32_t id, int reverse)
{
	(void)dev, (void)id;
	ZR_ASSERT(pkt->ethertype == ETHERTYPE_IP);
	out[0] = 0x45;
	out[1] = 0;
	core_put_be16(out + 2, total_len);
	core_put_be16(out + 4, zr_pseudo_random_u32() & 0xFFFF);
	out[6] = out[7] = 0;
	out[8] = 128;
	out[9] = 0;
	copy_ends(out, pkt->ip_hdr, 12, 16, 4, reverse);
}

void
pkt_util_init_ip6h(const struct core_pkt *pkt, uint8_t *out, uint16_t payload_len,
    const struct zrdev *dev, uint32_t id, uint8_t next_header, int reverse)
{
	(void)dev, (void)id;
	ZR_ASSERT(pkt->ethertype == ETHERTYPE_IPV6);
	ZR_ASSERT(pkt->ip_hlen >= 40);
	zr_memset(out, 0, 40);
	out[0] = 0x60;
	core_put_be16(out + 4, payload_len);
	out[6] = next_header;
	out[7] = 64;
	copy_ends(out, pkt->ip_hdr, 8, 24, 16, reverse);
}

int
pkt_util_init_ethh(const struct core_pkt *pkt, uint8_t *out, int reverse)
{
	if (pkt->link_len < CORE_ETH_HLEN)
		return ZR_ERR_BAD_ETH;
	/* an Ethernet MAC is 6 bytes; a longer link address would not fit the header */
	if (pkt->zrdev != NULL && pkt->zrdev->lladdr_len != CORE_ETH_ALEN)
		return ZR_ERR_NOT_ETH;
	copy_ends(out, pkt->link_hdr, 6, 0, CORE_ETH_ALEN, reverse);
	/* the network type: a tag of the original header is not rebuilt */
	core_put_be16(out + 12, pkt->ethertype);
	return 0;
}

/* ---- Tunnel headers of a reply -------------------------------------------- */

#define GRE_FLAG_CSUM 0x8000
#define GRE_FLAG_KEY 0x2000
#define GRE_FLAG_SEQ 0x1000

/* What follows a header: an EtherType for the next network header, or a
 * GRE or UDP header. */
enum tun_next { TUN_END, TUN_ETYPE, TUN_GRE, TUN_UDP };

static enum tun_next
next_of_proto(uint8_t proto, uint32_t *etype)
{
	switch (proto) {
	case 4:
		*etype = ETHERTYPE_IP;
		return TUN_ETYPE;
	case 41:
		*etype = ETHERTYPE_IPV6;
		return TUN_ETYPE;
	case 47:
		return TUN_GRE;
	case 17:
		return TUN_UDP;
	default:
		return TUN_END;
	}
}

static int
fix_ipv4(uint8_t *h, uint32_t room, uint32_t after, uint32_t *hlen, uint8_t *proto)
{
	if (room < 20 || (h[0] >> 4) != 4 || (*hlen = (uint32_t)(h[0] & 0x0F) * 4) < 20 ||
	    *hlen > room)
		return ZR_ERR_TUNNEL_ENCAP;
	if (after > 0xFFFF)
		return ZR_ERR_OVERFLOW;
	core_put_be16(h + 2, after);
	zr_set_ip_xsum(h);
	*proto = h[9];
	return 0;
}

static int
is_ipv6_ext(uint8_t nh)
{
	return nh == 0 || nh == 43 || nh == 44 || nh == 51 || nh == 60;
}

/* The fixed header and its extension headers; *proto the last next header. */
static int
fix_ipv6(uint8_t *h, uint32_t room, uint32_t after, uint32_t *hlen, uint8_t *proto)
{
	uint32_t off = 40, n;
	uint8_t nh;

	if (room < 40 || (h[0] >> 4) != 6)
		return ZR_ERR_TUNNEL_ENCAP;
	if (after - 40 > 0xFFFF)
		return ZR_ERR_OVERFLOW;
	core_put_be16(h + 4, after - 40);
	for (nh = h[6]; is_ipv6_ext(nh); nh = h[off - n]) {
		if (off + 2 > room)
			return ZR_ERR_TUNNEL_ENCAP;
		n = nh == 44 ? 8 : nh == 51 ? ((uint32_t)h[off + 1] + 2) * 4
		    : ((uint32_t)h[off + 1] + 1) * 8;
		if (n > room - off)
			return ZR_ERR_TUNNEL_ENCAP;
		off += n; /* the next header byte is the first of the one just passed */
	}
	*hlen = off;
	*proto = nh;
	return 0;
}

/* Basic GRE or GRE with a sequence number: the sum and key forms are never
 * decapsulated, so no reply is built into them. */
static int
gre_len(const uint8_t *h, uint32_t room, uint32_t *hlen, uint32_t *etype)
{
	uint32_t flags;

	if (room < 4)
		return ZR_ERR_TUNNEL_ENCAP;
	flags = core_be16(h);
	if (flags & (GRE_FLAG_CSUM | GRE_FLAG_KEY) || (flags & 0x0007) != 0)
		return ZR_ERR_TUNNEL_ENCAP;
	*hlen = (flags & GRE_FLAG_SEQ) ? 8 : 4;
	*etype = core_be16(h + 2);
	return *hlen <= room ? 0 : ZR_ERR_TUNNEL_ENCAP;
}

int
pkt_util_fix_tunnel_headers(uint8_t *hdrs, uint32_t len, uint32_t inner_len)
{
	uint32_t off = CORE_ETH_HLEN, etype, hlen = 0;
	enum tun_next next = TUN_ETYPE;
	uint8_t proto = 0;
	int rc = 0;

	if (len < CORE_ETH_HLEN)
		return ZR_ERR_TUNNEL_ENCAP;
	etype = core_be16(hdrs + 12);
	while (off < len && rc == 0) {
		uint8_t *h = hdrs + off;
		uint32_t room = len - off, after = room + inner_len;

		switch (next) {
		case TUN_ETYPE:
			if (etype == ETHERTYPE_IP)
				rc = fix_ipv4(h, room, after, &hlen, &proto);
			else if (etype == ETHERTYPE_IPV6)
				rc = fix_ipv6(h, room, after, &hlen, &proto);
			else
				rc = ZR_ERR_TUNNEL_ENCAP;
			if (rc == 0)
				next = next_of_proto(proto, &etype);
			break;
		case TUN_GRE:
			rc = gre_len(h, room, &hlen, &etype);
			next = TUN_ETYPE;
			break;
		case TUN_UDP:
			/* UDP (Teredo): its length; no sum; the indicators behind it end the headers */
			if (room < 8 || after > 0xFFFF)
				return room < 8 ? ZR_ERR_TUNNEL_ENCAP : ZR_ERR_OVERFLOW;
			core_put_be16(h + 4, after);
			h[6] = h[7] = 0;
			return 0;
		default:
			return ZR_ERR_TUNNEL_ENCAP;
		}
		off += hlen;
	}
	if (rc == 0 && off != len)
		rc = ZR_ERR_TUNNEL_ENCAP;
	return rc;
}
