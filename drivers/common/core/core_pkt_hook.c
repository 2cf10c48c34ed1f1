/*
 * The stage dispatcher's entry: core_pkt_hook parses a platform packet
 * once into a core_pkt (link header, IPv4 or IPv6 header with the IPv6
 * extension-header walk, transport header, payload offset and length),
 * runs core_pkt_filter and returns the verdict. Also the "packet" cache.
 *
 * Parse errors map to verdicts: -10017 pass, -10026 bypass (counted as
 * "core: pkt_invalid_eth"), any other drop ("core: pkt_parse_error").
 *
 * An IPv6 extension header that runs past the payload length is a
 * malformed packet (-10016, drop): the remaining length never wraps.
 */
#include "core_dom.h"
#include "core_pkt.h"
#include "core_self_test.h"
#include "qva_stats.h"
#include "zr_trace.h"

volatile uint32_t qva_core_global_ipv6_bypass;

/* Sequence numbers of packet objects, driver-wide. */
static uint32_t core_pkt_seq_counter;

static uint16_t
get_be16(const uint8_t *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

static uint32_t
get_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* ---- The "packet" cache --------------------------------------------------- */

zr_cached_allocator *
core_pkt_cache_create(void)
{
	return zr_cached_allocator_new(sizeof(struct core_pkt), "packet", NULL, 0, 0,
	    ZR_CLASS_PACKET);
}

void
core_pkt_cache_destroy(zr_cached_allocator *cache)
{
	zr_cached_allocator_delete(cache);
}

int
dom_core_pkt_allocator_init(struct core_dom_sdh_object *dom)
{
	if (dom == NULL)
		return ZR_ERR_INVAL;
	if (dom->pkt_cache == NULL)
		dom->pkt_cache = core_pkt_cache_create();
	return dom->pkt_cache != NULL ? 0 : ZR_ERR_NOMEM;
}

void
dom_core_pkt_allocator_exit(struct core_dom_sdh_object *dom)
{
	if (dom == NULL || dom->pkt_cache == NULL)
		return;
	core_pkt_cache_destroy(dom->pkt_cache);
	dom->pkt_cache = NULL;
}

struct core_pkt *
core_pkt_allocator_get(struct core_dom_sdh_object *dom)
{
	struct core_pkt *p;

	if (dom == NULL || dom->pkt_cache == NULL)
		return NULL;
	if ((p = zr_cached_alloc(dom->pkt_cache)) == NULL)
		return NULL;
	zr_memset(p, 0, CORE_PKT_CLEAR_SIZE);
	p->seq = __atomic_add_fetch(&core_pkt_seq_counter, 1, __ATOMIC_RELAXED);
	return p;
}

void
core_pkt_allocator_put(struct core_pkt *pkt, struct core_dom_sdh_object *dom)
{
	if (pkt == NULL)
		return;
	if (pkt->zrdev != NULL && pkt->zrdev->dom != NULL)
		dom = pkt->zrdev->dom;
	pkt->zrdev = NULL;
	pkt->conf = NULL;
	if (NEVER(dom == NULL || dom->pkt_cache == NULL))
		return;
	zr_cached_free(dom->pkt_cache, pkt);
}

/* ---- Parsing -------------------------------------------------------------- */

static int
parse_link(struct core_pkt *p)
{
	uint8_t *hdr = NULL;
	uint32_t len = 0;
	uint16_t etype = 0;
	int rc;

	p->dgram_len = p->raw_pkt->ops.get_length(p->raw_pkt);
	if (p->dgram_len < 20)
		return ZR_ERR_BAD_ETH;
	zr_get_utc_time(&p->time);
	rc = p->raw_pkt->ops.get_frame_header(p->raw_pkt, &hdr, &len, &etype);
	if (rc != 0)
		return rc;
	if (len < 14 || len > 255 || hdr == NULL)
		return ZR_ERR_BAD_ETH;
	/* the copy holds the first 32 bytes; longer headers are not copied whole */
	zr_memcpy(p->link_hdr, hdr, len < CORE_PKT_LINK_COPY ? len : CORE_PKT_LINK_COPY);
	p->link_len = (uint16_t)len;
	p->ethertype = etype;
	return 0;
}

static int
parse_ipv4(struct core_pkt *p, struct core_pkt_cursor *cur, uint32_t *remaining)
{
	uint32_t total, hlen;

	if (core_pkt_fetch_header(cur, p->ip_hdr, 0, 20, CORE_PKT_IP_COPY) == 0)
		return ZR_ERR_UNKNOWN;
	hlen = (uint32_t)(p->ip_hdr[0] & 0x0F) * 4;
	p->ip_hlen = (uint16_t)hlen;
	total = get_be16(p->ip_hdr + 2);
	if (total == 0 && p->raw_pkt->ops.zero_length != NULL &&
	    p->raw_pkt->ops.zero_length(p->raw_pkt))
		total = p->dgram_len;
	if (total > p->dgram_len)
		return ZR_ERR_HDR_SUM;
	p->ip_total_len = total;
	*remaining = total >= hlen ? total - hlen : 0;
	p->frag = get_be16(p->ip_hdr + 6) & (CORE_FRAG_OFFSET_MASK | CORE_FRAG_MF);
	zr_memcpy(&p->ident, p->ip_hdr + 4, 2); /* network order, 16 bits */
	p->proto = p->ip_hdr[9];
	p->trans_off = (uint16_t)hlen;
	return 0;
}

/* One extension header at *off; its length in *len and next header in *nh,
 * or *done when the walk ends here. */
static int
ipv6_ext(struct core_pkt *p, struct core_pkt_cursor *cur, uint32_t off, uint8_t nh,
    uint32_t *len, uint8_t *next, int *done)
{
	uint8_t b[8];

	*done = 0;
	switch (nh) {
	case 0: case 43: case 44: case 51: case 60: case 135:
		break;
	case 59:
		ZR_TRACE(3, "net.packet", "exhdr: NONE");
		/* fall through */
	default:
		*done = 1;
		return 0;
	}
	if (core_pkt_fetch_header(cur, b, off, 2, 2) != 2) {
		ZR_TRACE(2, "net.packet", "exhdr: error parsing, fetchlen=%d, expected=%ld", 0, 2L);
		return ZR_ERR_UNKNOWN;
	}
	*next = b[0];
	switch (nh) {
	case 43:
		*len = ((uint32_t)b[1] + 1) * 8;
		if (core_pkt_fetch_header(cur, b + 2, off + 2, 6, 6) != 6) {
			ZR_TRACE(2, "net.packet", "exhdr: error parsing ROUTING, fetchlen=%d, expected=%d",
			    0, 6);
			return ZR_ERR_UNKNOWN;
		}
		if (core_pkt_var(p, CORE_VAR_DROP_IPV6_RH0) != 0 && b[2] == 0)
			return ZR_ERR_PROTO;
		break;
	case 44:
		*len = 8;
		if (core_pkt_fetch_header(cur, b + 2, off + 2, 6, 6) != 6) {
			ZR_TRACE(2, "net.packet", "exhdr: error parsing FRAGMENT, fetchlen=%d, expected=%d",
			    0, 6);
			return ZR_ERR_UNKNOWN;
		}
		p->frag = (uint16_t)((get_be16(b + 2) >> 3) | ((b[3] & 1) ? CORE_FRAG_MF : 0));
		p->ident = get_be32(b + 4);
		break;
	case 51:
		*len = ((uint32_t)b[1] + 2) * 4;
		break;
	default:
		*len = ((uint32_t)b[1] + 1) * 8;
		break;
	}
	return 0;
}

static int
parse_ipv6(struct core_pkt *p, struct core_pkt_cursor *cur, uint32_t *remaining)
{
	uint32_t off = 40, len = 0;
	uint8_t nh, next = 0;
	int done = 0, rc;

	if (core_pkt_fetch_header(cur, p->ip_hdr, 0, 40, CORE_PKT_IP_COPY) == 0)
		return ZR_ERR_UNKNOWN;
	p->ip_hlen = 40;
	*remaining = get_be16(p->ip_hdr + 4);
	if (40 + *remaining > p->dgram_len)
		return ZR_ERR_HDR_SUM;
	nh = p->ip_hdr[6];
	for (;;) {
		if ((rc = ipv6_ext(p, cur, off, nh, &len, &next, &done)) != 0)
			return rc;
		if (done)
			break;
		if (len > *remaining)
			return ZR_ERR_HDR_SUM; /* the header runs past the payload */
		off += len;
		*remaining -= len;
		nh = next;
	}
	p->proto = nh;
	p->trans_off = (uint16_t)off; /* off <= 40 + 65535 - ... fits: remaining bounds it */
	return 0;
}

static int
parse_transport(struct core_pkt *p, struct core_pkt_cursor *cur, uint32_t *remaining)
{
	uint32_t need, hlen, got;

	if ((p->frag & CORE_FRAG_OFFSET_MASK) != 0)
		return 0;
	switch (p->proto) {
	case 6:
		need = 20;
		break;
	case 17: case 1: case 58:
		need = 8;
		break;
	default:
		return 0;
	}
	got = core_pkt_fetch_header(cur, p->trans_hdr, p->trans_off, need, CORE_PKT_TRANS_COPY);
	if (got == 0)
		return ZR_ERR_UNKNOWN;
	/* the object is reused: no byte of an earlier packet stays behind the fetched ones */
	zr_memset(p->trans_hdr + got, 0, CORE_PKT_TRANS_COPY - got);
	hlen = p->proto == 6 ? (uint32_t)(p->trans_hdr[12] >> 4) * 4 : 8;
	p->trans_hlen = (uint16_t)hlen;
	*remaining = *remaining >= hlen ? *remaining - hlen : 0;
	return 0;
}

/* Steps 5-12 of the hook: 0 or a parse error. */
static int
core_pkt_parse(struct core_pkt *p)
{
	struct core_pkt_cursor cur;
	uint32_t remaining = 0;
	int rc;

	if ((rc = parse_link(p)) != 0)
		return rc;
	if (p->ethertype == ETHERTYPE_IPV6 && qva_core_global_ipv6_bypass != 0) {
		ZR_TRACE(2, "net.packet", "IPv6 forced to bypass");
		return ZR_ERR_BAD_ETH;
	}
	if (p->ethertype != ETHERTYPE_IP && p->ethertype != ETHERTYPE_IPV6)
		return 0;
	if ((rc = p->raw_pkt->ops.read_start(p->raw_pkt)) != 0)
		return rc;
	core_pkt_cursor_init(&cur, p->raw_pkt);
	rc = p->ethertype == ETHERTYPE_IP ? parse_ipv4(p, &cur, &remaining)
	    : parse_ipv6(p, &cur, &remaining);
	if (rc == 0)
		rc = parse_transport(p, &cur, &remaining);
	p->raw_pkt->ops.read_end(p->raw_pkt);
	p->payload_off = (uint16_t)(p->trans_off + p->trans_hlen);
	p->payload_len = remaining;
	return rc;
}

static int
map_parse_error(struct core_pkt *p, int rc)
{
	(void)p;
	if (rc == ZR_ERR_NO_CONFIG)
		return CORE_VERDICT_PASS;
	if (rc == ZR_ERR_BAD_ETH) {
		QVA_STAT_INC(QVA_STAT_CORE_PKT_INVALID_ETH);
		return CORE_VERDICT_BYPASS;
	}
	ZR_TRACE(2, "net.packet", "core_pkt_init() err=%d", rc);
	QVA_STAT_INC(QVA_STAT_CORE_PKT_PARSE_ERROR);
	return CORE_VERDICT_DROP;
}

/* Step 16: the filter's verdict, anything but 0, 1, 2 dropping. */
static int
run_filter(struct core_pkt *p, uint32_t mask)
{
	int v = core_pkt_filter(p, p->conf, mask, p->ifrec);

	switch (v) {
	case CORE_VERDICT_PASS:
		break;
	case CORE_VERDICT_DROP:
		ZR_TRACE(2, "net.packet", "packet #%u dropped", p->seq);
		break;
	case CORE_VERDICT_BYPASS:
		ZR_TRACE(2, "net.packet", "packet #%u jump to end", p->seq);
		break;
	default:
		zr_warn("QVA: bad action value %d (mod=%s), dropping.\n", v, "?");
		v = CORE_VERDICT_DROP;
		break;
	}
	return v;
}

static int
hook_run(struct zr_pkt *pkt, struct zrdev *dev, int dir, uint32_t mask, uint8_t reentry)
{
	struct core_dom_sdh_object *dom;
	struct core_pkt *p;
	uint8_t *conf;
	int rc, v;

	if (NEVER(pkt == NULL || dev == NULL))
		return CORE_VERDICT_PASS;
	dom = dev->dom;
	core_self_test_on_entry(pkt);
	/* one image for the whole packet, even when a new one is installed meanwhile */
	if ((conf = qva_get_filter_config(dom)) == NULL)
		return CORE_VERDICT_PASS;
	if (qva_config_image_will_filter(conf) == NULL) {
		QVA_STAT_INC(QVA_STAT_CORE_PKT_NO_HOOK);
		return CORE_VERDICT_PASS;
	}
	if ((p = core_pkt_allocator_get(dom)) == NULL) {
		ZR_TRACE(1, "net.packet", "core_pkt_allocator_get == NULL");
		return CORE_VERDICT_DROP;
	}
	p->raw_pkt = pkt;
	p->flags = dir != 0 ? CORE_PKT_IS_OUTGOING : CORE_PKT_IS_INCOMING;
	p->conf = conf;
	p->zrdev = dev;
	p->hook_mask = mask;
	p->reentry = reentry;
	if ((rc = core_pkt_parse(p)) != 0) {
		v = map_parse_error(p, rc);
		goto done;
	}
	if (pkt->ops.late_init != NULL)
		pkt->ops.late_init(pkt, p);
	ZR_TRACE(3, "net.packet", "core_pkt_hook hook_mask=%x", mask);
	if (ZR_TRACE_ON(3, "net.packet"))
		__zr_trace_packet(3, __FILE__, __LINE__, "core_hook", p);
	core_self_test_after_parse(p);
	p->ifrec = core_pkt_choose_ifrec(conf, dev);
	if (p->ifrec == NULL) {
		v = CORE_VERDICT_PASS;
		goto done;
	}
	v = run_filter(p, mask);
done:
	if (p->raw_pkt != NULL) {
		/* the parse ended its own read: only an iterator a stage left open is ended here */
		if (p->iter.open)
			p->raw_pkt->ops.read_end(p->raw_pkt);
		p->iter.open = 0;
		p->raw_pkt = NULL;
	}
	if (p->hostent != NULL) {
		core_pkt_stage_table()->hostent_release(p->hostent);
		p->hostent = NULL;
	}
	core_pkt_allocator_put(p, dom);
	return v;
}

int
core_pkt_hook(struct zr_pkt *pkt, struct zrdev *dev, int dir, uint32_t mask)
{
	return hook_run(pkt, dev, dir, mask, 0);
}

int
core_pkt_hook_reentry(struct zr_pkt *pkt, const struct core_pkt *outer, uint32_t mask)
{
	if (NEVER(outer == NULL))
		return CORE_VERDICT_DROP;
	if (outer->reentry >= CORE_PKT_REENTRY_MAX) {
		ZR_TRACE(2, "net.packet", "packet #%u nested %u deep, dropped", outer->seq,
		    (unsigned)outer->reentry + 1);
		return CORE_VERDICT_DROP;
	}
	return hook_run(pkt, outer->zrdev, core_pkt_is_outgoing(outer), mask,
	    (uint8_t)(outer->reentry + 1));
}
