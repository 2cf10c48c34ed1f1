/*
 * The aggregation trees: events routed by a log policy are counted in the
 * active tree, level i holding nodes of key field i, siblings sorted;
 * beyond the node limits (variable 41, the policy's own maximum) a key is
 * merged into a neighbouring node's range. A flush moves the active tree's
 * top level to the drain tree, which the reader empties into records.
 */
#include "core_dom.h"
#include "core_log_int.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define KIND(f) ((f)[QVX_KF_KIND])

static int
is_bytes_kind(uint8_t k)
{
	return k == 2 || k == 13 || k == 14;
}

static int
is_u64_kind(uint8_t k)
{
	return k == 16 || k == 17;
}

static int
node_contains(const uint8_t *n, const uint8_t *k)
{
	uint8_t kind = KIND(k);

	if (KIND(n) != kind)
		return 0;
	if (is_bytes_kind(kind))
		return zr_memcmp(n + 8, k + 8, 6) == 0;
	if (kind == 7)
		return zr_memcmp(n + 8, k + 8, 16) == 0;
	if (kind == 1)
		return core_log_key_match(n, k, NULL, NULL);
	if (is_u64_kind(kind))
		return qvx_get_u64(n, QVX_KF_LO) <= qvx_get_u64(k, QVX_KF_LO) &&
		    qvx_get_u64(k, QVX_KF_HI64) <= qvx_get_u64(n, QVX_KF_HI64);
	return qvx_get_u32(n, QVX_KF_LO) <= qvx_get_u32(k, QVX_KF_LO) &&
	    qvx_get_u32(k, QVX_KF_HI) <= qvx_get_u32(n, QVX_KF_HI);
}

static int
node_after(const uint8_t *n, const uint8_t *k)
{
	uint8_t kind = KIND(k);

	if (KIND(n) != kind)
		return KIND(n) > kind;
	if (kind == 1)
		return qvx_get_u64(n, 8) > qvx_get_u64(k, 8);
	if (is_bytes_kind(kind))
		return zr_memcmp(n + 8, k + 8, 6) > 0;
	if (kind == 7)
		return zr_memcmp(n + 8, k + 8, 16) > 0;
	if (is_u64_kind(kind))
		return qvx_get_u64(n, QVX_KF_LO) > qvx_get_u64(k, QVX_KF_HI64);
	return qvx_get_u32(n, QVX_KF_LO) > qvx_get_u32(k, QVX_KF_HI);
}

/* Merge distance of a key to a node; negative: no merge. */
static int64_t
node_distance(const uint8_t *n, const uint8_t *k)
{
	uint8_t kind = KIND(k);
	uint32_t nlo, nhi, klo, khi, d;

	if (KIND(n) != kind)
		return -1;
	switch (kind) {
	case 1: case 2: case 3: case 7: case 8: case 13: case 14: case 17:
		return -1;
	case 16:
		return 1;
	default:
		break;
	}
	nlo = qvx_get_u32(n, QVX_KF_LO), nhi = qvx_get_u32(n, QVX_KF_HI);
	klo = qvx_get_u32(k, QVX_KF_LO), khi = qvx_get_u32(k, QVX_KF_HI);
	d = nlo >= klo ? nlo - khi : klo - nhi;
	return (d & 0x80000000u) ? -1 : (int64_t)d;
}

static void
widen(uint8_t *n, const uint8_t *k)
{
	if (is_u64_kind(KIND(k))) {
		uint64_t lo = qvx_get_u64(k, QVX_KF_LO), hi = qvx_get_u64(k, QVX_KF_HI64);

		if (qvx_get_u64(n, QVX_KF_LO) < lo)
			lo = qvx_get_u64(n, QVX_KF_LO);
		if (qvx_get_u64(n, QVX_KF_HI64) > hi)
			hi = qvx_get_u64(n, QVX_KF_HI64);
		qvx_put_u64(n, QVX_KF_LO, lo);
		qvx_put_u64(n, QVX_KF_HI64, hi);
	} else {
		uint32_t lo = qvx_get_u32(k, QVX_KF_LO), hi = qvx_get_u32(k, QVX_KF_HI);

		if (qvx_get_u32(n, QVX_KF_LO) < lo)
			lo = qvx_get_u32(n, QVX_KF_LO);
		if (qvx_get_u32(n, QVX_KF_HI) > hi)
			hi = qvx_get_u32(n, QVX_KF_HI);
		qvx_put_u32(n, QVX_KF_LO, lo);
		qvx_put_u32(n, QVX_KF_HI, hi);
	}
}

int
core_log_tree_find(struct core_log_state *st, const uint8_t *keybuf, uint32_t nfields)
{
	const struct core_log_node *n = st->active.child;

	ZR_ASSERT(zr_spin_is_held(&st->tree_lock));
	for (uint32_t i = 0; i < nfields; i++) {
		const uint8_t *k = keybuf + (size_t)i * QVA_LOG_KEY_SIZE;

		if (KIND(k) == 16) {
			if (n == NULL)
				return 0;
		} else {
			while (n != NULL && !node_contains(n->key, k)) {
				if (node_after(n->key, k))
					return 0;
				n = n->next;
			}
			if (n == NULL)
				return 0;
		}
		if (i + 1 < nfields)
			n = n->child;
	}
	return nfields > 0;
}

/* Step 5: new nodes for levels i.. (tree_lock held). */
static void
create_nodes(struct core_log_state *st, uint8_t *policy, const uint8_t *keybuf, uint32_t i,
    uint32_t nfields, uint32_t limit, uint32_t count, struct core_log_node *parent,
    struct core_log_node *prev)
{
	uint32_t pmax = qvx_get_u32(policy, QVX_LP_MAXNODES);

	ZR_ASSERT(zr_spin_is_held(&st->tree_lock));
	for (; i < nfields; i++) {
		struct core_log_node *n;

		if (st->nodes >= limit || qvx_get_u32(policy, QVX_LP_INUSE) >= pmax)
			return;
		if ((n = zr_cached_alloc(st->node_cache)) == NULL)
			return;
		zr_memset(n, 0, sizeof(*n));
		QVA_STAT_INC(QVA_STAT_LOG_TREE_NODES);
		st->nodes++;
		qvx_put_u32(policy, QVX_LP_INUSE, qvx_get_u32(policy, QVX_LP_INUSE) + 1);
		zr_memcpy(n->key, keybuf + (size_t)i * QVA_LOG_KEY_SIZE, QVA_LOG_KEY_SIZE);
		zr_memcpy(n->key, policy + QVX_LP_ID, 2);
		n->key[QVX_KF_MARKS] = (policy[QVX_LP_FLAGS] & QVX_LPF_MARK) ? CORE_LOG_NODE_MARK : 0;
		n->repeat = count;
		if (prev != NULL) {
			n->next = prev->next;
			prev->next = n;
		} else {
			n->next = parent->child;
			parent->child = n;
		}
		parent = n;
		prev = NULL;
	}
}

/* Step 2's merge into a node (tree_lock held). */
static void
merge_into(struct core_log_node *n, const uint8_t *k)
{
	n->key[QVX_KF_MARKS] |= CORE_LOG_NODE_MERGED;
	widen(n->key, k);
	ZR_TRACE(3, "n.eventlog", "merge field=%d %x:%x", KIND(k),
	    (unsigned)qvx_get_u32(n->key, QVX_KF_LO), (unsigned)qvx_get_u32(n->key, QVX_KF_HI));
}

void
log_to_tree(struct core_log_state *st, const struct qva_log_entry_s *rec, uint8_t *policy,
    const uint8_t *keybuf, uint32_t nfields, uint32_t limit, uint32_t count)
{
	struct core_log_node *parent = &st->active;
	uint32_t i;

	zr_spin_lock(&st->tree_lock);
	st->active.repeat += count;
	for (i = 0; i < nfields; i++) {
		const uint8_t *k = keybuf + (size_t)i * QVA_LOG_KEY_SIZE;
		struct core_log_node *prev = NULL, *n = parent->child, *into = NULL;

		if (KIND(k) == 16 && n != NULL) {
			if (n->repeat == 0) {
				zr_memcpy(n->key + 8, k + 8, 16);
			} else {
				widen(n->key, k);
				n->key[QVX_KF_MARKS] |= CORE_LOG_NODE_MERGED;
			}
			into = n;
		}
		while (into == NULL) {
			if (n == NULL || node_after(n->key, k)) {
				int64_t dp, dn;

				if (st->nodes < limit &&
				    qvx_get_u32(policy, QVX_LP_INUSE) < qvx_get_u32(policy, QVX_LP_MAXNODES)) {
					create_nodes(st, policy, keybuf, i, nfields, limit, count, parent,
					    prev);
					goto out;
				}
				dp = prev != NULL ? node_distance(prev->key, k) : -1;
				dn = n != NULL ? node_distance(n->key, k) : -1;
				if (dp >= 0 && (dn < 0 || dp < dn))
					into = prev;
				else if (dn >= 0)
					into = n;
				else
					goto out; /* counted at the levels above only */
				merge_into(into, k);
				break;
			}
			if (node_contains(n->key, k)) {
				into = n;
				break;
			}
			prev = n;
			n = n->next;
		}
		into->repeat += count;
		parent = into;
	}
out:
	ZR_TRACE(3, "n.eventlog", "k=%d ksz=%d rpt=%d f=%d(%x:%x) root=%u s:i=%d:%d p=%d", (int)i,
	    (int)nfields, (int)count, parent != &st->active ? KIND(parent->key) : 0,
	    (unsigned)qvx_get_u32(parent->key, QVX_KF_LO), (unsigned)qvx_get_u32(parent->key, QVX_KF_HI),
	    st->active.repeat, rec->reason, (int)rec->rule_id, (int)qvx_get_u16(policy, QVX_LP_ID));
	zr_spin_unlock(&st->tree_lock);
}

int
core_log_drain_ready(struct core_log_state *st)
{
	int ready;

	/* the drain root is the reader's; waiters only peek at it */
	if (__atomic_load_n(&st->drain.child, __ATOMIC_ACQUIRE) != NULL &&
	    __atomic_load_n(&st->drain.repeat, __ATOMIC_ACQUIRE) != 0)
		return 1;
	if (!__atomic_load_n(&st->flush, __ATOMIC_ACQUIRE))
		return 0;
	zr_spin_lock(&st->tree_lock);
	ready = st->active.child != NULL && st->active.repeat != 0;
	zr_spin_unlock(&st->tree_lock);
	return ready;
}

/* G.4, with read_lock held. */
void
core_log_flush_tree(struct core_log_state *st, uint8_t *conf)
{
	struct core_log_node *list = NULL, *last;
	uint32_t count = 0;

	ZR_ASSERT(zr_spin_is_held(&st->read_lock));
	if (!__atomic_load_n(&st->flush, __ATOMIC_ACQUIRE))
		return;
	zr_spin_lock(&st->tree_lock);
	if (st->active.child != NULL && st->active.repeat != 0) {
		ZR_TRACE(3, "n.eventlog", "Flushing log tree");
		list = st->active.child;
		count = st->active.repeat;
		st->active.child = NULL;
		st->active.repeat = 0;
		if (conf != NULL) {
			uint8_t *pol = qvx_get_ptr(conf, QVX_HDR_LOGPOL);
			uint32_t n = qvx_get_u32(conf, QVX_HDR_NLOGPOL);

			for (uint32_t i = 0; pol != NULL && i < n; i++)
				qvx_put_u32(pol + (size_t)i * QVX_LP_SIZE, QVX_LP_INUSE, 0);
		}
	}
	zr_spin_unlock(&st->tree_lock);
	__atomic_store_n(&st->flush, 0, __ATOMIC_RELEASE);
	if (list != NULL) {
		for (last = list; last->next != NULL; last = last->next)
			;
		last->next = st->drain.child;
		__atomic_store_n(&st->drain.repeat, st->drain.repeat + count, __ATOMIC_RELEASE);
		__atomic_store_n(&st->drain.child, list, __ATOMIC_RELEASE);
	}
	ZR_TRACE(3, "n.eventlog", "--- old ---");
}

static void
free_node(struct core_log_state *st, struct core_log_node *n)
{
	zr_spin_lock(&st->tree_lock);
	ZR_ASSERT(st->nodes > 0);
	st->nodes--;
	zr_spin_unlock(&st->tree_lock);
	QVA_STAT_DEC(QVA_STAT_LOG_TREE_NODES);
	zr_cached_free(st->node_cache, n);
}

struct emit_ctx {
	struct core_log_state *st;
	struct qva_log_entry_s rec;
	struct core_log_node *path[QVA_LOG_KEY_FIELDS + 1];
	uint8_t *buf;
	uint32_t len;
	uint32_t *used;
	int mode;
};

/* One record for a node whose children are all gone: its count. */
static int
emit_record(struct emit_ctx *c, struct core_log_node *n, uint32_t depth)
{
	uint32_t cnt = n->repeat;
	int rc;

	c->rec.repeat = cnt;
	c->rec.policy_id = qvx_get_u16(n->key, 0);
	c->rec.data_flags = (n->key[QVX_KF_MARKS] & CORE_LOG_NODE_MARK) ? QVA_LOG_DF_MARKED : 0;
	rc = zr_copy_mode(c->buf + *c->used, &c->rec, QVA_LOG_ENTRY_SIZE, c->mode);
	if (rc != 0) {
		ZR_TRACE(1, "n.eventlog", "failed to copy log entry @%p to user buffer @%p, len=%ld, rc=%ld",
		    (void *)&c->rec, (void *)(c->buf + *c->used), (long)QVA_LOG_ENTRY_SIZE, (long)rc);
		return rc;
	}
	*c->used += QVA_LOG_ENTRY_SIZE;
	for (uint32_t d = 0; d <= depth; d++) {
		uint32_t r = c->path[d]->repeat;

		__atomic_store_n(&c->path[d]->repeat, r >= cnt ? r - cnt : 0, __ATOMIC_RELEASE);
	}
	return 0;
}

/* Depth-first over the children of c->path[depth]. */
static int
emit_level(struct emit_ctx *c, uint32_t depth)
{
	struct core_log_node *parent = c->path[depth], *n;
	int rc;

	while ((n = parent->child) != NULL) {
		if (*c->used + QVA_LOG_ENTRY_SIZE > c->len)
			return ZR_ERR_NOSPACE;
		core_log_key_apply(&c->rec, n->key, 1);
		c->path[depth + 1] = n;
		rc = n->child != NULL && depth + 1 < QVA_LOG_KEY_FIELDS ? emit_level(c, depth + 1) : 0;
		/* a node left with a count but no children stands for its events */
		if (rc == 0 && n->child == NULL && n->repeat != 0) {
			if (*c->used + QVA_LOG_ENTRY_SIZE > c->len)
				rc = ZR_ERR_NOSPACE;
			else
				rc = emit_record(c, n, depth + 1);
		}
		core_log_key_apply(&c->rec, n->key, 0);
		if (rc != 0)
			return rc;
		__atomic_store_n(&parent->child, n->next, __ATOMIC_RELEASE);
		free_node(c->st, n);
	}
	return 0;
}

int
core_log_drain_emit(struct core_log_state *st, uint8_t *buf, uint32_t len, uint32_t *used,
    int mode)
{
	struct emit_ctx c;
	int rc;

	ZR_ASSERT(zr_spin_is_held(&st->read_lock));
	if (st->drain.child == NULL || st->drain.repeat == 0)
		return 0;
	zr_memset(&c, 0, sizeof(c));
	c.st = st;
	c.rec.size = QVA_LOG_ENTRY_SIZE;
	c.rec.cap_len = QVA_LOG_HDR_LEN;
	c.rec.wire_len = QVA_LOG_HDR_LEN;
	c.path[0] = &st->drain;
	c.buf = buf;
	c.len = len;
	c.used = used;
	c.mode = mode;
	rc = emit_level(&c, 0);
	if (st->drain.child == NULL)
		__atomic_store_n(&st->drain.repeat, 0, __ATOMIC_RELEASE);
	return rc;
}

static void
free_subtree(struct core_log_state *st, struct core_log_node *n)
{
	while (n != NULL) {
		struct core_log_node *next = n->next;

		free_subtree(st, n->child);
		free_node(st, n);
		n = next;
	}
}

void
core_log_free_trees(struct core_log_state *st)
{
	free_subtree(st, st->active.child);
	free_subtree(st, st->drain.child);
	st->active.child = st->drain.child = NULL;
	st->active.repeat = st->drain.repeat = 0;
}

uint32_t
core_log_tree_nodes(struct core_dom_sdh_object *dom)
{
	struct core_log_state *st = core_log_state_of(dom);
	uint32_t n;

	if (st == NULL)
		return 0;
	zr_spin_lock(&st->tree_lock);
	n = st->nodes;
	zr_spin_unlock(&st->tree_lock);
	return n;
}
