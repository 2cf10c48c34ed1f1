/*
 * TCP segment tracker: follows both directions of an inspected TCP
 * connection by sequence number and hands each direction's bytes to the
 * payload engine exactly once and in order. In-order data is inspected in
 * place in the packet; data ahead of a gap is copied into a sorted queue
 * (at most max_buf_segs segments per direction) until the gap is filled.
 * Overlapping and retransmitted data must repeat what the queue holds, or
 * the segment is dropped as an evasion attempt. Either side can be held
 * ("jammed") for the URL rating.
 *
 * Files:
 *   slim.c         set-up and release, jam and unjam, payload copy, history
 *   slim_queue.c   queueseg (overlap rules) and the release of queued data
 *   slim_input.c   incoming segments (qva_slim_input)
 *   slim_output.c  outgoing segments (qva_slim_output)
 *
 * Results of qva_slim_input / qva_slim_output: 0 pass, -1 drop the segment,
 * ZR_ERR_CONN_RESET (-10020) the payload engine decided against the
 * connection (the caller resets it).
 *
 * Sequence numbers are compared modulo 2^32 (the sign of the difference).
 * Called with the connection's lock held; a tracker belongs to one packet
 * at a time.
 */
#ifndef SLIM_H
#define SLIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct core_pkt;
struct qvx_constate;
struct qva_slim;

/* Segments a direction queues before it gives up on the gap. */
enum { max_buf_segs = 128 };

/* Flags (flags). */
#define SLIM_F_ACKED_INIT 0x01 /* rcv_acked initialised */
#define SLIM_F_RX_JAMMED 0x02  /* input side held */
#define SLIM_F_TX_JAMMED 0x04  /* output side held */

/* Drop reasons and the filter variable read here. */
#define SLIM_REASON_EVASION 139
#define SLIM_REASON_QUEUE 120
#define SLIM_VAR_DROP_EVASIVE_RTR 70 /* dropEvasiveRetransmit */

/* Called for a segment that reaches a held side; it may release the side
 * (qva_slim_unjam). Its result is not used by the tracker. */
typedef int (*qva_slim_jam_hook)(struct qva_slim *t, struct core_pkt *pkt);

/* A copy of segment data ahead of a gap. */
struct slim_seg {
	struct slim_seg *next;
	struct slim_seg *prev;
	uint32_t seq;
	uint32_t len;
	uint8_t *data; /* a separate allocation of at least len bytes */
};

/* Sorted by sequence number, no two elements overlapping. */
struct slim_queue {
	uint32_t count;
	struct slim_seg *first;
	struct slim_seg *last;
};

struct qva_slim {
	uint32_t rcv_nxt;   /* next incoming sequence number for the engine */
	uint32_t rcv_high;  /* highest incoming seq + length seen */
	uint32_t snd_una;   /* highest ack of incoming packets within what was sent */
	uint32_t snd_anxt;  /* next outgoing sequence number for the engine */
	uint32_t snd_max;   /* highest outgoing seq + length seen */
	uint32_t rcv_acked; /* highest ack of outgoing packets */
	struct slim_queue in_q;
	struct slim_queue out_q;
	uint32_t jam_seq;   /* first incoming seq held by the input jam; 0 none */
	uint8_t flags;      /* SLIM_F_* */
	struct qvx_constate *cs;  /* owned */
	qva_slim_jam_hook jam_hook;
};

/* Allocates a tracker and its payload state for a connection whose first
 * packet is pkt: `ctype` is the classification record (struct
 * qvx_conndesc), `where` the place the connection keeps the tracker;
 * `unused` plays no part. NULL when either allocation fails. */
void *qva_slim_init(const void *ctype, void **where, void *unused, struct core_pkt *pkt);
/* The tracker's payload state. */
struct qvx_constate *qva_slim_constate(void *tracker);
/* Frees the payload state, both queues with their data and the tracker. */
void qva_slim_free(void *tracker);
int qva_slim_input(void *tracker, struct core_pkt *pkt);
int qva_slim_output(void *tracker, struct core_pkt *pkt);

/* Holds the input side from sequence number seq on. */
void qva_slim_jam(struct qva_slim *t, uint32_t seq, qva_slim_jam_hook hook);
/* Holds the output side. */
void qva_slim_jam_tx(struct qva_slim *t, qva_slim_jam_hook hook);
/* Releases both sides (the jam sequence stays). */
void qva_slim_unjam(struct qva_slim *t);

/* Copies up to len bytes of the packet's TCP payload into buf: 0 on success
 * or when the payload ends first, -1 on any other iterator error. */
int slim_get_data(struct core_pkt *pkt, uint8_t *buf, uint32_t len);

#ifdef __cplusplus
}
#endif
#endif
