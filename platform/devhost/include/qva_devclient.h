/*
 * Client library of the driver's two devices: open a minor, issue an ioctl
 * with a code and buffers, read, close. Two transports behind one handle:
 * the driver host's Unix sockets (qvdev_open), or the module loaded in this
 * very process (qvdev_open_inproc, for tests).
 *
 * Results: 0; a positive errno value or a negative driver code (-10000 and
 * below) exactly as the driver's entry point returned it; or a transport
 * failure as a negative errno value (-1 .. -4095, see qvdev_is_transport_error).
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
 * opens it for reading and writing. */
int qvdev_open(const char *dev_dir, unsigned int minor, qvdev **out);
/* Opens a minor of the module loaded in this process. */
int qvdev_open_inproc(unsigned int minor, qvdev **out);

/* One ioctl. in/out may be NULL (no buffer); in_len and out_cap are the
 * request block's in_len and out_len. *out_len receives the block's out_len
 * after the call (the bytes produced on success, out_cap otherwise). With
 * model QVDEV_MODEL_ILP32 the call is made as a 32-bit caller. */
int qvdev_ioctl(qvdev *dev, uint32_t code, uint32_t model, const void *in, uint32_t in_len,
                void *out, uint32_t out_cap, uint32_t *out_len);
/* Reads whole records into buf; *got receives the bytes read. Blocks until
 * there is something to read. */
int qvdev_read(qvdev *dev, void *buf, uint32_t len, uint32_t *got);
/* Closes the device and frees the handle. */
int qvdev_close(qvdev *dev);

int qvdev_is_transport_error(int rc);
/* "qva", "qva_ssl", or NULL. */
const char *qvdev_minor_name(unsigned int minor);

#ifdef __cplusplus
}
#endif
#endif
