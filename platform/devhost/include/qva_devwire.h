/*
 * The wire protocol of the driver host's device sockets.
 *
 * Each Unix socket is one minor ("qva" minor 0, "qva_ssl" minor 1); each
 * connection is one open file of it. A client sends OPEN first, then any
 * number of IOCTL and READ requests, then CLOSE (or just disconnects: the
 * host closes the device for it). The driver's result travels explicitly
 * in the reply's rc, whatever its value: 0, an errno value, or any negative
 * driver code. A reply is the device's answer; a transport failure is told
 * by the frames themselves, never by a number: no reply (the host refused
 * the connection or went away), a short one, or one that breaks the format
 * (wrong magic, a data length the request does not allow). Host byte order
 * (same host).
 *
 * Request (32 bytes; an IOCTL then carries in_len bytes of input when flag
 * IN is set, then out capacity bytes when flag OUT is set: the caller's
 * output buffer as it stands, which the driver finds in place and whose
 * bytes it does not write stay as they were):
 *
 *   offset  size  field
 *   0       4     magic QVA_WIRE_MAGIC
 *   4       4     op: 1 OPEN, 2 CLOSE, 3 IOCTL, 4 READ
 *   8       4     IOCTL: the ioctl code; OPEN: open flags (FREAD 1, FWRITE 2)
 *   12      4     IOCTL: data model, 0 native (64-bit) or 0x00100000 (32-bit)
 *   16      4     IOCTL: flags, bit 0 an input buffer, bit 1 an output buffer
 *   20      4     IOCTL: in_len (bytes that follow; the block's in_len)
 *   24      4     IOCTL: out capacity (the block's out_len); READ: length
 *                 (the host reads at most QVA_WIRE_MAX_READ of it)
 *   28      4     zero
 *
 * Reply (16 bytes, then data_len bytes):
 *
 *   0       4     magic
 *   4       4     i32 rc: the entry point's result (0, errno, driver code)
 *   8       4     IOCTL: the block's out_len after the call (written back
 *                 by the driver only on success); READ: bytes read
 *   12      4     data_len: IOCTL after a success the whole output buffer
 *                 (out capacity bytes, as the driver left it), after a
 *                 failure 0 (the caller's buffer stays untouched, as a
 *                 failed ioctl leaves user memory); READ the bytes read
 *
 * QVA2 added the output buffer to the request and dropped it from a failed
 * reply; an end speaking QVA1 is refused by its magic.
 */
#ifndef QVA_DEVWIRE_H
#define QVA_DEVWIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVA_WIRE_MAGIC 0x32415651u /* "QVA2" */

enum qva_wire_op { QVA_WIRE_OPEN = 1, QVA_WIRE_CLOSE = 2, QVA_WIRE_IOCTL = 3, QVA_WIRE_READ = 4 };

#define QVA_WIRE_HAS_IN 0x01
#define QVA_WIRE_HAS_OUT 0x02
#define QVA_WIRE_MODEL_ILP32 0x00100000u
#define QVA_WIRE_MAX_LEN (64u * 1024u * 1024u)
/* One READ answers at most this much: whole records, as a read() of the
 * device may return fewer bytes than it asked for, and more than the event
 * ring (256 records and 64 KiB of data) ever holds at once. */
#define QVA_WIRE_MAX_READ (1024u * 1024u)

struct qva_wire_request {
    uint32_t magic;
    uint32_t op;
    uint32_t code;
    uint32_t model;
    uint32_t flags;
    uint32_t in_len;
    uint32_t out_cap;
    uint32_t reserved;
};

struct qva_wire_reply {
    uint32_t magic;
    int32_t rc;
    uint32_t out_len;
    uint32_t data_len;
};

/* Socket names of the minors inside the device folder. */
#define QVA_WIRE_NAME_MINOR0 "qva"
#define QVA_WIRE_NAME_MINOR1 "qva_ssl"
/* The device folder the host serves and the agent opens unless told
 * otherwise. */
#define QVA_WIRE_DEFAULT_DIR "/run/qva"

#ifdef __cplusplus
}
#endif
#endif
