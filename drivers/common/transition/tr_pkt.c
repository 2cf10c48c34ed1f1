/*
 * The tunnel packet (tr_pkt_ops): the inner packet of a tunnel, read through
 * the outer packet's iterator from its IP header plus the strip length, with
 * the outer link header carrying the inner EtherType. The "tr_pkt" cache of
 * the domain and the component's start and stop.
 *
 *   slot  operation
 *   0     tr_pkt_get_frame_header   the stored 14-byte link header
 *   1     tr_pkt_get_length         the outer length less the strip length
 *   2     tr_pkt_read_start         iterator mode 1 on the outer packet
 *   3     tr_pkt_read               the outer iterator's read
 *   4     tr_pkt_read_end           the outer iterator's end
 *   7     tr_pkt_packet_event_notify  nothing
 *   10    tr_pkt_get_tunnel_depth   tunnels around the inner packet
 *
 * The driver has one domain, so the cache lives in one static object bound
 * to the domain that started the component.
 */
#include "core_dom.h"
#include "transition.h"
#include "zr_trace.h"

struct tr_domain {
	struct core_dom_sdh_object *owner; /* [I] */
	zr_cached_allocator *cache;        /* [I] "tr_pkt" */
	uint32_t up;                       /* [atomic] */
};

static struct tr_domain tr_the_domain;

static struct tr_domain *
tr_domain_of(struct core_dom_sdh_object *dom)
{
	struct tr_domain *d = &tr_the_domain;

	if (dom == NULL || !__atomic_load_n(&d->up, __ATOMIC_ACQUIRE) || d->owner != dom)
		return NULL;
	return d;
}

static struct tr_pkt *
tr_from_zr_pkt(struct zr_pkt *zp)
{
	return (struct tr_pkt *)(void *)((uint8_t *)zp - offsetof(struct tr_pkt, zp));
}

/* ---- Operations ------------------------------------------------------------ */

static int
tr_pkt_get_frame_header(struct zr_pkt *zp, uint8_t **hdr, uint32_t *len, uint16_t *etype)
{
	struct tr_pkt *tr = tr_from_zr_pkt(zp);

	*hdr = tr->link_hdr;
	*len = tr->link_len;
	*etype = tr->ethertype;
	return 0;
}

static uint32_t
tr_pkt_get_length(struct zr_pkt *zp)
{
	return tr_from_zr_pkt(zp)->inner_len;
}

static int
tr_pkt_read_start(struct zr_pkt *zp)
{
	struct tr_pkt *tr = tr_from_zr_pkt(zp);
	int rc;

	if (tr->reading)
		return ZR_ERR_BUSY;
	if ((rc = core_pkt_iterate_start(tr->outer, CORE_ITER_IP, tr->strip)) != 0)
		return rc;
	tr->reading = 1;
	return 0;
}

static int
tr_pkt_read(struct zr_pkt *zp, const uint8_t **data, uint32_t *len)
{
	struct tr_pkt *tr = tr_from_zr_pkt(zp);

	if (!tr->reading)
		return ZR_ERR_INVAL;
	return core_pkt_iterate_read(tr->outer, data, len);
}

static void
tr_pkt_read_end(struct zr_pkt *zp)
{
	struct tr_pkt *tr = tr_from_zr_pkt(zp);

	if (!tr->reading)
		return;
	core_pkt_iterate_end(tr->outer);
	tr->reading = 0;
}

static void
tr_pkt_packet_event_notify(struct zr_pkt *zp, int event)
{
	(void)zp, (void)event;
}

/* The slot's out argument is a 32-bit word, which cannot carry the outer
 * packet: the link-header builder takes it from the object (tr_pkt_of). */
static uint32_t
tr_pkt_get_tunnel_depth(struct zr_pkt *zp, uint32_t *out)
{
	(void)out;
	return tr_from_zr_pkt(zp)->depth;
}

const struct zr_pkt_ops tr_pkt_ops = {
	.get_frame_header = tr_pkt_get_frame_header,
	.get_length = tr_pkt_get_length,
	.read_start = tr_pkt_read_start,
	.read = tr_pkt_read,
	.read_end = tr_pkt_read_end,
	.packet_event_notify = tr_pkt_packet_event_notify,
	.get_tunnel_depth = tr_pkt_get_tunnel_depth,
};

struct tr_pkt *
tr_pkt_of(struct zr_pkt *zp)
{
	if (zp == NULL || zp->ops.get_tunnel_depth != tr_pkt_get_tunnel_depth)
		return NULL;
	return tr_from_zr_pkt(zp);
}

uint32_t
tr_depth_of(struct zr_pkt *zp)
{
	uint32_t unused = 0;

	if (zp == NULL || zp->ops.get_tunnel_depth == NULL)
		return 0;
	return zp->ops.get_tunnel_depth(zp, &unused);
}

int
tr_read_bytes(struct core_pkt *pkt, int mode, uint32_t offset, uint8_t *buf, uint32_t n)
{
	const uint8_t *data;
	uint32_t got = 0, len;
	int rc;

	if ((rc = core_pkt_iterate_start(pkt, mode, offset)) != 0)
		return rc;
	while (got < n && (rc = core_pkt_iterate_read(pkt, &data, &len)) == 0) {
		if (len > n - got)
			len = n - got;
		zr_memcpy(buf + got, data, len);
		got += len;
	}
	core_pkt_iterate_end(pkt);
	return got == n ? 0 : rc != 0 ? rc : ZR_ERR_ITER_DONE;
}

/* ---- The object ------------------------------------------------------------ */

/* The configured depth limit: 0 to decapsulate, or the verdict's error
 * (-10038), or 1 when the outer packet is to be filtered as it stands. */
static int
depth_check(const struct core_pkt *pkt, uint32_t depth)
{
	if (depth < core_pkt_var(pkt, TR_VAR_MAX_TUNNEL_DEPTH))
		return 0;
	ZR_TRACE(2, TR_TRACE, "TRNS: packet #%u nested in %u tunnels", pkt->seq, depth);
	return core_pkt_var(pkt, TR_VAR_MAX_TUNNEL_DEPTH_EXCEEDED) != 0 ? ZR_ERR_TUNNEL_DEPTH : 1;
}

int
transition_create(struct tr_pkt **out, struct core_pkt *pkt, uint16_t ethertype, uint32_t strip,
    tr_header_copy_fn copy)
{
	struct core_dom_sdh_object *dom = pkt->zrdev != NULL ? pkt->zrdev->dom : NULL;
	struct tr_domain *d;
	struct tr_pkt *tr;
	uint32_t depth;
	int rc;

	*out = NULL;
	if (pkt->conf == NULL || (d = tr_domain_of(dom)) == NULL)
		return ZR_ERR_NO_CONFIG;
	depth = tr_depth_of(pkt->raw_pkt);
	if ((rc = depth_check(pkt, depth)) != 0)
		return rc < 0 ? rc : 0;
	if ((tr = zr_cached_alloc(d->cache)) == NULL)
		return ZR_ERR_NOMEM;
	tr->zp.ops = tr_pkt_ops;
	tr->dom = dom;
	tr->outer = pkt;
	tr->depth = depth + 1;
	tr->strip = strip;
	tr->link_len = TR_LINK_HLEN;
	tr->ethertype = ethertype;
	tr->inner_len = pkt->dgram_len > strip ? pkt->dgram_len - strip : 0;
	core_pkt_copy_link_header(pkt, tr->link_hdr, TR_LINK_HLEN);
	tr->link_hdr[12] = (uint8_t)(ethertype >> 8);
	tr->link_hdr[13] = (uint8_t)ethertype;
	tr->copy = copy;
	*out = tr;
	return 0;
}

void
tr_pkt_free(struct tr_pkt *tr)
{
	struct tr_domain *d = tr_domain_of(tr->dom);

	if (d == NULL) {
		ZR_TRACE(1, TR_TRACE, "TRNS: unable to free transition packet %p", (void *)tr);
		return;
	}
	zr_cached_free(d->cache, tr);
}

/* ---- Component ------------------------------------------------------------- */

int
dom_transition_init(struct core_dom_sdh_object *dom)
{
	struct tr_domain *d = &tr_the_domain;

	if (dom == NULL)
		return ZR_ERR_NO_DOM;
	if (__atomic_load_n(&d->up, __ATOMIC_ACQUIRE))
		return ZR_ERR_RUNNING;
	d->cache = zr_cached_allocator_new(sizeof(struct tr_pkt), "tr_pkt", NULL, 0, ZR_CACHE_ZERO,
	    ZR_CLASS_TR_PKT);
	if (d->cache == NULL)
		return ZR_ERR_NOMEM;
	d->owner = dom;
	__atomic_store_n(&d->up, 1, __ATOMIC_RELEASE);
	return 0;
}

void
dom_transition_exit(struct core_dom_sdh_object *dom)
{
	struct tr_domain *d = tr_domain_of(dom);

	if (d == NULL)
		return;
	__atomic_store_n(&d->up, 0, __ATOMIC_RELEASE);
	zr_cached_allocator_delete(d->cache);
	d->cache = NULL;
	d->owner = NULL;
}

void
transition_cleanup(void)
{
}
