/*
 * Basic kernel types of the user-space kernel layer (ulk).
 *
 * The driver's module glue is written against kernel-shaped interfaces; this
 * layer provides them in a normal process so that the glue runs unchanged in
 * the driver host and in tests. Everything here is our own.
 */
#ifndef ULK_TYPES_H
#define ULK_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int uint_t;
typedef unsigned char uchar_t;
typedef uint32_t minor_t;
typedef uint32_t major_t;

/* Device numbers: major in the upper 32 bits, minor in the lower 32. */
#define ULK_NODEV ((dev_t)-1)
static inline dev_t makedevice(major_t maj, minor_t min)
{
    return ((dev_t)maj << 32) | (dev_t)min;
}
static inline minor_t getminor(dev_t dev) { return (minor_t)(dev & 0xFFFFFFFFu); }
static inline major_t getmajor(dev_t dev) { return (major_t)(dev >> 32); }

/* The caller's credential as the device entry points see it. */
typedef struct ulk_cred {
    uid_t cr_uid;
    gid_t cr_gid;
    pid_t cr_pid;
} cred_t;

static inline uid_t crgetuid(const cred_t *cr) { return cr->cr_uid; }

/* One device instance known to the loader. */
typedef struct ulk_dev_info dev_info_t;

#ifdef __cplusplus
}
#endif
#endif
