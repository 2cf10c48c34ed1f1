/*
 * qvi: the agent's driver interface library.
 *
 * Plain functions over an opaque handle. qvi_open opens the driver's control
 * device twelve times as a pool of descriptors shared by every caller; the
 * SSL-request device is opened on the first SSL fetch. Every driver command
 * is exactly one ioctl on a pooled descriptor; read() streams are cut into
 * whole records (event records on channel 0, SSL key requests on channel 1).
 *
 * Results (the convention of qva_devif.h): 0 for success; a positive errno
 * value for a system failure (open, read, close, or the transport to the
 * driver host); otherwise the driver's negative code exactly as the driver
 * gave it, whichever transport carried it. A null handle gives
 * QVI_ERR_NO_HANDLE from every command; qvi_error_text names any result. The dummy handle (test mode) answers
 * 0 to every call without touching a device.
 *
 * The device itself is reached through a backend table (qvi_backend.h):
 * the driver host's Unix sockets by default, the module loaded in this
 * process (tests), or a scripted fake.
 *
 * Sources: qvi_unix.c (device layer, pool, record readers, backends),
 * qvi_ioctl.c (the command wrappers), qvi_fake.c (the scripted fake).
 */
#ifndef QVI_H
#define QVI_H

#include <stddef.h>
#include <stdint.h>

#include "qva_devif.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvi_handle qvi_handle;

#define QVI_ERR_NO_HANDLE (-10)
#define QVI_POOL_SIZE 12
#define QVI_CHANNEL_BYTES 65536u
#define QVI_CHANNEL_LOG 0
#define QVI_CHANNEL_SSL 1

/* ---- Records that cross the device boundary ----------------------------- */

/* Event record qva_log_entry_s (qva_devif.h), kept as bytes: read fields
 * with qvi_get_u16/qvi_get_u32 at the record's offsets. The fields the
 * library itself reads: */
#define QVI_LOG_HEADER_BYTES ((unsigned)QVA_LOG_ENTRY_SIZE)
#define QVI_LOG_OFF_SIZE offsetof(struct qva_log_entry_s, size)
#define QVI_LOG_OFF_DATA_LEN offsetof(struct qva_log_entry_s, data_len)
#define QVI_LOG_OFF_FLAGS2 offsetof(struct qva_log_entry_s, data_flags)
#define QVI_LOG_FLAG2_DATA ((unsigned)QVA_LOG_DF_DATA)
#define QVI_LOG_MAX_DATA ((unsigned)QVA_LOG_DATA_MAX)

struct qvi_log_entry {
    uint8_t bytes[QVI_LOG_HEADER_BYTES];
};

/* SSL key request ssl_request_st (80 bytes): u32 at 0 is the length of the
 * encrypted pre-master secret that follows it in the stream. */
#define QVI_SSL_HEADER_BYTES 80u
#define QVI_SSL_OFF_DATA_LEN 0u

struct qvi_ssl_request {
    uint8_t bytes[QVI_SSL_HEADER_BYTES];
};

/* qva_filter_variable_s: one filter variable. */
struct qvi_filter_variable {
    uint32_t id;
    uint32_t value;
};

/* qva_table_entry_s: 75 words; word 0 is the 32-bit wrapping sum of the
 * other 74, set by the table wrappers. */
#define QVI_TABLE_ENTRY_WORDS 75u
struct qvi_table_entry {
    uint32_t words[QVI_TABLE_ENTRY_WORDS];
};

/* qva_blacklist_addr_s (24 bytes, zero-filled before use):
 *
 *   0  1  operation: address type x 2, plus 1 to remove
 *   1  1  address length (4 IPv4, 16 IPv6)
 *   2  2  zero
 *   4  4  lifetime in milliseconds
 *   8  16 address, network order (IPv4 in the first 4 bytes) */
struct qvi_blacklist_addr {
    uint8_t op;
    uint8_t addr_len;
    uint8_t pad[2];
    uint32_t lifetime_ms;
    uint8_t addr[16];
};

/* qva_blacklist_get_addrs_s header (44 bytes): u32 offset per family (3) at
 * 0, u32 count per family at 12, u32 address size per family at 24, u32 total
 * address bytes at 36, address data from 40. */
#define QVI_BLACKLIST_HEADER_BYTES 44u
#define QVI_BLACKLIST_OFF_TOTAL 36u

/* Version record: the driver writes its version text into the 100-byte
 * field; `more` points at a second text the driver appended, or is null. */
#define QVI_VERSION_TEXT_BYTES 100u
struct qvi_version {
    char text[QVI_VERSION_TEXT_BYTES];
    char *more;
};

/* Sizes of the other records, as the wrappers send them. */
#define QVI_IFCONFIG_BYTES 4740u
#define QVI_STATS_REQUEST_BYTES 128u
#define QVI_CONN_STATES_BYTES 680u
#define QVI_DUMP_CONN_INFO_BYTES 28u
#define QVI_TRACE_CONFIG_BYTES 1024u
#define QVI_CONNTRACK_HEADER_BYTES 16u
#define QVI_CONNTRACK_ENTRY_BYTES 56u
#define QVI_EVENT_BYTES 8192u
#define QVI_UREP_RATE_BYTES 140u
#define QVI_INJECT_EXTRA_BYTES 14u

/* The text of a result: the driver's text of its code (zr_errors.h), the
 * system's text of an errno value, "no driver handle" for
 * QVI_ERR_NO_HANDLE, "success" for 0, and "unknown error" for any other
 * negative value (as the driver's own table answers). */
const char *qvi_error_text(int rc);

/* Little helpers for fields of byte records (unaligned, host order). */
uint16_t qvi_get_u16(const void *rec, size_t off);
uint32_t qvi_get_u32(const void *rec, size_t off);
void qvi_put_u16(void *rec, size_t off, uint16_t v);
void qvi_put_u32(void *rec, size_t off, uint32_t v);

/* ---- Device layer (qvi_unix.c) ------------------------------------------ */

/* The control device path of this platform: the driver host's control
 * socket in its default folder. The SSL device is the same path with "_ssl"
 * appended. */
const char *qvi_default_device(void);

/* Opens the pool on path (null: qvi_default_device()) through the default
 * backend. 0, or the errno of the failing allocation or open; on failure
 * nothing stays open and *handle is left as it was. */
int qvi_open(const char *path, qvi_handle **handle);
int qvi_open_dummy(qvi_handle **handle);
int qvi_is_dummy(const qvi_handle *handle);
/* Closes every descriptor; 0 or the errno of the last close that failed.
 * The dummy handle: 0, nothing done. */
int qvi_close(qvi_handle *handle);
int qvi_driver_available(const qvi_handle *handle);
int qvi_vm_offline(const qvi_handle *handle);

/* One driver command on a pooled descriptor; produced may be null. */
int qvi_ioctl(qvi_handle *handle, uint32_t code, const void *in, uint32_t in_len, void *out,
              uint32_t out_len, uint32_t *produced);
/* One read() of up to 65,536 bytes into the channel's buffer: 1 with the
 * byte count, or 0 with the channel's last error set. */
int qvi_read_device(qvi_handle *handle, int channel, size_t *count);

/* The next event record: header copied into *entry, its packet data by
 * pointer into the channel buffer (valid until the next fetch). The length
 * handed out is the true number of bytes behind *payload, at most 2048; the
 * header copy is made to agree with it (data length field, flag 0x02).
 * 0, the channel's read error, or 71 (EPROTO) for a short or bad record. */
int qvi_get_log(qvi_handle *handle, struct qvi_log_entry *entry, const uint8_t **payload,
                uint32_t *payload_len);
/* The next SSL key request, likewise (the header's length word is made to
 * agree with the bytes handed out). */
int qvi_get_ssl_request(qvi_handle *handle, struct qvi_ssl_request *request,
                        const uint8_t **payload, uint32_t *payload_len);
/* Ends a qvi_get_ssl_request blocked in its read, or the next one: that
 * read fails with ECANCELED, and the one after opens the channel again. The
 * descriptor is shut down, never closed under the reader. */
int qvi_cancel_ssl_read(qvi_handle *handle);

/* ---- Command wrappers (qvi_ioctl.c) ------------------------------------- */

int qvi_load_config(qvi_handle *h, const void *image, uint32_t len);
int qvi_set_varv(qvi_handle *h, struct qvi_filter_variable *var);
int qvi_set_var(qvi_handle *h, uint32_t id, uint32_t value);
int qvi_get_varv(qvi_handle *h, struct qvi_filter_variable *var);
int qvi_get_var(qvi_handle *h, uint32_t id, struct qvi_filter_variable *var);
int qvi_ifconfig(qvi_handle *h, void *table /* QVI_IFCONFIG_BYTES */);
int qvi_get_stats(qvi_handle *h, void *buf, uint32_t len);
int qvi_add_blacklist(qvi_handle *h, const struct qvi_blacklist_addr *addr);
int qvi_get_blacklist(qvi_handle *h, void *list);
int qvi_clear_config(qvi_handle *h);
int qvi_set_tz(qvi_handle *h, int32_t seconds);
int qvi_get_tz(qvi_handle *h, int32_t *seconds);
int qvi_ssl_response(qvi_handle *h, const void *response, uint32_t len);
int qvi_get_tcp_conn_counts(qvi_handle *h, void *record);
int qvi_get_conn_states(qvi_handle *h, void *record /* QVI_CONN_STATES_BYTES */);
int qvi_dump_conn_info(qvi_handle *h, const void *request /* 28 bytes */);
int qvi_flush_logs(qvi_handle *h);
int qvi_get_trace(qvi_handle *h, char *text, uint32_t len);
int qvi_get_trace_config(qvi_handle *h, char *text /* QVI_TRACE_CONFIG_BYTES */);
int qvi_set_trace_config(qvi_handle *h, const char *text /* QVI_TRACE_CONFIG_BYTES */);
int qvi_get_version(qvi_handle *h, struct qvi_version *version);
int qvi_get_table(qvi_handle *h, struct qvi_table_entry *entry);
int qvi_set_table(qvi_handle *h, struct qvi_table_entry *entry);
int qvi_walk_table(qvi_handle *h, struct qvi_table_entry *entry);
int qvi_inject(qvi_handle *h, const void *packet, uint32_t *verdict);
int qvi_get_conntrack(qvi_handle *h, void *buf, uint32_t len, uint32_t *produced);
int qvi_get_profile_stats(qvi_handle *h, void *buf);
int qvi_set_selftest(qvi_handle *h, uint32_t value);
int qvi_get_selftest(qvi_handle *h, uint32_t *value);
int qvi_get_vstats(qvi_handle *h, void *buf, uint32_t len);
/* *buf receives an 8,192-byte block that the caller frees (free()); null on
 * failure or on the dummy handle. */
int qvi_event_get(qvi_handle *h, void **buf);
int qvi_urep_rate(qvi_handle *h, const void *rating /* QVI_UREP_RATE_BYTES */);

/* The check word of a table entry: the wrapping sum of words 1..74. */
uint32_t qvi_table_checksum(const struct qvi_table_entry *entry);

#ifdef __cplusplus
}
#endif
#endif
