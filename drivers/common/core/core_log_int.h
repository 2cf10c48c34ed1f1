/*
 * The event log's state, private to core_log_*.c. One state per domain
 * (the driver has one domain): the ring with its data area and rate
 * limiter, the aggregation trees and the reader's lock.
 *
 * Locks (never two of the first two at once; the reader lock is taken
 * first when held with either):
 *   ring_lock  ring indices, slots being written, data offsets, the data
 *              sequence, the rate limiter, the PDU timestamps
 *   tree_lock  the active tree, node counts, the policies' node counters
 *   read_lock  one reader at a time: the read side of the ring (slots
 *              between the read and write index, the data read offset's
 *              advance) and the drain tree
 */
#ifndef CORE_LOG_INT_H
#define CORE_LOG_INT_H

#include "core_log.h"
#include "zr_os.h"

/* Tree node: the 24-byte key field (policy id over bytes 0-1, marks at 2,
 * kind at 3, value from 8), the repeat count, siblings and children. */
struct core_log_node {
	uint8_t key[QVA_LOG_KEY_SIZE];
	uint32_t repeat;
	struct core_log_node *next;
	struct core_log_node *child;
};

#define CORE_LOG_NODE_MARK 0x01
#define CORE_LOG_NODE_MERGED 0x02
#define CORE_LOG_PDU_SLOTS 52 /* reasons 100..150, then one for the others */

struct core_log_state {
	int ready;                                      /* [I] */
	zr_spinlock ring_lock;
	struct qva_log_entry_s slots[QVA_LOG_SLOTS];    /* see the file header */
	uint32_t widx;                                  /* [ring_lock] */
	uint32_t ridx;                                  /* [ring_lock] moved by the reader */
	uint16_t seq;                                   /* [ring_lock] */
	uint32_t dwr;                                   /* [ring_lock] data write offset */
	uint32_t drd;                                   /* [ring_lock] data read offset */
	int64_t tokens;                                 /* [ring_lock] */
	uint32_t last_sec;                              /* [ring_lock] */
	uint32_t pdu_time[CORE_LOG_PDU_SLOTS];          /* [ring_lock] */
	uint8_t data[QVA_LOG_DATA_SIZE];
	zr_event ev;
	void (*ready_fn)(void *);                       /* [I] set before use */
	void *ready_arg;
	zr_spinlock tree_lock;
	zr_cached_allocator *node_cache;                /* [I] "log_field" */
	struct core_log_node active;                    /* [tree_lock] root */
	struct core_log_node drain;                     /* [read_lock] root */
	uint32_t flush;                                 /* set lock-free, cleared by the reader */
	uint32_t nodes;                                 /* [tree_lock] live nodes */
	zr_spinlock read_lock;
};

struct core_dom_sdh_object;
/* The log of a domain, or NULL (no domain, log not started). */
struct core_log_state *core_log_state_of(struct core_dom_sdh_object *dom);

/* core_log_tree.c */
int core_log_tree_find(struct core_log_state *st, const uint8_t *keybuf, uint32_t nfields);
void log_to_tree(struct core_log_state *st, const struct qva_log_entry_s *rec,
    uint8_t *policy, const uint8_t *keybuf, uint32_t nfields, uint32_t node_limit,
    uint32_t count);
void core_log_flush_tree(struct core_log_state *st, uint8_t *conf);
int core_log_drain_emit(struct core_log_state *st, uint8_t *buf, uint32_t len, uint32_t *used,
    int mode);
int core_log_drain_ready(struct core_log_state *st);
void core_log_free_trees(struct core_log_state *st);

/* core_log_key.c */
void core_log_key_build(const struct qva_log_entry_s *rec, uint8_t kind, uint8_t *field);
/* rec: the record the key was built from (its IPv6 addresses for the IP
 * kinds); NULL when only the key is at hand (frame identity). */
int core_log_key_match(const uint8_t *pfield, const uint8_t *kfield,
    const struct qva_log_entry_s *rec, const uint8_t *pe);
void core_log_key_apply(struct qva_log_entry_s *rec, const uint8_t *field, int enter);

#endif
