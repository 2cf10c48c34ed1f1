/*
 * Module linkage, device operations, minor nodes, user copies and the
 * data-model query of the user-space kernel layer.
 */
#ifndef ULK_DDI_H
#define ULK_DDI_H

#include <sys/stat.h>
#include <sys/uio.h>

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A module's loader entry points. In a user-space process the names _init,
 * _fini and _info belong to the C runtime's own start-up sections, so a
 * module's entry points get these names instead; the source still reads
 * _init/_fini/_info.
 */
#define _init ulk_module_init_entry
#define _fini ulk_module_fini_entry
#define _info ulk_module_info_entry

#define DDI_SUCCESS 0
#define DDI_FAILURE (-1)
#define DDI_ATTACH 0
#define DDI_DETACH 0
#define DDI_INFO_DEVT2DEVINFO 0
#define DDI_INFO_DEVT2INSTANCE 1
#define DDI_PROP_NOT_FOUND 1

#define OTYP_BLK 0
#define OTYP_CHR 2
#define OTYP_LYR 4

#define D_MP 0x20
#define CB_REV 1
#define DEVO_REV 3
#define MODREV_1 1

/* Open flags (file modes) and the data-model bits of an ioctl mode. */
#define FREAD 0x01
#define FWRITE 0x02
#define FKIOCTL 0x80000000 /* the ioctl argument is a kernel address */
#define FMODELS 0x0FF00000
#define DATAMODEL_ILP32 0x00100000
#define DATAMODEL_LP64 0x00200000
#define DATAMODEL_NATIVE DATAMODEL_LP64
#define DDI_MODEL_ILP32 DATAMODEL_ILP32
#define DDI_MODEL_LP64 DATAMODEL_LP64
#define DDI_MODEL_NONE 0

#define DDI_PSEUDO "ddi_pseudo"

/* Segment of a uio. */
#define UIO_USERSPACE 0
#define UIO_SYSSPACE 1

/* One I/O request: the read entry point copies into the first vector and
 * reduces uio_resid by the bytes it produced. */
struct uio {
    struct iovec *uio_iov;
    int uio_iovcnt;
    off_t uio_offset;
    int uio_segflg;
    ssize_t uio_resid;
};

/* Character device operations. Slots the driver does not support hold
 * nodev / nulldev / nochpoll, which the loader never calls. */
struct cb_ops {
    int (*cb_open)(dev_t *devp, int flag, int otyp, cred_t *cred);
    int (*cb_close)(dev_t dev, int flag, int otyp, cred_t *cred);
    int (*cb_strategy)(void);
    int (*cb_print)(void);
    int (*cb_dump)(void);
    int (*cb_read)(dev_t dev, struct uio *uio, cred_t *cred);
    int (*cb_write)(dev_t dev, struct uio *uio, cred_t *cred);
    int (*cb_ioctl)(dev_t dev, int cmd, intptr_t arg, int mode, cred_t *cred, int *rvalp);
    int (*cb_devmap)(void);
    int (*cb_mmap)(void);
    int (*cb_segmap)(void);
    int (*cb_chpoll)(void);
    int (*cb_prop_op)(dev_t dev, dev_info_t *dip, int prop_op, int mod_flags, char *name,
                      caddr_t valuep, int *lengthp);
    void *cb_str;
    int cb_flag;
    int cb_rev;
    int (*cb_aread)(void);
    int (*cb_awrite)(void);
};

struct dev_ops {
    int devo_rev;
    int devo_refcnt;
    int (*devo_getinfo)(dev_info_t *dip, int cmd, void *arg, void **result);
    int (*devo_identify)(void);
    int (*devo_probe)(void);
    int (*devo_attach)(dev_info_t *dip, int cmd);
    int (*devo_detach)(dev_info_t *dip, int cmd);
    int (*devo_reset)(void);
    struct cb_ops *devo_cb_ops;
    void *devo_bus_ops;
    int (*devo_power)(void);
};

struct mod_ops {
    const char *mo_kind;
};
extern struct mod_ops mod_driverops;

struct modldrv {
    struct mod_ops *drv_modops;
    const char *drv_linkinfo;
    struct dev_ops *drv_dev_ops;
};

struct modlinkage {
    int ml_rev;
    void *ml_linkage[4];
};

/* What _info reports. */
struct modinfo {
    int mi_rev;
    char mi_desc[64];
    int mi_loaded;
};

int mod_install(struct modlinkage *ml);
int mod_remove(struct modlinkage *ml);
int mod_info(struct modlinkage *ml, struct modinfo *mi);

int nodev(void);   /* ENXIO */
int nulldev(void); /* 0 */
int nochpoll(void);
int ddi_prop_op(dev_t dev, dev_info_t *dip, int prop_op, int mod_flags, char *name, caddr_t valuep,
                int *lengthp);

int ddi_get_instance(dev_info_t *dip);
int ddi_create_minor_node(dev_info_t *dip, const char *name, int node_kind, minor_t minor,
                          const char *node_type, int flag);
void ddi_remove_minor_node(dev_info_t *dip, const char *name);

/* Data model of the caller of an ioctl: DDI_MODEL_ILP32 for a 32-bit
 * process, DDI_MODEL_NONE otherwise. */
uint_t ddi_model_convert_from(uint_t model);

/* Copies between the driver and its caller. User addresses are checked
 * against the calling thread's registered user ranges (see harness.h);
 * an address outside them is a fault: -1. With FKIOCTL in flags the
 * address is a kernel one and the copy is plain. */
int ddi_copyin(const void *uaddr, void *kaddr, size_t len, int flags);
int ddi_copyout(const void *kaddr, void *uaddr, size_t len, int flags);
int copyin(const void *uaddr, void *kaddr, size_t len);
int copyout(const void *kaddr, void *uaddr, size_t len);

/* 0 when the credential may use a privileged device: root, or the owner of
 * the device nodes (the user the driver host runs as); else EPERM. */
int drv_priv(const cred_t *cred);

#ifdef __cplusplus
}
#endif
#endif
