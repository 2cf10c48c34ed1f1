/*
 * The domain's reassemblies: the table (a red-black tree by key), the
 * activity list (least recent first), the count, the "ir_pkt" cache, the
 * reference counts, the timeout pass and the component's start and stop.
 *
 * The driver has one domain, so the reassembly domain is one static object
 * bound to the domain that started it.
 */
#include "core_dom.h"
#include "ipreassembly.h"
#include "qva_stats.h"
#include "zr_trace.h"

static struct ir_domain ir_the_domain;

struct ir_domain *
ir_domain_of(struct core_dom_sdh_object *dom)
{
	struct ir_domain *d = &ir_the_domain;

	if (dom == NULL || !__atomic_load_n(&d->up, __ATOMIC_ACQUIRE) || d->owner != dom)
		return NULL;
	return d;
}

/* ---- Keys ------------------------------------------------------------------ */

void
ir_make_key(const struct core_pkt *pkt, uint8_t key[IR_KEY_LEN])
{
	zr_memset(key, 0, IR_KEY_LEN);
	if (pkt->ethertype == ETHERTYPE_IP) {
		key[0] = 4;
		key[1] = IR_KEY_LEN_V4;
		zr_memcpy(key + 2, pkt->ip_hdr + 4, 2);
		zr_memcpy(key + 4, pkt->ip_hdr + 12, 8);
		key[12] = pkt->ip_hdr[9];
	} else {
		key[0] = 6;
		key[1] = IR_KEY_LEN;
		zr_memcpy(key + 2, &pkt->ident, 4);
		zr_memcpy(key + 6, pkt->ip_hdr + 8, 32);
	}
}

static struct ir_pkt *
ir_of_node(struct ir_rb_node *n)
{
	return (struct ir_pkt *)(void *)((uint8_t *)n - offsetof(struct ir_pkt, node));
}

/* The reassembly of key, or NULL with *parent and *side where it would go. */
static struct ir_pkt *
table_search(struct ir_domain *d, const uint8_t *key, struct ir_rb_node **parent, int *side)
{
	struct ir_rb_node *n = d->tree.root;

	*parent = NULL;
	*side = 0;
	while (n != NULL) {
		int c = zr_memcmp(key, ir_of_node(n)->key, IR_KEY_LEN);

		if (c == 0)
			return ir_of_node(n);
		*parent = n;
		*side = c > 0;
		n = n->child[*side];
	}
	return NULL;
}

/* ---- Activity list (domain lock held) -------------------------------------- */

static void
lru_remove(struct ir_domain *d, struct ir_pkt *ir)
{
	if (ir->lru_prev != NULL)
		ir->lru_prev->lru_next = ir->lru_next;
	else
		d->lru_head = ir->lru_next;
	if (ir->lru_next != NULL)
		ir->lru_next->lru_prev = ir->lru_prev;
	else
		d->lru_tail = ir->lru_prev;
	ir->lru_prev = ir->lru_next = NULL;
}

static void
lru_append(struct ir_domain *d, struct ir_pkt *ir)
{
	ir->lru_next = NULL;
	ir->lru_prev = d->lru_tail;
	if (d->lru_tail != NULL)
		d->lru_tail->lru_next = ir;
	else
		d->lru_head = ir;
	d->lru_tail = ir;
}

static uint64_t
pkt_usec(const struct core_pkt *pkt)
{
	return zr_time_to_unix_epoch_in_usec(&pkt->time);
}

/* Marks activity: tail of the list, the packet's time, a caller reference. */
static void
touch_locked(struct ir_domain *d, struct ir_pkt *ir, const struct core_pkt *pkt)
{
	lru_remove(d, ir);
	lru_append(d, ir);
	ir->last_usec = pkt_usec(pkt);
	ipkt_get(ir);
}

int
ir_unlink_locked(struct ir_domain *d, struct ir_pkt *ir)
{
	if (!ir->in_table)
		return 0;
	ir_rb_erase(&d->tree, &ir->node);
	lru_remove(d, ir);
	ir->in_table = 0;
	d->count--;
	return 1;
}

/* ---- References ------------------------------------------------------------ */

void
ir_frag_free_list(struct ir_frag *f)
{
	while (f != NULL) {
		struct ir_frag *next = f->next;

		ZR_TRACE(4, "net.ipr", "IR: freeing frag [%u..%u]", f->offset, ir_frag_end(f));
		zr_free(f);
		f = next;
	}
}

void
ipkt_get(struct ir_pkt *ir)
{
	__atomic_add_fetch(&ir->refs, 1, __ATOMIC_RELAXED);
}

void
ipkt_put(struct ir_pkt *ir)
{
	uint32_t left = __atomic_sub_fetch(&ir->refs, 1, __ATOMIC_ACQ_REL);

	if (left != 0)
		return;
	ZR_TRACE(4, "net.ipr", "IR: ipkt=%p ref is zero (%d)", (void *)ir, (int)left);
	ir_frag_free_list(ir->head);
	zr_spinlock_clear(&ir->lock);
	zr_cached_free(ir->dom->cache, ir);
}

/* ---- Look-up and creation -------------------------------------------------- */

struct ir_pkt *
ir_pkt_find_for_pkt(struct ir_domain *d, struct core_pkt *pkt)
{
	uint8_t key[IR_KEY_LEN];
	struct ir_rb_node *parent;
	struct ir_pkt *ir;
	int side;

	ir_make_key(pkt, key);
	zr_spin_lock(&d->lock);
	if ((ir = table_search(d, key, &parent, &side)) != NULL)
		touch_locked(d, ir, pkt);
	zr_spin_unlock(&d->lock);
	return ir;
}

/* The saved state of the fragment that creates a reassembly. */
static void
ir_init_from_pkt(struct ir_pkt *ir, struct ir_domain *d, const struct core_pkt *pkt)
{
	ir_make_key(pkt, ir->key);
	ir->zp.ops = ir_pkt_ops;
	ir->dom = d;
	ir->ifid = pkt->zrdev != NULL ? pkt->zrdev->id : 0;
	ir->flags = core_pkt_is_outgoing(pkt) ? IR_F_OUTGOING : 0;
	ir->log_id = pkt->log_id;
	ir->log_flags = pkt->log_flags;
	ir->vport = pkt->vport;
}

struct ir_pkt *
ir_pkt_create_for_pkt(struct ir_domain *d, struct core_pkt *pkt, uint32_t max)
{
	struct ir_rb_node *parent;
	struct ir_pkt *ir, *held;
	int side;

	if ((ir = zr_cached_alloc(d->cache)) == NULL) {
		ZR_TRACE(1, "net.ipr", "IR: irpkt_allocator failed");
		return NULL;
	}
	ir_init_from_pkt(ir, d, pkt);
	if (zr_spinlock_init(&ir->lock, 1) != 0) {
		zr_cached_free(d->cache, ir);
		return NULL;
	}
	zr_spin_lock(&d->lock);
	if ((held = table_search(d, ir->key, &parent, &side)) != NULL) {
		touch_locked(d, held, pkt);
		zr_spin_unlock(&d->lock);
		zr_spinlock_clear(&ir->lock);
		zr_cached_free(d->cache, ir);
		return held;
	}
	if (d->count >= max) {
		zr_spin_unlock(&d->lock);
		zr_spinlock_clear(&ir->lock);
		zr_cached_free(d->cache, ir);
		return NULL;
	}
	ir_rb_insert(&d->tree, parent, side, &ir->node);
	ir->in_table = 1;
	ir->refs = 1; /* the table's */
	d->count++;
	lru_append(d, ir);
	touch_locked(d, ir, pkt);
	zr_spin_unlock(&d->lock);
	return ir;
}

/* ---- Timeout pass ---------------------------------------------------------- */

void
ir_pkt_locked_dump(struct ir_pkt *ir)
{
	zr_spin_lock(&ir->lock);
	ZR_TRACE(3, "net.ipr", "IR: ipkt=%p ref=%u family=%u flags=0x%02x order=%u scan=%u lock=%u",
	    (void *)ir, __atomic_load_n(&ir->refs, __ATOMIC_RELAXED), ir->key[0], ir->flags,
	    ir->order, ir->scanned, ir->locked);
	for (struct ir_frag *f = ir->head; f != NULL; f = f->next)
		ZR_TRACE(3, "net.ipr", "IR:   frag [%u..%u]", f->offset, ir_frag_end(f));
	zr_spin_unlock(&ir->lock);
}

/* Unlinks the reassemblies idle since cutoff onto a private list. */
static struct ir_pkt *
take_expired(struct ir_domain *d, uint64_t cutoff, int *n)
{
	struct ir_pkt *expired = NULL, **tail = &expired;

	*n = 0;
	zr_spin_lock(&d->lock);
	if (ZR_TRACE_ON(3, "net.ipr")) {
		ZR_TRACE(3, "net.ipr", "IR: IP reassembly queue...");
		for (struct ir_pkt *ir = d->lru_head; ir != NULL; ir = ir->lru_next)
			ir_pkt_locked_dump(ir);
	}
	while (d->lru_head != NULL && d->lru_head->last_usec <= cutoff) {
		struct ir_pkt *ir = d->lru_head;

		(void)ir_unlink_locked(d, ir);
		*tail = ir;
		tail = &ir->lru_next;
		(*n)++;
	}
	zr_spin_unlock(&d->lock);
	return expired;
}

void
ipreassembly_cleanup(struct core_dom_sdh_object *dom, const zr_time *now)
{
	struct ir_domain *d = ir_domain_of(dom);
	const uint8_t *conf = qva_get_filter_config(dom);
	uint64_t now_usec, timeout;
	struct ir_pkt *ir;
	int n;

	if (d == NULL || conf == NULL || now == NULL)
		return;
	now_usec = zr_time_to_unix_epoch_in_usec(now);
	timeout = (uint64_t)core_conf_var(conf, IR_VAR_TIMEOUT_MSEC) * 1000;
	if (now_usec < timeout)
		return;
	ir = take_expired(d, now_usec - timeout, &n);
	if (n == 0)
		return;
	ZR_TRACE(3, "net.ipr", "IR: freeing %d timed-out fragments", n);
	while (ir != NULL) {
		struct ir_pkt *next = ir->lru_next;
		int first;

		ir->lru_next = NULL;
		zr_spin_lock(&ir->lock);
		first = (ir->flags & IR_F_FIRST) != 0;
		zr_spin_unlock(&ir->lock);
		if (first && core_conf_var(conf, IR_VAR_SEND_TIME_EXCEEDED) != 0)
			(void)ipreassembly_send_icmp(ir);
		QVA_STAT_INC(QVA_STAT_REASSEMBLY_PKT_TIMEOUT);
		ipkt_put(ir);
		ir = next;
	}
}

/* ---- Component ------------------------------------------------------------- */

int
dom_ipreassembly_init(struct core_dom_sdh_object *dom)
{
	struct ir_domain *d = &ir_the_domain;

	if (dom == NULL)
		return ZR_ERR_NO_DOM;
	if (__atomic_load_n(&d->up, __ATOMIC_ACQUIRE))
		return ZR_ERR_RUNNING;
	zr_memset(d, 0, sizeof(*d));
	d->cache = zr_cached_allocator_new(sizeof(struct ir_pkt), "ir_pkt", NULL, 0, ZR_CACHE_ZERO,
	    ZR_CLASS_IR_PKT);
	if (d->cache == NULL)
		return ZR_ERR_NOMEM;
	if (zr_spinlock_init(&d->lock, 1) != 0) {
		zr_cached_allocator_delete(d->cache);
		d->cache = NULL;
		return ZR_ERR_INIT;
	}
	d->owner = dom;
	__atomic_store_n(&d->up, 1, __ATOMIC_RELEASE);
	return 0;
}

void
dom_ipreassembly_exit(struct core_dom_sdh_object *dom)
{
	struct ir_domain *d = ir_domain_of(dom);

	if (d == NULL)
		return;
	__atomic_store_n(&d->up, 0, __ATOMIC_RELEASE);
	for (;;) {
		struct ir_pkt *ir;

		zr_spin_lock(&d->lock);
		if ((ir = d->lru_head) != NULL)
			(void)ir_unlink_locked(d, ir);
		zr_spin_unlock(&d->lock);
		if (ir == NULL)
			break;
		ipkt_put(ir);
	}
	zr_cached_allocator_delete(d->cache);
	d->cache = NULL;
	zr_spinlock_clear(&d->lock);
	d->owner = NULL;
}
