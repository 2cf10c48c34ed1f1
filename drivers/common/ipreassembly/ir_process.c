/*
 * Fragment processing: each fragment's data joins its reassembly's sorted
 * list under the overlap policy; whenever the contiguous run from the start
 * of the payload grows past what was inspected, the run is handed out as
 * the rebuilt packet (every new run in streaming mode, else the whole
 * datagram once). The release marks the run inspected and frees the
 * fragments it covered.
 */
#include "core_dom.h"
#include "ipreassembly.h"
#include "qva_stats.h"
#include "zr_trace.h"

#define NO_STAT (-1)

/* What one fragment brings, and what became of it. */
struct ir_new {
	struct core_pkt *pkt;
	struct ir_frag *node; /* the new node; NULL once kept in the list */
	uint32_t skip;        /* bytes of the transport data not copied */
	int policy;
	int stat;             /* counter chosen for a non-zero result */
	struct ir_frag *removed;
};

static int
overlaps_allowed(int policy)
{
	return policy == IR_OVERLAP_KEEP_OLD || policy == IR_OVERLAP_KEEP_NEW;
}

static int
refused(struct ir_new *nw, int stat)
{
	nw->stat = stat;
	QVA_STAT_INC(stat);
	return nw->policy == IR_OVERLAP_DROP ? ZR_ERR_FRAG_OVERLAP : 0;
}

static int
unhandled(const char *fmt, int line)
{
	zr_warn(fmt, "ipreassembly", line);
	zr_panic();
	return ZR_ERR_UNKNOWN;
}
#define UNHANDLED_CASE() \
	unhandled("%s:%d: unhandled IP-reassembly case; disable ip-reassembly overlaps\n", __LINE__)
#define BAD_STATE() \
	unhandled("%s:%d: bad IP-reassembly state; try to enable overlaps\n", __LINE__)

/* Copies len bytes of the fragment's transport data from skip. */
static int
copy_from_pkt(struct core_pkt *pkt, uint32_t skip, uint8_t *dst, uint32_t len)
{
	const uint8_t *d;
	uint32_t got = 0, n;
	int rc;

	if (len == 0)
		return 0;
	if ((rc = core_pkt_iterate_start(pkt, CORE_ITER_TRANS, skip)) != 0)
		return rc;
	while (got < len && (rc = core_pkt_iterate_read(pkt, &d, &n)) == 0) {
		if (n > len - got)
			n = len - got;
		zr_memcpy(dst + got, d, n);
		got += n;
	}
	core_pkt_iterate_end(pkt);
	return got == len ? 0 : (rc != 0 ? rc : ZR_ERR_TRUNCATED);
}

static int
fill_node(struct ir_new *nw, struct ir_frag *f, uint32_t at, uint32_t skip, uint32_t len)
{
	int rc = copy_from_pkt(nw->pkt, skip, f->data + at, len);

	if (rc != 0)
		ZR_TRACE(2, "net.ipr", "IR: failed to copy (skip=%u, len=%u)", skip, len);
	return rc;
}

/* ---- The fragment list (reassembly lock held) ------------------------------ */

static void
list_insert_after(struct ir_pkt *ir, struct ir_frag *at, struct ir_frag *f)
{
	f->prev = at;
	f->next = at != NULL ? at->next : ir->head;
	if (f->next != NULL)
		f->next->prev = f;
	else
		ir->tail = f;
	if (at != NULL)
		at->next = f;
	else
		ir->head = f;
}

static void
list_unlink(struct ir_pkt *ir, struct ir_frag *f)
{
	if (f->prev != NULL)
		f->prev->next = f->next;
	else
		ir->head = f->next;
	if (f->next != NULL)
		f->next->prev = f->prev;
	else
		ir->tail = f->prev;
	f->prev = f->next = NULL;
}

static void
remove_node(struct ir_pkt *ir, struct ir_new *nw, struct ir_frag *f)
{
	list_unlink(ir, f);
	f->next = nw->removed;
	nw->removed = f;
}

/* The nodes from `later` on that the new node would overlap once kept:
 * 0 when the walk after the insertion can resolve every one of them, else
 * the warning and -10000, before anything has changed. */
static int
check_later(const struct ir_new *nw, const struct ir_frag *f, const struct ir_frag *later)
{
	uint32_t end = ir_frag_end(f);

	for (; later != NULL && later->offset < end; later = later->next) {
		if (!overlaps_allowed(nw->policy))
			return BAD_STATE();
		if (ir_frag_end(later) <= end)
			continue; /* covered: it gives way */
		if (nw->policy == IR_OVERLAP_KEEP_OLD && later->offset <= f->offset)
			return UNHANDLED_CASE(); /* the new node would keep nothing */
		break; /* one of the two is cut where they meet */
	}
	return 0;
}

/* Keeps the new node after `at` (NULL: at the head) with its data. */
static int
keep_new(struct ir_pkt *ir, struct ir_new *nw, struct ir_frag *at)
{
	struct ir_frag *f = nw->node;
	int rc;

	if ((rc = check_later(nw, f, at != NULL ? at->next : ir->head)) != 0)
		return rc;
	if ((rc = fill_node(nw, f, 0, nw->skip, f->length)) != 0)
		return rc;
	list_insert_after(ir, at, f);
	nw->node = NULL;
	return 0;
}

/* The new fragment overlaps node n (n ends after its offset, starts before
 * its end). While a run is handed out, a fragment reaching into it is not
 * taken in: the reader walks those nodes without the lock. */
static int
insert_overlapping(struct ir_pkt *ir, struct ir_new *nw, struct ir_frag *n)
{
	struct ir_frag *f = nw->node;
	uint32_t end = ir_frag_end(f), n_end = ir_frag_end(n);
	int rc;

	if (!overlaps_allowed(nw->policy)) {
		ZR_TRACE(3, "net.ipr", "IR: frag overlap, which is not allowed");
		return refused(nw, QVA_STAT_REASSEMBLY_OVERLAP);
	}
	if (ir->locked != 0 && f->offset < ir->locked) {
		ZR_TRACE(3, "net.ipr", "IR: fragment overlaps one being scanned right now");
		nw->stat = QVA_STAT_REASSEMBLY_ALREADY_SCANNED;
		QVA_STAT_INC(nw->stat);
		return 0;
	}
	if (n->offset <= f->offset && n_end >= end) {
		ZR_TRACE(3, "net.ipr", "IR: new frag contained in existing");
		if (nw->policy == IR_OVERLAP_KEEP_NEW)
			return fill_node(nw, n, f->offset - n->offset, nw->skip, f->length);
		return 0;
	}
	if (n->offset > f->offset)
		return UNHANDLED_CASE();
	if (nw->policy == IR_OVERLAP_KEEP_NEW) {
		ZR_TRACE(3, "net.ipr", "IR: new frag replaces part of old one");
		if ((rc = keep_new(ir, nw, n)) != 0)
			return rc;
		n->length = (uint16_t)(f->offset - n->offset);
		ZR_TRACE(3, "net.ipr", "IR: truncated next frag [%u..%u]", n->offset, ir_frag_end(n));
	} else {
		nw->skip += n_end - f->offset;
		f->length = (uint16_t)(end - n_end);
		f->offset = (uint16_t)n_end;
		ZR_TRACE(3, "net.ipr", "IR: shortened new frag [%u..%u]", f->offset, ir_frag_end(f));
		if ((rc = keep_new(ir, nw, n)) != 0)
			return rc;
	}
	ZR_TRACE(3, "net.ipr", "IR: new frag added after existing one");
	return 0;
}

/* Step 4: places the new fragment; 0 also when its data are not kept. */
static int
insert_fragment(struct ir_pkt *ir, struct ir_new *nw)
{
	struct ir_frag *f = nw->node, *n;
	uint32_t end = ir_frag_end(f);

	if (end <= ir->scanned) {
		ZR_TRACE(3, "net.ipr", "IR: already scanned");
		return refused(nw, QVA_STAT_REASSEMBLY_ALREADY_SCANNED);
	}
	if (f->offset < ir->scanned) {
		nw->skip += ir->scanned - f->offset;
		f->length = (uint16_t)(end - ir->scanned);
		f->offset = ir->scanned;
	}
	if (ir->head == NULL) {
		ZR_TRACE(3, "net.ipr", "IR: list was empty, added only frag");
		return keep_new(ir, nw, NULL);
	}
	for (n = ir->head; n != NULL && ir_frag_end(n) <= f->offset; n = n->next)
		;
	if (n == NULL) {
		ZR_TRACE(3, "net.ipr", "IR: frag fits at the end");
		return keep_new(ir, nw, ir->tail);
	}
	ZR_TRACE(4, "net.ipr", "IR: comparing to [%u..%u]", n->offset, ir_frag_end(n));
	if (n->offset >= end) {
		ZR_TRACE(3, "net.ipr", "IR: frag doesn't overlap");
		return keep_new(ir, nw, n->prev);
	}
	return insert_overlapping(ir, nw, n);
}

/* Step 5.1: the first fragment's headers become the rebuilt packet's. */
static void
save_first(struct ir_pkt *ir, const struct core_pkt *pkt, const struct ir_frag *f)
{
	ir->flags |= IR_F_FIRST;
	ir->scanned = f->offset;
	ir->order = (uint16_t)ir_frag_end(f);
	ZR_TRACE(3, "net.ipr", "IR: got first fragment, order_to_ofs=%u", ir->order);
	zr_memcpy(ir->link_hdr, pkt->link_hdr, sizeof(ir->link_hdr));
	zr_memcpy(ir->ip_hdr, pkt->ip_hdr, sizeof(ir->ip_hdr));
	zr_memcpy(ir->trans_hdr, pkt->trans_hdr, sizeof(ir->trans_hdr));
	ir->ethertype = pkt->ethertype;
	ir->link_len = IR_LINK_HLEN;
	if (pkt->ethertype == ETHERTYPE_IP) {
		zr_memcpy(ir->ip4_orig, pkt->ip_hdr, IR_IP4_HLEN);
		ir->ip_hlen = IR_IP4_HLEN;
		ir->ip_hdr[0] = 0x45;
		ir->ip_hdr[6] &= (uint8_t)~0x20;
	} else {
		ir->ip_hlen = IR_IP6_HLEN;
		ir->ip_hdr[4] = ir->ip_hdr[5] = 0;
		ir->ip_hdr[6] = (uint8_t)pkt->proto;
	}
	if (pkt->proto == 6) {
		ir->trans_hlen = IR_TCP_HLEN;
		ir->trans_hdr[12] = (uint8_t)(5 << 4 | (ir->trans_hdr[12] & 0x0F));
	} else {
		ir->trans_hlen = (uint8_t)pkt->trans_hlen;
	}
}

/* Step 5.3: a later node that starts before the new node's end (the cases
 * check_later accepted); *gone when it was removed. */
static void
trim_later(struct ir_pkt *ir, struct ir_new *nw, struct ir_frag *f, struct ir_frag *later,
    int *gone)
{
	uint32_t end = ir_frag_end(f), l_end = ir_frag_end(later);

	ZR_TRACE(3, "net.ipr", "IR: new frag overlaps with existing frag [%u..%u]", later->offset,
	    l_end);
	if (l_end > end) {
		uint32_t cut = end - later->offset;

		ZR_TRACE(3, "net.ipr", "IR: older frag overlaps tail part of new");
		if (nw->policy == IR_OVERLAP_KEEP_NEW) {
			ZR_TRACE(3, "net.ipr", "IR: shortening existing frag");
			later->data += cut;
			later->offset = (uint16_t)end;
			later->length = (uint16_t)(l_end - end);
			ZR_TRACE(3, "net.ipr", "IR: shortened existing frag [%u..%u]", later->offset,
			    l_end);
			return;
		}
		ZR_TRACE(3, "net.ipr", "IR: shortening new frag");
		f->length = (uint16_t)(later->offset - f->offset);
		ZR_TRACE(3, "net.ipr", "IR: shortened new frag [%u..%u]", f->offset, ir_frag_end(f));
		return;
	}
	ZR_TRACE(3, "net.ipr", "IR: older is fully contained by new");
	if (nw->policy == IR_OVERLAP_KEEP_OLD)
		zr_memcpy(f->data + (later->offset - f->offset), later->data, later->length);
	ZR_TRACE(3, "net.ipr", "IR: replacing old frag with new one");
	remove_node(ir, nw, later);
	*gone = 1;
}

/* Step 5.3: from the kept node to the end, the run grows and later nodes
 * that the new one covers give way. */
static void
walk_after_insert(struct ir_pkt *ir, struct ir_new *nw, struct ir_frag *f)
{
	for (struct ir_frag *n = f, *next; n != NULL; n = next) {
		int gone = 0;

		next = n->next;
		if (n != f && n->offset < ir_frag_end(f)) {
			trim_later(ir, nw, f, n, &gone);
			if (gone)
				continue;
		}
		if (ir->order >= n->offset && ir->order < ir_frag_end(n)) {
			ZR_TRACE(4, "net.ipr", "IR: order_to_ofs=%u (was %u)", ir_frag_end(n), ir->order);
			ir->order = (uint16_t)ir_frag_end(n);
		}
	}
	ZR_TRACE(4, "net.ipr", "IR: success");
}

/* Step 7: hands out the run when there is one to inspect. */
static int
try_hand_out(struct ir_pkt *ir, struct core_pkt *pkt, int streaming)
{
	int all = (ir->flags & IR_F_LAST) && ir->tail != NULL && ir->order >= ir_frag_end(ir->tail);

	ZR_TRACE(3, "net.ipr", "IR: [pre] order=%u, scan=%u, lock=%u, first=%d, last=%d", ir->order,
	    ir->scanned, ir->locked, (ir->flags & IR_F_FIRST) != 0, (ir->flags & IR_F_LAST) != 0);
	if (ir->locked != 0 || ir->order <= ir->scanned)
		return 0;
	if (streaming)
		ZR_TRACE(3, "net.ipr", "IR: streaming, DPI will see [%d..%d]", ir->scanned, ir->order);
	else if (all)
		ZR_TRACE(3, "net.ipr", "IR: no-streaming, have everything, DPI will see [%d..%d]",
		    ir->scanned, ir->order);
	else
		return 0;
	ir->locked = ir->order;
	ir->cur = pkt;
	ir->tunnel_depth = 0;
	if (pkt->raw_pkt->ops.get_tunnel_depth != NULL) {
		uint32_t unused = 0;

		ir->tunnel_depth = pkt->raw_pkt->ops.get_tunnel_depth(pkt->raw_pkt, &unused);
	}
	return 1;
}

/* Step 3: the new node, before any cut. */
static int
new_node(struct core_pkt *pkt, struct ir_new *nw, uint32_t max_end)
{
	uint32_t offset = (uint32_t)(pkt->frag & CORE_FRAG_OFFSET_MASK) * 8;
	uint32_t length = (uint32_t)pkt->trans_hlen + pkt->payload_len, end = offset + length;
	struct ir_frag *f;

	ZR_TRACE(3, "net.ipr", "IR: new id %d frag [%u..%u]", (int)pkt->ident, offset, end);
	if (end > max_end) {
		ZR_TRACE(2, "net.ipr", "IR: frag [%u..%u] passes the largest datagram", offset, end);
		return ZR_ERR_OVERFLOW;
	}
	if ((f = zr_alloc(sizeof(*f) + length)) == NULL)
		return ZR_ERR_NOMEM;
	zr_memset(f, 0, sizeof(*f));
	f->data = f->bytes;
	nw->skip = 0;
	if (offset == 0) {
		nw->skip = pkt->trans_hlen;
		offset = pkt->trans_hlen;
		length -= pkt->trans_hlen;
	}
	f->offset = (uint16_t)offset;
	f->length = (uint16_t)length;
	nw->node = f;
	return 0;
}

/* Steps 4 to 6 under the reassembly lock. */
static int
add_fragment(struct ir_pkt *ir, struct ir_new *nw)
{
	struct core_pkt *pkt = nw->pkt;
	struct ir_frag *f = nw->node;
	int rc;

	if ((rc = insert_fragment(ir, nw)) != 0 || nw->node != NULL)
		return rc;
	if ((pkt->frag & (CORE_FRAG_OFFSET_MASK | CORE_FRAG_MF)) == CORE_FRAG_MF &&
	    !(ir->flags & IR_F_FIRST))
		save_first(ir, pkt, f);
	if (!(pkt->frag & CORE_FRAG_MF) && (pkt->frag & CORE_FRAG_OFFSET_MASK) != 0) {
		ZR_TRACE(3, "net.ipr", "IR: got last fragment");
		ir->flags |= IR_F_LAST;
	}
	walk_after_insert(ir, nw, f);
	return 0;
}

/* Steps 4 to 7 under the reassembly lock: 1 when a run was handed out. A
 * complete reassembly takes nothing (*complete). */
static int
join(struct ir_pkt *ir, struct ir_new *nw, int *rc, int *complete)
{
	struct core_pkt *pkt = nw->pkt;
	int handed = 0;

	zr_spin_lock(&ir->lock);
	if ((*complete = (ir->flags & IR_F_COMPLETE) != 0) == 0) {
		*rc = add_fragment(ir, nw);
		handed = *rc == 0 && try_hand_out(ir, pkt, core_pkt_var(pkt, IR_VAR_STREAMING) != 0);
	}
	zr_spin_unlock(&ir->lock);
	return handed;
}

/* The fragment's node is made first, so that a fragment refused for its
 * size leaves no empty reassembly behind. */
int
ipreassembly_process(struct core_pkt *pkt, struct ir_pkt **out)
{
	struct ir_domain *d = pkt->zrdev != NULL ? ir_domain_of(pkt->zrdev->dom) : NULL;
	uint32_t max_end = 65535u - (pkt->ethertype == ETHERTYPE_IP ? IR_IP4_HLEN : IR_IP6_HLEN);
	struct ir_new nw = {.pkt = pkt, .stat = NO_STAT};
	struct ir_pkt *ir;
	int rc = 0, complete, handed;

	*out = NULL;
	if (pkt->conf == NULL || d == NULL)
		return ZR_ERR_NO_CONFIG;
	nw.policy = (int32_t)core_pkt_var(pkt, IR_VAR_OVERLAP_POLICY);
	if ((rc = new_node(pkt, &nw, max_end)) != 0) {
		QVA_STAT_INC(QVA_STAT_REASSEMBLY_ERROR);
		return rc;
	}
	if ((ir = ir_pkt_find_for_pkt(d, pkt)) == NULL &&
	    (ir = ir_pkt_create_for_pkt(d, pkt, core_pkt_var(pkt, IR_VAR_MAX_IPFRAG))) == NULL) {
		zr_free(nw.node);
		return ZR_ERR_NOMEM;
	}
	handed = join(ir, &nw, &rc, &complete);
	if (nw.node != NULL)
		ZR_TRACE(4, "net.ipr", "IR: new was not used, free it");
	zr_free(nw.node);
	ir_frag_free_list(nw.removed);
	if (complete) {
		QVA_STAT_INC(QVA_STAT_REASSEMBLY_LATE_DUPLICATE);
		rc = nw.policy == IR_OVERLAP_DROP ? ZR_ERR_FRAG_OVERLAP : 0;
	} else if (rc != 0 && nw.stat == NO_STAT) {
		QVA_STAT_INC(QVA_STAT_REASSEMBLY_ERROR);
	}
	if (!handed) {
		ipkt_put(ir);
		return rc;
	}
	*out = ir;
	return 0;
}

void
ipreassembly_complete(struct ir_pkt *ir)
{
	struct ir_frag *done = NULL;
	struct ir_domain *d = ir->dom;
	int complete, mine = 0;

	zr_spin_lock(&ir->lock);
	ir->cur = NULL;
	ir->scanned = ir->locked;
	ir->locked = 0;
	ZR_TRACE(3, "net.ipr", "IR: [post] order=%u, scan=%u, lock=%u, first=%d, last=%d",
	    ir->order, ir->scanned, ir->locked, (ir->flags & IR_F_FIRST) != 0,
	    (ir->flags & IR_F_LAST) != 0);
	if ((ir->flags & IR_F_LAST) && ir->tail != NULL && ir->scanned >= ir_frag_end(ir->tail))
		ir->flags |= IR_F_COMPLETE;
	complete = (ir->flags & IR_F_COMPLETE) != 0;
	while (ir->head != NULL && ir_frag_end(ir->head) <= ir->scanned) {
		struct ir_frag *f = ir->head;

		list_unlink(ir, f);
		f->next = done;
		done = f;
	}
	zr_spin_unlock(&ir->lock);
	ir_frag_free_list(done);
	if (complete) {
		ZR_TRACE(3, "net.ipr", "IR: freeing completed fragments, ipkt=%p ref=%d", (void *)ir,
		    (int)__atomic_load_n(&ir->refs, __ATOMIC_RELAXED));
		zr_spin_lock(&d->lock);
		mine = ir_unlink_locked(d, ir);
		zr_spin_unlock(&d->lock);
		if (mine)
			ipkt_put(ir);
	}
	ipkt_put(ir);
}

/* ---- The stage ------------------------------------------------------------- */

int
ip_reassembly(struct core_pkt *pkt, struct ir_handle **out)
{
	struct ir_pkt *ir = NULL;
	int rc;

	*out = NULL;
	if (!core_pkt_is_fragment(pkt))
		return 0;
	if ((rc = ipreassembly_process(pkt, &ir)) != 0)
		return rc;
	if (ir != NULL) {
		ZR_TRACE(3, "net.ipr", "IR: reassembled pkt acquired");
		*out = (struct ir_handle *)ir;
	}
	return 0;
}

void
ip_reassembly_release(struct ir_handle *irh)
{
	if (irh != NULL)
		ipreassembly_complete((struct ir_pkt *)irh);
}

struct zr_pkt *
ir_zr_pkt_from_irh(struct ir_handle *irh)
{
	return irh != NULL ? &((struct ir_pkt *)irh)->zp : NULL;
}

int
ipreassembly_packet_hook(struct core_pkt *pkt, uint32_t mask)
{
	struct ir_pkt *ir = NULL;
	int rc, v;

	if (!core_pkt_is_ip(pkt) || !core_pkt_is_fragment(pkt) || (mask & ~0x3Fu) == 0)
		return 0;
	if (core_pkt_is_stateful_enabled(pkt) == 0 && (pkt->log_flags & 0x80))
		return 0;
	rc = ipreassembly_process(pkt, &ir);
	if (ir == NULL)
		return rc == 0 ? CORE_VERDICT_BYPASS : CORE_VERDICT_DROP;
	ZR_TRACE(3, "net.ipr", "IR: got more data for DPI, recursing into core_pkt_hook()");
	v = core_pkt_hook_reentry(&ir->zp, pkt, mask);
	ZR_TRACE(3, "net.ipr", "IR: processing new frag... rc=%d", v);
	ipreassembly_complete(ir);
	return v;
}

int
ipreassembly_packet_hook_v4(struct core_pkt *pkt)
{
	return pkt->ethertype == ETHERTYPE_IP ? ipreassembly_packet_hook(pkt, pkt->hook_mask) : 0;
}

int
ipreassembly_packet_hook_v6(struct core_pkt *pkt)
{
	return pkt->ethertype == ETHERTYPE_IPV6 ? ipreassembly_packet_hook(pkt, pkt->hook_mask) : 0;
}
