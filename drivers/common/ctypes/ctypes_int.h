/*
 * The connection type lookup structure, shared by its build and its
 * queries.
 *
 * Skip list over port values (every record's low and high port, virtual
 * port numbers included) with interval markers: a record's interval
 * [lo, hi] is marked on a path of edges from the node of lo to the node of
 * hi (edge markers: the record covers every value strictly between the
 * edge's two keys) and on the nodes of that path (node markers: the record
 * covers the node's key). A stabbing query for a port collects, along its
 * search path, the edge markers of every edge that spans the port and the
 * node markers of the port's own node. A marker set holds at most eight
 * records; a ninth is not stored.
 *
 *   head (key -1) -> ... -> tail (key 0x1000000); levels 1 to 12, level i
 *   kept in sn_lv[i - 1]
 */
#ifndef CTYPES_INT_H
#define CTYPES_INT_H

#include <stdint.h>

#include "ir_rbtree.h"
#include "qvx_engine.h"
#include "qvx_image.h"

#define CTYPES_MSET_MAX 8
#define CTYPES_SL_LEVELS 12
#define CTYPES_SL_HEAD_KEY (-1)
#define CTYPES_SL_TAIL_KEY 0x1000000
/* Record indices are kept in 16 bits: later records are not placed. */
#define CTYPES_MAX_RECORDS 0x10000u

#define CTYPES_ICMP_TYPES 39
#define CTYPES_ICMP_PAIRS 6

struct ctypes_mset {
	uint16_t ms_n;
	uint16_t ms_idx[CTYPES_MSET_MAX]; /* connection type record indices */
};

struct ctypes_sl_node;

struct ctypes_sl_level {
	struct ctypes_sl_node *sv_next;
	struct ctypes_mset sv_edge;
};

struct ctypes_sl_node {
	int32_t sn_key;
	uint32_t sn_level;               /* 1..12; the head's rises with the nodes */
	struct ctypes_mset sn_node;
	struct ctypes_sl_level sn_lv[];  /* as many as the node was allocated with */
};

/* An SSL host {address, port}: records with a specific address and an SSL
 * configuration. Entries of one key are chained from the one in the tree. */
struct ctypes_ssl_host {
	struct ir_rb_node sh_rb;
	struct ctypes_ssl_host *sh_same;
	uint32_t sh_addr;
	uint32_t sh_port;
	uint32_t sh_ssl;
	uint32_t sh_ifmask;
};

/* The ids of one direction of an ICMP pair. */
struct ctypes_icmp_half {
	int16_t ih_n;
	uint8_t ih_ids[QVX_MAXSETS];
};

struct ctypes_lookup {
	struct ctypes_icmp_half lk_icmp[CTYPES_ICMP_PAIRS][2]; /* [pair][1: inbound] */
	struct ctypes_sl_node *lk_head;  /* NULL: no skip list, no port finds anything */
	struct ir_rb_tree lk_ssl;
	struct ctypes_ssl_host *lk_hosts; /* one entry per record */
};

/* Type number -> pair number + 1 (0: no pair), filled by ctypes_init. */
extern uint8_t ctypes_icmp_index[CTYPES_ICMP_TYPES];
/* Request and reply type of each pair. */
extern const int16_t ctypes_icmp_pairs[CTYPES_ICMP_PAIRS + 1][2];

/* The first SSL host entry of {addr, port} (the others of that key follow
 * it through sh_same), or NULL. */
const struct ctypes_ssl_host *ctypes_ssl_find(const struct ctypes_lookup *lk, uint32_t addr,
    uint32_t port);

static inline struct ctypes_sl_level *
ctypes_lv(struct ctypes_sl_node *n, uint32_t level)
{
	return &n->sn_lv[level - 1];
}

static inline struct ctypes_sl_node *
ctypes_next(struct ctypes_sl_node *n, uint32_t level)
{
	return n->sn_lv[level - 1].sv_next;
}

/* Connection type record i of the filter set. */
static inline const uint8_t *
ctypes_record(const void *fset, uint32_t i)
{
	return (const uint8_t *)qvx_get_ptr(fset, QVX_FS_CTYPES) + (size_t)i * QVX_CT_SIZE;
}

/* The bit of an interface id in an interface mask: ids are taken modulo
 * 32, so "no interface" (0xFFFFFFFF, or 255 for the dynamic rules) tests
 * bit 31. */
static inline uint32_t
ctypes_if_bit(uint32_t ifid)
{
	return 1u << (ifid & 31u);
}

#endif
