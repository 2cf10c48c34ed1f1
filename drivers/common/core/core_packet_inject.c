/*
 * Injection: the per-protocol wrappers that set a built packet's checksums
 * and hand it to the platform, and the user injection command (50), which
 * runs a caller's frame through the packet hook and injects it.
 *
 * Request (little-endian): u32 flags (0x01 outgoing, 0x02 run the hook and
 * answer its verdict, 0x04 with 0x02: stop after the verdict); u32
 * interface id (at most 32); u32 frame length; the frame (Ethernet II or
 * one 802.1Q tag, then IPv4 or IPv6). The reply is one u32 verdict.
 */
#include "core_inject.h"
#include "qva_ioctl.h"
#include "zr_trace.h"

#define INJECT_FLAG_OUT 0x01
#define INJECT_FLAG_FILTER 0x02
#define INJECT_FLAG_VERDICT_ONLY 0x04
#define INJECT_MAX_IFID 32
#define INJECT_HEAD 12
#define INJECT_HEAD_PEEK 28 /* the three words and the first 16 frame bytes */

static uint32_t
ipv4_hlen(const void *iph)
{
	return (uint32_t)(((const uint8_t *)iph)[0] & 0x0F) * 4;
}

int
core_inject_ip_pkt(const void *link, uint32_t link_len, void *iph, const void *data,
    uint32_t data_len, struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction)
{
	if (iph == NULL)
		return ZR_ERR_INVAL;
	zr_set_ip_xsum(iph);
	return zr_dev_inject(dom, id, direction, link, link_len, iph, ipv4_hlen(iph), NULL, 0, data,
	    data_len);
}

int
core_inject_tcp_pkt(const void *link, uint32_t link_len, void *iph, void *tcph, uint32_t tcp_len,
    const void *data, uint32_t data_len, struct core_dom_sdh_object *dom, uint32_t id,
    uint32_t direction)
{
	if (iph == NULL || tcph == NULL)
		return ZR_ERR_INVAL;
	zr_set_ip_xsum(iph);
	zr_set_tcp_full_xsum(iph, tcph, data, data_len);
	return zr_dev_inject(dom, id, direction, link, link_len, iph, ipv4_hlen(iph), tcph, tcp_len,
	    data, data_len);
}

int
core_inject_udp_pkt(const void *link, uint32_t link_len, void *iph, void *udph, uint32_t udp_len,
    const void *data, uint32_t data_len, struct core_dom_sdh_object *dom, uint32_t id,
    uint32_t direction)
{
	if (iph == NULL || udph == NULL)
		return ZR_ERR_INVAL;
	zr_set_ip_xsum(iph);
	zr_set_udp_full_xsum(iph, udph, data, data_len);
	return zr_dev_inject(dom, id, direction, link, link_len, iph, ipv4_hlen(iph), udph, udp_len,
	    data, data_len);
}

int
core_inject_icmp_pkt(const void *link, uint32_t link_len, void *iph, void *icmph,
    uint32_t icmp_len, const void *data, uint32_t data_len, struct core_dom_sdh_object *dom,
    uint32_t id, uint32_t direction)
{
	if (iph == NULL || icmph == NULL || icmp_len < CORE_ICMP_MIN_LEN)
		return ZR_ERR_INVAL;
	zr_set_ip_xsum(iph);
	zr_set_icmp_full_xsum(iph, icmph, icmp_len, data, data_len);
	return zr_dev_inject(dom, id, direction, link, link_len, iph, ipv4_hlen(iph), icmph,
	    icmp_len, data, data_len);
}

int
core_inject_ipv6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
    const void *data, uint32_t data_len, struct core_dom_sdh_object *dom, uint32_t id,
    uint32_t direction)
{
	if (ip6h == NULL)
		return ZR_ERR_INVAL;
	return zr_dev_inject(dom, id, direction, link, link_len, ip6h, ip6_len, NULL, 0, data,
	    data_len);
}

int
core_inject_tcp6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
    void *tcph, uint32_t tcp_len, const void *data, uint32_t data_len,
    struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction)
{
	const uint8_t *h = ip6h;

	if (ip6h == NULL || tcph == NULL)
		return ZR_ERR_INVAL;
	zr_set_tcp6_full_xsum(h + 8, h + 24, tcph, data, data_len);
	return zr_dev_inject(dom, id, direction, link, link_len, ip6h, ip6_len, tcph, tcp_len, data,
	    data_len);
}

int
core_inject_udp6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
    void *udph, uint32_t udp_len, const void *data, uint32_t data_len,
    struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction)
{
	const uint8_t *h = ip6h;

	if (ip6h == NULL || udph == NULL)
		return ZR_ERR_INVAL;
	zr_set_udp6_full_xsum(h + 8, h + 24, udph, data, data_len);
	return zr_dev_inject(dom, id, direction, link, link_len, ip6h, ip6_len, udph, udp_len, data,
	    data_len);
}

int
core_inject_icmp6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
    void *icmph, uint32_t icmp_len, const void *data, uint32_t data_len,
    struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction)
{
	const uint8_t *h = ip6h;

	if (ip6h == NULL || icmph == NULL || icmp_len < CORE_ICMP_MIN_LEN)
		return ZR_ERR_INVAL;
	zr_set_icmp6_full_xsum(h + 8, h + 24, icmph, icmp_len, data, data_len);
	return zr_dev_inject(dom, id, direction, link, link_len, ip6h, ip6_len, icmph, icmp_len,
	    data, data_len);
}

/* ---- User injection ------------------------------------------------------------ */

/* The pieces of a request's frame. */
struct inject_frame {
	uint8_t *link;
	uint32_t link_len;
	uint16_t ethertype;
	uint8_t *ip;
	uint32_t ip_len;
	uint8_t proto;
	uint8_t *trans;
	uint32_t trans_len;
	uint8_t *data;
	uint32_t data_len;
};

static uint32_t
get_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A fragment's transport sum covers the whole datagram: it is sent as it is,
 * with no transport header to recompute. */
static int
is_ipv4_fragment(const uint8_t *iph)
{
	return (core_be16(iph + 6) & (CORE_FRAG_MF | CORE_FRAG_OFFSET_MASK)) != 0;
}

/* The datagram ends at its own length when the frame carries padding behind
 * it (the transport sums would otherwise cover the padding); else with the
 * frame. */
static uint32_t
datagram_end(uint32_t rest, uint32_t length, uint32_t hlen)
{
	return length >= hlen && length < rest ? length : rest;
}

/* Transport header by protocol; -10015/-10016 for a bad TCP header. */
static int
parse_transport(struct inject_frame *f, uint32_t rest)
{
	uint8_t *t = f->ip + f->ip_len;

	switch (f->proto) {
	case 6:
		if (rest <= 12)
			return ZR_ERR_HDR_SUM; /* the frame ends before the data offset */
		f->trans_len = (uint32_t)(t[12] >> 4) * 4;
		if (f->trans_len < 20)
			return ZR_ERR_BAD_TCP;
		break;
	case 17:
		f->trans_len = 8;
		break;
	case 1:
	case 58:
		if (rest != 0 && rest < CORE_ICMP_MIN_LEN)
			return ZR_ERR_HDR_SUM; /* cut before its checksum */
		f->trans_len = rest; /* the whole message is the header */
		break;
	default:
		f->trans_len = 0;
		break;
	}
	if (f->trans_len > rest)
		return ZR_ERR_HDR_SUM;
	f->trans = f->trans_len != 0 ? t : NULL;
	f->data = t + f->trans_len;
	f->data_len = rest - f->trans_len;
	return 0;
}

static int
parse_frame(struct inject_frame *f, uint8_t *frame, uint32_t len)
{
	uint32_t rest;

	zr_memset(f, 0, sizeof(*f));
	f->link_len = fake_pkt_link_header(frame, len, &f->ethertype);
	if (f->link_len == 0 || (f->ethertype != ETHERTYPE_IP && f->ethertype != ETHERTYPE_IPV6))
		return ZR_ERR_BAD_ETH;
	f->link = frame;
	f->ip = frame + f->link_len;
	rest = len - f->link_len;
	if (f->ethertype == ETHERTYPE_IP) {
		if (rest < 20 || (f->ip[0] >> 4) != 4 || ipv4_hlen(f->ip) < 20 ||
		    ipv4_hlen(f->ip) > rest)
			return ZR_ERR_BAD_IP;
		f->ip_len = ipv4_hlen(f->ip);
		f->proto = is_ipv4_fragment(f->ip) ? 0 : f->ip[9];
		rest = datagram_end(rest, core_be16(f->ip + 2), f->ip_len);
	} else {
		if (rest < 1 || (f->ip[0] >> 4) != 6)
			return ZR_ERR_BAD_IP;
		if (rest < 40)
			return ZR_ERR_HDR_SUM;
		f->ip_len = 40;
		f->proto = f->ip[6];
		rest = datagram_end(rest, 40 + core_be16(f->ip + 4), f->ip_len);
	}
	return parse_transport(f, rest - f->ip_len);
}

static int
inject_ipv4(struct inject_frame *f, struct core_dom_sdh_object *dom, uint32_t id, uint32_t dir)
{
	if (f->proto == 6 && f->trans != NULL) {
		ZR_TRACE(3, "ioctl", "using core_inject_tcp_pkt()");
		return core_inject_tcp_pkt(f->link, f->link_len, f->ip, f->trans, f->trans_len, f->data,
		    f->data_len, dom, id, dir);
	}
	if (f->proto == 17 && f->trans != NULL) {
		ZR_TRACE(3, "ioctl", "using core_inject_udp_pkt()");
		return core_inject_udp_pkt(f->link, f->link_len, f->ip, f->trans, f->trans_len, f->data,
		    f->data_len, dom, id, dir);
	}
	if (f->proto == 1 && f->trans != NULL) {
		ZR_TRACE(3, "ioctl", "using core_inject_icmp_pkt()");
		return core_inject_icmp_pkt(f->link, f->link_len, f->ip, f->trans, f->trans_len,
		    f->data, f->data_len, dom, id, dir);
	}
	ZR_TRACE(3, "ioctl", "using core_inject_ip_pkt()");
	return core_inject_ip_pkt(f->link, f->link_len, f->ip, f->ip + f->ip_len,
	    f->trans_len + f->data_len, dom, id, dir);
}

static int
inject_ipv6(struct inject_frame *f, struct core_dom_sdh_object *dom, uint32_t id, uint32_t dir)
{
	if (f->proto == 6 && f->trans != NULL) {
		ZR_TRACE(3, "ioctl", "using core_inject_tcp6_pkt()");
		return core_inject_tcp6_pkt(f->link, f->link_len, f->ip, f->ip_len, f->trans,
		    f->trans_len, f->data, f->data_len, dom, id, dir);
	}
	if (f->proto == 17 && f->trans != NULL) {
		ZR_TRACE(3, "ioctl", "using core_inject_udp6_pkt()");
		return core_inject_udp6_pkt(f->link, f->link_len, f->ip, f->ip_len, f->trans,
		    f->trans_len, f->data, f->data_len, dom, id, dir);
	}
	if (f->proto == 58 && f->trans != NULL) {
		ZR_TRACE(3, "ioctl", "using core_inject_icmp6_pkt()");
		return core_inject_icmp6_pkt(f->link, f->link_len, f->ip, f->ip_len, f->trans,
		    f->trans_len, f->data, f->data_len, dom, id, dir);
	}
	ZR_TRACE(3, "ioctl", "using core_inject_ipv6_pkt()");
	return core_inject_ipv6_pkt(f->link, f->link_len, f->ip, f->ip_len, f->ip + f->ip_len,
	    f->trans_len + f->data_len, dom, id, dir);
}

/* The hook's verdict for the frame on a fake device and packet, or the
 * error of making them. */
static int
filter_verdict(struct core_dom_sdh_object *dom, uint8_t *frame, uint32_t len, uint32_t id,
    int outgoing)
{
	struct zrdev *dev;
	struct fake_pkt *fp;
	int v;

	if ((v = fake_zrdev_new_from_id(&dev, dom, id)) != 0)
		return v;
	if ((v = fake_pkt_new_from_buffer(&fp, frame, len, id, outgoing, 0)) == 0) {
		v = core_pkt_hook(&fp->zp, dev, outgoing, CORE_HOOK_MASK_ALL);
		fake_pkt_delete(fp);
	}
	fake_zrdev_delete(dev);
	return v;
}

static int
put_verdict(void *out, int32_t v, int out_mode, uint32_t *out_used)
{
	int rc = zr_copy_mode(out, &v, sizeof(v), out_mode);

	if (rc == 0 && out_used != NULL)
		*out_used = sizeof(v);
	return rc;
}

/* Flag 0x02: 1 to go on with the injection, else the call's result. */
static int
run_filter_step(struct core_dom_sdh_object *dom, uint8_t *frame, uint32_t len, uint32_t flags,
    uint32_t id, void *out, uint32_t out_len, int out_mode, uint32_t *out_used)
{
	int32_t none = -1;
	int rc, v;

	if (out == NULL || out_len < sizeof(int32_t))
		return ZR_ERR_NOSPACE;
	if ((rc = zr_copy_mode(out, &none, sizeof(none), out_mode)) != 0)
		return rc;
	v = filter_verdict(dom, frame, len, id, (flags & INJECT_FLAG_OUT) != 0);
	if ((rc = put_verdict(out, v, out_mode, out_used)) != 0)
		return rc;
	if (v < 0)
		return v; /* the caller asked for filtering: nothing unfiltered goes out */
	if (flags & INJECT_FLAG_VERDICT_ONLY)
		return 0;
	if (v == CORE_VERDICT_DROP)
		return ZR_ERR_SELFTEST_DROP;
	return 1;
}

static int
inject_frame(struct core_dom_sdh_object *dom, uint8_t *frame, uint32_t len, uint32_t id,
    uint32_t flags)
{
	uint32_t dir = (flags & INJECT_FLAG_OUT) ? ZR_INJECT_OUT : 0;
	struct inject_frame f;
	int rc;

	if ((rc = parse_frame(&f, frame, len)) != 0)
		return rc;
	return f.ethertype == ETHERTYPE_IP ? inject_ipv4(&f, dom, id, dir)
	    : inject_ipv6(&f, dom, id, dir);
}

int
qva_inject_user_pkt(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int in_mode,
    void *out, uint32_t out_len, int out_mode, uint32_t *out_used)
{
	uint8_t head[INJECT_HEAD_PEEK], *frame;
	uint32_t flags, id, len;
	uint16_t etype;
	int rc;

	if (in == NULL || in_len < INJECT_HEAD_PEEK)
		return ZR_ERR_INVAL;
	if ((rc = zr_copy_mode(head, in, sizeof(head), in_mode)) != 0)
		return rc;
	flags = get_le32(head);
	id = get_le32(head + 4);
	len = get_le32(head + 8);
	zr_memcpy(&etype, head + INJECT_HEAD + 12, 2);
	ZR_TRACE(3, "ioctl",
	    "flags=%08x dev_id=%d frame_size=%d [ %02x:%02x:%02x:%02x:%02x:%02x => "
	    "%02x:%02x:%02x:%02x:%02x:%02x t=%04x ]\n",
	    flags, (int)id, (int)len, head[18], head[19], head[20], head[21], head[22], head[23],
	    head[12], head[13], head[14], head[15], head[16], head[17], etype);
	if (id > INJECT_MAX_IFID)
		return ZR_ERR_INVAL;
	/* the frame must lie inside the request, and no larger than a frame can be */
	if (len > CORE_INJECT_MAX_FRAME || len > in_len - INJECT_HEAD)
		return ZR_ERR_INVAL;
	if ((frame = zr_alloc(len != 0 ? len : 1)) == NULL)
		return ZR_ERR_INVAL;
	rc = zr_copy_mode(frame, (const uint8_t *)in + INJECT_HEAD, len, in_mode);
	if (rc == 0 && (flags & INJECT_FLAG_FILTER))
		rc = run_filter_step(dom, frame, len, flags, id, out, out_len, out_mode, out_used);
	else if (rc == 0)
		rc = 1;
	if (rc == 1)
		rc = inject_frame(dom, frame, len, id, flags);
	zr_free(frame);
	return rc;
}
