/*
 * Client library of the driver's two devices: open a minor, issue an ioctl
 * with a code and buffers, read, close. Two transports behind one handle:
 * the driver host's Unix sockets (qvdev_open), or the module loaded in this
 * very process (qvdev_open_inproc, for tests).
 *
 * Every call answers on two channels. Its return value tells whether the
 * call reached the device: 0 when it did, otherwise the positive errno
 * value of the transport failure that kept it from the device (the host
 * refused or went away, a short or malformed reply, a bad argument to the
 * client). Only when it did is *result written: the device entry point's
 * own answer, exactly as the driver gave it (0, a positive errno value, or
 * the driver's negative code, any negative value). No number is read as
 * both; result may be null.
 */
#ifndef QVA_DEVCLIENT_H
#define QVA_DEVCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvdev qvdev;

#define QVDEV_MODEL_NATIVE 0u
#define QVDEV_MODEL_ILP32 0x00100000u

/* Connects to <dev_dir>/qva (minor 0) or <dev_dir>/qva_ssl (minor 1) and
 * opens it for reading and writing; *out is set when both channels give 0. */
int qvdev_open(const char *dev_dir, unsigned int minor, qvdev **out, int *result);
/* Opens a minor of the module loaded in this process. */
int qvdev_open_inproc(unsigned int minor, qvdev **out, int *result);

/* One ioctl. in/out may be NULL (no buffer); in_len and out_cap are the
 * request block's in_len and out_len. *out_len receives the block's out_len
 * after the call (the bytes produced on success, out_cap otherwise). With
 * model QVDEV_MODEL_ILP32 the call is made as a 32-bit caller. */
int qvdev_ioctl(qvdev *dev, uint32_t code, uint32_t model, const void *in, uint32_t in_len,
                void *out, uint32_t out_cap, uint32_t *out_len, int *result);
/* Reads whole records into buf; *got receives the bytes read. Blocks until
 * there is something to read. */
int qvdev_read(qvdev *dev, void *buf, uint32_t len, uint32_t *got, int *result);
/* Ends a read blocked on the socket transport (its connection is shut down:
 * the read fails, the handle stays to be closed); ENOTSUP in process. */
int qvdev_shutdown(qvdev *dev);
/* Closes the device and frees the handle (also after a transport failure). */
int qvdev_close(qvdev *dev, int *result);

/* "qva", "qva_ssl", or NULL. */
const char *qvdev_minor_name(unsigned int minor);

#ifdef __cplusplus
}
#endif
#endif
