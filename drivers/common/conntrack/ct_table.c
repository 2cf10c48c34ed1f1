/*
 * The connection table of the domain (component "mod:conntrack"): start and
 * stop, bucket insertion, search and unlinking, the per-packet look-up and
 * the look-up by connection key.
 *
 * The driver has one domain, so the table is one static object bound to
 * the domain that started it; conntrack_dom_table answers it for that
 * domain only.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "ct_list.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "zr_trace.h"

static struct conntrack_table ct_the_table;
static uint32_t ct_start_buckets = CT_NBUCKETS_DEFAULT; /* [atomic] */

struct conntrack_table *
conntrack_dom_table(struct core_dom_sdh_object *dom)
{
	struct conntrack_table *t = &ct_the_table;

	if (dom == NULL || !__atomic_load_n(&t->ct_up, __ATOMIC_ACQUIRE) || t->ct_dom != dom)
		return NULL;
	return t;
}

struct core_dom_sdh_object *
conntrack_pkt_dom(const struct core_pkt *pkt)
{
	struct core_dom_sdh_object *dom = NULL;

	if (pkt->conf != NULL)
		dom = qvx_get_ptr(pkt->conf, QVX_HDR_DOM);
	if (dom == NULL && pkt->zrdev != NULL)
		dom = pkt->zrdev->dom;
	return dom;
}

struct conntrack_table *
conntrack_pkt_table(const struct core_pkt *pkt)
{
	return conntrack_dom_table(conntrack_pkt_dom(pkt));
}

uint32_t
conntrack_ifrec_u32(const struct core_pkt *pkt, uint32_t off)
{
	return pkt->ifrec != NULL ? qvx_get_u32(pkt->ifrec, off) : 0;
}

/* ---- Start and stop ------------------------------------------------------- */

int
conntrack_set_buckets(uint32_t n)
{
	if (n < CT_NBUCKETS_MIN || n > CT_NBUCKETS_MAX || (n & (n - 1)) != 0)
		return ZR_ERR_INVAL;
	__atomic_store_n(&ct_start_buckets, n, __ATOMIC_RELAXED);
	return 0;
}

uint32_t
conntrack_buckets(void)
{
	return __atomic_load_n(&ct_start_buckets, __ATOMIC_RELAXED);
}

static const struct {
	const char *name;
	uint32_t addr_len;
	uint32_t pdata;
	uint32_t cls;
	const char *fail;
} ct_cache_rows[CT_NCACHES] = {
	{ "tcpv4_conn", 4, sizeof(struct ct_tcp_data), ZR_CLASS_TCPV4_CONN,
	  "tcpv4 slab allocation failed" },
	{ "tcpv6_conn", 16, sizeof(struct ct_tcp_data), ZR_CLASS_TCPV6_CONN,
	  "tcpv6 slab allocation failed" },
	{ "udpv4_conn", 4, sizeof(struct ct_udp_data), ZR_CLASS_UDPV4_CONN,
	  "udpv4 slab allocation failed" },
	{ "udpv6_conn", 16, sizeof(struct ct_udp_data), ZR_CLASS_UDPV6_CONN,
	  "udpv6 slab allocation failed" },
};

static void
delete_caches(struct conntrack_table *t)
{
	for (int i = 0; i < CT_NCACHES; i++) {
		if (t->ct_cache[i] != NULL)
			zr_cached_allocator_delete(t->ct_cache[i]);
		t->ct_cache[i] = NULL;
	}
}

static int
create_caches(struct conntrack_table *t)
{
	for (int i = 0; i < CT_NCACHES; i++) {
		uint32_t size = (uint32_t)sizeof(struct conntrack_conn) + 2 * ct_cache_rows[i].addr_len +
		    ct_cache_rows[i].pdata;

		size = (size + 7u) & ~7u;
		t->ct_cache[i] = zr_cached_allocator_new(size, ct_cache_rows[i].name, NULL, 0,
		    ZR_CACHE_ZERO, ct_cache_rows[i].cls);
		if (t->ct_cache[i] == NULL) {
			ZR_TRACE(1, "net.module", "%s", ct_cache_rows[i].fail);
			ZR_TRACE(1, "net.module", "slab allocation failed");
			delete_caches(t);
			return ZR_ERR_NOMEM;
		}
	}
	return 0;
}

/* Destroys every bucket lock whose flag is set. */
static void
destroy_bucket_locks(struct conntrack_table *t)
{
	for (uint32_t i = 0; i < t->ct_nbuckets; i++) {
		struct conntrack_bucket *b = &t->ct_buckets[i];

		if (b->cb_lock_flags & CT_BUCKET_V6_LOCK)
			zr_spinlock_clear(&b->cb_v6_lock);
		if (b->cb_lock_flags & CT_BUCKET_V4_LOCK)
			zr_spinlock_clear(&b->cb_v4_lock);
		if (b->cb_lock_flags & CT_BUCKET_HOST_LOCK)
			zr_spinlock_clear(&b->cb_host_lock);
		b->cb_lock_flags = 0;
	}
}

/* The three passes over the buckets: IPv6, IPv4, host locks. */
static int
init_bucket_locks(struct conntrack_table *t)
{
	static const uint32_t bits[3] = { CT_BUCKET_V6_LOCK, CT_BUCKET_V4_LOCK,
		CT_BUCKET_HOST_LOCK };

	for (int pass = 0; pass < 3; pass++) {
		for (uint32_t i = 0; i < t->ct_nbuckets; i++) {
			struct conntrack_bucket *b = &t->ct_buckets[i];
			zr_spinlock *l = pass == 0 ? &b->cb_v6_lock :
			    pass == 1 ? &b->cb_v4_lock : &b->cb_host_lock;
			struct ct_link *head = pass == 0 ? &b->cb_v6 :
			    pass == 1 ? &b->cb_v4 : &b->cb_hosts;
			int rc = zr_spinlock_init(l, 1);

			if (rc != 0) {
				if (pass < 2)
					ZR_TRACE(1, "net.module", "bucket lock init error: %d", rc);
				else
					ZR_TRACE(1, "net.module", "hostent lock init error: %d", rc);
				return rc;
			}
			b->cb_lock_flags |= bits[pass];
			ct_list_init(head);
		}
	}
	return 0;
}

static int
init_lru(struct conntrack_table *t)
{
	int rc;

	ct_list_init(&t->ct_udp_lru);
	ct_list_init(&t->ct_dead);
	ct_list_init(&t->ct_estab);
	ct_list_init(&t->ct_other);
	if ((rc = zr_spinlock_init(&t->ct_udp_lock, 1)) != 0) {
		ZR_TRACE(1, "net.module", "lru udp spinlock init error: %d", rc);
		return rc;
	}
	if ((rc = zr_spinlock_init(&t->ct_tcp_lock, 1)) != 0) {
		ZR_TRACE(1, "net.module", "lestab spinlock init error: %d", rc);
		zr_spinlock_clear(&t->ct_udp_lock);
		return rc;
	}
	return 0;
}

int
dom_conntrack_init(struct core_dom_sdh_object *dom)
{
	struct conntrack_table *t = &ct_the_table;
	int rc;

	if (dom == NULL)
		return ZR_ERR_NO_DOM;
	if (__atomic_load_n(&t->ct_up, __ATOMIC_ACQUIRE))
		return ZR_ERR_RUNNING;
	zr_memset(t, 0, sizeof(*t));
	t->ct_nbuckets = conntrack_buckets();
	t->ct_buckets = zr_zalloc((size_t)t->ct_nbuckets * sizeof(struct conntrack_bucket));
	if (t->ct_buckets == NULL)
		return ZR_ERR_NOMEM;
	if ((rc = create_caches(t)) != 0)
		goto fail_buckets;
	if ((rc = init_lru(t)) != 0)
		goto fail_caches;
	if ((rc = init_bucket_locks(t)) != 0) {
		destroy_bucket_locks(t);
		zr_spinlock_clear(&t->ct_tcp_lock);
		zr_spinlock_clear(&t->ct_udp_lock);
		goto fail_caches;
	}
	conntrack_qvx_host_start();
	/* the strong source: the seed decides which tuples collide */
	t->ct_seed = zr_crypto_random_u32();
	t->ct_dom = dom;
	__atomic_store_n(&t->ct_up, 1, __ATOMIC_RELEASE);
	return 0;
fail_caches:
	delete_caches(t);
fail_buckets:
	zr_free(t->ct_buckets);
	t->ct_buckets = NULL;
	return rc;
}

static void
free_one(struct conntrack_table *t, struct conntrack_conn *c)
{
	CT_TRACE_CONN("free", c);
	connection_common_cleanup(c);
	conntrack_free(c, t);
}

/* Stop: takes one connection out of a bucket list, off its LRU list, and
 * frees it; 0 when the list is empty. */
static int
exit_take_one(struct conntrack_table *t, struct ct_link *head, zr_spinlock *lock)
{
	struct conntrack_conn *c;

	zr_spin_lock(lock);
	if (ct_list_empty(head)) {
		zr_spin_unlock(lock);
		return 0;
	}
	c = CT_BUCKET_CONN(head->next);
	ct_list_remove(&c->ctc_bucket);
	c->ctc_bucketp = NULL;
	zr_spin_unlock(lock);
	if (c->ctc_proto == CT_PROTO_UDP && c->ctc_list != CT_LIST_DEAD) {
		zr_spin_lock(&t->ct_udp_lock);
		if (ct_link_consistent(&c->ctc_lru))
			ct_list_remove(&c->ctc_lru);
		zr_spin_unlock(&t->ct_udp_lock);
	} else {
		zr_spin_lock(&t->ct_tcp_lock);
		if (ct_link_consistent(&c->ctc_lru))
			ct_list_remove(&c->ctc_lru);
		zr_spin_unlock(&t->ct_tcp_lock);
	}
	free_one(t, c);
	return 1;
}

void
dom_conntrack_exit(struct core_dom_sdh_object *dom)
{
	struct conntrack_table *t = conntrack_dom_table(dom);
	struct ct_link priv;

	ZR_ASSERT(dom != NULL);
	if (t == NULL)
		return;
	ct_list_init(&priv);
	zr_spin_lock(&t->ct_tcp_lock);
	ct_list_splice(&priv, &t->ct_dead);
	zr_spin_unlock(&t->ct_tcp_lock);
	while (!ct_list_empty(&priv)) {
		struct conntrack_conn *c = CT_LRU_CONN(priv.next);

		ct_list_remove(&c->ctc_lru);
		free_one(t, c);
	}
	for (uint32_t i = 0; i < t->ct_nbuckets; i++) {
		struct conntrack_bucket *b = &t->ct_buckets[i];

		if (b->cb_lock_flags & CT_BUCKET_V6_LOCK)
			while (exit_take_one(t, &b->cb_v6, &b->cb_v6_lock))
				;
		if (b->cb_lock_flags & CT_BUCKET_V4_LOCK)
			while (exit_take_one(t, &b->cb_v4, &b->cb_v4_lock))
				;
	}
	__atomic_store_n(&t->ct_up, 0, __ATOMIC_RELEASE);
	destroy_bucket_locks(t);
	zr_spinlock_clear(&t->ct_tcp_lock);
	zr_spinlock_clear(&t->ct_udp_lock);
	delete_caches(t);
	zr_free(t->ct_buckets);
	t->ct_buckets = NULL;
	t->ct_dom = NULL;
}

/* ---- Buckets ----------------------------------------------------------------- */

static struct ct_link *
bucket_list(struct conntrack_bucket *b, int v6, zr_spinlock **lock)
{
	*lock = v6 ? &b->cb_v6_lock : &b->cb_v4_lock;
	return v6 ? &b->cb_v6 : &b->cb_v4;
}

void
bucket_insert_conn(struct conntrack_conn *c, struct conntrack_table *t, uint32_t hash)
{
	struct conntrack_bucket *b;
	struct ct_link *head;
	zr_spinlock *lock;

	ZR_ASSERT(hash != 0);
	if (NEVER(t == NULL) || t->ct_buckets == NULL)
		return;
	b = conntrack_bucket_of(t, hash);
	c->ctc_hash = hash;
	c->ctc_table = t;
	c->ctc_bucketp = b;
	ct_touch_set(c, ct_now());
	zr_get_utc_time(&c->ctc_created);
	head = bucket_list(b, c->ctc_family == CT_FAMILY_V6, &lock);
	zr_spin_lock(lock);
	if (!ct_list_empty(head))
		QVA_STAT_INC(QVA_STAT_CONN_COLLISIONS);
	ct_list_append(head, &c->ctc_bucket);
	zr_spin_unlock(lock);
}

void
conntrack_track_tcp_conn(struct conntrack_conn *c, struct conntrack_table *t, uint32_t hash)
{
	bucket_insert_conn(c, t, hash);
}

void
bucket_unlink(struct conntrack_conn *c)
{
	struct conntrack_bucket *b = c->ctc_bucketp;
	zr_spinlock *lock;

	if (b == NULL)
		return;
	(void)bucket_list(b, c->ctc_family == CT_FAMILY_V6, &lock);
	zr_spin_lock(lock);
	ZR_ASSERT(ct_link_consistent(&c->ctc_bucket));
	if (ct_link_consistent(&c->ctc_bucket))
		ct_list_remove(&c->ctc_bucket);
	c->ctc_bucketp = NULL;
	c->ctc_bucket.next = c->ctc_bucket.prev = NULL;
	zr_spin_unlock(lock);
}

static int
match_pkt(struct conntrack_conn *c, const struct core_pkt *pkt, int proto)
{
	if (proto == CT_PROTO_TCP)
		return is_tcp_conn_pkt(c, pkt);
	if (proto == CT_PROTO_UDP)
		return is_udp_conn_pkt(c, pkt);
	return 0;
}

struct conntrack_conn *
bucket_find_conn(struct conntrack_bucket *b, struct core_pkt *pkt, uint32_t hash, int proto)
{
	struct conntrack_conn *found = NULL;
	struct ct_link *head, *l;
	zr_spinlock *lock;
	uint32_t misses = 0;

	head = bucket_list(b, pkt->ethertype == ETHERTYPE_IPV6, &lock);
	zr_spin_lock(lock);
	for (l = head->next; l != head; l = l->next) {
		struct conntrack_conn *c = CT_BUCKET_CONN(l);

		if (c->ctc_hash == hash && c->ctc_proto == proto && match_pkt(c, pkt, proto)) {
			found = c;
			break;
		}
		misses++;
	}
	zr_spin_unlock(lock);
	/* every entry passed over counts, added once per search */
	if (misses != 0)
		qva_stat_add(QVA_STAT_CONN_LOOKUP_MISS, misses);
	return found;
}

struct conntrack_conn *
_bucket_find_conn_key(struct conntrack_bucket *b, const struct conntrack_key *key, uint32_t hash,
    int proto)
{
	struct conntrack_conn *found = NULL;
	struct ct_link *head, *l;
	zr_spinlock *lock;
	uint32_t misses = 0;

	if (NEVER(proto != CT_PROTO_TCP && proto != CT_PROTO_UDP))
		return NULL;
	head = bucket_list(b, key->ck_bytes[CTK_IS_V6] != 0, &lock);
	zr_spin_lock(lock);
	for (l = head->next; l != head; l = l->next) {
		struct conntrack_conn *c = CT_BUCKET_CONN(l);
		int ok = proto == CT_PROTO_TCP ? is_tcp_conn_key(c, key) : is_udp_conn_key(c, key);

		if (c->ctc_hash == hash && c->ctc_proto == proto && ok) {
			found = c;
			break;
		}
		misses++;
	}
	zr_spin_unlock(lock);
	if (misses != 0)
		qva_stat_add(QVA_STAT_CONN_LOOKUP_MISS, misses);
	return found;
}

/* ---- Matching ------------------------------------------------------------------ */

/* Two addresses of alen (4 or 16) bytes are equal: each compare has a
 * constant length, which the compiler does in place of a library call. */
static int
same_addr(const uint8_t *a, const uint8_t *b, uint32_t alen)
{
	return alen == 4 ? zr_memcmp(a, b, 4) == 0 : zr_memcmp(a, b, 16) == 0;
}

int
conntrack_match_pkt(struct conntrack_conn *c, const struct core_pkt *pkt, uint16_t lport,
    uint16_t rport)
{
	const uint8_t *src, *dst;
	uint16_t sport, dport;
	uint32_t alen;

	if ((pkt->ethertype == ETHERTYPE_IPV6) != (c->ctc_family == CT_FAMILY_V6))
		return 0;
	if (c->ctc_family == CT_FAMILY_V6) {
		src = pkt->ip_hdr + 8;
		dst = pkt->ip_hdr + 24;
		alen = 16;
	} else {
		src = pkt->ip_hdr + 12;
		dst = pkt->ip_hdr + 16;
		alen = 4;
	}
	zr_memcpy(&sport, pkt->trans_hdr, 2);
	zr_memcpy(&dport, pkt->trans_hdr + 2, 2);
	if (!core_pkt_is_outgoing(pkt)) {
		const uint8_t *a = src;
		uint16_t p = sport;

		src = dst;
		dst = a;
		sport = dport;
		dport = p;
	}
	return sport == lport && dport == rport && same_addr(src, ct_local_addr(c), alen) &&
	    same_addr(dst, ct_remote_addr(c), alen);
}

int
conntrack_match_key(struct conntrack_conn *c, const struct conntrack_key *key, uint16_t lport,
    uint16_t rport)
{
	const uint8_t *k = key->ck_bytes;
	int v6 = c->ctc_family == CT_FAMILY_V6;
	uint16_t kl, kr;

	if ((k[CTK_IS_V6] != 0) != v6)
		return 0;
	zr_memcpy(&kl, k + CTK_LPORT, 2);
	zr_memcpy(&kr, k + CTK_RPORT, 2);
	if (kl != lport || kr != rport)
		return 0;
	if (v6)
		return zr_memcmp(k + CTK_V6_LADDR, ct_local_addr(c), 16) == 0 &&
		    zr_memcmp(k + CTK_V6_RADDR, ct_remote_addr(c), 16) == 0;
	return zr_memcmp(k + CTK_V4_LADDR, ct_local_addr(c), 4) == 0 &&
	    zr_memcmp(k + CTK_V4_RADDR, ct_remote_addr(c), 4) == 0;
}

/* ---- Look-up of a packet ----------------------------------------------------- */

static void
under_load_cleanup(struct conntrack_table *t, const uint8_t *conf)
{
	uint32_t tcp = __atomic_load_n(&t->ct_tcp_count, __ATOMIC_RELAXED);
	uint32_t udp = __atomic_load_n(&t->ct_udp_count, __ATOMIC_RELAXED);
	uint32_t n;

	if (tcp <= core_conf_var(conf, CT_VAR_TCP_LOW) && udp <= core_conf_var(conf, CT_VAR_UDP_LOW))
		return;
	if (__atomic_fetch_add(&t->ct_pkt_counter, 1, __ATOMIC_RELAXED) != 0)
		return;
	n = core_conf_var(conf, CT_VAR_HOOK_MAX);
	(void)lru_cleanup(t, conf, n);
	(void)deadl_cleanup(t, n);
}

/* Search of the packet's bucket; the connection is touched and attached. */
static void
attach_conn(struct core_pkt *pkt, struct conntrack_table *t, int proto)
{
	struct conntrack_bucket *b;
	struct conntrack_conn *c;
	uint32_t hash;

	if (t->ct_buckets == NULL)
		return;
	if ((hash = conntrack_pkt_hash(pkt)) == 0) {
		ZR_TRACE(1, "net.module", proto == CT_PROTO_TCP ? "TCP hash error" : "UDP hash error");
		return;
	}
	b = conntrack_bucket_of(t, hash);
	if (b->cb_lock_flags == 0)
		return;
	if ((c = bucket_find_conn(b, pkt, hash, proto)) == NULL)
		return;
	lru_touch(t, c);
	pkt->conn = c;
}

static void
attach_tcp_conn(struct core_pkt *pkt, struct conntrack_table *t)
{
	if (NEVER(t == NULL))
		return;
	attach_conn(pkt, t, CT_PROTO_TCP);
}

static void
attach_udp_conn(struct core_pkt *pkt, struct conntrack_table *t)
{
	if (NEVER(t == NULL))
		return;
	attach_conn(pkt, t, CT_PROTO_UDP);
}

int
conntrack_lookup_attach(struct core_pkt *pkt, uint8_t *conf)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);
	int proto = conntrack_pkt_has_transport(pkt) ? pkt->proto : 256;

	if (t != NULL && conf != NULL)
		under_load_cleanup(t, conf);
	if (proto == CT_PROTO_TCP)
		attach_tcp_conn(pkt, t);
	else if (proto == CT_PROTO_UDP)
		attach_udp_conn(pkt, t);
	return pkt->conn != NULL;
}

void
conntrack_lookup(struct core_pkt *pkt, uint8_t *conf)
{
	(void)conntrack_lookup_attach(pkt, conf);
}

/* ---- Keys --------------------------------------------------------------------- */

void
conntrack_get_key(struct conntrack_conn *c, struct conntrack_key *key)
{
	uint8_t *k = key->ck_bytes;
	int v6 = c->ctc_family == CT_FAMILY_V6;
	struct ct_tcp_data *td;
	struct ct_udp_data *ud;

	k[CTK_IS_V6] = (uint8_t)v6;
	k[CTK_PROTO] = c->ctc_proto;
	zr_memcpy(k + (v6 ? CTK_V6_LADDR : CTK_V4_LADDR), ct_local_addr(c), ct_addr_len(c));
	zr_memcpy(k + (v6 ? CTK_V6_RADDR : CTK_V4_RADDR), ct_remote_addr(c), ct_addr_len(c));
	if ((td = qv_tcp_conn_tcpdata(c)) != NULL) {
		zr_memcpy(k + CTK_LPORT, &td->tcd_local.ep_port, 2);
		zr_memcpy(k + CTK_RPORT, &td->tcd_remote.ep_port, 2);
	} else if ((ud = qv_udp_conn_udpdata(c)) != NULL) {
		zr_memcpy(k + CTK_LPORT, &ud->ucd_local_port, 2);
		zr_memcpy(k + CTK_RPORT, &ud->ucd_remote_port, 2);
	}
}

/* The key hash follows the packet hash of the key's protocol (TCP: the
 * protocol as one byte; UDP: as a 32-bit word), so that both kinds of keys
 * find their connections. */
static uint32_t
key_hash(const struct conntrack_key *key, struct conntrack_table *t, uint32_t alen,
    size_t loff, size_t roff)
{
	static const uint8_t udp_word[4] = { CT_PROTO_UDP, 0, 0, 0 };
	const uint8_t *k = key->ck_bytes;
	uint32_t h;

	if (k[CTK_PROTO] == CT_PROTO_UDP)
		h = hash_jenkins(udp_word, 4, t->ct_seed);
	else
		h = hash_jenkins(k + CTK_PROTO, 1, t->ct_seed);
	h = hash_jenkins(k + loff, alen, h);
	h = hash_jenkins(k + roff, alen, h);
	h = hash_jenkins(k + CTK_LPORT, 2, h);
	h = hash_jenkins(k + CTK_RPORT, 2, h);
	return h != 0 ? h : 1;
}

static struct conntrack_conn *
lookup_key(const struct conntrack_key *key, struct conntrack_table *t, uint32_t alen,
    size_t loff, size_t roff)
{
	struct conntrack_bucket *b;
	uint32_t h;

	if (t == NULL || t->ct_buckets == NULL)
		return NULL;
	h = key_hash(key, t, alen, loff, roff);
	b = conntrack_bucket_of(t, h);
	if (b->cb_lock_flags == 0)
		return NULL;
	return _bucket_find_conn_key(b, key, h, key->ck_bytes[CTK_PROTO]);
}

struct conntrack_conn *
lookup_conn_by_ipv4_key(const struct conntrack_key *key, struct conntrack_table *t)
{
	return lookup_key(key, t, 4, CTK_V4_LADDR, CTK_V4_RADDR);
}

struct conntrack_conn *
lookup_conn_by_ipv6_key(const struct conntrack_key *key, struct conntrack_table *t)
{
	return lookup_key(key, t, 16, CTK_V6_LADDR, CTK_V6_RADDR);
}

struct conntrack_conn *
lookup_conn_by_key(const struct conntrack_key *key, struct conntrack_table *t)
{
	uint8_t proto;

	if (key == NULL)
		return NULL;
	proto = key->ck_bytes[CTK_PROTO];
	if (proto != CT_PROTO_TCP && proto != CT_PROTO_UDP)
		return NULL;
	return key->ck_bytes[CTK_IS_V6] ? lookup_conn_by_ipv6_key(key, t)
	    : lookup_conn_by_ipv4_key(key, t);
}
