/*
 * The circular doubly linked lists of connection tracking (struct ct_link):
 * a head points to itself when empty; a member that is on no list has a
 * zeroed link. Callers hold the lock that guards the list.
 */
#ifndef CT_LIST_H
#define CT_LIST_H

#include "conntrack.h"

#define CT_CONTAINER(ptr, type, member) ((type *)(void *)((char *)(ptr) - offsetof(type, member)))

static inline void ct_list_init(struct ct_link *head)
{
	head->next = head->prev = head;
}

static inline int ct_list_empty(const struct ct_link *head)
{
	return head->next == head;
}

/* Both neighbours point back to the link. */
static inline int ct_link_consistent(const struct ct_link *l)
{
	return l->next != NULL && l->prev != NULL && l->next->prev == l && l->prev->next == l;
}

static inline void ct_list_append(struct ct_link *head, struct ct_link *l)
{
	l->prev = head->prev;
	l->next = head;
	head->prev->next = l;
	head->prev = l;
}

static inline void ct_list_remove(struct ct_link *l)
{
	l->prev->next = l->next;
	l->next->prev = l->prev;
	l->next = l->prev = NULL;
}

/* Moves every member of src to the tail of dst; src ends empty. */
static inline void ct_list_splice(struct ct_link *dst, struct ct_link *src)
{
	if (ct_list_empty(src))
		return;
	src->next->prev = dst->prev;
	dst->prev->next = src->next;
	src->prev->next = dst;
	dst->prev = src->prev;
	ct_list_init(src);
}

#define CT_LRU_CONN(l) CT_CONTAINER((l), struct conntrack_conn, ctc_lru)
#define CT_BUCKET_CONN(l) CT_CONTAINER((l), struct conntrack_conn, ctc_bucket)

static inline uint32_t ct_touch_get(const struct conntrack_conn *c)
{
	return __atomic_load_n(&c->ctc_touch, __ATOMIC_RELAXED);
}

static inline void ct_touch_set(struct conntrack_conn *c, uint32_t now)
{
	__atomic_store_n(&c->ctc_touch, now, __ATOMIC_RELAXED);
}

/* Traces of the lifetime rules (area "net.packet", level 3). */
#define CT_TRACE_CONN(what, c)                                                         \
	ZR_TRACE(3, "net.packet", "conntrack: %s: conn:%p, hash:%x, prot:%d touch:%d ", what, \
	    (void *)(c), (c)->ctc_hash, (int)(c)->ctc_proto, (int)ct_touch_get(c))


/* ---- Shared helpers of the connection-tracking files ---------------------- */
struct core_pkt;
/* The packet has the transport header of its protocol (TCP 20, others 8). */
int conntrack_pkt_has_transport(const struct core_pkt *pkt);
/* Addresses and ports of the connection equal the packet's, seen by its
 * direction (outgoing: source = local). Family included. */
int conntrack_match_pkt(struct conntrack_conn *c, const struct core_pkt *pkt, uint16_t lport,
    uint16_t rport);
/* The same against a key: family byte, addresses and ports. */
int conntrack_match_key(struct conntrack_conn *c, const struct conntrack_key *key,
    uint16_t lport, uint16_t rport);
/* Interface stateful settings of the packet (0 without a record). */
uint32_t conntrack_ifrec_u32(const struct core_pkt *pkt, uint32_t off);
/* The TCP update under the connection lock, with the status it left and
 * (when tracking is not NULL) whether the segment tracker is attached. */
int conntrack_tcp_update_status(struct core_pkt *pkt, const uint8_t *th, uint32_t *status,
    int *tracking);
/* The current uptime in seconds. */
static inline uint32_t ct_now(void)
{
	return zr_system_uptime_sec();
}
#endif
