/*
 * The engine's host services (struct qvx_host_ops): the table the host set,
 * or, before one is set, a table that logs nothing, keeps no dynamic rule and
 * flushes no capture group.
 */
#include "qvx_int.h"

static int
no_host_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id, uint64_t pos,
    int withdata, const char *note, int notelen)
{
	(void)bag, (void)status, (void)action, (void)filter_id, (void)pos, (void)withdata,
	    (void)note, (void)notelen;
	return 0;
}

static void
no_host_drule_add(const void *drule, void *pkt)
{
	(void)drule, (void)pkt;
}

static void
no_host_zrg_flush(void *dom, void *group)
{
	(void)dom, (void)group;
}

static const struct qvx_host_ops qvx_no_host = {
	.log_action = no_host_log_action,
	.drule_add = no_host_drule_add,
	.zrg_flush = no_host_zrg_flush,
};

const struct qvx_host_ops *qvx_host = &qvx_no_host;

void
qvx_set_host(const struct qvx_host_ops *ops)
{
	__atomic_store_n(&qvx_host, ops != NULL ? ops : &qvx_no_host, __ATOMIC_RELEASE);
}
