/*
 * The driver event log: 176-byte event records, a 256-slot ring with a
 * 64 KiB data area and a token-bucket rate limit, and an aggregation tree
 * routed by the image's log policies. Read from minor 0 of the device.
 *
 * qva_log_entry_s (host order; the header copies keep network order):
 *
 *   offset  size  field
 *   0       4     time_sec
 *   4       4     time_usec
 *   8       4     cap_len     (reader: 160 + data_len, or 160)
 *   12      4     wire_len    (reader: frame_len + 160)
 *   16      4     size = 176
 *   20      2     i16 type    (bit 0x80 added in tap mode unless 0x40)
 *   22      2     i16 reason
 *   24      4     rule_id
 *   28      4     if_id       (0xFFFFFFFF: none)
 *   32      4     stream_pos
 *   36      2     pkt_pos
 *   38      1     hdr_flags   (QVA_LOG_HF_*)
 *   39      1     zero
 *   40      4     if_addr_len (<= 8)
 *   44      8     if_addr
 *   52      4     frame_len
 *   56      2     note_len    (<= 16)
 *   58      2     zero
 *   60      16    note
 *   76      2     data_len
 *   78      2     data_seq    (1..65535)
 *   80      4     data_off
 *   84      1     data_flags  (QVA_LOG_DF_*)
 *   85      3     zero
 *   88      4     last_sec
 *   92      4     last_usec
 *   96      4     repeat
 *   100     2     policy_id
 *   102     14    eth_hdr
 *   116     40    ip_hdr
 *   156     20    trans_hdr
 *
 * The read stream: records, each followed by data_len bytes iff data_flags
 * has 0x02.
 */
#ifndef CORE_LOG_H
#define CORE_LOG_H

#include <stdint.h>

#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qva_log_entry_s {
    uint32_t time_sec;
    uint32_t time_usec;
    uint32_t cap_len;
    uint32_t wire_len;
    uint32_t size;
    int16_t type;
    int16_t reason;
    uint32_t rule_id;
    uint32_t if_id;
    uint32_t stream_pos;
    uint16_t pkt_pos;
    uint8_t hdr_flags;
    uint8_t pad39;
    uint32_t if_addr_len;
    uint8_t if_addr[8];
    uint32_t frame_len;
    uint16_t note_len;
    uint16_t pad58;
    char note[16];
    uint16_t data_len;
    uint16_t data_seq;
    uint32_t data_off;
    uint8_t data_flags;
    uint8_t pad85[3];
    uint32_t last_sec;
    uint32_t last_usec;
    uint32_t repeat;
    uint16_t policy_id;
    uint8_t eth_hdr[14];
    uint8_t ip_hdr[40];
    uint8_t trans_hdr[20];
} __attribute__((packed, aligned(4)));

#ifdef __cplusplus
static_assert(sizeof(struct qva_log_entry_s) == 176, "event record");
#else
_Static_assert(sizeof(struct qva_log_entry_s) == 176, "event record");
#endif

#define QVA_LOG_ENTRY_SIZE 176
#define QVA_LOG_HDR_LEN 160 /* cap_len / wire_len base */

#define QVA_LOG_HF_OUT 0x01
#define QVA_LOG_HF_FWD 0x02
#define QVA_LOG_HF_IFADDR 0x04
#define QVA_LOG_HF_ETH 0x08
#define QVA_LOG_HF_IPV4 0x10
#define QVA_LOG_HF_IPV6 0x20
#define QVA_LOG_HF_TRANS 0x40
#define QVA_LOG_HF_FRAME 0x80

#define QVA_LOG_DF_PDU 0x01
#define QVA_LOG_DF_DATA 0x02
#define QVA_LOG_DF_EARLIER 0x04
#define QVA_LOG_DF_TRUNC 0x08
#define QVA_LOG_DF_CLEARED 0x10
#define QVA_LOG_DF_HDRONLY 0x40
#define QVA_LOG_DF_MARKED 0x80

#define QVA_LOG_TYPE_WHOLE 0x40
#define QVA_LOG_TAP_BIT 0x80

/* Ring and tree limits. */
#define QVA_LOG_SLOTS 256
#define QVA_LOG_DATA_SIZE 65536
#define QVA_LOG_DATA_MAX 2048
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
