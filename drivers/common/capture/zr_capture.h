/*
 * Capture groups and device notifications: two producers of event records
 * that bypass the log policies and go straight into the event log's ring
 * (rate 100, limit 256).
 *
 * A capture group (struct ct_capture_group, in a TCP connection's data)
 * keeps whole packets of its connection. Flushing writes one record per
 * packet (type 6, reason -102, the frame as data) and, when the node's two
 * sequence-history rings hold entries, one history record (reason -101)
 * with their entries merged in order. Connection tracking flushes the
 * group from its TCP filter and frees it with the connection; the payload
 * engine's debug dump flushes it too.
 *
 * A device notification is one header-only record reporting an interface
 * event with the interface's id and link address.
 */
#ifndef ZR_CAPTURE_H
#define ZR_CAPTURE_H

#include <stdint.h>

#include "qva_devif.h"

#ifdef __cplusplus
extern "C" {
#endif

struct core_pkt;
struct core_dom_sdh_object;
struct ct_capture_group;

#define ZRG_NODE_MARKER 0xC0BB11EDu
#define ZRG_HIST_ENTRIES 32
#define ZRG_HIST_ENTRY_SIZE 32
#define ZRG_FLUSH_HIST_MAX 64
#define ZRG_REASON_PACKET (-102)
#define ZRG_REASON_HISTORY (-101)
#define ZRG_RECORD_TYPE 6
#define ZRG_VAR_DEBUG_PACKET_MAX 45

/* One entry of a sequence-history ring; `order` sorts the entries. */
struct zrg_hist_entry {
	uint32_t order;
	uint8_t rest[ZRG_HIST_ENTRY_SIZE - 4];
};

/* One kept packet (2256 bytes, from the driver heap). */
struct zrg_node {
	uint32_t marker;
	struct zrg_node *next;
	uint8_t *pkt;
	uint32_t pkt_len;
	struct qva_log_entry_s rec;
	uint16_t hist_count_a;
	uint16_t hist_count_b;
	struct zrg_hist_entry hist_a[ZRG_HIST_ENTRIES];
	struct zrg_hist_entry hist_b[ZRG_HIST_ENTRIES];
};

/* Keeps a copy of the packet in the group, dropping the oldest one first
 * when the group holds DEBUG_PACKET_MAX (filter variable 45) or more. */
int zrg_pkt(struct ct_capture_group *group, struct core_pkt *pkt);
/* Merges the two rings of a node into out (at most `max` entries, in
 * ascending order; on equal words ring B's first); the count taken. */
uint32_t zrg_merge_history(const struct zrg_node *node, struct zrg_hist_entry *out, uint32_t max);

/* Device notifications: kind 0, 1, 2 give the reasons -900, -901, -902. */
#define ZR_DEV_NTF_REASON_BASE (-900)
int zr_dev_ntf_dispatch(struct core_dom_sdh_object *dom, uint32_t id, const uint8_t *addr,
    uint32_t addr_len, int kind);

#ifdef __cplusplus
}
#endif
#endif
