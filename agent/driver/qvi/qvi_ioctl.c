/*
 * Command wrappers of the driver interface library: one qvi_ioctl call per
 * driver command. Every wrapper answers 0 on the dummy handle at once.
 *
 * The codes are the driver's literal request numbers. They are formed as
 * command << 24 | (input record size mod 256) << 8 | (output size mod 256)
 * from the declared record types, but only the top byte carries meaning for
 * the driver and the low bytes do not always follow the formula (command 15
 * has input byte 0), so they are written out rather than computed.
 *
 *   cmd  code        input                       output
 *   1    0x0100E800  image, caller's length      -
 *   2    0x02000800  variable, 8                 variable, 8
 *   3    0x03000808  variable, 8                 variable, 8
 *   4    0x04000084  -                           table, 4740
 *   6    0x06008080  first 128 bytes of buffer   buffer, caller's length
 *   8    0x08001800  blacklist address, 24       -
 *   9    0x09002C2C  list, 44 + its total        the same
 *   10   0x0A000000  -                           -
 *   11   0x0B000400  i32 seconds                 -
 *   12   0x0C000004  -                           i32 seconds
 *   13   0x0D004800  response, caller's length   -
 *   14   0x0E001010  first 16 bytes              16 + 8 x u32@4
 *   15   0x0F0000A8  680                         680
 *   16   0x1000001C  28                          -
 *   17   0x11000000  -                           -
 *   40   0x28000001  -                           text, caller's length
 *   41   0x29000000  -                           text, 1024
 *   42   0x2A000000  text, 1024                  -
 *   45   0x2D000070  -                           version text, 100
 *   46   0x2E00002C  table entry, 300            300
 *   47   0x2F00002C  table entry, 300            300
 *   48   0x3000002C  table entry, 300            300
 *   50   0x32001C00  packet, u32@8 + 14          verdict, 4
 *   51   0x33001010  buffer, caller's length     the same; produced
 *   55   0x37000004  -                           buffer, u32@0 + 4
 *   60   0x3C000400  u32, 4                      -
 *   61   0x3D000004  -                           u32, 4
 *   101  0x65008080  as 6                        as 6
 *   110  0x6E000008  -                           8192-byte block made here
 *   111  0x6F008C00  rating, 140                 -
 */
#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "qvi.h"

enum {
    QVI_CODE_LOAD_CONFIG = 0x0100E800,
    QVI_CODE_SET_VAR = 0x02000800,
    QVI_CODE_GET_VAR = 0x03000808,
    QVI_CODE_IFCONFIG = 0x04000084,
    QVI_CODE_GET_STATS = 0x06008080,
    QVI_CODE_ADD_BLACKLIST = 0x08001800,
    QVI_CODE_GET_BLACKLIST = 0x09002C2C,
    QVI_CODE_CLEAR_CONFIG = 0x0A000000,
    QVI_CODE_SET_TZ = 0x0B000400,
    QVI_CODE_GET_TZ = 0x0C000004,
    QVI_CODE_SSL_RESPONSE = 0x0D004800,
    QVI_CODE_TCP_CONN_COUNTS = 0x0E001010,
    QVI_CODE_CONN_STATES = 0x0F0000A8,
    QVI_CODE_DUMP_CONN_INFO = 0x1000001C,
    QVI_CODE_FLUSH_LOGS = 0x11000000,
    QVI_CODE_GET_TRACE = 0x28000001,
    QVI_CODE_GET_TRACE_CONFIG = 0x29000000,
    QVI_CODE_SET_TRACE_CONFIG = 0x2A000000,
    QVI_CODE_GET_VERSION = 0x2D000070,
    QVI_CODE_GET_TABLE = 0x2E00002C,
    QVI_CODE_SET_TABLE = 0x2F00002C,
    QVI_CODE_WALK_TABLE = 0x3000002C,
    QVI_CODE_INJECT = 0x32001C00,
    QVI_CODE_GET_CONNTRACK = 0x33001010,
    QVI_CODE_PROFILE_STATS = 0x37000004,
    QVI_CODE_SET_SELFTEST = 0x3C000400,
    QVI_CODE_GET_SELFTEST = 0x3D000004,
    QVI_CODE_GET_VSTATS = 0x65008080,
    QVI_CODE_EVENT_GET = 0x6E000008,
    QVI_CODE_UREP_RATE = 0x6F008C00
};

/* The top byte of each code is the driver's command number. */
#define QVI_CODE_IS(code, cmd) QVA_DEVIF_ASSERT(QVA_IOCTL_CMD(code) == (cmd), #code)
QVI_CODE_IS(QVI_CODE_LOAD_CONFIG, IOCTL_SET_FILTER_CONFIG);
QVI_CODE_IS(QVI_CODE_SET_VAR, IOCTL_SET_VARIABLE);
QVI_CODE_IS(QVI_CODE_GET_VAR, IOCTL_GET_VARIABLE);
QVI_CODE_IS(QVI_CODE_IFCONFIG, IOCTL_GET_INTERFACES);
QVI_CODE_IS(QVI_CODE_GET_STATS, IOCTL_GET_STATS);
QVI_CODE_IS(QVI_CODE_ADD_BLACKLIST, IOCTL_BLACKLIST_ADD);
QVI_CODE_IS(QVI_CODE_GET_BLACKLIST, IOCTL_BLACKLIST_GET);
QVI_CODE_IS(QVI_CODE_CLEAR_CONFIG, IOCTL_CLEAR_FILTER_CONFIG);
QVI_CODE_IS(QVI_CODE_SET_TZ, IOCTL_SET_TZ_ADJUST);
QVI_CODE_IS(QVI_CODE_GET_TZ, IOCTL_GET_TZ_ADJUST);
QVI_CODE_IS(QVI_CODE_SSL_RESPONSE, IOCTL_SSL_RESPONSE);
QVI_CODE_IS(QVI_CODE_TCP_CONN_COUNTS, IOCTL_GET_TCP_CONN_COUNTS);
QVI_CODE_IS(QVI_CODE_CONN_STATES, IOCTL_GET_CONN_STATES);
QVI_CODE_IS(QVI_CODE_DUMP_CONN_INFO, IOCTL_DUMP_CONN_INFO);
QVI_CODE_IS(QVI_CODE_FLUSH_LOGS, IOCTL_FLUSH_LOGS);
QVI_CODE_IS(QVI_CODE_GET_TRACE, IOCTL_GET_TRACE);
QVI_CODE_IS(QVI_CODE_GET_TRACE_CONFIG, IOCTL_GET_TRACE_CONFIG);
QVI_CODE_IS(QVI_CODE_SET_TRACE_CONFIG, IOCTL_SET_TRACE_CONFIG);
QVI_CODE_IS(QVI_CODE_GET_VERSION, IOCTL_GET_VERSION);
QVI_CODE_IS(QVI_CODE_GET_TABLE, IOCTL_TABLE_GET);
QVI_CODE_IS(QVI_CODE_SET_TABLE, IOCTL_TABLE_SET);
QVI_CODE_IS(QVI_CODE_WALK_TABLE, IOCTL_TABLE_WALK);
QVI_CODE_IS(QVI_CODE_INJECT, IOCTL_INJECT);
QVI_CODE_IS(QVI_CODE_GET_CONNTRACK, IOCTL_GET_CONNTRACK);
QVI_CODE_IS(QVI_CODE_PROFILE_STATS, IOCTL_GET_PROFILE_STATS);
QVI_CODE_IS(QVI_CODE_SET_SELFTEST, IOCTL_SET_SELFTEST);
QVI_CODE_IS(QVI_CODE_GET_SELFTEST, IOCTL_GET_SELFTEST);
QVI_CODE_IS(QVI_CODE_GET_VSTATS, IOCTL_GET_VSTATS);
QVI_CODE_IS(QVI_CODE_EVENT_GET, IOCTL_GET_DEV_EVENT);
QVI_CODE_IS(QVI_CODE_UREP_RATE, IOCTL_RATE_UREP);
#undef QVI_CODE_IS

#define DUMMY_OK(h)                                                                                \
    do {                                                                                           \
        if (qvi_is_dummy(h))                                                                       \
            return 0;                                                                              \
    } while (0)

/* A record length taken from a caller's record: refused when it does not
 * fit the request block's 32-bit length. */
static int length_from(uint64_t len, uint32_t *out)
{
    if (len > UINT32_MAX)
        return EINVAL;
    *out = (uint32_t)len;
    return 0;
}

int qvi_load_config(qvi_handle *h, const void *image, uint32_t len)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_LOAD_CONFIG, image, len, NULL, 0, NULL);
}

int qvi_set_varv(qvi_handle *h, struct qvi_filter_variable *var)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_SET_VAR, var, sizeof *var, var, sizeof *var, NULL);
}

int qvi_set_var(qvi_handle *h, uint32_t id, uint32_t value)
{
    DUMMY_OK(h);
    struct qvi_filter_variable var = {id, value};
    return qvi_set_varv(h, &var);
}

int qvi_get_varv(qvi_handle *h, struct qvi_filter_variable *var)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_GET_VAR, var, sizeof *var, var, sizeof *var, NULL);
}

int qvi_get_var(qvi_handle *h, uint32_t id, struct qvi_filter_variable *var)
{
    DUMMY_OK(h);
    if (!var)
        return -1;
    var->id = id;
    var->value = 0;
    return qvi_get_varv(h, var);
}

int qvi_ifconfig(qvi_handle *h, void *table)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_IFCONFIG, NULL, 0, table, QVI_IFCONFIG_BYTES, NULL);
}

int qvi_get_stats(qvi_handle *h, void *buf, uint32_t len)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_GET_STATS, buf, QVI_STATS_REQUEST_BYTES, buf, len, NULL);
}

int qvi_add_blacklist(qvi_handle *h, const struct qvi_blacklist_addr *addr)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_ADD_BLACKLIST, addr, sizeof *addr, NULL, 0, NULL);
}

int qvi_get_blacklist(qvi_handle *h, void *list)
{
    if (!list)
        return EINVAL;
    /* The caller sized the buffer from this word: read it first. */
    uint64_t want = QVI_BLACKLIST_HEADER_BYTES + (uint64_t)qvi_get_u32(list, QVI_BLACKLIST_OFF_TOTAL);
    DUMMY_OK(h);
    uint32_t len;
    int rc = length_from(want, &len);
    if (rc != 0)
        return rc;
    return qvi_ioctl(h, QVI_CODE_GET_BLACKLIST, list, len, list, len, NULL);
}

int qvi_clear_config(qvi_handle *h)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_CLEAR_CONFIG, NULL, 0, NULL, 0, NULL);
}

int qvi_set_tz(qvi_handle *h, int32_t seconds)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_SET_TZ, &seconds, sizeof seconds, NULL, 0, NULL);
}

int qvi_get_tz(qvi_handle *h, int32_t *seconds)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_GET_TZ, NULL, 0, seconds, sizeof *seconds, NULL);
}

int qvi_ssl_response(qvi_handle *h, const void *response, uint32_t len)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_SSL_RESPONSE, response, len, NULL, 0, NULL);
}

int qvi_get_tcp_conn_counts(qvi_handle *h, void *record)
{
    DUMMY_OK(h);
    uint32_t len;
    int rc = length_from(16 + 8 * (uint64_t)qvi_get_u32(record, 4), &len);
    if (rc != 0)
        return rc;
    return qvi_ioctl(h, QVI_CODE_TCP_CONN_COUNTS, record, 16, record, len, NULL);
}

int qvi_get_conn_states(qvi_handle *h, void *record)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_CONN_STATES, record, QVI_CONN_STATES_BYTES, record,
                     QVI_CONN_STATES_BYTES, NULL);
}

int qvi_dump_conn_info(qvi_handle *h, const void *request)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_DUMP_CONN_INFO, request, QVI_DUMP_CONN_INFO_BYTES, NULL, 0, NULL);
}

int qvi_flush_logs(qvi_handle *h)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_FLUSH_LOGS, NULL, 0, NULL, 0, NULL);
}

int qvi_get_trace(qvi_handle *h, char *text, uint32_t len)
{
    DUMMY_OK(h);
    uint32_t produced = 0;
    int rc = qvi_ioctl(h, QVI_CODE_GET_TRACE, NULL, 0, text, len, &produced);
    if (rc == 0 && len > 0)
        text[produced < len ? produced : len - 1] = '\0';
    return rc;
}

int qvi_get_trace_config(qvi_handle *h, char *text)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_GET_TRACE_CONFIG, NULL, 0, text, QVI_TRACE_CONFIG_BYTES, NULL);
}

int qvi_set_trace_config(qvi_handle *h, const char *text)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_SET_TRACE_CONFIG, text, QVI_TRACE_CONFIG_BYTES, NULL, 0, NULL);
}

int qvi_get_version(qvi_handle *h, struct qvi_version *version)
{
    DUMMY_OK(h);
    /* Zeroed first, so that a second text the driver appends ends in NUL. */
    memset(version->text, 0, sizeof version->text);
    uint32_t produced = 0;
    int rc = qvi_ioctl(h, QVI_CODE_GET_VERSION, NULL, 0, version->text, sizeof version->text,
                       &produced);
    if (rc != 0)
        return rc;
    version->text[sizeof version->text - 1] = '\0';
    version->more = NULL;
    size_t first = strlen(version->text) + 1;
    if (produced > first && first < sizeof version->text)
        version->more = version->text + first;
    return 0;
}

uint32_t qvi_table_checksum(const struct qvi_table_entry *entry)
{
    uint32_t sum = 0;
    for (unsigned i = 1; i < QVI_TABLE_ENTRY_WORDS; i++)
        sum += entry->words[i];
    return sum;
}

static int table_call(qvi_handle *h, uint32_t code, struct qvi_table_entry *entry)
{
    DUMMY_OK(h);
    entry->words[0] = 0;
    entry->words[0] = qvi_table_checksum(entry);
    return qvi_ioctl(h, code, entry, sizeof *entry, entry, sizeof *entry, NULL);
}

int qvi_get_table(qvi_handle *h, struct qvi_table_entry *entry)
{
    return table_call(h, QVI_CODE_GET_TABLE, entry);
}

int qvi_set_table(qvi_handle *h, struct qvi_table_entry *entry)
{
    return table_call(h, QVI_CODE_SET_TABLE, entry);
}

int qvi_walk_table(qvi_handle *h, struct qvi_table_entry *entry)
{
    return table_call(h, QVI_CODE_WALK_TABLE, entry);
}

int qvi_inject(qvi_handle *h, const void *packet, uint32_t *verdict)
{
    DUMMY_OK(h);
    uint32_t len;
    int rc = length_from((uint64_t)qvi_get_u32(packet, 8) + QVI_INJECT_EXTRA_BYTES, &len);
    if (rc != 0)
        return rc;
    return qvi_ioctl(h, QVI_CODE_INJECT, packet, len, verdict, sizeof *verdict, NULL);
}

int qvi_get_conntrack(qvi_handle *h, void *buf, uint32_t len, uint32_t *produced)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_GET_CONNTRACK, buf, len, buf, len, produced);
}

int qvi_get_profile_stats(qvi_handle *h, void *buf)
{
    DUMMY_OK(h);
    uint32_t len;
    int rc = length_from((uint64_t)qvi_get_u32(buf, 0) + 4, &len);
    if (rc != 0)
        return rc;
    return qvi_ioctl(h, QVI_CODE_PROFILE_STATS, NULL, 0, buf, len, NULL);
}

int qvi_set_selftest(qvi_handle *h, uint32_t value)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_SET_SELFTEST, &value, sizeof value, NULL, 0, NULL);
}

int qvi_get_selftest(qvi_handle *h, uint32_t *value)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_GET_SELFTEST, NULL, 0, value, sizeof *value, NULL);
}

int qvi_get_vstats(qvi_handle *h, void *buf, uint32_t len)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_GET_VSTATS, buf, QVI_STATS_REQUEST_BYTES, buf, len, NULL);
}

int qvi_event_get(qvi_handle *h, void **buf)
{
    assert(buf);
    *buf = NULL;
    DUMMY_OK(h);
    void *block = malloc(QVI_EVENT_BYTES);
    if (!block)
        return ENOMEM;
    int rc = qvi_ioctl(h, QVI_CODE_EVENT_GET, NULL, 0, block, QVI_EVENT_BYTES, NULL);
    if (rc != 0) {
        free(block);
        return rc;
    }
    *buf = block;
    return 0;
}

int qvi_urep_rate(qvi_handle *h, const void *rating)
{
    DUMMY_OK(h);
    return qvi_ioctl(h, QVI_CODE_UREP_RATE, rating, QVI_UREP_RATE_BYTES, NULL, 0, NULL);
}
