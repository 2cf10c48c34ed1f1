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

/* ---- Read sources ----------------------------------------------------------- */

/* What read() of a minor waits for and copies from: minor 0 is the event
 * log and minor 1 the SSL key requests (qva_read_defaults). */
struct qva_read_source {
    int (*wait)(void);
    int (*get)(void *buf, uint32_t len, uint32_t *used, int mode);
};
extern const struct qva_read_source qva_read_defaults[QVA_NMINORS];
extern const struct qva_read_source *qva_read_sources[QVA_NMINORS];

/* ---- The ioctl command table ---------------------------------------------- */

/* One call as the handlers see it. */
struct qva_ioctl_call {
    uint32_t cmd;
    struct core_dom_sdh_object *dom;
    void *in;
    void *out;
    uint32_t in_len;
    uint32_t out_space; /* out_len as the caller sent it */
    uint32_t *out_used; /* the block's out_len, 0 until a handler sets it */
};

typedef int (*qva_ioctl_fn)(const struct qva_ioctl_call *c);

struct qva_ioctl_route {
    uint8_t needs;       /* buffers the command needs (qva_sol_ioctl.c) */
    const char *handler; /* the adapter's name */
    qva_ioctl_fn fn;     /* NULL: not routed, -10003 */
};

/* The command table by command number, and the table the dispatcher goes
 * through (qva_ioctl_table). */
#define QVA_IOCTL_ROUTES 256
extern const struct qva_ioctl_route qva_ioctl_table[QVA_IOCTL_ROUTES];
extern const struct qva_ioctl_route *qva_ioctl_routes;

/* ---- Test controls (qva_driver_test_seams only) ------------------------- */

/* Puts a test's read source in place of a minor's (NULL restores the
 * default). */
void qva_dev_set_read_source(unsigned int minor, const struct qva_read_source *src);

/* With an observer set, it is called with the command and the handler's
 * name each time the dispatcher routes a command to its handler (after the
 * buffer checks); NULL stops it. */
typedef void (*qva_ioctl_observer_fn)(uint32_t cmd, const char *handler);
void qva_ioctl_set_observer(qva_ioctl_observer_fn fn);

#ifdef __cplusplus
}
#endif
#endif
