/*
 * What crosses the driver's device boundary, for both sides of it: the
 * driver (drivers/) and the agent's driver library qvi. Only layouts and
 * numbers live here; each side keeps its own functions.
 *
 * Result convention of the device interface:
 *
 *   driver   0 for success; otherwise the driver's negative code, as its
 *            component produced it (the codes -10000 - i of zr_errors.h, or
 *            a component's own negative code such as the image reader's -1
 *            for a bad mark and -28 for a bad trailer).
 *   qvi      0 for success; a positive errno value for a system failure (an
 *            open, read, close or transport that failed); the driver's
 *            negative code unchanged. A transport never turns one into the
 *            other: the driver's -1 reaches the caller as -1, and a socket
 *            that went away as a positive errno value.
 *
 * Request block qva_ioctl_req_s, passed by address as the ioctl argument,
 * in the caller's data model:
 *
 *   field    64-bit caller (24 bytes)   32-bit caller (16 bytes)
 *   in       0   u64                    0   u32   input buffer, 0 = none
 *   out      8   u64                    4   u32   output buffer, 0 = none
 *   in_len   16  u32                    8   u32
 *   out_len  20  u32                    12  u32   space; on success the bytes produced
 *
 * The command is the top byte of the ioctl code; the driver ignores the low
 * 24 bits.
 *
 * Event record qva_log_entry_s (host order; the header copies keep network
 * order), read from minor 0:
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
 *   76      2     data_len    (<= QVA_LOG_DATA_MAX)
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
 * has QVA_LOG_DF_DATA.
 */
#ifndef QVA_DEVIF_H
#define QVA_DEVIF_H

#include <stddef.h>
#include <stdint.h>

#include "zr_errors.h"

#ifdef __cplusplus
extern "C" {
#define QVA_DEVIF_ASSERT static_assert
#else
#define QVA_DEVIF_ASSERT _Static_assert
#endif

/* ---- Request block and commands ------------------------------------------ */

struct qva_ioctl_req_s {
    uint64_t in;
    uint64_t out;
    uint32_t in_len;
    uint32_t out_len;
};

struct qva_ioctl_req32_s {
    uint32_t in;
    uint32_t out;
    uint32_t in_len;
    uint32_t out_len;
};

QVA_DEVIF_ASSERT(sizeof(struct qva_ioctl_req_s) == 24, "request block");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req_s, in) == 0, "request in");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req_s, out) == 8, "request out");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req_s, in_len) == 16, "request in_len");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req_s, out_len) == 20, "request out_len");
QVA_DEVIF_ASSERT(sizeof(struct qva_ioctl_req32_s) == 16, "32-bit request block");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req32_s, in) == 0, "32-bit request in");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req32_s, out) == 4, "32-bit request out");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req32_s, in_len) == 8, "32-bit request in_len");
QVA_DEVIF_ASSERT(offsetof(struct qva_ioctl_req32_s, out_len) == 12, "32-bit request out_len");

#define QVA_IOCTL_CMD(code) ((uint32_t)(code) >> 24)

/* Command numbers, with the codes the agent's library sends. */
enum qva_ioctl_cmd {
    IOCTL_SET_FILTER_CONFIG = 1,    /* 0x0100E800 */
    IOCTL_SET_VARIABLE = 2,         /* 0x02000800 */
    IOCTL_GET_VARIABLE = 3,         /* 0x03000808 */
    IOCTL_GET_INTERFACES = 4,       /* 0x04000084 */
    IOCTL_GET_STATS = 6,            /* 0x06008080 */
    IOCTL_GET_STATS_CLEAR = 7,      /* not sent by the agent */
    IOCTL_BLACKLIST_ADD = 8,        /* 0x08001800 */
    IOCTL_BLACKLIST_GET = 9,        /* 0x09002C2C */
    IOCTL_CLEAR_FILTER_CONFIG = 10, /* 0x0A000000 */
    IOCTL_SET_TZ_ADJUST = 11,       /* 0x0B000400 */
    IOCTL_GET_TZ_ADJUST = 12,       /* 0x0C000004 */
    IOCTL_SSL_RESPONSE = 13,        /* 0x0D004800 */
    IOCTL_GET_TCP_CONN_COUNTS = 14, /* 0x0E001010 */
    IOCTL_GET_CONN_STATES = 15,     /* 0x0F0000A8 */
    IOCTL_DUMP_CONN_INFO = 16,      /* 0x1000001C */
    IOCTL_FLUSH_LOGS = 17,          /* 0x11000000 */
    IOCTL_GET_TRACE = 40,           /* 0x28000001, not routed */
    IOCTL_GET_TRACE_CONFIG = 41,    /* 0x29000000 */
    IOCTL_SET_TRACE_CONFIG = 42,    /* 0x2A000000 */
    IOCTL_GET_VERSION = 45,         /* 0x2D000070 */
    IOCTL_TABLE_GET = 46,           /* 0x2E00002C */
    IOCTL_TABLE_SET = 47,           /* 0x2F00002C */
    IOCTL_TABLE_WALK = 48,          /* 0x3000002C */
    IOCTL_INJECT = 50,              /* 0x32001C00 */
    IOCTL_GET_CONNTRACK = 51,       /* 0x33001010 */
    IOCTL_GET_PROFILE_STATS = 55,   /* 0x37000004 */
    IOCTL_SET_SELFTEST = 60,        /* 0x3C000400, not routed */
    IOCTL_GET_SELFTEST = 61,        /* 0x3D000004, not routed */
    IOCTL_GET_VSTATS = 101,         /* 0x65008080, not routed */
    IOCTL_GET_DEV_EVENT = 110,      /* 0x6E000008 */
    IOCTL_RATE_UREP = 111           /* 0x6F008C00 */
};

/* ---- Event record ---------------------------------------------------------- */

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

#define QVA_LOG_ENTRY_SIZE 176
#define QVA_LOG_HDR_LEN 160   /* cap_len / wire_len base */
#define QVA_LOG_DATA_MAX 2048 /* packet-data bytes behind one record */

#define QVA_LOG_OFFSET_IS(field, at) \
    QVA_DEVIF_ASSERT(offsetof(struct qva_log_entry_s, field) == (at), "event record " #field)
QVA_DEVIF_ASSERT(sizeof(struct qva_log_entry_s) == QVA_LOG_ENTRY_SIZE, "event record");
QVA_LOG_OFFSET_IS(time_sec, 0);
QVA_LOG_OFFSET_IS(time_usec, 4);
QVA_LOG_OFFSET_IS(cap_len, 8);
QVA_LOG_OFFSET_IS(wire_len, 12);
QVA_LOG_OFFSET_IS(size, 16);
QVA_LOG_OFFSET_IS(type, 20);
QVA_LOG_OFFSET_IS(reason, 22);
QVA_LOG_OFFSET_IS(rule_id, 24);
QVA_LOG_OFFSET_IS(if_id, 28);
QVA_LOG_OFFSET_IS(stream_pos, 32);
QVA_LOG_OFFSET_IS(pkt_pos, 36);
QVA_LOG_OFFSET_IS(hdr_flags, 38);
QVA_LOG_OFFSET_IS(pad39, 39);
QVA_LOG_OFFSET_IS(if_addr_len, 40);
QVA_LOG_OFFSET_IS(if_addr, 44);
QVA_LOG_OFFSET_IS(frame_len, 52);
QVA_LOG_OFFSET_IS(note_len, 56);
QVA_LOG_OFFSET_IS(pad58, 58);
QVA_LOG_OFFSET_IS(note, 60);
QVA_LOG_OFFSET_IS(data_len, 76);
QVA_LOG_OFFSET_IS(data_seq, 78);
QVA_LOG_OFFSET_IS(data_off, 80);
QVA_LOG_OFFSET_IS(data_flags, 84);
QVA_LOG_OFFSET_IS(pad85, 85);
QVA_LOG_OFFSET_IS(last_sec, 88);
QVA_LOG_OFFSET_IS(last_usec, 92);
QVA_LOG_OFFSET_IS(repeat, 96);
QVA_LOG_OFFSET_IS(policy_id, 100);
QVA_LOG_OFFSET_IS(eth_hdr, 102);
QVA_LOG_OFFSET_IS(ip_hdr, 116);
QVA_LOG_OFFSET_IS(trans_hdr, 156);
#undef QVA_LOG_OFFSET_IS

/* hdr_flags */
#define QVA_LOG_HF_OUT 0x01
#define QVA_LOG_HF_FWD 0x02
#define QVA_LOG_HF_IFADDR 0x04
#define QVA_LOG_HF_ETH 0x08
#define QVA_LOG_HF_IPV4 0x10
#define QVA_LOG_HF_IPV6 0x20
#define QVA_LOG_HF_TRANS 0x40
#define QVA_LOG_HF_FRAME 0x80

/* data_flags */
#define QVA_LOG_DF_PDU 0x01
#define QVA_LOG_DF_DATA 0x02
#define QVA_LOG_DF_EARLIER 0x04
#define QVA_LOG_DF_TRUNC 0x08
#define QVA_LOG_DF_CLEARED 0x10
#define QVA_LOG_DF_HDRONLY 0x40
#define QVA_LOG_DF_MARKED 0x80

/* type */
#define QVA_LOG_TYPE_WHOLE 0x40
#define QVA_LOG_TAP_BIT 0x80

#ifdef __cplusplus
}
#endif
#endif
