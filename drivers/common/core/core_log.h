/*
 * The driver event log: 176-byte event records, a 256-slot ring with a
 * 64 KiB data area and a token-bucket rate limit, and an aggregation tree
 * routed by the image's log policies. Read from minor 0 of the device.
 *
 * The event record qva_log_entry_s and its flags are qva_devif.h's: the
 * agent reads them too.
 */
#ifndef CORE_LOG_H
#define CORE_LOG_H

#include <stdint.h>

#include "qva_devif.h"
#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ring and tree limits. */
#define QVA_LOG_SLOTS 256
#define QVA_LOG_DATA_SIZE 65536
#define QVA_LOG_BURST 256
#define QVA_LOG_LIMIT 256
#define QVA_LOG_LIMIT_V6 230
#define QVA_LOG_LIMIT_NOPOL 128
#define QVA_LOG_DEFAULT_RATE 100
#define QVA_LOG_KEY_FIELDS 18
#define QVA_LOG_KEY_SIZE 24
#define QVA_LOG_KEYBUF_SIZE (QVA_LOG_KEY_FIELDS * QVA_LOG_KEY_SIZE)

/* Filter variables the log reads. */
#define QVA_VAR_MAX_LOGS_PER_SEC 28
#define QVA_VAR_MAX_LOG_NODES 41
#define QVA_VAR_PDU_STATEFUL 47
#define QVA_VAR_PDU_STATEFUL_FIRST 48
#define QVA_VAR_PDU_STATEFUL_PERIOD 49
#define QVA_VAR_PDU_SNAP_LENGTH 50

struct core_dom_sdh_object;
struct core_pkt;

/* Component "core:log". */
int dom_log_init(struct core_dom_sdh_object *dom);
void dom_log_exit(struct core_dom_sdh_object *dom);
int core_log_build_config(void *policies, uint32_t count);
int core_log_free_config(void *policies, uint32_t count);

int zr_log_set(struct core_pkt *pkt, struct qva_log_entry_s *rec);
/* Copies the packet's IPv4 (20 bytes) or IPv6 (40 bytes) header with its
 * flag; 1 when the packet has one, else 0. */
int zr_log_set_ip_hdr(struct qva_log_entry_s *rec, const struct core_pkt *pkt);
/* Copies a note into the record: at most 16 bytes, its terminating zero
 * included when it fits; note_len excludes the zero. NULL: no note. */
void zr_log_set_note(struct qva_log_entry_s *rec, const char *note);
int zr_log_add_for_packet(struct core_pkt *pkt, struct qva_log_entry_s *rec, const void *data,
                          uint32_t len);
int zr_log_add_for_packet_with_stateful_pdu(struct core_pkt *pkt, struct qva_log_entry_s *rec);
int zr_log_add(struct core_dom_sdh_object *dom, struct qva_log_entry_s *rec, const void *data,
               uint32_t len);
int __zr_log_add(struct core_dom_sdh_object *dom, struct qva_log_entry_s *rec, const void *data,
                 uint32_t len, uint8_t *keybuf);
int zr_log_to_ring_buffer(struct core_dom_sdh_object *dom, struct qva_log_entry_s *rec,
                          const void *data, uint32_t len, uint32_t rate, uint32_t limit);
int core_log_event(struct core_dom_sdh_object *dom, int reason);

int zr_log_get(struct core_dom_sdh_object *dom, void *buf, uint32_t len, uint32_t *used, int mode);
int zr_log_has_data(struct core_dom_sdh_object *dom);
int zr_log_is_empty(struct core_dom_sdh_object *dom);
int zr_log_wait_for_data(struct core_dom_sdh_object *dom, uint32_t flags,
                         zr_time_interval *timeout);
int qva_flush_logs(struct core_dom_sdh_object *dom);

/* Optional data-ready callback (nothing in the driver sets one). */
void core_log_set_ready_callback(struct core_dom_sdh_object *dom, void (*fn)(void *), void *arg);
/* Live aggregation nodes of the domain (tests, dumps). */
uint32_t core_log_tree_nodes(struct core_dom_sdh_object *dom);

#ifdef __cplusplus
}
#endif
#endif
