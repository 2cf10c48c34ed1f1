/*
 * The tunnel headers of a reply into a tunnelled connection: each level's
 * header copy (the outer packet's bytes in front of the inner packet,
 * addresses exchanged for a reply to the sender), and the link headers
 * that stack them behind a rebuilt Ethernet header, outermost first.
 *
 * The copies keep the received lengths and checksums; the packet
 * construction sets them for the reply's size.
 */
#include "core_inject.h"
#include "transition.h"

static void
swap_bytes(uint8_t *a, uint8_t *b, uint32_t n)
{
	uint32_t i;

	for (i = 0; i < n; i++) {
		uint8_t t = a[i];

		a[i] = b[i];
		b[i] = t;
	}
}

/* The strip length of bytes of the outer packet, from its IP header on. */
static int
copy_level(struct core_pkt *pkt, uint8_t *buf, uint32_t size, uint32_t *len)
{
	struct tr_pkt *tr = tr_pkt_of(pkt->raw_pkt);

	if (tr == NULL)
		return ZR_ERR_TUNNEL_ENCAP;
	if (tr->strip == 0 || tr->strip > size)
		return ZR_ERR_NOSPACE;
	*len = tr->strip;
	return tr_read_bytes(tr->outer, CORE_ITER_IP, 0, buf, tr->strip);
}

static int
copy_ipv4_swapped(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size, uint32_t *len)
{
	int rc = copy_level(pkt, buf, size, len);

	if (rc == 0 && swap) {
		if (*len < 20)
			return ZR_ERR_TUNNEL_ENCAP;
		swap_bytes(buf + 12, buf + 16, 4);
	}
	return rc;
}

int
transition_header_copy_ipv4(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size)
{
	uint32_t len;

	return copy_ipv4_swapped(pkt, swap, buf, size, &len);
}

/* GRE: the IPv4 header and the GRE header behind it; only the addresses change. */
int
transition_header_copy_ipv4_gre(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size)
{
	return transition_header_copy_ipv4(pkt, swap, buf, size);
}

int
transition_header_copy_ipv6(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size)
{
	uint32_t len;
	int rc = copy_level(pkt, buf, size, &len);

	if (rc == 0 && swap) {
		if (len < TR_IP6_HLEN)
			return ZR_ERR_TUNNEL_ENCAP;
		swap_bytes(buf + 8, buf + 24, 16);
	}
	return rc;
}

/* The UDP ports follow the IPv4 header, whatever its length. */
int
transition_header_copy_teredo(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size)
{
	uint32_t len, hlen;
	int rc = copy_ipv4_swapped(pkt, swap, buf, size, &len);

	if (rc == 0 && swap) {
		hlen = (uint32_t)(buf[0] & 0x0F) * 4;
		if (len < hlen + 4)
			return ZR_ERR_TUNNEL_ENCAP;
		swap_bytes(buf + hlen, buf + hlen + 2, 2);
	}
	return rc;
}

/* ---- Link headers of a reply ---------------------------------------------- */

struct link_build {
	const uint8_t *dst_mac;
	int swap;
	uint8_t *buf;
	uint32_t total;
};

/* The outermost level: the Ethernet header, with room for the tunnel
 * headers of the levels inside (acc bytes). */
static int
build_outermost(struct core_pkt *pkt, struct link_build *b, uint32_t acc)
{
	int rc;

	if (pkt->link_len < CORE_ETH_HLEN)
		return ZR_ERR_BAD_ETH;
	if ((b->buf = zr_alloc((size_t)CORE_ETH_HLEN + acc + 16)) == NULL)
		return ZR_ERR_NOMEM;
	if ((rc = pkt_util_init_ethh(pkt, b->buf, b->swap)) != 0)
		return rc;
	if (b->dst_mac != NULL)
		zr_memcpy(b->buf, b->dst_mac, CORE_ETH_ALEN);
	b->total = CORE_ETH_HLEN + acc;
	return 0;
}

/* The levels from pkt outwards; acc is the length of the tunnel headers of
 * the levels inside pkt. The nesting is bounded by the dispatcher's re-entry
 * cap, which every tunnel packet passed. */
static int
build_level(struct core_pkt *pkt, struct link_build *b, uint32_t acc)
{
	struct tr_pkt *tr = tr_pkt_of(pkt->raw_pkt);
	uint32_t at;
	int rc;

	if (tr_depth_of(pkt->raw_pkt) == 0 || tr == NULL)
		return build_outermost(pkt, b, acc);
	if (tr->strip > 0xFFFF || acc > 0xFFFF)
		return ZR_ERR_TUNNEL_ENCAP;
	if ((rc = build_level(tr->outer, b, acc + tr->strip)) != 0)
		return rc;
	if (b->total < CORE_ETH_HLEN + acc + tr->strip)
		return ZR_ERR_NOSPACE;
	at = b->total - acc - tr->strip;
	return tr->copy(pkt, b->swap, b->buf + at, b->total - at);
}

int
transition_create_link_headers(struct core_pkt *pkt, const uint8_t *dst_mac, int swap,
    uint8_t **out, uint32_t *out_len)
{
	struct link_build b = {dst_mac, swap, NULL, 0};
	int rc;

	*out = NULL;
	*out_len = 0;
	if ((rc = build_level(pkt, &b, 0)) != 0) {
		if (b.buf != NULL)
			zr_free(b.buf);
		return rc;
	}
	*out = b.buf;
	*out_len = b.total;
	return 0;
}
