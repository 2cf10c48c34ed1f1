/*
 * Stand-ins for driver functions that later work provides.
 *
 * How a stand-in is replaced: define the real function, with the same
 * prototype, in your own .c file of qva_driver (any drivers/ folder). Every
 * definition here is weak, and every program links the whole qva_driver
 * archive (drivers/CMakeLists.txt), so the real definition always wins; then
 * delete the stand-in below (or leave it: it is dead once replaced). Nothing
 * else needs to change, and no stand-in may be called from outside this file.
 *
 * Until then each answers as its comment says: mostly -10003, the answer of
 * a command the driver does not know; the few that must work for the module
 * to load (core start-up, the domain, the packet hook) do the least they can.
 */
#include <stddef.h>
#include <string.h>

#include "qva_ioctl.h"
#include "qva_stats.h"
#include "ulk/harness.h"
#include "zr_trace.h"

#define QVA_STUB __attribute__((weak))

/* ---- Components, domain and filter configuration (replaced by the core's
 * component tables, domain and configuration code) ---------------------- */

/* The domain object is defined by the core; until then a placeholder. */
static uint32_t stub_domain_placeholder = 1;

QVA_STUB struct core_dom_sdh_object *core_dom_alloc(void)
{
    return (struct core_dom_sdh_object *)&stub_domain_placeholder;
}

QVA_STUB uint32_t core_dom_id(const struct core_dom_sdh_object *dom)
{
    return dom ? 1 : 0;
}

/* Starts the global components that exist so far: statistics and random. */
QVA_STUB int zr_common_init(void)
{
    int rc = core_stats_init();
    if (rc != 0)
        return rc;
    rc = zr_prng_init();
    if (rc != 0) {
        core_stats_exit();
        return rc;
    }
    return 0;
}

QVA_STUB void zr_common_exit(void)
{
    zr_prng_exit();
    core_stats_exit();
}

QVA_STUB void *qva_get_filter_config(struct core_dom_sdh_object *dom)
{
    (void)dom;
    return NULL; /* no configuration until the configuration code exists */
}

QVA_STUB int qva_set_filter_config(struct core_dom_sdh_object *dom, const void *image, uint32_t len,
                                   int mode, int mini)
{
    (void)dom, (void)image, (void)len, (void)mode, (void)mini;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_access_filter_variable(struct core_dom_sdh_object *dom, const void *in,
                                        uint32_t in_len, int in_mode, void *out, uint32_t out_len,
                                        int out_mode, int set, uint32_t *out_used)
{
    (void)dom, (void)in, (void)in_len, (void)in_mode, (void)out, (void)out_len, (void)out_mode,
        (void)set, (void)out_used;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_clear_filter_config(struct core_dom_sdh_object *dom)
{
    (void)dom;
    return ZR_ERR_NO_CONFIG;
}

QVA_STUB int qva_set_tz_adjust(const void *in, uint32_t in_len, int mode)
{
    (void)in, (void)in_len, (void)mode;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_get_tz_adjust(void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
    (void)out, (void)out_len, (void)mode, (void)out_used;
    return ZR_ERR_INVAL;
}

/* The version answer is fixed (16 bytes: "9.0.0.3500", NUL, "5050", NUL),
 * so the stand-in gives it already. */
QVA_STUB int qva_get_version(void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
    static const char answer[16] = "9.0.0.3500\0" "5050";
    int rc;

    if (out_len < sizeof answer)
        return ZR_ERR_INVAL;
    rc = zr_copy_mode(out, answer, sizeof answer, mode);
    if (rc != 0)
        return rc;
    *out_used = sizeof answer;
    return 0;
}

QVA_STUB int qva_table_get(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                           void *out, uint32_t out_len, uint32_t *out_used)
{
    (void)dom, (void)in, (void)in_len, (void)out, (void)out_len, (void)out_used;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_table_set(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                           void *out, uint32_t out_len, uint32_t *out_used)
{
    (void)dom, (void)in, (void)in_len, (void)out, (void)out_len, (void)out_used;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_table_walk(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                            void *out, uint32_t out_len, uint32_t *out_used)
{
    (void)dom, (void)in, (void)in_len, (void)out, (void)out_len, (void)out_used;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_ioc_trace_get(void *out, uint32_t out_len, int mode, uint32_t *out_used)
{
    (void)out, (void)out_len, (void)mode, (void)out_used;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_ioc_trace_set(const void *in, uint32_t in_len, int mode)
{
    (void)in, (void)in_len, (void)mode;
    return ZR_ERR_INVAL;
}

/* ---- Address blacklist (replaced by the blacklist) ---------------------- */

QVA_STUB int qva_blacklist_add_addrs(struct core_dom_sdh_object *dom, const void *in,
                                     uint32_t in_len, int mode)
{
    (void)dom, (void)in, (void)in_len, (void)mode;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_blacklist_get_addrs(struct core_dom_sdh_object *dom, void *out, uint32_t out_len,
                                     int mode, uint32_t *out_used)
{
    (void)dom, (void)out, (void)out_len, (void)mode, (void)out_used;
    return ZR_ERR_INVAL;
}

/* Nothing ever arrives: the reader sleeps until a signal ends the wait. */
static int stub_never(zr_event *event, void *arg)
{
    (void)event, (void)arg;
    return 0;
}

static int stub_wait_forever(void)
{
    zr_event ev;
    int rc;

    zr_event_init(&ev);
    rc = zr_event_wait_for(&ev, 0, NULL, stub_never, NULL);
    zr_event_destroy(&ev);
    return rc;
}

/* ---- Packet injection (replaced by packet construction and injection) --- */

QVA_STUB int qva_inject_user_pkt(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                                 int in_mode, void *out, uint32_t out_len, int out_mode,
                                 uint32_t *out_used)
{
    (void)dom, (void)in, (void)in_len, (void)in_mode, (void)out, (void)out_len, (void)out_mode,
        (void)out_used;
    return ZR_ERR_INVAL;
}

/* ---- Connection tracking, SSL and URL rating (replaced by connection
 * tracking and stream inspection) ------------------------------------------ */

QVA_STUB int zr_ssl_response(const void *in, uint32_t in_len, int mode)
{
    (void)in, (void)in_len, (void)mode;
    return ZR_ERR_INVAL;
}

/* Commands 15 and 16 answer -10003 on this platform even when replaced. */
QVA_STUB int qva_get_conn_states(struct core_dom_sdh_object *dom, void *out, uint32_t out_len,
                                 int mode, uint32_t *out_used)
{
    (void)dom, (void)out, (void)out_len, (void)mode, (void)out_used;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_dump_conn_info(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                                int mode)
{
    (void)dom, (void)in, (void)in_len, (void)mode;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_ioc_get_dev_event(struct core_dom_sdh_object *dom, void *out, uint32_t out_len,
                                   int mode, uint32_t *out_used)
{
    (void)dom, (void)out, (void)out_len, (void)mode, (void)out_used;
    return ZR_ERR_INVAL;
}

QVA_STUB int qva_ioc_rate_urep(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
                               int mode)
{
    (void)dom, (void)in, (void)in_len, (void)mode;
    return ZR_ERR_INVAL;
}

QVA_STUB int zr_ssl_wait_for_data(uint32_t flags, zr_time_interval *timeout)
{
    (void)flags, (void)timeout;
    return stub_wait_forever();
}

QVA_STUB int zr_ssl_get(void *buf, uint32_t len, uint32_t *copied, int mode)
{
    (void)buf, (void)len, (void)copied, (void)mode;
    return ZR_ERR_UNAVAIL;
}
