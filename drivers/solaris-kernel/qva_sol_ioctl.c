/*
 * The ioctl dispatcher: reads the request block in the caller's data model,
 * checks the buffers the command needs, routes by the command table, and on
 * success writes the out length back into the caller's block. No lock of its
 * own: each handler takes the locks of what it touches.
 */
#include <errno.h>

#include "qva_sol.h"
#include "qva_stats.h"
#include "ulk/ddi.h"
#include "zr_trace.h"

/* Buffers a command needs: their addresses must be non-zero. */
#define NEED_IN 0x01
#define NEED_OUT 0x02
#define NEED_IN_LEN 0x04 /* in_len > 0 as well */

/* ---- One adapter per command: the handler's arguments ------------------- */

#define IN_MODE ZR_COPY_IN
#define OUT_MODE ZR_COPY_OUT

static int ioc_set_filter_config(const struct qva_ioctl_call *c)
{
    return qva_set_filter_config(c->dom, c->in, c->in_len, IN_MODE, 0);
}
static int ioc_set_variable(const struct qva_ioctl_call *c)
{
    return qva_access_filter_variable(c->dom, c->in, c->in_len, IN_MODE, c->out, c->out_space,
                                      OUT_MODE, 1, c->out_used);
}
static int ioc_get_variable(const struct qva_ioctl_call *c)
{
    return qva_access_filter_variable(c->dom, c->in, c->in_len, IN_MODE, c->out, c->out_space,
                                      OUT_MODE, 0, c->out_used);
}
static int ioc_get_interfaces(const struct qva_ioctl_call *c)
{
    return zr_dev_get_interfaces_ioctl(c->dom, c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_get_stats(const struct qva_ioctl_call *c)
{
    return qva_get_stats(c->dom, c->in, c->in_len, IN_MODE, c->out, c->out_space, OUT_MODE,
                         c->out_used, 0);
}
static int ioc_get_stats_clear(const struct qva_ioctl_call *c)
{
    return qva_get_stats(c->dom, c->in, c->in_len, IN_MODE, c->out, c->out_space, OUT_MODE,
                         c->out_used, 1);
}
static int ioc_blacklist_add(const struct qva_ioctl_call *c)
{
    return qva_blacklist_add_addrs(c->dom, c->in, c->in_len, IN_MODE);
}
static int ioc_blacklist_get(const struct qva_ioctl_call *c)
{
    return qva_blacklist_get_addrs(c->dom, c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_clear_filter_config(const struct qva_ioctl_call *c)
{
    return qva_clear_filter_config(c->dom);
}
static int ioc_set_tz_adjust(const struct qva_ioctl_call *c)
{
    return qva_set_tz_adjust(c->in, c->in_len, IN_MODE);
}
static int ioc_get_tz_adjust(const struct qva_ioctl_call *c)
{
    return qva_get_tz_adjust(c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_ssl_response(const struct qva_ioctl_call *c)
{
    return zr_ssl_response(c->in, c->in_len, IN_MODE);
}
/* Answered here: there are no TCP connection counts on this platform. */
static int ioc_tcp_conn_counts(const struct qva_ioctl_call *c)
{
    return (c->in && c->out) ? ZR_ERR_UNAVAIL : ZR_ERR_INVAL;
}
static int ioc_get_conn_states(const struct qva_ioctl_call *c)
{
    return qva_get_conn_states(c->dom, c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_dump_conn_info(const struct qva_ioctl_call *c)
{
    return qva_dump_conn_info(c->dom, c->in, c->in_len, IN_MODE);
}
static int ioc_flush_logs(const struct qva_ioctl_call *c)
{
    return qva_flush_logs(c->dom);
}
static int ioc_trace_get(const struct qva_ioctl_call *c)
{
    return qva_ioc_trace_get(c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_trace_set(const struct qva_ioctl_call *c)
{
    return qva_ioc_trace_set(c->in, c->in_len, IN_MODE);
}
static int ioc_get_version(const struct qva_ioctl_call *c)
{
    return qva_get_version(c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_table_get(const struct qva_ioctl_call *c)
{
    return qva_table_get(c->dom, c->in, c->in_len, c->out, c->out_space, c->out_used);
}
static int ioc_table_set(const struct qva_ioctl_call *c)
{
    return qva_table_set(c->dom, c->in, c->in_len, c->out, c->out_space, c->out_used);
}
static int ioc_table_walk(const struct qva_ioctl_call *c)
{
    return qva_table_walk(c->dom, c->in, c->in_len, c->out, c->out_space, c->out_used);
}
static int ioc_inject(const struct qva_ioctl_call *c)
{
    return qva_inject_user_pkt(c->dom, c->in, c->in_len, IN_MODE, c->out, c->out_space, OUT_MODE,
                               c->out_used);
}
static int ioc_get_conntrack(const struct qva_ioctl_call *c)
{
    return qva_conntrack_get_conns(c->dom, c->in, c->in_len, c->out, c->out_space, OUT_MODE,
                                   c->out_used);
}
static int ioc_get_profile_stats(const struct qva_ioctl_call *c)
{
    return qva_get_profile_stats(c->dom, c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_get_dev_event(const struct qva_ioctl_call *c)
{
    return qva_ioc_get_dev_event(c->dom, c->out, c->out_space, OUT_MODE, c->out_used);
}
static int ioc_rate_urep(const struct qva_ioctl_call *c)
{
    return qva_ioc_rate_urep(c->dom, c->in, c->in_len, IN_MODE);
}

/* The command table, by command number. Every other number is unrouted. */
#define ROUTE(cmd, needs, fn) [cmd] = {(needs), #fn, fn}
const struct qva_ioctl_route qva_ioctl_table[QVA_IOCTL_ROUTES] = {
    ROUTE(IOCTL_SET_FILTER_CONFIG, NEED_IN, ioc_set_filter_config),
    ROUTE(IOCTL_SET_VARIABLE, NEED_IN | NEED_OUT, ioc_set_variable),
    ROUTE(IOCTL_GET_VARIABLE, NEED_IN | NEED_OUT, ioc_get_variable),
    ROUTE(IOCTL_GET_INTERFACES, NEED_OUT, ioc_get_interfaces),
    ROUTE(IOCTL_GET_STATS, NEED_IN | NEED_OUT, ioc_get_stats),
    ROUTE(IOCTL_GET_STATS_CLEAR, NEED_IN | NEED_OUT, ioc_get_stats_clear),
    ROUTE(IOCTL_BLACKLIST_ADD, NEED_IN, ioc_blacklist_add),
    ROUTE(IOCTL_BLACKLIST_GET, NEED_OUT, ioc_blacklist_get),
    ROUTE(IOCTL_CLEAR_FILTER_CONFIG, 0, ioc_clear_filter_config),
    ROUTE(IOCTL_SET_TZ_ADJUST, NEED_IN, ioc_set_tz_adjust),
    ROUTE(IOCTL_GET_TZ_ADJUST, NEED_OUT, ioc_get_tz_adjust),
    ROUTE(IOCTL_SSL_RESPONSE, 0, ioc_ssl_response),
    ROUTE(IOCTL_GET_TCP_CONN_COUNTS, 0, ioc_tcp_conn_counts),
    ROUTE(IOCTL_GET_CONN_STATES, NEED_OUT, ioc_get_conn_states),
    ROUTE(IOCTL_DUMP_CONN_INFO, NEED_IN, ioc_dump_conn_info),
    ROUTE(IOCTL_FLUSH_LOGS, 0, ioc_flush_logs),
    ROUTE(IOCTL_GET_TRACE_CONFIG, NEED_OUT, ioc_trace_get),
    ROUTE(IOCTL_SET_TRACE_CONFIG, NEED_IN, ioc_trace_set),
    ROUTE(IOCTL_GET_VERSION, NEED_OUT, ioc_get_version),
    ROUTE(IOCTL_TABLE_GET, NEED_IN | NEED_OUT, ioc_table_get),
    ROUTE(IOCTL_TABLE_SET, NEED_IN | NEED_OUT, ioc_table_set),
    ROUTE(IOCTL_TABLE_WALK, NEED_IN | NEED_OUT, ioc_table_walk),
    ROUTE(IOCTL_INJECT, NEED_IN | NEED_OUT, ioc_inject),
    ROUTE(IOCTL_GET_CONNTRACK, NEED_IN | NEED_IN_LEN | NEED_OUT, ioc_get_conntrack),
    ROUTE(IOCTL_GET_PROFILE_STATS, NEED_OUT, ioc_get_profile_stats),
    ROUTE(IOCTL_GET_DEV_EVENT, NEED_OUT, ioc_get_dev_event),
    ROUTE(IOCTL_RATE_UREP, NEED_IN, ioc_rate_urep),
};

const struct qva_ioctl_route *qva_ioctl_routes = qva_ioctl_table;

static int qva_ioctl_route_call(uint32_t cmd, const struct qva_ioctl_call *c)
{
    const struct qva_ioctl_route *routes = __atomic_load_n(&qva_ioctl_routes, __ATOMIC_ACQUIRE);
    const struct qva_ioctl_route *r;

    if (cmd >= QVA_IOCTL_ROUTES || !routes[cmd].fn)
        return ZR_ERR_INVAL;
    r = &routes[cmd];
    if (((r->needs & NEED_IN) && !c->in) || ((r->needs & NEED_OUT) && !c->out) ||
        ((r->needs & NEED_IN_LEN) && c->in_len == 0))
        return ZR_ERR_INVAL;
    return r->fn(c);
}

/* Reads the request block in the caller's layout, widened to 64 bits. */
static int qva_ioctl_read_block(intptr_t arg, int mode, int model32, struct qva_ioctl_req_s *req)
{
    if (model32) {
        struct qva_ioctl_req32_s r32;
        if (ddi_copyin((const void *)arg, &r32, sizeof r32, mode) != 0)
            return -1;
        req->in = r32.in;
        req->out = r32.out;
        req->in_len = r32.in_len;
        req->out_len = r32.out_len;
        return 0;
    }
    return ddi_copyin((const void *)arg, req, sizeof *req, mode);
}

int qva_dev_ioctl(dev_t dev, int code, intptr_t arg, int mode, cred_t *cred, int *rvalp)
{
    struct qva_ioctl_req_s req;
    struct qva_ioctl_call call;
    uint32_t cmd = QVA_IOCTL_CMD(code);
    int model32;
    int rc;

    (void)dev;
    (void)cred;
    (void)rvalp;
    if (arg == 0)
        return EFAULT;
    model32 = ddi_model_convert_from((uint_t)mode & FMODELS) == DDI_MODEL_ILP32;
    if (qva_ioctl_read_block(arg, mode, model32, &req) != 0) {
        ZR_TRACE(1, "ioctl", "error  with ddi_copyin");
        return EFAULT;
    }
    call.cmd = cmd;
    call.dom = core_dom_alloc();
    call.in = (void *)(uintptr_t)req.in;
    call.out = (void *)(uintptr_t)req.out;
    call.in_len = req.in_len;
    call.out_space = req.out_len;
    req.out_len = 0; /* from here the out length the handlers set */
    call.out_used = &req.out_len;
    ZR_TRACE(3, "ioctl", "ioctl start (domid: %d 0x%08x/%d, in=%p len=%u, out=%p len=%u, %p)",
             (int)core_dom_id(call.dom), cmd, (int)cmd, call.in, call.in_len, call.out,
             call.out_space, (void *)call.out_used);
    rc = qva_ioctl_route_call(cmd, &call);
    ZR_TRACE(3, "ioctl", "ioctl end rc=0x%08x/%d", (unsigned)rc, rc);
    if (rc != 0)
        return rc;
    if (req.out != 0) {
        void *dst = (uint8_t *)arg + (model32 ? 12 : 20);
        if (ddi_copyout(&req.out_len, dst, sizeof req.out_len, mode) != 0) {
            ZR_TRACE(1, "ioctl", "error  with ddi_copyout");
            return EFAULT;
        }
    }
    return 0;
}
