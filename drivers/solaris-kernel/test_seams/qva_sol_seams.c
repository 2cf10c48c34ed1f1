/*
 * Test controls of the device layer: a test's own read source in place of a
 * minor's, and an observer of the ioctl routing. Built into
 * qva_driver_test_seams only, never into a program that runs the system.
 */
#include "qva_sol.h"

void qva_dev_set_read_source(unsigned int minor, const struct qva_read_source *src)
{
    if (minor < QVA_NMINORS)
        qva_read_sources[minor] = src ? src : &qva_read_defaults[minor];
}

void qva_ioctl_set_observer(qva_ioctl_observer_fn fn)
{
    __atomic_store_n(&qva_ioctl_observer, fn, __ATOMIC_RELEASE);
}
