/*
 * Controls of the user-space kernel layer for the driver host and tests:
 * the module loader, opened devices, the caller's user memory, and fault
 * switches.
 */
#ifndef ULK_HARNESS_H
#define ULK_HARNESS_H

#include "ulk/ddi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Module loader ---------------------------------------------------- */

/* A loadable module's entry points (its _init, _fini and _info). */
struct ulk_module {
    const char *name;
    int (*init)(void);
    int (*fini)(void);
    int (*info)(struct modinfo *mi);
};

/* Calls the module's _init; its result (0 or an errno / driver code). Only
 * one module is loaded at a time: EEXIST otherwise. */
int ulk_module_load(const struct ulk_module *m);
/* Calls _fini: 0 when unloaded, or its refusal (EBUSY) with the module
 * still loaded. EINVAL when it is not the loaded module. */
int ulk_module_unload(const struct ulk_module *m);
int ulk_module_info(const struct ulk_module *m, struct modinfo *mi);
/* The character operations of the installed driver, or NULL. */
const struct cb_ops *ulk_driver_cb_ops(void);
/* The attached instance (NULL before mod_install or after mod_remove). */
dev_info_t *ulk_driver_dip(void);
/* Minor node registry: 1 when a node of that name exists; its minor. */
int ulk_minor_node_lookup(const char *name, minor_t *minor);
size_t ulk_minor_node_count(void);

/* ---- Opened devices ---------------------------------------------------- */

typedef struct ulk_dev_handle ulk_dev_handle;

/* The credential of the host process (uid, gid and pid of this process). */
cred_t ulk_cred_self(void);
/* Opens a minor of the installed driver. The node must exist (ENXIO) and the
 * driver's open must accept it; 0 and *out, or the errno. */
int ulk_dev_open(minor_t minor, int flag, int otyp, const cred_t *cred, ulk_dev_handle **out);
int ulk_dev_close(ulk_dev_handle *h);
/* The driver's ioctl entry point's result: 0, a positive errno or a
 * negative driver code. arg is the (registered) address of the request. */
int ulk_dev_ioctl(ulk_dev_handle *h, int cmd, intptr_t arg, int mode, int *rval);
/* Reads into buf (registered as user memory for the call); *got is the
 * number of bytes produced. 0 or a positive errno. */
int ulk_dev_read(ulk_dev_handle *h, void *buf, size_t len, size_t *got);
int ulk_dev_write(ulk_dev_handle *h, const void *buf, size_t len);
minor_t ulk_dev_minor(const ulk_dev_handle *h);

/* The uid that owns the device nodes (default: this process's euid). */
void ulk_set_dev_owner(uid_t uid);
uid_t ulk_dev_owner(void);

/* ---- The caller's user memory -------------------------------------------- */

/* Ranges of the calling thread's "user address space": ddi_copyin/copyout
 * accept a user address only inside one registered range. */
void ulk_umem_register(const void *base, size_t len);
void ulk_umem_unregister(const void *base);
void ulk_umem_clear(void);
/* Memory below 4 GiB, for 32-bit callers whose request block holds 32-bit
 * addresses; NULL when none can be mapped. Free with ulk_umem_free32. */
void *ulk_umem_alloc32(size_t len);
void ulk_umem_free32(void *p, size_t len);

/* ---- Fault switches ------------------------------------------------------ */

/* Fail the nth next allocation (1 = the next one): of the named cache, or of
 * kmem_alloc/kmem_zalloc when name is NULL. n = 0 disarms. */
void ulk_fault_kmem(const char *cache_name, unsigned n);
/* mod_install fails with this errno (0 = off). */
void ulk_fault_mod_install(int err);
/* The nth next ddi_create_minor_node fails (0 = off). */
void ulk_fault_minor_node(unsigned n);
/* Named fault points: arm makes the next check of that name return err
 * once (0 disarms). "net_register_hook" is checked where the packet hook is
 * registered, so that a failing hook registration can be shown. */
void ulk_fault_arm(const char *name, int err);
int ulk_fault_check(const char *name);
/* Disarms every fault switch. */
void ulk_fault_reset(void);

/* Live kmem_alloc blocks (leak checks in tests). */
size_t ulk_kmem_live(void);
/* Blocks kmem keeps for reuse in per-thread magazines and the pools'
 * depots: taken from malloc, not handed out. */
size_t ulk_kmem_held(void);
/* Gives the calling thread's magazines back and frees every block the
 * depots keep (the magazines of other threads stay as they are). */
void ulk_kmem_reap(void);

#ifdef __cplusplus
}
#endif
#endif
