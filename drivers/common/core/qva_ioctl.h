/*
 * The driver device interface: the ioctl request block, the command
 * numbers, and the handlers the dispatcher routes to.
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
 * The command is the top byte of the ioctl code; the low 24 bits are
 * ignored. A handler's non-zero result is the ioctl's result (errno = the
 * negative driver code). Handler buffers follow the copy rule of zr_os.h:
 * the dispatcher passes 2 (copy in) for inputs and 1 (copy out) for outputs.
 */
#ifndef QVA_IOCTL_H
#define QVA_IOCTL_H

#include <stdint.h>

#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#define QVA_IOCTL_CMD(code) ((uint32_t)(code) >> 24)

/* Command numbers and the codes the agent's library sends. */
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

#define QVA_DRIVER_VERSION "9.0.0.3500"
#define QVA_MODULE_DESC "qva_dev driver 9.0.0.3500"

struct core_dom_sdh_object;

/* ---- Handlers, by command ------------------------------------------------ */
/* 1 */
int qva_set_filter_config(struct core_dom_sdh_object *dom, const void *image, uint32_t len,
                          int mode, int mini);
/* 2, 3 */
int qva_access_filter_variable(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                               int in_mode, void *out, uint32_t out_len, int out_mode, int set,
                               uint32_t *out_used);
/* 4 */
int zr_dev_get_interfaces_ioctl(struct core_dom_sdh_object *dom, void *out, uint32_t out_len,
                                int mode, uint32_t *out_used);
/* 6, 7: qva_get_stats (qva_stats.h) */
/* 8 */
int qva_blacklist_add_addrs(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                            int mode);
/* 9 */
int qva_blacklist_get_addrs(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
                            uint32_t *out_used);
/* 10 */
int qva_clear_filter_config(struct core_dom_sdh_object *dom);
/* 11, 12 */
int qva_set_tz_adjust(const void *in, uint32_t in_len, int mode);
int qva_get_tz_adjust(void *out, uint32_t out_len, int mode, uint32_t *out_used);
/* 13 */
int zr_ssl_response(const void *in, uint32_t in_len, int mode);
/* 15, 16 */
int qva_get_conn_states(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
                        uint32_t *out_used);
int qva_dump_conn_info(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int mode);
/* 17 */
int qva_flush_logs(struct core_dom_sdh_object *dom);
/* 41, 42 */
int qva_ioc_trace_get(void *out, uint32_t out_len, int mode, uint32_t *out_used);
int qva_ioc_trace_set(const void *in, uint32_t in_len, int mode);
/* 45 */
int qva_get_version(void *out, uint32_t out_len, int mode, uint32_t *out_used);
/* 46, 47, 48: always from and to user space */
int qva_table_get(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, void *out,
                  uint32_t out_len, uint32_t *out_used);
int qva_table_set(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, void *out,
                  uint32_t out_len, uint32_t *out_used);
int qva_table_walk(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, void *out,
                   uint32_t out_len, uint32_t *out_used);
/* 50 */
int qva_inject_user_pkt(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                        int in_mode, void *out, uint32_t out_len, int out_mode,
                        uint32_t *out_used);
/* 51 */
int qva_conntrack_get_conns(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                            void *out, uint32_t out_len, int mode, uint32_t *out_used);
/* 55: qva_get_profile_stats (qva_stats.h) */
/* 110, 111 */
int qva_ioc_get_dev_event(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
                          uint32_t *out_used);
int qva_ioc_rate_urep(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int mode);

/* ---- The read() streams ---------------------------------------------------- */
/* Minor 0: event records. */
int zr_log_wait_for_data(struct core_dom_sdh_object *dom, uint32_t flags,
                         zr_time_interval *timeout);
int zr_log_get(struct core_dom_sdh_object *dom, void *buf, uint32_t len, uint32_t *used, int mode);
/* Minor 1: SSL key requests. */
int zr_ssl_wait_for_data(uint32_t flags, zr_time_interval *timeout);
int zr_ssl_get(void *buf, uint32_t len, uint32_t *copied, int mode);

/* ---- Module start and stop ------------------------------------------------- */
int zr_common_init(void);
void zr_common_exit(void);
/* The single domain (id 1 while loaded). */
struct core_dom_sdh_object *core_dom_alloc(void);
uint32_t core_dom_id(const struct core_dom_sdh_object *dom);
/* The packet hook. */
int qva_neti_init(void);
int qva_neti_exit(void);
#ifdef __cplusplus
}
#endif
#endif
