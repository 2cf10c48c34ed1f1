/*
 * The driver's module glue: module linkage and load order, the pseudo-device
 * with minors 0 "qva" and 1 "qva_ssl", its entry points, and the ioctl
 * dispatcher.
 */
#ifndef QVA_SOL_H
#define QVA_SOL_H

#include "qva_ioctl.h"
#include "ulk/harness.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVA_MINOR_EVENTS 0 /* "qva": ioctl and event records */
#define QVA_MINOR_SSL 1    /* "qva_ssl": SSL key requests */
#define QVA_NMINORS 2

/* The loadable module, for the loader (the driver host, tests). */
extern const struct ulk_module qva_module;

int _init(void);
int _fini(void);
int _info(struct modinfo *mi);

/* Platform component "dev": the device reference lock and the linkage.
 * The exit returns the kernel's refusal to remove the linkage (0 when it
 * is gone), leaving everything in place then. */
int qva_sol_dev_init(void);
int qva_sol_dev_exit(void);
/* Sum of both minors' plain-open flags and layered-open counts. */
uint32_t qva_get_dev_count(void);
/* Set once the packet hook is installed; _fini removes it only then. */
extern uint32_t qva_hook_ready;

int qva_dev_attach(dev_info_t *dip, int cmd);
int qva_dev_detach(dev_info_t *dip, int cmd);
int qva_dev_getinfo(dev_info_t *dip, int cmd, void *arg, void **result);
int qva_dev_prop_op(dev_t dev, dev_info_t *dip, int prop_op, int mod_flags, char *name,
                    caddr_t valuep, int *lengthp);
int qva_dev_open(dev_t *devp, int flag, int otyp, cred_t *cred);
int qva_dev_close(dev_t dev, int flag, int otyp, cred_t *cred);
int qva_dev_read(dev_t dev, struct uio *uio, cred_t *cred);
int qva_dev_write(dev_t dev, struct uio *uio, cred_t *cred);
int qva_dev_ioctl(dev_t dev, int code, intptr_t arg, int mode, cred_t *cred, int *rvalp);

/* ---- Read sources and the routing observer ----------------------------- */

/* What read() of a minor waits for and copies from: minor 0 is the event
 * log and minor 1 the SSL key requests (qva_read_defaults). */
struct qva_read_source {
    int (*wait)(void);
    int (*get)(void *buf, uint32_t len, uint32_t *used, int mode);
};
extern const struct qva_read_source qva_read_defaults[QVA_NMINORS];
extern const struct qva_read_source *qva_read_sources[QVA_NMINORS];

/* When set, called with the command and the handler's name each time the
 * dispatcher routes a command to its handler (after the buffer checks). */
typedef void (*qva_ioctl_observer_fn)(uint32_t cmd, const char *handler);
extern qva_ioctl_observer_fn qva_ioctl_observer;

/* Test builds only (qva_driver_test_seams): put a test's read source in
 * place of a minor's (NULL restores the default), and set the observer. */
void qva_dev_set_read_source(unsigned int minor, const struct qva_read_source *src);
void qva_ioctl_set_observer(qva_ioctl_observer_fn fn);

#ifdef __cplusplus
}
#endif
#endif
