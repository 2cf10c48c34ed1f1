/*
 * Component "mod:blacklist": the address blacklist. Incoming packets whose
 * source address is listed are dropped before the firewall rules, without an
 * event record. The agent fills the set with command 8 and lists it with
 * command 9.
 *
 * Two tables, IPv4 (4-byte keys, 32-byte entries) and IPv6 (16-byte keys,
 * 40-byte entries), each with its own lock, a hash seed drawn when the table
 * is created, 1024 buckets (circular doubly linked lists, the head as
 * sentinel) and at most 4096 entries. An address lives in bucket
 * hash_jenkins(address, length, seed) & 0x3FF; new entries go to the tail.
 * An entry expires at a UTC second, or never (does_not_expire, {0, 0}).
 * Expired entries are reclaimed only by the searches that pass them (packet
 * look-ups and removes); until then a listing shows them.
 *
 * Command 8 request (qva_blacklist_addr_s, 24 bytes):
 *
 *   offset  size  field
 *   0       1     operation: address type x 2 + remove bit (0 add IPv4,
 *                 1 remove IPv4, 2 add IPv6, 3 remove IPv6)
 *   1       1     address length: 4 (IPv4) or 16 (IPv6)
 *   2       2     not read
 *   4       4     u32 lifetime in ms; whole seconds are kept, 0 s = never
 *   8       16    address, network order (IPv4 in the first 4 bytes)
 *
 * Command 9 answer (qva_blacklist_get_addrs_s):
 *
 *   offset  size    field
 *   0       u32[3]  byte offset of each family's addresses in the area
 *   12      u32[3]  address count of each family
 *   24      u32[3]  address size of each family: 4, 16, 6 (always empty)
 *   36      u32     total bytes of addresses
 *   40      total   the IPv4 addresses, then the IPv6 addresses
 *   40+total 4      zero
 *
 * Lock order: the IPv4 table's lock before the IPv6 table's; a listing holds
 * both from the count through the copy, so adds cannot grow the answer past
 * the size it was checked against.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "qva_ioctl.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define BL_NBUCKETS 1024u
#define BL_MAX_ENTRIES 4096u
#define BL_REQ_SIZE 24
#define BL_LIST_HDR 40
#define BL_LIST_MIN 44 /* the header as counted: its fields and four zero bytes */
#define BL_TYPE_IPV4 0
#define BL_TYPE_IPV6 1
#define BL_OP_REMOVE 0x01

struct bl_link {
	struct bl_link *next, *prev;
};

struct bl_entry {
	struct bl_link link; /* first: a bucket link is its entry */
	zr_time expiry; /* does_not_expire: never */
	uint8_t addr[]; /* 4 or 16 bytes, network order */
};

struct bl_table {
	zr_spinlock lock;
	uint32_t seed;        /* [I] */
	uint32_t bytes;       /* [lock] count x entry size */
	uint32_t nbuckets;    /* [I] 1024 while the table exists, else 0 */
	uint32_t count;       /* [lock] written, [atomic] read by bl_exists */
	uint32_t addr_len;    /* [I] 4 or 16 */
	uint32_t entry_size;  /* [I] 32 or 40 */
	struct bl_link *buckets; /* [lock] */
};

struct bl_state {
	struct bl_table v4, v6;
	struct core_dom_sdh_object *dom;
	int ready;
};

static struct bl_state bl_dom_state;
static zr_time does_not_expire;

static struct bl_state *
bl_state_of(struct core_dom_sdh_object *dom)
{
	struct bl_state *st = &bl_dom_state;

	if (dom == NULL || !__atomic_load_n(&st->ready, __ATOMIC_ACQUIRE) || st->dom != dom)
		return NULL;
	return st;
}

/* ---- Entries and buckets ---------------------------------------------- */

static void
bl_append(struct bl_link *head, struct bl_link *l)
{
	l->prev = head->prev;
	l->next = head;
	head->prev->next = l;
	head->prev = l;
}

static uint32_t
hash_to_bucket(const struct bl_table *t, const void *addr)
{
	return hash_jenkins(addr, t->addr_len, t->seed) & (t->nbuckets - 1);
}

static struct bl_entry *
generic_entry_alloc(struct bl_table *t)
{
	struct bl_entry *e;

	if (t->count >= BL_MAX_ENTRIES)
		return NULL;
	if ((e = zr_zalloc(t->entry_size)) == NULL)
		return NULL;
	__atomic_store_n(&t->count, t->count + 1, __ATOMIC_RELAXED);
	t->bytes += t->entry_size;
	return e;
}

/* Unlinks the entry from its bucket and frees it. */
static void
generic_entry_free(struct bl_table *t, struct bl_entry *e)
{
	e->link.prev->next = e->link.next;
	e->link.next->prev = e->link.prev;
	__atomic_store_n(&t->count, t->count - 1, __ATOMIC_RELAXED);
	t->bytes -= t->entry_size;
	zr_free(e);
}

static int
is_expired(const struct bl_entry *e, const zr_time *now)
{
	return zr_time_cmp(&e->expiry, &does_not_expire) != 0 && zr_time_cmp(&e->expiry, now) <= 0;
}

/*
 * Walks the address's bucket (lock held). With a time, every expired entry
 * met is freed on the way. The first remaining entry of the address, or
 * NULL; with unlink set it is freed too (and not returned).
 */
static struct bl_entry *
bl_find(struct bl_table *t, const void *addr, const zr_time *now, int unlink)
{
	struct bl_link *head = &t->buckets[hash_to_bucket(t, addr)];
	struct bl_link *l, *next;

	for (l = head->next; l != head; l = next) {
		struct bl_entry *e = (struct bl_entry *)(void *)l;

		next = l->next;
		if (now != NULL && is_expired(e, now)) {
			generic_entry_free(t, e);
			continue;
		}
		if (zr_memcmp(e->addr, addr, t->addr_len) != 0)
			continue;
		if (unlink) {
			generic_entry_free(t, e);
			return NULL;
		}
		return e;
	}
	return NULL;
}

static struct bl_entry *
_find_v4addr_entry(struct bl_table *t, const void *addr, const zr_time *now, int unlink)
{
	return bl_find(t, addr, now, unlink);
}

static struct bl_entry *
_find_v6addr_entry(struct bl_table *t, const void *addr, const zr_time *now, int unlink)
{
	return bl_find(t, addr, now, unlink);
}

typedef struct bl_entry *(*bl_find_fn)(struct bl_table *, const void *, const zr_time *, int);

/* ---- Table operations --------------------------------------------------- */

/* An address already listed keeps its expiry and position. */
static void
bl_add(struct bl_table *t, bl_find_fn find, const void *addr, uint32_t seconds)
{
	struct bl_entry *e;
	zr_time now;

	zr_spin_lock(&t->lock);
	if (find(t, addr, NULL, 0) == NULL && (e = generic_entry_alloc(t)) != NULL) {
		if (seconds == 0) {
			e->expiry = does_not_expire;
		} else {
			zr_get_utc_time(&now);
			e->expiry.sec = now.sec + seconds;
			e->expiry.usec = 0;
		}
		zr_memcpy(e->addr, addr, t->addr_len);
		bl_append(&t->buckets[hash_to_bucket(t, addr)], &e->link);
	}
	zr_spin_unlock(&t->lock);
}

static void
bl_remove(struct bl_table *t, bl_find_fn find, const void *addr)
{
	zr_time now;

	zr_get_utc_time(&now);
	zr_spin_lock(&t->lock);
	(void)find(t, addr, &now, 1);
	zr_spin_unlock(&t->lock);
}

static int
bl_exists(struct bl_table *t, bl_find_fn find, const void *addr, const zr_time *now)
{
	int found;

	/* An empty table (the usual case) holds nothing to find or reclaim:
	 * no lock and no hash for each incoming packet. An add racing with
	 * this look-up is ordered after it. */
	if (__atomic_load_n(&t->count, __ATOMIC_RELAXED) == 0)
		return 0;
	zr_spin_lock(&t->lock);
	found = find(t, addr, now, 0) != NULL;
	zr_spin_unlock(&t->lock);
	return found;
}

static void
ipv4_add(struct bl_table *t, const void *addr, uint32_t len, uint32_t seconds)
{
	if (len == 4)
		bl_add(t, _find_v4addr_entry, addr, seconds);
}

static void
ipv4_remove(struct bl_table *t, const void *addr, uint32_t len)
{
	if (len == 4)
		bl_remove(t, _find_v4addr_entry, addr);
}

static int
ipv4_exists(struct bl_table *t, const void *addr, uint32_t len, const zr_time *now)
{
	return len == 4 && bl_exists(t, _find_v4addr_entry, addr, now);
}

static void
ipv6_add(struct bl_table *t, const void *addr, uint32_t len, uint32_t seconds)
{
	if (len == 16)
		bl_add(t, _find_v6addr_entry, addr, seconds);
}

static void
ipv6_remove(struct bl_table *t, const void *addr, uint32_t len)
{
	if (len == 16)
		bl_remove(t, _find_v6addr_entry, addr);
}

static int
ipv6_exists(struct bl_table *t, const void *addr, uint32_t len, const zr_time *now)
{
	return len == 16 && bl_exists(t, _find_v6addr_entry, addr, now);
}

/* ---- Start and stop ------------------------------------------------------ */

static int
bl_generic_init(struct bl_table *t, uint32_t addr_len)
{
	zr_memset(t, 0, sizeof(*t));
	t->addr_len = addr_len;
	t->entry_size = (uint32_t)((sizeof(struct bl_entry) + addr_len + 7) & ~(size_t)7);
	t->seed = zr_pseudo_random_u32();
	t->buckets = zr_alloc(BL_NBUCKETS * sizeof(struct bl_link));
	if (t->buckets == NULL)
		return ZR_ERR_NOMEM;
	for (uint32_t i = 0; i < BL_NBUCKETS; i++)
		t->buckets[i].next = t->buckets[i].prev = &t->buckets[i];
	if (zr_spinlock_init(&t->lock, 0) != 0) {
		zr_free(t->buckets);
		t->buckets = NULL;
		return ZR_ERR_NOMEM;
	}
	t->nbuckets = BL_NBUCKETS;
	return 0;
}

static void
bl_generic_exit(struct bl_table *t)
{
	if (t->buckets == NULL)
		return;
	for (uint32_t i = 0; i < t->nbuckets; i++) {
		struct bl_link *head = &t->buckets[i];

		while (head->next != head)
			generic_entry_free(t, (struct bl_entry *)(void *)head->next);
	}
	zr_spinlock_clear(&t->lock);
	zr_free(t->buckets);
	t->buckets = NULL;
	t->nbuckets = 0;
}

int
dom_blacklist_init(struct core_dom_sdh_object *dom)
{
	struct bl_state *st = &bl_dom_state;
	int rc;

	if (dom == NULL)
		return ZR_ERR_NO_DOM;
	does_not_expire.sec = 0;
	does_not_expire.usec = 0;
	if ((rc = bl_generic_init(&st->v4, 4)) != 0)
		return rc;
	if ((rc = bl_generic_init(&st->v6, 16)) != 0) {
		bl_generic_exit(&st->v4);
		return rc;
	}
	st->dom = dom;
	__atomic_store_n(&st->ready, 1, __ATOMIC_RELEASE);
	return 0;
}

void
dom_blacklist_exit(struct core_dom_sdh_object *dom)
{
	struct bl_state *st = bl_state_of(dom);

	if (st == NULL)
		return;
	__atomic_store_n(&st->ready, 0, __ATOMIC_RELEASE);
	bl_generic_exit(&st->v6);
	bl_generic_exit(&st->v4);
	st->dom = NULL;
}

/* ---- Commands 8 and 9 ------------------------------------------------------ */

int
qva_blacklist_add_addrs(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
    int mode)
{
	struct bl_state *st = bl_state_of(dom);
	uint8_t req[BL_REQ_SIZE];
	uint32_t type, len, seconds;
	int rc, remove;

	if (st == NULL)
		return ZR_ERR_NO_DOM;
	if (in_len < BL_REQ_SIZE)
		return ZR_ERR_NOSPACE;
	if ((rc = zr_copy_mode(req, in, BL_REQ_SIZE, mode)) != 0)
		return rc;
	type = req[0] >> 1;
	remove = req[0] & BL_OP_REMOVE;
	len = req[1];
	seconds = qvx_get_u32(req, 4) / 1000;
	ZR_TRACE(3, "ioctl", "blacklist: op %u, length %u, %u s", (unsigned)req[0],
	    (unsigned)len, (unsigned)seconds);
	if (type == BL_TYPE_IPV4 && len == 4) {
		if (remove)
			ipv4_remove(&st->v4, req + 8, len);
		else
			ipv4_add(&st->v4, req + 8, len, seconds);
	} else if (type == BL_TYPE_IPV6 && len == 16) {
		if (remove)
			ipv6_remove(&st->v6, req + 8, len);
		else
			ipv6_add(&st->v6, req + 8, len, seconds);
	} else {
		return ZR_ERR_INVAL;
	}
	return 0;
}

/* Copies a table's addresses bucket by bucket (lock held); bytes written. */
static uint32_t
bl_copy_addrs(const struct bl_table *t, uint8_t *dst)
{
	uint32_t n = 0;

	for (uint32_t i = 0; i < t->nbuckets; i++) {
		const struct bl_link *head = &t->buckets[i];

		for (const struct bl_link *l = head->next; l != head; l = l->next) {
			zr_memcpy(dst + n, ((const struct bl_entry *)(const void *)l)->addr, t->addr_len);
			n += t->addr_len;
		}
	}
	return n;
}

static void
bl_list_header(uint8_t *hdr, uint32_t n4, uint32_t n6)
{
	zr_memset(hdr, 0, BL_LIST_MIN);
	qvx_put_u32(hdr, 12, n4);
	qvx_put_u32(hdr, 16, n6);
	qvx_put_u32(hdr, 24, 4);
	qvx_put_u32(hdr, 28, 16);
	qvx_put_u32(hdr, 32, 6);
	qvx_put_u32(hdr, 36, 4 * n4 + 16 * n6);
}

/*
 * The answer under both locks: the header only for a 44-byte buffer, else
 * the whole list in a work buffer of 44 + total bytes (*work, *size).
 */
static int
bl_list_locked(struct bl_state *st, uint32_t out_len, uint8_t *hdr, uint8_t **work,
    uint32_t *size)
{
	uint32_t total;

	bl_list_header(hdr, st->v4.count, st->v6.count);
	total = qvx_get_u32(hdr, 36);
	if (out_len == BL_LIST_MIN) {
		*size = BL_LIST_MIN;
		return 0;
	}
	if (out_len < BL_LIST_MIN + total)
		return ZR_ERR_NOSPACE;
	if ((*work = zr_zalloc(BL_LIST_MIN + total)) == NULL)
		return ZR_ERR_NOMEM;
	zr_memcpy(*work, hdr, BL_LIST_HDR);
	qvx_put_u32(*work, 4, bl_copy_addrs(&st->v4, *work + BL_LIST_HDR));
	(void)bl_copy_addrs(&st->v6, *work + BL_LIST_HDR + qvx_get_u32(*work, 4));
	*size = BL_LIST_MIN + total;
	return 0;
}

int
qva_blacklist_get_addrs(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
    uint32_t *out_used)
{
	struct bl_state *st = bl_state_of(dom);
	uint8_t hdr[BL_LIST_MIN];
	uint8_t *work = NULL;
	uint32_t size = 0;
	int rc;

	if (st == NULL)
		return ZR_ERR_NO_DOM;
	if (out_len < BL_LIST_MIN)
		return ZR_ERR_NOSPACE;
	zr_spin_lock(&st->v4.lock);
	zr_spin_lock(&st->v6.lock);
	rc = bl_list_locked(st, out_len, hdr, &work, &size);
	zr_spin_unlock(&st->v6.lock);
	zr_spin_unlock(&st->v4.lock);
	if (rc != 0)
		return rc;
	rc = zr_copy_mode(out, work != NULL ? work : hdr, size, mode);
	*out_used = size;
	zr_free(work);
	return rc;
}

/* ---- The packet stage ------------------------------------------------------- */

static struct bl_state *
bl_state_of_pkt(const struct core_pkt *pkt)
{
	return bl_state_of(pkt->conf != NULL ? qvx_get_ptr(pkt->conf, QVX_HDR_DOM) : NULL);
}

int
blacklist_packet_hook_v4(struct core_pkt *pkt)
{
	struct bl_state *st;

	if (core_pkt_is_outgoing(pkt) || pkt->ethertype != ETHERTYPE_IP ||
	    (pkt->ip_hdr[0] >> 4) != 4 || (st = bl_state_of_pkt(pkt)) == NULL)
		return CORE_VERDICT_PASS;
	return ipv4_exists(&st->v4, pkt->ip_hdr + 12, 4, &pkt->time) ? CORE_VERDICT_DROP
	    : CORE_VERDICT_PASS;
}

int
blacklist_packet_hook_v6(struct core_pkt *pkt)
{
	struct bl_state *st;

	if (core_pkt_is_outgoing(pkt) || pkt->ethertype != ETHERTYPE_IPV6 ||
	    (pkt->ip_hdr[0] >> 4) != 6 || (st = bl_state_of_pkt(pkt)) == NULL)
		return CORE_VERDICT_PASS;
	return ipv6_exists(&st->v6, pkt->ip_hdr + 8, 16, &pkt->time) ? CORE_VERDICT_DROP
	    : CORE_VERDICT_PASS;
}
