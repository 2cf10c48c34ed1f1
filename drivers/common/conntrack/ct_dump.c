/*
 * The connection dump, ioctl 51 (qva_dump_conntrack_s, laid out in
 * conntrack.h): a count, or the entries of the UDP LRU list, then the
 * established, other and dead lists, each walked under its own lock.
 * The driver writes only the entry count at offset 4 and the entries; the
 * rest of the header comes back as the caller sent it.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "ct_list.h"
#include "zr_trace.h"

struct ct_dump_req {
	uint16_t version;
	uint16_t family;
	uint16_t max;
	uint8_t proto;
	uint8_t *out;    /* next entry */
	int mode;
	uint32_t now;
};

static void
fill_entry(struct qva_dump_conntrack_entry *e, struct conntrack_conn *c, uint32_t now)
{
	zr_memset(e, 0, sizeof(*e));
	e->de_idle = now - __atomic_load_n(&c->ctc_touch, __ATOMIC_RELAXED);
	e->de_family = c->ctc_family;
	e->de_state = c->ctc_list;
	e->de_list = c->ctc_list;
	e->de_proto = c->ctc_proto;
	if (c->ctc_proto == CT_PROTO_UDP)
		copy_udp_to_entry(e, c);
	else if (c->ctc_proto == CT_PROTO_TCP)
		copy_tcp_to_entry(e, c);
}

/* One list (its lock held): entries written, at most `room`. */
static uint32_t
qva_conntrack_get_conns_list(struct ct_dump_req *r, struct ct_link *head, uint32_t room)
{
	struct qva_dump_conntrack_entry e;
	uint32_t n = 0;

	for (struct ct_link *l = head->next; l != head && n < room; l = l->next) {
		struct conntrack_conn *c = CT_LRU_CONN(l);

		if (r->family != 0 && r->family != c->ctc_family)
			continue;
		if (r->proto != 0 && r->proto != c->ctc_proto)
			continue;
		fill_entry(&e, c, r->now);
		if (zr_copy_mode(r->out + (size_t)n * CT_DUMP_ENTRY_SIZE, &e, sizeof(e), r->mode) != 0)
			break;
		n++;
	}
	return n;
}

static uint32_t
dump_one_list(struct ct_dump_req *r, struct ct_link *head, zr_spinlock *lock, uint32_t room)
{
	uint32_t n;

	zr_spin_lock(lock);
	n = qva_conntrack_get_conns_list(r, head, room);
	zr_spin_unlock(lock);
	r->out += (size_t)n * CT_DUMP_ENTRY_SIZE;
	return n;
}

static uint32_t
dump_lists(struct conntrack_table *t, struct ct_dump_req *r)
{
	uint32_t total = 0;

	if (r->proto == 0 || r->proto == CT_PROTO_UDP)
		total += dump_one_list(r, &t->ct_udp_lru, &t->ct_udp_lock, r->max - total);
	if (r->proto == 0 || r->proto == CT_PROTO_TCP) {
		total += dump_one_list(r, &t->ct_estab, &t->ct_tcp_lock, r->max - total);
		total += dump_one_list(r, &t->ct_other, &t->ct_tcp_lock, r->max - total);
		total += dump_one_list(r, &t->ct_dead, &t->ct_tcp_lock, r->max - total);
	}
	return total;
}

/* The count of a count-only request; saturates at the field's 65535. */
static uint16_t
dump_count(struct conntrack_table *t, uint8_t proto)
{
	uint64_t tcp = __atomic_load_n(&t->ct_tcp_count, __ATOMIC_RELAXED);
	uint64_t udp = __atomic_load_n(&t->ct_udp_count, __ATOMIC_RELAXED);
	uint64_t n = proto == CT_PROTO_TCP ? tcp : proto == CT_PROTO_UDP ? udp : tcp + udp;

	return n > 0xFFFF ? 0xFFFF : (uint16_t)n;
}

int
qva_conntrack_get_conns(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
    void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
	struct conntrack_table *t = conntrack_dom_table(dom);
	int in_mode = mode == ZR_COPY_OUT ? ZR_COPY_IN : ZR_COPY_KERNEL;
	uint8_t hdr[CT_DUMP_HDR_SIZE];
	struct ct_dump_req r;
	uint16_t total;
	int rc;

	if (in == NULL || out == NULL || in_len < CT_DUMP_HDR_SIZE || out_len < CT_DUMP_HDR_SIZE)
		return ZR_ERR_NOSPACE;
	if (zr_copy_mode(hdr, in, sizeof(hdr), in_mode) != 0)
		return ZR_ERR_FAULT;
	zr_memset(&r, 0, sizeof(r));
	zr_memcpy(&r.version, hdr, 2);
	zr_memcpy(&r.family, hdr + 2, 2);
	zr_memcpy(&r.max, hdr + 4, 2);
	r.proto = hdr[12];
	if (r.version != CT_DUMP_VERSION)
		return ZR_ERR_REVISION;
	if (t == NULL)
		return ZR_ERR_NO_DOM;
	if (r.max == 0) {
		total = dump_count(t, r.proto);
		if ((rc = zr_copy_mode((uint8_t *)out + 4, &total, 2, mode)) != 0)
			return rc;
		*out_used = CT_DUMP_HDR_SIZE;
		return 0;
	}
	if (out_len < CT_DUMP_HDR_SIZE + (uint32_t)CT_DUMP_ENTRY_SIZE * r.max)
		return ZR_ERR_NOSPACE;
	r.out = (uint8_t *)out + CT_DUMP_HDR_SIZE;
	r.mode = mode;
	r.now = zr_system_uptime_sec();
	total = (uint16_t)dump_lists(t, &r);
	if ((rc = zr_copy_mode((uint8_t *)out + 4, &total, 2, mode)) != 0)
		return rc;
	*out_used = CT_DUMP_HDR_SIZE + (uint32_t)CT_DUMP_ENTRY_SIZE * total;
	return 0;
}
