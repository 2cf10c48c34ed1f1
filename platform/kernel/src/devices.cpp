// Module loader, module linkage, minor nodes and opened devices.
//
// ulk_module_load calls the module's _init; its mod_install records the
// driver's device operations and attaches instance 0 at once (the kernel
// would attach when the node is first used). ulk_module_unload calls _fini,
// whose mod_remove detaches. Opened devices call the character operations
// as the kernel would, with the opener's credential. As on the kernel, the
// driver's close runs only when the last plain (character or block) open of
// a minor goes away; every layered close reaches it.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ulk/clock.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "ulk/sync.h"
#include "ulk_internal.h"

struct ulk_dev_info {
    int instance;
};

struct ulk_dev_handle {
    dev_t dev;
    int flag;
    int otyp;
    cred_t cred;
};

namespace ulk {
void kmem_fault_reset();
}

namespace {

constexpr major_t kMajor = 201;

struct MinorNode {
    std::string name;
    minor_t minor;
    int node_kind;
};

struct State {
    std::mutex load_lock;                   // serialises load and unload
    std::mutex lock;                        // guards the fields below
    const struct ulk_module *loaded = nullptr; // [load_lock]
    struct modlinkage *linkage = nullptr;   // [lock]
    struct dev_ops *ops = nullptr;          // [lock]
    ulk_dev_info dip{0};
    bool attached = false;                  // [lock]
    std::vector<MinorNode> nodes;           // [lock]
    size_t open_handles = 0;                // [lock]
    // Plain opens per (minor, open type) that the driver has not yet been
    // told the end of; opens and closes run one at a time under open_lock,
    // so the count and the driver's own accounting always agree.
    std::mutex open_lock;
    std::map<std::pair<minor_t, int>, size_t> plain_opens; // [open_lock]
    int fault_install = 0;                  // [lock]
    unsigned fault_minor = 0;               // [lock]
    std::map<std::string, int> named_faults; // [lock]
};
State &g = *new State;

std::atomic<uid_t> g_owner{static_cast<uid_t>(-1)};

}  // namespace

extern "C" {

struct mod_ops mod_driverops = {"driver"};

int nodev(void) { return ENXIO; }
int nulldev(void) { return 0; }
int nochpoll(void) { return ENXIO; }

int ddi_prop_op(dev_t dev, dev_info_t *dip, int prop_op, int mod_flags, char *name, caddr_t valuep,
                int *lengthp)
{
    (void)dev;
    (void)dip;
    (void)prop_op;
    (void)mod_flags;
    (void)name;
    (void)valuep;
    (void)lengthp;
    return DDI_PROP_NOT_FOUND;
}

int ddi_get_instance(dev_info_t *dip)
{
    return dip ? dip->instance : -1;
}

int ddi_create_minor_node(dev_info_t *dip, const char *name, int node_kind, minor_t minor,
                          const char *node_type, int flag)
{
    (void)node_type;
    (void)flag;
    std::lock_guard<std::mutex> guard(g.lock);
    if (g.fault_minor && --g.fault_minor == 0)
        return DDI_FAILURE;
    if (!dip || !name || !*name)
        return DDI_FAILURE;
    for (const auto &n : g.nodes)
        if (n.name == name || n.minor == minor)
            return DDI_FAILURE;
    g.nodes.push_back(MinorNode{name, minor, node_kind});
    return DDI_SUCCESS;
}

void ddi_remove_minor_node(dev_info_t *dip, const char *name)
{
    (void)dip;
    std::lock_guard<std::mutex> guard(g.lock);
    if (!name) {
        g.nodes.clear();
        return;
    }
    for (auto it = g.nodes.begin(); it != g.nodes.end(); ++it) {
        if (it->name == name) {
            g.nodes.erase(it);
            return;
        }
    }
}

int mod_install(struct modlinkage *ml)
{
    if (!ml || ml->ml_rev != MODREV_1 || !ml->ml_linkage[0])
        return EINVAL;
    auto *drv = static_cast<struct modldrv *>(ml->ml_linkage[0]);
    struct dev_ops *ops = drv->drv_dev_ops;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        if (g.fault_install) {
            int err = g.fault_install;
            g.fault_install = 0;
            return err;
        }
        if (g.linkage)
            return EEXIST;
        if (!ops || ops->devo_rev != DEVO_REV || !ops->devo_cb_ops || !ops->devo_attach)
            return EINVAL;
        g.linkage = ml;
        g.ops = ops;
    }
    if (ops->devo_attach(&g.dip, DDI_ATTACH) != DDI_SUCCESS) {
        std::lock_guard<std::mutex> guard(g.lock);
        g.nodes.clear();
        g.linkage = nullptr;
        g.ops = nullptr;
        return ENXIO;
    }
    std::lock_guard<std::mutex> guard(g.lock);
    g.attached = true;
    return 0;
}

int mod_remove(struct modlinkage *ml)
{
    struct dev_ops *ops;
    // Fault point "mod_remove": the kernel refuses to let the module go
    // (as it does while a device is busy), with the armed value.
    if (int err = ulk_fault_check("mod_remove"))
        return err;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        if (!ml || g.linkage != ml)
            return EINVAL;
        if (g.open_handles)
            return EBUSY;
        ops = g.ops;
    }
    if (ops->devo_detach && ops->devo_detach(&g.dip, DDI_DETACH) != DDI_SUCCESS)
        return EBUSY;
    std::lock_guard<std::mutex> guard(g.lock);
    g.linkage = nullptr;
    g.ops = nullptr;
    g.attached = false;
    if (!g.nodes.empty()) {
        cmn_err(CE_WARN, "mod_remove: %zu minor nodes left after detach\n", g.nodes.size());
        g.nodes.clear();
    }
    return 0;
}

int mod_info(struct modlinkage *ml, struct modinfo *mi)
{
    if (!ml || !mi || !ml->ml_linkage[0])
        return 0;
    auto *drv = static_cast<struct modldrv *>(ml->ml_linkage[0]);
    memset(mi, 0, sizeof *mi);
    mi->mi_rev = ml->ml_rev;
    snprintf(mi->mi_desc, sizeof mi->mi_desc, "%s", drv->drv_linkinfo ? drv->drv_linkinfo : "");
    std::lock_guard<std::mutex> guard(g.lock);
    mi->mi_loaded = g.linkage == ml;
    return 1;
}

int drv_priv(const cred_t *cred)
{
    if (!cred)
        return EPERM;
    return cred->cr_uid == 0 || cred->cr_uid == ulk_dev_owner() ? 0 : EPERM;
}

void ulk_set_dev_owner(uid_t uid)
{
    g_owner.store(uid);
}

uid_t ulk_dev_owner(void)
{
    uid_t uid = g_owner.load();
    return uid == static_cast<uid_t>(-1) ? geteuid() : uid;
}

int ulk_module_load(const struct ulk_module *m)
{
    if (!m || !m->init)
        return EINVAL;
    std::lock_guard<std::mutex> guard(g.load_lock);
    if (g.loaded)
        return EEXIST;
    int rc = m->init();
    if (rc == 0)
        g.loaded = m;
    return rc;
}

int ulk_module_unload(const struct ulk_module *m)
{
    std::lock_guard<std::mutex> guard(g.load_lock);
    if (!m || g.loaded != m || !m->fini)
        return EINVAL;
    int rc = m->fini();
    if (rc != 0)
        return rc;
    g.loaded = nullptr;
    {
        std::lock_guard<std::mutex> sguard(g.lock);
        if (g.linkage) {
            cmn_err(CE_WARN, "ulk: module %s unloaded without mod_remove\n", m->name);
            g.linkage = nullptr;
            g.ops = nullptr;
            g.nodes.clear();
        }
    }
    // A callout left behind would run code of an unloaded module.
    size_t left = ulk_callouts_pending();
    if (left)
        cmn_err(CE_WARN, "ulk: %zu callouts still pending after unload of %s\n", left, m->name);
    return 0;
}

int ulk_module_info(const struct ulk_module *m, struct modinfo *mi)
{
    if (!m || !m->info)
        return 0;
    return m->info(mi);
}

const struct cb_ops *ulk_driver_cb_ops(void)
{
    std::lock_guard<std::mutex> guard(g.lock);
    return g.ops ? g.ops->devo_cb_ops : nullptr;
}

dev_info_t *ulk_driver_dip(void)
{
    std::lock_guard<std::mutex> guard(g.lock);
    return g.attached ? &g.dip : nullptr;
}

int ulk_minor_node_lookup(const char *name, minor_t *minor)
{
    std::lock_guard<std::mutex> guard(g.lock);
    for (const auto &n : g.nodes) {
        if (n.name == name) {
            if (minor)
                *minor = n.minor;
            return 1;
        }
    }
    return 0;
}

size_t ulk_minor_node_count(void)
{
    std::lock_guard<std::mutex> guard(g.lock);
    return g.nodes.size();
}

cred_t ulk_cred_self(void)
{
    cred_t c;
    c.cr_uid = geteuid();
    c.cr_gid = getegid();
    c.cr_pid = getpid();
    return c;
}

int ulk_dev_open(minor_t minor, int flag, int otyp, const cred_t *cred, ulk_dev_handle **out)
{
    struct cb_ops *cb = nullptr;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        bool found = false;
        for (const auto &n : g.nodes)
            found = found || n.minor == minor;
        if (!found || !g.ops)
            return ENXIO;
        cb = g.ops->devo_cb_ops;
        g.open_handles++; // holds off mod_remove while the open runs
    }
    auto *h = new ulk_dev_handle;
    h->dev = makedevice(kMajor, minor);
    h->flag = flag;
    h->otyp = otyp;
    h->cred = cred ? *cred : ulk_cred_self();
    std::unique_lock<std::mutex> oguard(g.open_lock);
    int rc = cb->cb_open(&h->dev, flag, otyp, &h->cred);
    ulk_thread_clear_signal();
    if (rc != 0) {
        oguard.unlock();
        delete h;
        std::lock_guard<std::mutex> guard(g.lock);
        g.open_handles--;
        return rc;
    }
    if (otyp != OTYP_LYR)
        g.plain_opens[{getminor(h->dev), otyp}]++;
    *out = h;
    return 0;
}

int ulk_dev_close(ulk_dev_handle *h)
{
    if (!h)
        return EBADF;
    const struct cb_ops *cb = ulk_driver_cb_ops();
    int rc = 0;
    {
        std::lock_guard<std::mutex> oguard(g.open_lock);
        bool last = true;
        if (h->otyp != OTYP_LYR) {
            auto it = g.plain_opens.find({getminor(h->dev), h->otyp});
            last = it == g.plain_opens.end() || --it->second == 0;
            if (it != g.plain_opens.end() && it->second == 0)
                g.plain_opens.erase(it);
        }
        if (last)
            rc = cb ? cb->cb_close(h->dev, h->flag, h->otyp, &h->cred) : ENXIO;
    }
    ulk_thread_clear_signal();
    delete h;
    std::lock_guard<std::mutex> guard(g.lock);
    g.open_handles--;
    return rc;
}

int ulk_dev_ioctl(ulk_dev_handle *h, int cmd, intptr_t arg, int mode, int *rval)
{
    const struct cb_ops *cb = ulk_driver_cb_ops();
    int dummy = 0;
    int rc = cb->cb_ioctl(h->dev, cmd, arg, mode | (h->flag & (FREAD | FWRITE)), &h->cred,
                          rval ? rval : &dummy);
    ulk_thread_clear_signal(); // the signal is delivered as the call returns
    return rc;
}

namespace {

// Runs one read or write entry point over a single user buffer, as the
// kernel does for a plain read(2) or write(2): the buffer is registered as
// caller memory for the call, and a signal that ended a wait is consumed.
// Returns the entry point's result; *resid is the count it left undone.
int dev_transfer(ulk_dev_handle *h, void *buf, size_t len, bool reading, size_t *resid)
{
    const struct cb_ops *cb = ulk_driver_cb_ops();
    struct iovec iov;
    iov.iov_base = buf;
    iov.iov_len = len;
    struct uio uio;
    memset(&uio, 0, sizeof uio);
    uio.uio_iov = &iov;
    uio.uio_iovcnt = 1;
    uio.uio_segflg = UIO_USERSPACE;
    uio.uio_resid = static_cast<ssize_t>(len);
    ulk_umem_register(buf, len);
    int rc = reading ? cb->cb_read(h->dev, &uio, &h->cred) : cb->cb_write(h->dev, &uio, &h->cred);
    ulk_umem_unregister(buf);
    ulk_thread_clear_signal();
    *resid = static_cast<size_t>(uio.uio_resid);
    return rc;
}

} // namespace

int ulk_dev_read(ulk_dev_handle *h, void *buf, size_t len, size_t *got)
{
    size_t resid = 0;
    int rc = dev_transfer(h, buf, len, true, &resid);
    if (got)
        *got = len - resid;
    return rc;
}

int ulk_dev_write(ulk_dev_handle *h, const void *buf, size_t len)
{
    size_t resid = 0;
    return dev_transfer(h, const_cast<void *>(buf), len, false, &resid);
}

minor_t ulk_dev_minor(const ulk_dev_handle *h)
{
    return getminor(h->dev);
}

void ulk_fault_mod_install(int err)
{
    std::lock_guard<std::mutex> guard(g.lock);
    g.fault_install = err;
}

void ulk_fault_minor_node(unsigned n)
{
    std::lock_guard<std::mutex> guard(g.lock);
    g.fault_minor = n;
}

void ulk_fault_arm(const char *name, int err)
{
    std::lock_guard<std::mutex> guard(g.lock);
    if (err == 0)
        g.named_faults.erase(name);
    else
        g.named_faults[name] = err;
}

int ulk_fault_check(const char *name)
{
    std::lock_guard<std::mutex> guard(g.lock);
    auto it = g.named_faults.find(name);
    if (it == g.named_faults.end())
        return 0;
    int err = it->second;
    g.named_faults.erase(it);
    return err;
}

void ulk_fault_reset(void)
{
    {
        std::lock_guard<std::mutex> guard(g.lock);
        g.fault_install = 0;
        g.fault_minor = 0;
        g.named_faults.clear();
    }
    ulk::kmem_fault_reset();
}

}  // extern "C"
