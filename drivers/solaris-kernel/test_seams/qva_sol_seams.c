/*
 * Test controls of the device layer: a test's own read source in place of a
 * minor's, and an observer of the ioctl routing. Built into
 * qva_driver_test_seams only, never into a program that runs the system.
 *
 * The observer works by a copy of the command table whose routed rows all
 * go through observed_call, which reports the row and calls its handler; the
 * dispatcher goes through that copy while an observer is set.
 */
#include "qva_sol.h"

static qva_ioctl_observer_fn qva_seam_observer;
static struct qva_ioctl_route qva_seam_observed[QVA_IOCTL_ROUTES];

void qva_dev_set_read_source(unsigned int minor, const struct qva_read_source *src)
{
    if (minor < QVA_NMINORS)
        qva_read_sources[minor] = src ? src : &qva_read_defaults[minor];
}

static int observed_call(const struct qva_ioctl_call *c)
{
    const struct qva_ioctl_route *r = &qva_ioctl_table[c->cmd];
    qva_ioctl_observer_fn observe = __atomic_load_n(&qva_seam_observer, __ATOMIC_ACQUIRE);

    if (observe)
        observe(c->cmd, r->handler);
    return r->fn(c);
}

void qva_ioctl_set_observer(qva_ioctl_observer_fn fn)
{
    unsigned int cmd;

    __atomic_store_n(&qva_seam_observer, fn, __ATOMIC_RELEASE);
    if (fn == NULL) {
        __atomic_store_n(&qva_ioctl_routes, qva_ioctl_table, __ATOMIC_RELEASE);
        return;
    }
    for (cmd = 0; cmd < QVA_IOCTL_ROUTES; cmd++) {
        qva_seam_observed[cmd] = qva_ioctl_table[cmd];
        if (qva_ioctl_table[cmd].fn)
            qva_seam_observed[cmd].fn = observed_call;
    }
    __atomic_store_n(&qva_ioctl_routes, qva_seam_observed, __ATOMIC_RELEASE);
}
