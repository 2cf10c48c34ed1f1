/*
 * Connection lifetime: the four LRU lists, the touch, the moves between the
 * lists, the expiry rules, the bounded cleanup passes, the freeing of dead
 * connections and the invalidation of all TCP connections.
 *
 *   list 0 UDP LRU    [ct_udp_lock]  every UDP connection not yet dead
 *   list 1 estab      [ct_tcp_lock]  TCP connections in ESTD
 *   list 2 other      [ct_tcp_lock]  TCP connections in every other state
 *   list 3 dead       [ct_tcp_lock]  unlinked from their buckets, to be freed
 *
 * Every move to the dead list stamps the last touch with the current
 * uptime, and dead connections are freed only once that touch is more than
 * one second old: a packet that found the connection in its bucket just
 * before it was unlinked is done with it by then.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "ct_list.h"
#include "qva_stats.h"
#include "zr_trace.h"

#define CT_TOUCH_PERIOD 6 /* seconds between two moves of a touched connection */

struct ct_link *
get_state_list(struct conntrack_table *t, uint32_t list)
{
	switch (list) {
	case CT_LIST_ESTAB:
		return &t->ct_estab;
	case CT_LIST_OTHER:
		return &t->ct_other;
	case CT_LIST_DEAD:
		return &t->ct_dead;
	default:
		return NULL;
	}
}

struct ct_link *
conn_get_state_list(struct conntrack_table *t, struct conntrack_conn *c)
{
	return get_state_list(t, c->ctc_list);
}

struct ct_link *
qva_conntrack_get_state_list(struct core_dom_sdh_object *dom, uint32_t list)
{
	struct conntrack_table *t = conntrack_dom_table(dom);

	return t != NULL ? get_state_list(t, list) : NULL;
}

/* ---- Touch ------------------------------------------------------------------ */

static void
move_to_tail(struct ct_link *head, struct conntrack_conn *c)
{
	if (ct_link_consistent(&c->ctc_lru))
		ct_list_remove(&c->ctc_lru);
	ct_list_append(head, &c->ctc_lru);
}

void
lru_touch(struct conntrack_table *t, struct conntrack_conn *c)
{
	uint32_t now = ct_now();

	if (now - ct_touch_get(c) < CT_TOUCH_PERIOD)
		return;
	if (c->ctc_proto == CT_PROTO_TCP) {
		zr_spin_lock(&t->ct_tcp_lock);
		ct_touch_set(c, now);
		if (get_state_list(t, c->ctc_list) == NULL) {
			ZR_TRACE(1, "net.module", "connection has no statelist");
			c->ctc_list = CT_LIST_OTHER;
		}
		move_to_tail(get_state_list(t, c->ctc_list), c);
		zr_spin_unlock(&t->ct_tcp_lock);
	} else if (c->ctc_proto == CT_PROTO_UDP) {
		zr_spin_lock(&t->ct_udp_lock);
		/* a dead UDP connection is on the dead list, which this lock
		 * does not guard: it stays where it is */
		if (c->ctc_list != CT_LIST_DEAD) {
			ct_touch_set(c, now);
			move_to_tail(&t->ct_udp_lru, c);
		}
		zr_spin_unlock(&t->ct_udp_lock);
	}
}

/* ---- Expiry --------------------------------------------------------------------- */

/* Fill of the TCP table in percent (0 at or below the low mark). */
static uint32_t
tcp_fill(const struct conntrack_table *t, const uint8_t *conf)
{
	uint32_t count = __atomic_load_n(&t->ct_tcp_count, __ATOMIC_RELAXED);
	uint32_t low = core_conf_var(conf, CT_VAR_TCP_LOW), high = core_conf_var(conf, CT_VAR_TCP_HIGH);
	uint64_t fill;

	if (count <= low)
		return 0;
	/* both marks change at run time: without a range the table is full */
	if (high <= low)
		return 100;
	fill = (uint64_t)(count - low) * 100 / (high - low);
	return fill > 100 ? 100 : (uint32_t)fill;
}

int
tcp_conn_timeout(struct conntrack_conn *c, const uint8_t *conf, uint32_t idle)
{
	struct ct_tcp_data *td = qv_tcp_conn_tcpdata(c);
	struct conntrack_table *t = c->ctc_table;
	uint32_t state, fill, base, timeout;
	int throttled = 0, expired;

	if (td == NULL || conf == NULL)
		return 0;
	state = ct_tcp_state(td);
	if (state == CT_TCP_CLSD)
		return 1;
	fill = tcp_fill(t, conf);
	base = (state == CT_TCP_ESTD ? core_conf_var(conf, CT_VAR_TIMEOUT_ESTAB)
	    : core_conf_var(conf, CT_VAR_TIMEOUT_OTHER)) / 1000;
	timeout = base;
	if (fill != 0 && timeout > 20) {
		timeout = (uint32_t)((uint64_t)(100 - fill) * timeout / 100);
		throttled = 1;
	}
	if (timeout < 10)
		timeout = 10;
	expired = idle > timeout;
	ZR_TRACE(2, "net.tcp",
	    "TCP(%p) %s idle time: %d, timeout: %d state: %s dead: %d total_connections: %d",
	    (void *)c, expired ? "TIMEOUT" : "OK", (int)idle, (int)base, ct_tcp_state_name(state),
	    c->ctc_list == CT_LIST_DEAD, (int)t->ct_tcp_count);
	if (!expired)
		return 0;
	ct_tcp_set_state(td, CT_TCP_CLSD);
	if (throttled)
		QVA_STAT_INC(QVA_STAT_CONN_THROTTLE_TCP);
	return 1;
}

int
udp_conn_timeout(struct conntrack_conn *c, const uint8_t *conf, uint32_t idle)
{
	uint32_t timeout = conf != NULL ? core_conf_var(conf, CT_VAR_TIMEOUT_UDP) / 1000 : 0;
	int expired = idle >= timeout;

	ZR_ASSERT(c->ctc_list != CT_LIST_DEAD);
	ZR_TRACE(2, "net.module", "UDP connection: %p idle time: %d, timeout: %d dead: %d total UDP conns: %d",
	    (void *)c, (int)idle, (int)timeout, c->ctc_list == CT_LIST_DEAD,
	    (int)c->ctc_table->ct_udp_count);
	return expired;
}

/* ---- Moves ---------------------------------------------------------------------- */

/* To the dead list (TCP LRU lock held): out of the bucket, off its list,
 * stamped now so that the grace before freeing runs from here. */
static void
move_to_dead(struct conntrack_table *t, struct conntrack_conn *c)
{
	ZR_ASSERT(zr_spin_is_held(&t->ct_tcp_lock));
	bucket_unlink(c);
	ct_touch_set(c, ct_now());
	move_to_tail(&t->ct_dead, c);
	c->ctc_list = CT_LIST_DEAD;
}

/* The head of list 1 or 2, unless it is `skip` (the connection whose own
 * move runs the cleaning: it is being touched now). */
static void
opportunistic_clean(struct conntrack_table *t, uint32_t list, const struct conntrack_conn *skip)
{
	struct ct_link *head = get_state_list(t, list);
	const uint8_t *conf = qva_get_filter_config(t->ct_dom);
	struct conntrack_conn *c;

	ZR_ASSERT(zr_spin_is_held(&t->ct_tcp_lock));
	if (head == NULL || ct_list_empty(head) || conf == NULL)
		return;
	c = CT_LRU_CONN(head->next);
	if (c == skip || !tcp_conn_timeout(c, conf, ct_now() - ct_touch_get(c)))
		return;
	CT_TRACE_CONN("LRU op clean", c);
	if (list == CT_LIST_ESTAB) {
		move_to_tail(&t->ct_other, c);
		c->ctc_list = CT_LIST_OTHER;
		QVA_STAT_INC(QVA_STAT_CONN_OPCLEAN_TCP_ESTAB);
	} else {
		move_to_dead(t, c);
		QVA_STAT_INC(QVA_STAT_CONN_OPCLEAN_TCP_OTHER);
	}
}

void
_tcp_opportunistic_clean(struct conntrack_table *t, uint32_t list)
{
	opportunistic_clean(t, list, NULL);
}

void
_conntrack_mark_state(struct conntrack_table *t, struct conntrack_conn *c, uint32_t list,
    int clean)
{
	ZR_ASSERT(zr_spin_is_held(&t->ct_tcp_lock));
	if (clean) {
		if (_deadl_cleanup(t, 1) != 0)
			QVA_STAT_INC(QVA_STAT_CONN_OPCLEAN_DEAD);
		opportunistic_clean(t, CT_LIST_ESTAB, c);
		opportunistic_clean(t, CT_LIST_OTHER, c);
	}
	switch (list) {
	case CT_LIST_ESTAB:
	case CT_LIST_OTHER:
		/* nothing leaves the dead list except by being freed: a state
		 * change that races with expiry leaves the connection dead */
		if (c->ctc_list == CT_LIST_DEAD)
			break;
		c->ctc_list = list;
		move_to_tail(get_state_list(t, list), c);
		break;
	case CT_LIST_DEAD:
		move_to_dead(t, c);
		break;
	default:
		ZR_ASSERT(list >= CT_LIST_ESTAB && list <= CT_LIST_DEAD);
		break;
	}
}

void
conntrack_mark_state(struct conntrack_table *t, struct conntrack_conn *c, uint32_t list)
{
	zr_spin_lock(&t->ct_tcp_lock);
	ct_touch_set(c, ct_now());
	_conntrack_mark_state(t, c, list, 1);
	zr_spin_unlock(&t->ct_tcp_lock);
}

void
conntrack_mark_establ(struct conntrack_table *t, struct conntrack_conn *c)
{
	conntrack_mark_state(t, c, CT_LIST_ESTAB);
	if ((__atomic_fetch_and(&c->ctc_flags, ~(uint32_t)CT_CONN_HALFOPEN, __ATOMIC_RELAXED) &
	    CT_CONN_HALFOPEN) && c->ctc_host != NULL)
		__atomic_sub_fetch(&c->ctc_host->he_halfopen, 1, __ATOMIC_RELAXED);
}

void
conntrack_mark_otherl(struct conntrack_table *t, struct conntrack_conn *c)
{
	conntrack_mark_state(t, c, CT_LIST_OTHER);
}

/* ---- UDP ------------------------------------------------------------------------------ */

uint32_t
_lru_cleanup_udp(struct conntrack_table *t, const uint8_t *conf, uint32_t max)
{
	uint32_t now = ct_now(), marked = 0;

	ZR_ASSERT(zr_spin_is_held(&t->ct_udp_lock));
	while (marked < max && !ct_list_empty(&t->ct_udp_lru)) {
		struct conntrack_conn *c = CT_LRU_CONN(t->ct_udp_lru.next);
		uint32_t idle = now - ct_touch_get(c);

		if (idle < CT_TOUCH_PERIOD)
			break;
		ZR_ASSERT(c->ctc_proto == CT_PROTO_UDP);
		if (!udp_conn_timeout(c, conf, idle))
			break;
		CT_TRACE_CONN("LRU marking DEAD", c);
		conntrack_mark_state(t, c, CT_LIST_DEAD);
		marked++;
	}
	return marked;
}

void
conntrack_track_udp_conn(struct conntrack_conn *c, struct conntrack_table *t, uint32_t hash)
{
	const uint8_t *conf = qva_get_filter_config(t->ct_dom);
	uint32_t n = 0;

	bucket_insert_conn(c, t, hash);
	zr_spin_lock(&t->ct_udp_lock);
	if (conf != NULL)
		n = _lru_cleanup_udp(t, conf, 2);
	c->ctc_list = CT_LIST_NONE;
	ct_list_append(&t->ct_udp_lru, &c->ctc_lru);
	zr_spin_unlock(&t->ct_udp_lock);
	if (n != 0)
		qva_stat_add(QVA_STAT_CONN_OPCLEAN_UDP, n);
}

/* ---- Passes ------------------------------------------------------------------------- */

/* One TCP list walk under the TCP LRU lock: expired entries go to the dead
 * list. The other list passes over live entries; the established list
 * stops at the first one. */
static uint32_t
tcp_list_pass(struct conntrack_table *t, const uint8_t *conf, uint32_t max, uint32_t list)
{
	struct ct_link *head = get_state_list(t, list), *l, *next;
	uint32_t now, seen = 0, marked = 0;

	zr_spin_lock(&t->ct_tcp_lock);
	now = ct_now();
	for (l = head->next; l != head && seen < max; l = next, seen++) {
		struct conntrack_conn *c = CT_LRU_CONN(l);
		uint32_t idle = now - ct_touch_get(c);

		next = l->next;
		if (idle < CT_TOUCH_PERIOD || c->ctc_proto != CT_PROTO_TCP)
			break;
		if (!tcp_conn_timeout(c, conf, idle)) {
			if (list == CT_LIST_ESTAB)
				break;
			continue;
		}
		CT_TRACE_CONN("LRU marking DEAD", c);
		_conntrack_mark_state(t, c, CT_LIST_DEAD, 0);
		marked++;
	}
	zr_spin_unlock(&t->ct_tcp_lock);
	return marked;
}

uint32_t
lru_cleanup(struct conntrack_table *t, const uint8_t *conf, uint32_t max)
{
	uint32_t n;

	if (max == 0)
		return 0;
	if (qva_config_will_filter(t->ct_dom) == NULL) {
		conntrack_invalidate_tcp(t);
		return 0;
	}
	zr_spin_lock(&t->ct_udp_lock);
	n = _lru_cleanup_udp(t, conf, max);
	zr_spin_unlock(&t->ct_udp_lock);
	n += tcp_list_pass(t, conf, max, CT_LIST_OTHER);
	n += tcp_list_pass(t, conf, max, CT_LIST_ESTAB);
	return n + deadl_cleanup(t, max);
}

uint32_t
_deadl_cleanup(struct conntrack_table *t, uint32_t max)
{
	struct ct_link priv;
	uint32_t now = ct_now(), n = 0;

	ZR_ASSERT(zr_spin_is_held(&t->ct_tcp_lock));
	ct_list_init(&priv);
	while (n < max && !ct_list_empty(&t->ct_dead)) {
		struct conntrack_conn *c = CT_LRU_CONN(t->ct_dead.next);

		if (now - ct_touch_get(c) <= 1)
			break;
		ct_list_remove(&c->ctc_lru);
		ct_list_append(&priv, &c->ctc_lru);
		n++;
	}
	while (!ct_list_empty(&priv)) {
		struct conntrack_conn *c = CT_LRU_CONN(priv.next);

		ct_list_remove(&c->ctc_lru);
		CT_TRACE_CONN("free", c);
		connection_common_cleanup(c);
		conntrack_free(c, t);
	}
	return n;
}

uint32_t
deadl_cleanup(struct conntrack_table *t, uint32_t max)
{
	uint32_t n;

	zr_spin_lock(&t->ct_tcp_lock);
	n = _deadl_cleanup(t, max);
	zr_spin_unlock(&t->ct_tcp_lock);
	return n;
}

uint32_t
conntrack_cleanup(struct conntrack_table *t, const uint8_t *conf, uint32_t max)
{
	uint32_t n;

	if (NEVER(t == NULL || conf == NULL))
		return 0;
	n = lru_cleanup(t, conf, max);
	(void)deadl_cleanup(t, max);
	return n;
}

/* ---- Invalidation ------------------------------------------------------------------- */

static void
invalidate_list(struct conntrack_table *t, struct ct_link *head)
{
	while (!ct_list_empty(head)) {
		struct conntrack_conn *c = CT_LRU_CONN(head->next);

		CT_TRACE_CONN("LRU invalidating", c);
		_conntrack_mark_state(t, c, CT_LIST_DEAD, 0);
	}
}

void
conntrack_invalidate_tcp(struct conntrack_table *t)
{
	zr_spin_lock(&t->ct_tcp_lock);
	invalidate_list(t, &t->ct_other);
	invalidate_list(t, &t->ct_estab);
	zr_spin_unlock(&t->ct_tcp_lock);
}

void
conntrack_invalidate_all(struct core_dom_sdh_object *dom)
{
	struct conntrack_table *t = conntrack_dom_table(dom);

	if (t != NULL)
		conntrack_invalidate_tcp(t);
}
