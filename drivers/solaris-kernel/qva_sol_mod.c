/*
 * Module linkage and the load and unload order of qva_filter.
 *
 *   _init: core (zr_common_init) -> platform rows ("dev") -> packet hook
 *   _fini: refused while a minor is open, the hook stays or the kernel keeps
 *          the linkage; hook -> rows in reverse -> core. A row whose exit
 *          refuses stops the unload before anything else is torn down (the
 *          hook is put back), so the driver keeps running as it was.
 *
 * A failing step prints its message, undoes what was done and returns its
 * code, so a failed load leaves nothing registered.
 */
#include <errno.h>

#include "qva_sol.h"
#include "ulk/cmn_err.h"

extern struct dev_ops qva_dev_ops;

static struct modldrv qva_modldrv = {&mod_driverops, QVA_MODULE_DESC, &qva_dev_ops};
struct modlinkage qva_modlinkage = {MODREV_1, {&qva_modldrv, NULL, NULL, NULL}};

uint32_t qva_hook_ready;

/* Platform components, in start order; a row with a null init ends it. */
struct qva_platform_component {
    const char *name;
    int (*init)(void);
    int (*exit)(void); /* 0, or a refusal that leaves the row running */
    uint32_t initialised;
};

static struct qva_platform_component qva_platform_components[] = {
    {"dev", qva_sol_dev_init, qva_sol_dev_exit, 0},
    {NULL, NULL, NULL, 0},
};

const struct ulk_module qva_module = {"qva_filter", _init, _fini, _info};

int _init(void)
{
    struct qva_platform_component *row;
    int rc;

    cmn_err(CE_NOTE, "qva: loading filter %s\n", QVA_DRIVER_VERSION);
    rc = zr_common_init();
    if (rc != 0) {
        cmn_err(CE_WARN, "%s:%d core init failed, rc=%d\n", "_init", __LINE__, rc);
        cmn_err(CE_NOTE, "qva: filter load failed, rc=%d\n", rc);
        return rc;
    }
    for (row = qva_platform_components; row->init; row++) {
        cmn_err(CE_NOTE, "qva: loading %s\n", row->name);
        rc = row->init();
        if (rc != 0) {
            cmn_err(CE_WARN, "%s:%d %s init failed, rc=%d\n", "_init", __LINE__, row->name, rc);
            cmn_err(CE_NOTE, "qva: filter load failed, rc=%d\n", rc);
            (void)_fini();
            return rc;
        }
        row->initialised = 1;
    }
    rc = qva_neti_init();
    if (rc != 0) {
        cmn_err(CE_NOTE, "qva: filter load failed, rc=%d\n", rc);
        (void)_fini(); /* the hook-ready flag is clear: no hook is removed */
        return rc;
    }
    qva_hook_ready = 1;
    cmn_err(CE_NOTE, "qva: filter loaded OK\n");
    return 0;
}

/* A refused unload after the hook came off: the hook goes back on. */
static void qva_fini_rehook(uint32_t had_hook)
{
    int rc;

    if (!had_hook)
        return;
    rc = qva_neti_init();
    if (rc != 0) {
        cmn_err(CE_WARN, "qva: packet hook not restored, rc=%d\n", rc);
        return;
    }
    qva_hook_ready = 1;
}

int _fini(void)
{
    size_t n = sizeof qva_platform_components / sizeof qva_platform_components[0] - 1;
    uint32_t had_hook = qva_hook_ready;

    if (qva_get_dev_count() != 0)
        return EBUSY;
    if (qva_hook_ready) {
        if (qva_neti_exit() != 0)
            return EBUSY;
        qva_hook_ready = 0;
    }
    while (n-- > 0) {
        struct qva_platform_component *row = &qva_platform_components[n];
        if (row->initialised) {
            if (row->exit() != 0) {
                /* Nothing but the hook is off yet: this platform has the
                 * one row, so no other row was stopped before it. */
                qva_fini_rehook(had_hook);
                return EBUSY;
            }
            row->initialised = 0;
        }
    }
    zr_common_exit();
    cmn_err(CE_NOTE, "unloaded\n");
    return 0;
}

int _info(struct modinfo *mi)
{
    return mod_info(&qva_modlinkage, mi);
}
