/*
 * Creation of connections: the table-wide and per-host limits, the remote
 * host entries with their counts, the protocol-independent part of a new
 * connection, its clean-up and its return to the cache.
 *
 * Host counts of a TCP connection (flag CT_CONN_HALFOPEN marks the
 * half-open count):
 *
 *   created by   incoming  outgoing  half-open
 *   incoming     +1        -         +1 unless already established
 *   outgoing     -         +1        -
 *
 * conntrack_mark_establ gives the half-open count back when the handshake
 * completes; the clean-up gives back whatever is still held.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "ct_list.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "zr_trace.h"

void
conntrack_log_tcp_refusal(struct core_pkt *pkt, int reason)
{
	pkt->log_id = (uint32_t)reason;
	pkt->log_flags |= CT_LOG_REASON;
	if (conntrack_ifrec_u32(pkt, QVX_IFS_TCP) == 0 || conntrack_ifrec_u32(pkt, QVX_IFS_TCPLOG) != 0)
		pkt->log_flags |= CT_LOG_STATEFUL;
	else
		pkt->log_flags &= (uint8_t)~CT_LOG_STATEFUL;
}

void
new_conn_event(uint32_t var, struct core_pkt *pkt)
{
	if (pkt->conf == NULL || core_pkt_var(pkt, var) == 0)
		return;
	(void)core_pkt_stages->packet_log(pkt, 0, CT_REASON_NEW_CONN, 6);
}

/* ---- Host entries ----------------------------------------------------------- */

static uint32_t
host_addr(const struct core_pkt *pkt, uint8_t addr[16], uint32_t *is_v6)
{
	const uint8_t *a;

	zr_memset(addr, 0, 16);
	if ((a = host_remote_from_pktv4(pkt)) != NULL) {
		zr_memcpy(addr, a, 4);
		*is_v6 = 0;
		return 4;
	}
	if ((a = host_remote_from_pktv6(pkt)) != NULL) {
		zr_memcpy(addr, a, 16);
		*is_v6 = 1;
		return 16;
	}
	return 0;
}

/* The entry of a host in its bucket, or NULL. Caller holds b->cb_host_lock;
 * an entry on the list always has a reference (the last put unlinks it under
 * the same lock). */
static struct ct_hostent *
hostent_find_locked(struct conntrack_bucket *b, uint32_t hash, uint32_t is_v6,
    const uint8_t addr[16], uint32_t alen)
{
	struct ct_link *l;

	ZR_ASSERT(zr_spin_is_held(&b->cb_host_lock));
	for (l = b->cb_hosts.next; l != &b->cb_hosts; l = l->next) {
		struct ct_hostent *h = CT_CONTAINER(l, struct ct_hostent, he_link);

		if (h->he_hash == hash && h->he_is_v6 == is_v6 &&
		    zr_memcmp(h->he_addr, addr, alen) == 0)
			return h;
	}
	return NULL;
}

/* Attaches the existing entry of the packet's remote host (one reference). */
static void
attach_hostent(struct core_pkt *pkt, struct conntrack_table *t)
{
	struct conntrack_bucket *b;
	struct ct_hostent *h;
	uint8_t addr[16];
	uint32_t hash, is_v6 = 0, alen;

	pkt->hostent = NULL;
	if (t->ct_buckets == NULL || (hash = generate_host_hash(pkt)) == 0)
		return;
	b = conntrack_bucket_of(t, hash);
	if (b->cb_lock_flags == 0 || (alen = host_addr(pkt, addr, &is_v6)) == 0)
		return;
	zr_spin_lock(&b->cb_host_lock);
	if ((h = hostent_find_locked(b, hash, is_v6, addr, alen)) != NULL) {
		__atomic_add_fetch(&h->he_refs, 1, __ATOMIC_RELAXED);
		pkt->hostent = h;
	}
	zr_spin_unlock(&b->cb_host_lock);
}

static struct ct_hostent *
hostent_alloc(struct core_pkt *pkt, struct conntrack_table *t)
{
	struct ct_hostent *h = zr_zalloc(sizeof(*h)), *found;
	struct conntrack_bucket *b;

	if (h == NULL)
		return NULL;
	if ((h->he_hash = generate_host_hash(pkt)) == 0 ||
	    host_addr(pkt, h->he_addr, &h->he_is_v6) == 0) {
		ZR_TRACE(1, "net.module", "Host hash error");
		zr_free(h);
		return NULL;
	}
	h->he_refs = 1;
	h->he_table = t;
	b = h->he_bucket = conntrack_bucket_of(t, h->he_hash);
	/* Another packet of the same new host may have added its entry since
	 * attach_hostent looked: search again under the lock and share that
	 * entry, so the host's limits count every connection in one place. */
	zr_spin_lock(&b->cb_host_lock);
	found = hostent_find_locked(b, h->he_hash, h->he_is_v6, h->he_addr,
	    h->he_is_v6 ? 16 : 4);
	if (found != NULL)
		__atomic_add_fetch(&found->he_refs, 1, __ATOMIC_RELAXED);
	else
		ct_list_append(&b->cb_hosts, &h->he_link);
	zr_spin_unlock(&b->cb_host_lock);
	if (found != NULL) {
		zr_free(h);
		return found;
	}
	QVA_STAT_INC(QVA_STAT_CONN_HOSTENT_ALLOC);
	return h;
}

void
hostent_put(void *hostent)
{
	struct ct_hostent *h = hostent;
	struct conntrack_bucket *b;

	if (h == NULL)
		return;
	b = h->he_bucket;
	zr_spin_lock(&b->cb_host_lock);
	if (__atomic_sub_fetch(&h->he_refs, 1, __ATOMIC_ACQ_REL) != 0) {
		zr_spin_unlock(&b->cb_host_lock);
		ZR_TRACE(3, "net.module", "host=%p count=%u", (void *)h, h->he_refs);
		return;
	}
	ct_list_remove(&h->he_link);
	zr_spin_unlock(&b->cb_host_lock);
	ZR_TRACE(3, "net.tcp", "free host=%p", (void *)h);
	QVA_STAT_INC(QVA_STAT_CONN_HOSTENT_FREE);
	zr_free(h);
}

/* ---- Limits ------------------------------------------------------------------- */

static int
refuse(struct core_pkt *pkt, int reason)
{
	conntrack_log_tcp_refusal(pkt, reason);
	return 0;
}

static int
check_host_limits(struct core_pkt *pkt, const struct ct_hostent *h)
{
	uint32_t limit, count;

	if (core_pkt_is_outgoing(pkt)) {
		limit = conntrack_ifrec_u32(pkt, QVX_IFS_OUTLIMIT);
		count = __atomic_load_n(&h->he_outgoing, __ATOMIC_RELAXED);
		if (limit != 0 && count >= limit) {
			ZR_TRACE(2, "net.tcp", "outgoing limit=%u count=%u", limit, count);
			return refuse(pkt, CT_REASON_OUT_LIMIT);
		}
		return 1;
	}
	limit = conntrack_ifrec_u32(pkt, QVX_IFS_INLIMIT);
	count = __atomic_load_n(&h->he_incoming, __ATOMIC_RELAXED);
	if (limit != 0 && count >= limit) {
		ZR_TRACE(2, "net.tcp", "incoming limit=%u count=%u", limit, count);
		return refuse(pkt, CT_REASON_IN_LIMIT);
	}
	limit = conntrack_ifrec_u32(pkt, QVX_IFS_HALFOPEN);
	count = __atomic_load_n(&h->he_halfopen, __ATOMIC_RELAXED);
	if (limit != 0 && count >= limit) {
		ZR_TRACE(2, "net.tcp", "half open limit=%u count=%u", limit, count);
		return refuse(pkt, CT_REASON_HALFOPEN_LIMIT);
	}
	return 1;
}

int
conntrack_check_counts(struct core_pkt *pkt)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);

	if (t == NULL || pkt->conf == NULL)
		return 1;
	if (pkt->proto == CT_PROTO_TCP) {
		if (__atomic_load_n(&t->ct_tcp_count, __ATOMIC_RELAXED) >=
		    core_pkt_var(pkt, CT_VAR_TCP_HIGH))
			return refuse(pkt, CT_REASON_TCP_FULL);
		if (pkt->hostent == NULL) {
			ZR_TRACE(3, "net.tcp", "no host, no limit");
			return 1;
		}
		return check_host_limits(pkt, pkt->hostent);
	}
	if (pkt->proto == CT_PROTO_UDP &&
	    __atomic_load_n(&t->ct_udp_count, __ATOMIC_RELAXED) >= core_pkt_var(pkt, CT_VAR_UDP_HIGH))
		return refuse(pkt, CT_REASON_UDP_FULL);
	return 1;
}

/* ---- Connection objects --------------------------------------------------------- */

static zr_cached_allocator *
conn_cache(struct conntrack_table *t, int proto, uint16_t family)
{
	int v6;

	if (family != CT_FAMILY_V4 && family != CT_FAMILY_V6)
		return NULL;
	v6 = family == CT_FAMILY_V6;
	if (proto == CT_PROTO_TCP)
		return t->ct_cache[v6 ? CT_CACHE_TCP6 : CT_CACHE_TCP4];
	if (proto == CT_PROTO_UDP)
		return t->ct_cache[v6 ? CT_CACHE_UDP6 : CT_CACHE_UDP4];
	return NULL;
}

void
conntrack_free(struct conntrack_conn *c, struct conntrack_table *t)
{
	zr_cached_allocator *cache = conn_cache(t, c->ctc_proto, c->ctc_family);

	if (cache != NULL)
		zr_cached_free(cache, c);
}

int
conntrack_conn_common_init(struct conntrack_conn *c, struct core_pkt *pkt, uint16_t family,
    int proto)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);
	const uint8_t *src, *dst;
	uint32_t alen;
	int rc;

	ZR_ASSERT(pkt->conn_hash != 0);
	if ((proto != CT_PROTO_TCP && proto != CT_PROTO_UDP && proto != CT_PROTO_ICMPV6 &&
	    proto != CT_PROTO_ICMP) || (family != CT_FAMILY_V4 && family != CT_FAMILY_V6) ||
	    t == NULL)
		return ZR_ERR_INVAL;
	if ((rc = zr_spinlock_init(&c->ctc_lock, 1)) != 0)
		return rc;
	c->ctc_proto = (uint8_t)proto;
	c->ctc_family = family;
	c->ctc_hash = pkt->conn_hash;
	c->ctc_table = t;
	alen = ct_addr_len(c);
	src = pkt->ip_hdr + (family == CT_FAMILY_V6 ? 8 : 12);
	dst = src + alen;
	if (core_pkt_is_outgoing(pkt)) {
		zr_memcpy(ct_local_addr(c), src, alen);
		zr_memcpy(ct_remote_addr(c), dst, alen);
		c->ctc_peer_mac_len = 0;
	} else {
		zr_memcpy(ct_local_addr(c), dst, alen);
		zr_memcpy(ct_remote_addr(c), src, alen);
		zr_memcpy(c->ctc_peer_mac, pkt->link_hdr + 6, 6);
		c->ctc_peer_mac_len = 6;
	}
	if (proto == CT_PROTO_TCP)
		__atomic_add_fetch(&t->ct_tcp_count, 1, __ATOMIC_RELAXED);
	else if (proto == CT_PROTO_UDP)
		__atomic_add_fetch(&t->ct_udp_count, 1, __ATOMIC_RELAXED);
	else if (proto == CT_PROTO_ICMPV6)
		__atomic_add_fetch(&t->ct_icmpv6_count, 1, __ATOMIC_RELAXED);
	return 0;
}

static void
tcp_host_release(struct conntrack_conn *c)
{
	struct ct_hostent *h = c->ctc_host;

	if (h == NULL)
		return;
	if (c->ctc_peer_mac_len == 6) {
		__atomic_sub_fetch(&h->he_incoming, 1, __ATOMIC_RELAXED);
		if (__atomic_fetch_and(&c->ctc_flags, ~(uint32_t)CT_CONN_HALFOPEN, __ATOMIC_RELAXED) &
		    CT_CONN_HALFOPEN)
			__atomic_sub_fetch(&h->he_halfopen, 1, __ATOMIC_RELAXED);
	} else {
		__atomic_sub_fetch(&h->he_outgoing, 1, __ATOMIC_RELAXED);
	}
	c->ctc_host = NULL;
	hostent_put(h);
}

void
connection_common_cleanup(struct conntrack_conn *c)
{
	struct conntrack_table *t = c->ctc_table;

	switch (c->ctc_proto) {
	case CT_PROTO_TCP:
		tcp_host_release(c);
		connection_cleanup_tcp(c);
		QVA_STAT_INC(QVA_STAT_CONN_FREE_TCP_CONNECTION);
		__atomic_sub_fetch(&t->ct_tcp_count, 1, __ATOMIC_RELAXED);
		break;
	case CT_PROTO_UDP:
		connection_cleanup_udp(c);
		QVA_STAT_INC(QVA_STAT_CONN_FREE_UDP_CONNECTION);
		__atomic_sub_fetch(&t->ct_udp_count, 1, __ATOMIC_RELAXED);
		break;
	default:
		break;
	}
	zr_spinlock_clear(&c->ctc_lock);
}

/* ---- Creation ------------------------------------------------------------------- */

/* Step 9 and 10: the host entry and its counts. A connection that starts
 * established (picked up mid-stream) is not half-open. */
static void
tcp_host_account(struct conntrack_conn *c, struct core_pkt *pkt, struct conntrack_table *t)
{
	struct ct_hostent *h = pkt->hostent;
	struct ct_tcp_data *td = qv_tcp_conn_tcpdata(c);

	if (h != NULL) {
		pkt->hostent = NULL;
	} else if ((h = hostent_alloc(pkt, t)) == NULL) {
		ZR_TRACE(1, "net.module", "hostent_alloc failure");
		return;
	}
	c->ctc_host = h;
	if (core_pkt_is_outgoing(pkt)) {
		__atomic_add_fetch(&h->he_outgoing, 1, __ATOMIC_RELAXED);
		return;
	}
	__atomic_add_fetch(&h->he_incoming, 1, __ATOMIC_RELAXED);
	if (td != NULL && ct_tcp_state(td) != CT_TCP_ESTD) {
		__atomic_add_fetch(&h->he_halfopen, 1, __ATOMIC_RELAXED);
		__atomic_or_fetch(&c->ctc_flags, CT_CONN_HALFOPEN, __ATOMIC_RELAXED);
	}
}

static struct conntrack_conn *
conntrack_new_tcp_connection(struct core_pkt *pkt, struct conntrack_table *t)
{
	struct conntrack_conn *c;
	zr_cached_allocator *cache;
	int rc;

	if (NEVER(t == NULL)) {
		ZR_TRACE(1, "net.module", "TCP new conn missing dom");
		return NULL;
	}
	cache = conn_cache(t, CT_PROTO_TCP, pkt->ethertype);
	if (cache == NULL || (c = zr_cached_alloc(cache)) == NULL)
		return NULL;
	c->ctc_proto = CT_PROTO_TCP;
	c->ctc_family = pkt->ethertype;
	if (conntrack_pkt_hash(pkt) == 0) {
		ZR_TRACE(1, "net.module", "TCP hash error");
		zr_cached_free(cache, c);
		return NULL;
	}
	if ((rc = conn_init_tcp(c, pkt, t)) != 0) {
		ZR_TRACE(1, "net.module", "conn TCP init error: %d", rc);
		conntrack_free(c, t);
		return NULL;
	}
	tcp_host_account(c, pkt, t);
	pkt->conn = c;
	return c;
}

static struct conntrack_conn *
conntrack_new_udp_connection(struct core_pkt *pkt, struct conntrack_table *t)
{
	struct conntrack_conn *c;
	zr_cached_allocator *cache;
	int rc;

	if (NEVER(t == NULL)) {
		ZR_TRACE(1, "net.module", "UDP new conn missing dom");
		return NULL;
	}
	cache = conn_cache(t, CT_PROTO_UDP, pkt->ethertype);
	if (cache == NULL || (c = zr_cached_alloc(cache)) == NULL)
		return NULL;
	c->ctc_proto = CT_PROTO_UDP;
	c->ctc_family = pkt->ethertype;
	if (conntrack_pkt_hash(pkt) == 0) {
		ZR_TRACE(1, "net.module", "UDP hash error");
		zr_cached_free(cache, c);
		return NULL;
	}
	if ((rc = conn_init_udp(c, pkt)) != 0) {
		ZR_TRACE(1, "net.module", "conn UDP init error: %d", rc);
		conntrack_free(c, t);
		return NULL;
	}
	pkt->conn = c;
	return c;
}

struct conntrack_conn *
conntrack_new_connection(struct core_pkt *pkt)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);

	if (pkt->conn != NULL)
		return pkt->conn;
	if (!conntrack_pkt_has_transport(pkt))
		return NULL;
	if (pkt->proto == CT_PROTO_TCP && t != NULL && pkt->hostent == NULL)
		attach_hostent(pkt, t);
	if (!conntrack_check_counts(pkt))
		return NULL;
	if (pkt->proto == CT_PROTO_TCP)
		return conntrack_new_tcp_connection(pkt, t);
	if (pkt->proto == CT_PROTO_UDP)
		return conntrack_new_udp_connection(pkt, t);
	return NULL;
}
