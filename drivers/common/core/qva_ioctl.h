/*
 * The driver side of the device interface: the handlers the dispatcher
 * routes to, the read() streams and module start. The request block, the
 * command numbers and the result codes are in qva_devif.h, which the agent's
 * library includes too.
 *
 * A handler's non-zero result is the ioctl's result (errno = the
 * negative driver code). Handler buffers follow the copy rule of zr_os.h:
 * the dispatcher passes 2 (copy in) for inputs and 1 (copy out) for outputs.
 */
#ifndef QVA_IOCTL_H
#define QVA_IOCTL_H

#include <stdint.h>

#include "qva_devif.h"
#include "qva_version.h"
#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVA_DRIVER_VERSION QVA_VERSION
#define QVA_MODULE_DESC "qva_dev driver " QVA_VERSION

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
