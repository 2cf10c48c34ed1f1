/*
 * The segment tracker's own helpers, shared by its files: the packet's TCP
 * fields, drop records, the capture-group history and the queue.
 */
#ifndef SLIM_INT_H
#define SLIM_INT_H

#include "conntrack.h"
#include "core_pkt.h"
#include "qvx_engine.h"
#include "slim.h"

/* Capture-group history events (first word: stamp << 20 | id). */
#define SLIM_EV_IN_SEG 0x10003u
#define SLIM_EV_IN_ORDER 0x10004u
#define SLIM_EV_IN_OOO 0x10005u
#define SLIM_EV_IN_PART_RTR 0x10006u
#define SLIM_EV_IN_OLD_RTR 0x10007u
#define SLIM_EV_DEQUEUE 0x10008u
#define SLIM_EV_OVL_PREV 0x10009u
#define SLIM_EV_OVL_NEXT 0x1000au
#define SLIM_EV_QUEUED 0x1000bu
#define SLIM_EV_OUT_SEG 0x1000cu
#define SLIM_EV_OUT_OOO 0x1000du
#define SLIM_EV_OUT_RTR 0x1000eu

static inline uint32_t slim_pkt_seq(const struct core_pkt *pkt)
{
	return core_be32(pkt->trans_hdr + 4);
}
static inline uint32_t slim_pkt_ack(const struct core_pkt *pkt)
{
	return core_be32(pkt->trans_hdr + 8);
}
static inline uint8_t slim_pkt_flags(const struct core_pkt *pkt)
{
	return pkt->trans_hdr[13];
}

/* A tracked connection's segments come under its lock (the payload state
 * points back to the connection once the set-up has finished). */
static inline void slim_assert_locked(const struct qva_slim *t)
{
	const struct conntrack_conn *c = t->cs->cs_conn;

	ZR_ASSERT(c == NULL || zr_spin_is_held(&c->ctc_lock));
}

/* The engine decided against the connection: the packet keeps the result
 * and the caller resets the connection. */
static inline int slim_reset(struct core_pkt *pkt)
{
	pkt->payload_result = ZR_ERR_CONN_RESET;
	return ZR_ERR_CONN_RESET;
}

/* Records an event with up to five values in the connection's capture-group
 * history, when it is enabled. `stamped` 0 writes the bare id; `tail`
 * also zeroes the entry's last two words. */
void slim_history(struct qva_slim *t, uint32_t id, int stamped, const uint32_t *v, int n,
    int tail);
/* Logs the segment as dropped with a reason and a note; returns -1. */
int slim_drop(struct core_pkt *pkt, uint32_t reason, const char *note);

/* Queues a copy of segment data (owned by the queue from here on, freed on
 * every refusal): 0 queued or a duplicate of queued data, -1 refused (no
 * element, no data, or bytes that differ from what the queue holds for the
 * same sequence range). */
int queueseg(struct qva_slim *t, struct slim_queue *q, struct core_pkt *pkt, uint32_t seq,
    uint8_t *data, uint32_t len);
/* Hands the queued data that the next expected sequence number *nxt has
 * reached to the engine, in order, advancing *nxt: 0, or ZR_ERR_CONN_RESET
 * when the engine decided against the connection. */
int slim_release(struct qva_slim *t, struct slim_queue *q, uint32_t *nxt,
    struct core_pkt *pkt);
/* Gives up on the gap before the first queued segment once the queue holds
 * max_buf_segs segments: *nxt jumps to it (the gap is never inspected). */
void slim_skip_gap(struct slim_queue *q, uint32_t *nxt, const char *side);
/* Copies the payload of an out-of-order segment; NULL when there is no
 * payload, no memory or the copy failed (*failed set for the last two). */
uint8_t *slim_copy_payload(struct core_pkt *pkt, int *failed);
void slim_queue_free(struct slim_queue *q);

#endif
