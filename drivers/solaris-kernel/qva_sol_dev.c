/*
 * The pseudo-device: device operations, the two minors, open accounting and
 * read().
 *
 * Only a privileged caller may open a minor (root, or the owner of the
 * device nodes): whoever holds /dev/qva can load or clear the filter, switch
 * it to tap mode, inject frames and read every traffic event.
 */
#include <errno.h>

#include "qva_sol.h"
#include "ulk/cmn_err.h"
#include "ulk/sync.h"

extern struct modlinkage qva_modlinkage;

static dev_info_t *qva_dip; /* saved by attach, cleared by detach */

/* Device reference lock and the open accounting it guards. */
static kmutex_t qva_dev_ref_lock;
static int qva_dev_lock_ready;                 /* set by "dev" init, cleared by exit */
static uint32_t qva_dev_open_flag[QVA_NMINORS]; /* [qva_dev_ref_lock] plain opens, 0 or 1 */
static uint32_t qva_dev_layered[QVA_NMINORS];   /* [qva_dev_ref_lock] layered opens */

static struct cb_ops qva_cb_ops = {
    .cb_open = qva_dev_open,
    .cb_close = qva_dev_close,
    .cb_strategy = nodev,
    .cb_print = nodev,
    .cb_dump = nodev,
    .cb_read = qva_dev_read,
    .cb_write = qva_dev_write,
    .cb_ioctl = qva_dev_ioctl,
    .cb_devmap = nodev,
    .cb_mmap = nodev,
    .cb_segmap = nodev,
    .cb_chpoll = nochpoll,
    .cb_prop_op = qva_dev_prop_op,
    .cb_str = NULL,
    .cb_flag = D_MP,
    .cb_rev = CB_REV,
    .cb_aread = nodev,
    .cb_awrite = nodev,
};

struct dev_ops qva_dev_ops = {
    .devo_rev = DEVO_REV,
    .devo_refcnt = 0,
    .devo_getinfo = qva_dev_getinfo,
    .devo_identify = nulldev,
    .devo_probe = nulldev,
    .devo_attach = qva_dev_attach,
    .devo_detach = qva_dev_detach,
    .devo_reset = nodev,
    .devo_cb_ops = &qva_cb_ops,
    .devo_bus_ops = NULL,
    .devo_power = nodev,
};

/* ---- Read sources ---------------------------------------------------------- */

static int qva_read_log_wait(void)
{
    return zr_log_wait_for_data(core_dom_alloc(), 0, NULL);
}

static int qva_read_log_get(void *buf, uint32_t len, uint32_t *used, int mode)
{
    return zr_log_get(core_dom_alloc(), buf, len, used, mode);
}

static int qva_read_ssl_wait(void)
{
    return zr_ssl_wait_for_data(0, NULL);
}

const struct qva_read_source qva_read_defaults[QVA_NMINORS] = {
    {qva_read_log_wait, qva_read_log_get},
    {qva_read_ssl_wait, zr_ssl_get},
};
const struct qva_read_source *qva_read_sources[QVA_NMINORS] = {&qva_read_defaults[0],
                                                               &qva_read_defaults[1]};

/* ---- Component "dev" ------------------------------------------------------- */

int qva_sol_dev_init(void)
{
    int rc;

    mutex_init(&qva_dev_ref_lock, NULL, MUTEX_DRIVER, NULL);
    qva_dev_lock_ready = 1;
    rc = mod_install(&qva_modlinkage);
    if (rc != 0) {
        qva_dev_lock_ready = 0;
        mutex_destroy(&qva_dev_ref_lock);
    }
    return rc;
}

/* A linkage the kernel refuses to remove (a device still busy) stays in
 * place with the lock, and the refusal is returned: the unload stops there. */
int qva_sol_dev_exit(void)
{
    int rc = mod_remove(&qva_modlinkage);

    if (rc != 0) {
        cmn_err(CE_WARN, "qva: mod_remove failed, rc=%d\n", rc);
        return rc;
    }
    qva_dev_lock_ready = 0;
    mutex_destroy(&qva_dev_ref_lock);
    return 0;
}

uint32_t qva_get_dev_count(void)
{
    uint32_t n = 0;
    int i;

    if (!qva_dev_lock_ready)
        return 0;
    mutex_enter(&qva_dev_ref_lock);
    for (i = 0; i < QVA_NMINORS; i++)
        n += qva_dev_open_flag[i] + qva_dev_layered[i];
    mutex_exit(&qva_dev_ref_lock);
    return n;
}

/* ---- Device operations ------------------------------------------------------ */

int qva_dev_attach(dev_info_t *dip, int cmd)
{
    static const char *const names[QVA_NMINORS] = {"qva", "qva_ssl"};
    minor_t minor;

    if (cmd != DDI_ATTACH)
        return DDI_FAILURE;
    qva_dip = dip;
    for (minor = 0; minor < QVA_NMINORS; minor++) {
        if (ddi_create_minor_node(dip, names[minor], S_IFCHR, minor, NULL, 0) != DDI_SUCCESS) {
            cmn_err(CE_WARN, "%s%d: attach: could not add character node.", names[minor], 0);
            ddi_remove_minor_node(dip, NULL);
            qva_dip = NULL;
            return DDI_FAILURE;
        }
    }
    return DDI_SUCCESS;
}

int qva_dev_detach(dev_info_t *dip, int cmd)
{
    if (cmd != DDI_DETACH)
        return DDI_FAILURE;
    qva_dip = NULL;
    ddi_remove_minor_node(dip, NULL);
    return DDI_SUCCESS;
}

int qva_dev_getinfo(dev_info_t *dip, int cmd, void *arg, void **result)
{
    (void)dip;
    (void)arg;
    switch (cmd) {
    case DDI_INFO_DEVT2DEVINFO:
        *result = qva_dip;
        return DDI_SUCCESS;
    case DDI_INFO_DEVT2INSTANCE:
        *result = NULL; /* instance 0 */
        return DDI_SUCCESS;
    default:
        return DDI_FAILURE;
    }
}

int qva_dev_prop_op(dev_t dev, dev_info_t *dip, int prop_op, int mod_flags, char *name,
                    caddr_t valuep, int *lengthp)
{
    return ddi_prop_op(dev, dip, prop_op, mod_flags, name, valuep, lengthp);
}

int qva_dev_open(dev_t *devp, int flag, int otyp, cred_t *cred)
{
    minor_t minor;

    (void)flag;
    if (!devp)
        return ENOSYS;
    minor = getminor(*devp);
    if (minor >= QVA_NMINORS)
        return ENOSYS;
    if (drv_priv(cred) != 0)
        return EPERM;
    mutex_enter(&qva_dev_ref_lock);
    if (otyp == OTYP_LYR)
        qva_dev_layered[minor]++;
    else if ((otyp == OTYP_CHR || otyp == OTYP_BLK) && !qva_dev_open_flag[minor])
        qva_dev_open_flag[minor] = 1;
    mutex_exit(&qva_dev_ref_lock);
    return 0;
}

int qva_dev_close(dev_t dev, int flag, int otyp, cred_t *cred)
{
    minor_t minor = getminor(dev);

    (void)flag;
    (void)cred;
    if (minor >= QVA_NMINORS)
        return ENOSYS;
    mutex_enter(&qva_dev_ref_lock);
    if (otyp == OTYP_LYR) {
        if (qva_dev_layered[minor] > 0)
            qva_dev_layered[minor]--;
    } else if (otyp == OTYP_CHR || otyp == OTYP_BLK) {
        qva_dev_open_flag[minor] = 0;
    }
    mutex_exit(&qva_dev_ref_lock);
    return 0;
}

int qva_dev_write(dev_t dev, struct uio *uio, cred_t *cred)
{
    (void)dev;
    (void)uio;
    (void)cred;
    return 0;
}

int qva_dev_read(dev_t dev, struct uio *uio, cred_t *cred)
{
    minor_t minor = getminor(dev);
    const struct qva_read_source *src;
    uint32_t len, used;
    int rc;

    (void)cred;
    if (minor >= QVA_NMINORS)
        return EINVAL;
    src = qva_read_sources[minor];
    len = (uint32_t)(uio->uio_iov->iov_len < (size_t)uio->uio_resid ? uio->uio_iov->iov_len
                                                                     : (size_t)uio->uio_resid);
    for (;;) {
        rc = src->wait();
        if (rc != 0)
            break;
        used = 0;
        rc = src->get(uio->uio_iov->iov_base, len, &used, ZR_COPY_OUT);
        if (rc != ZR_ERR_UNAVAIL) /* nothing queued any more: wait again */
            break;
    }
    if (rc == 0) {
        uio->uio_resid -= (ssize_t)used;
        return 0;
    }
    if (rc == ZR_ERR_INTR)
        return EINTR;
    return rc < 0 ? -rc : rc;
}
