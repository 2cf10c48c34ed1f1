/*
 * The connection dumps: the blacklist, the connection table, the
 * connection-state summary with its age texts, and connection counts.
 * Records are little-endian byte records read field by field; nothing is
 * read past the size the caller gives.
 */
#include "zr_dump.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

const char *const zr_dump_tcp_state_names[15] = {
    "UNKNOWN", "CLOSED", "LISTEN", "SYN_SENT", "SYN_RCVD", "ESTAB", "FIN_WAIT1", "FIN_WAIT2",
    "CLOSE_WAIT", "CLOSING", "LAST_ACK", "TIME_WAIT", "DELETE_TCB", "DISCONNECT", "ERROR",
};
const char *const zr_dump_udp_state_names[3] = {"ESTABLISHED", "TEREDO", "ERROR"};
const char *const zr_dump_icmp_state_names[2] = {"ESTABLISHED", "ERROR"};

#define BL_DATA 40u
#define BL_OFF_OFFSET 0u
#define BL_OFF_COUNT 12u
#define BL_OFF_ADDR_SIZE 24u
#define BL_OFF_TOTAL 36u

#define CT_HDR 16u
#define CT_ENTRY 56u
#define CT_FAMILY_V4 0x800u
#define CT_FAMILY_V6 0x86DDu

#define CS_ENTRY 32u

static uint32_t get32(const void *rec, size_t at)
{
    return qvi_get_u32(rec, at);
}

static uint64_t get64(const void *rec, size_t at)
{
    uint64_t v;
    memcpy(&v, (const uint8_t *)rec + at, sizeof v);
    return v;
}

/* True when [at, at + len) lies inside a buffer of `size` bytes. */
static int fits(size_t size, size_t at, size_t len)
{
    return at <= size && len <= size - at;
}

/* ---- blacklist ----------------------------------------------------------- */

static void dump_blacklist_address(struct zr_dump_s *dump, const uint8_t *a, int v6)
{
    int i;
    if (!v6) {
        for (i = 0; i < 4; i++)
            dump->print(dump, "%d%c", a[i], i < 3 ? '.' : '\n');
        return;
    }
    for (i = 0; i < 8; i++) {
        uint16_t word;
        memcpy(&word, a + 2 * i, sizeof word);
        dump->print(dump, "%x%c", ntohs(word), i < 7 ? ':' : '\n');
    }
}

static void dump_blacklist_family(struct zr_dump_s *dump, const uint8_t *list, size_t end, int family)
{
    const int v6 = family == 1;
    const uint32_t offset = get32(list, BL_OFF_OFFSET + 4u * family);
    const uint32_t count = get32(list, BL_OFF_COUNT + 4u * family);
    const uint32_t addr_size = get32(list, BL_OFF_ADDR_SIZE + 4u * family);
    const size_t need = v6 ? 16 : 4;
    uint32_t i;
    dump->print(dump, v6 ? "\nQVA_BLACKLIST_IPv6 count=%d size=%d\n" : "\nQVA_BLACKLIST_IPv4 count=%d size=%d\n",
                (int)count, (int)addr_size);
    if (count == 0) {
        dump->print(dump, "    Empty blacklist\n");
        return;
    }
    if (addr_size < need)
        return;
    for (i = 0; i < count; i++) {
        size_t at = (size_t)BL_DATA + offset + (size_t)i * addr_size;
        if (!fits(end, at, need))
            return;
        dump->print(dump, "    [%d] ", (int)i);
        dump_blacklist_address(dump, list + at, v6);
    }
}

void zr_dump_blacklist(struct zr_dump_s *dump, const void *list, size_t size)
{
    size_t end;
    if (list == NULL || size < QVI_BLACKLIST_HEADER_BYTES)
        return;
    /* The addresses end at the header's total, and at the buffer's end. */
    end = (size_t)BL_DATA + get32(list, BL_OFF_TOTAL);
    if (end > size)
        end = size;
    dump_blacklist_family(dump, list, end, 0);
    dump_blacklist_family(dump, list, end, 1);
}

/* ---- connection table ---------------------------------------------------------- */

static void dump_conn_address(struct zr_dump_s *dump, const char *label, const uint8_t *a, uint16_t port, int v6)
{
    if (!v6) {
        dump->print(dump, "%s=[%d.%d.%d.%d:%d]", label, a[0], a[1], a[2], a[3], ntohs(port));
        return;
    }
    {
        unsigned short w[8];
        int i;
        for (i = 0; i < 8; i++)
            w[i] = (unsigned short)(a[2 * i] << 8 | a[2 * i + 1]);
        dump->print(dump, "%s=[%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx:%d]", label, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                    w[7], ntohs(port));
    }
}

static void dump_conn_track_entry(struct zr_dump_s *dump, const uint8_t *e)
{
    const uint32_t family = get32(e, 36);
    const uint8_t protocol = e[52];
    uint16_t local_port, remote_port;
    memcpy(&local_port, e + 48, 2);
    memcpy(&remote_port, e + 50, 2);
    if (family == CT_FAMILY_V4)
        dump->print(dump, "IPV4 ");
    else if (family == CT_FAMILY_V6)
        dump->print(dump, "IPV6 ");
    else
        dump->print(dump, "%04x ", (unsigned)family);
    switch (protocol) {
    case 1: dump->print(dump, "ICMP "); break;
    case 0: dump->print(dump, "IP   "); break;
    case 6: dump->print(dump, "TCP  "); break;
    case 17: dump->print(dump, "UDP  "); break;
    default: dump->print(dump, "%04x ", (unsigned)protocol); break;
    }
    dump->print(dump, "--> State=[%2x] Idle=%5d secs listId=%2x ", (unsigned)get32(e, 40), (int)get32(e, 32),
                (unsigned)get32(e, 44));
    if (family == CT_FAMILY_V4 || family == CT_FAMILY_V6) {
        const int v6 = family == CT_FAMILY_V6;
        dump_conn_address(dump, "loc", e, local_port, v6);
        dump->print(dump, " --> ");
        dump_conn_address(dump, "rem", e + 16, remote_port, v6);
    } else {
        dump->print(dump, " Unknown %.4x ", (unsigned)family);
    }
    dump->print(dump, "\n");
}

void zr_dump_conn_track_entries(struct zr_dump_s *dump, const void *first, int count)
{
    const uint8_t *e = first;
    int i;
    for (i = 0; i < count; i++)
        dump_conn_track_entry(dump, e + (size_t)i * CT_ENTRY);
}

/* One section at `at`; the offset of the next section, or 0 when the
 * buffer ends inside this one's header. */
static size_t dump_conn_track_section(struct zr_dump_s *dump, const uint8_t *track, size_t size, size_t at,
                                      const char *heading)
{
    uint16_t count, missed;
    size_t fit;
    if (!fits(size, at, CT_HDR))
        return 0;
    count = qvi_get_u16(track, at + 4);
    missed = qvi_get_u16(track, at + 6);
    fit = (size - at - CT_HDR) / CT_ENTRY;
    if (count > 0) {
        dump->print(dump, heading, (int)count, (int)missed);
        zr_dump_conn_track_entries(dump, track + at + CT_HDR, count < fit ? count : (int)fit);
    }
    return at + CT_HDR + (size_t)count * CT_ENTRY;
}

void zr_dump_all_conn_track(struct zr_dump_s *dump, const void *track, size_t size)
{
    size_t tcp;
    if (track == NULL)
        return;
    tcp = dump_conn_track_section(dump, track, size, 0, "\nUDP Connection Track: %d entries, %d missed entries.\n");
    if (tcp != 0)
        dump_conn_track_section(dump, track, size, tcp, "\nTCP Connection Track: %d entries, %d missed entries.\n");
}

/* ---- connection states ------------------------------------------------------------ */

/* An age in microseconds as "1y2d3h4m5.006s" (zero parts but the seconds
 * left out), "now" when negative. */
static void age_text(int64_t us, char *buf, size_t size)
{
    time_t seconds;
    struct tm t;
    int n = 0, ok = 1;
    if (us < 0) {
        snprintf(buf, size, "now");
        return;
    }
    seconds = (time_t)(us / 1000000);
    if (gmtime_r(&seconds, &t) == NULL) {
        snprintf(buf, size, "ERR");
        return;
    }
    buf[0] = '\0';
#define AGE_PART_(cond, ...)                                                              \
    if (ok && (cond)) {                                                                   \
        int w = snprintf(buf + n, size - (size_t)n, __VA_ARGS__);                         \
        ok = w >= 0 && (size_t)w < size - (size_t)n;                                      \
        n += ok ? w : 0;                                                                  \
    }
    AGE_PART_(t.tm_year > 70, "%dy", t.tm_year - 70)
    AGE_PART_(t.tm_yday != 0, "%dd", t.tm_yday)
    AGE_PART_(t.tm_hour != 0, "%dh", t.tm_hour)
    AGE_PART_(t.tm_min != 0, "%dm", t.tm_min)
    AGE_PART_(1, "%d.%03ds", t.tm_sec, (int)((us / 1000) % 1000))
#undef AGE_PART_
    if (!ok)
        snprintf(buf, size, "ERR");
}

void dump_conn_info(struct zr_dump_s *dump, const char *protocol, uint32_t count, const void *entries,
                    const char *const *state_names, int names)
{
    const uint8_t *e = entries;
    uint32_t i;
    dump->print(dump, "-------------- %s ---\n", protocol);
    for (i = 0; i < count && i < (uint32_t)names; i++) {
        const uint8_t *entry = e + (size_t)i * CS_ENTRY;
        const char *name = state_names[i];
        const uint32_t n = get32(entry, 0);
        dump->print(dump, "%s: %*d    ", name, 16 - (int)strlen(name), (int)n);
        if (n != 0) {
            const int64_t oldest = (int64_t)get64(entry, 8);
            const int64_t newest = (int64_t)get64(entry, 16);
            char text[128];
            dump->print(dump, " - %06.2f%% - ", get32(entry, 24) * 100.0 / 65536);
            age_text(oldest, text, sizeof text);
            dump->print(dump, "%s", text);
            if (newest != oldest) {
                age_text(newest, text, sizeof text);
                dump->print(dump, " - %s", text);
            }
        }
        dump->print(dump, "\n");
    }
    dump->print(dump, "\n");
}

void zr_dump_conn_states(struct zr_dump_s *dump, const void *states, size_t size)
{
    static const struct {
        const char *protocol;
        size_t count_at;
        size_t entries_at;
        const char *const *names;
        int n;
    } sections[] = {
        {"TCP", 16, 24, zr_dump_tcp_state_names, 15},
        {"UDP", 504, 512, zr_dump_udp_state_names, 3},
        {"ICMP", 608, 616, zr_dump_icmp_state_names, 2},
    };
    const uint8_t *r = states;
    size_t i;
    if (states == NULL || size < 16)
        return;
    dump->print(dump, "TCP  threshold: %.3f\n", get32(r, 0) / 65536.0);
    dump->print(dump, "UDP  threshold: %.3f\n", get32(r, 4) / 65536.0);
    dump->print(dump, "ICMP threshold: %.3f\n", get32(r, 8) / 65536.0);
    dump->print(dump, "MEM  threshold: %.3f\n\n", get32(r, 12) / 65536.0);
    for (i = 0; i < sizeof sections / sizeof sections[0]; i++) {
        uint32_t count;
        size_t fit;
        if (!fits(size, sections[i].count_at, 4))
            return;
        count = get32(r, sections[i].count_at);
        fit = sections[i].entries_at <= size ? (size - sections[i].entries_at) / CS_ENTRY : 0;
        if (count > fit)
            count = (uint32_t)fit;
        dump_conn_info(dump, sections[i].protocol, count, r + sections[i].entries_at, sections[i].names,
                       sections[i].n);
    }
}

/* ---- connection counts ------------------------------------------------------------- */

static const char *const count_states[13] = {
    "Unknown", "Closed", "Listen", "Syn Sent", "Syn Rcvd", "Established", "Fin Wait 1",
    "Fin Wait 2", "Close Wait", "Closing", "Last Ack", "Time Wait", "Expired",
};

static void dump_conn_count(struct zr_dump_s *dump, uint32_t kind, uint32_t value, int number)
{
    const int b3 = (int)(value >> 24 & 0xFF), b2 = (int)(value >> 16 & 0xFF), b1 = (int)(value >> 8 & 0xFF),
              b0 = (int)(value & 0xFF);
    switch (kind) {
    case 0: dump->print(dump, " Local IP: %d . %d . %d . %d \r\n Count: %d\n", b3, b2, b1, b0, number); break;
    case 1: dump->print(dump, " Local Port: %d \r\n Count: %d\n", (int)value, number); break;
    case 2: dump->print(dump, " Remote IP: %d . %d . %d . %d \r\n Count: %d\n", b3, b2, b1, b0, number); break;
    case 3: dump->print(dump, " Remote Port: %d \r\n Count: %d\n", (int)value, number); break;
    case 4:
        dump->print(dump, " Direction: %s \r\n Count: %d\n",
                    value == 0 ? "Unknown" : value == 1 ? "Outgoing" : "Incoming", number);
        break;
    case 5:
    case 6:
        if (value < 13)
            dump->print(dump, " State: %s \r\n Count: %d\n", count_states[value], number);
        break;
    default: break;
    }
}

void zr_dump_conn_counts(struct zr_dump_s *dump, const void *counts, size_t size)
{
    uint32_t kind, count, i;
    if (counts == NULL || size < 8)
        return;
    kind = get32(counts, 0);
    count = get32(counts, 4);
    for (i = 0; i < count && fits(size, 8 + (size_t)i * 8, 8); i++)
        dump_conn_count(dump, kind, get32(counts, 8 + (size_t)i * 8), (int)get32(counts, 12 + (size_t)i * 8));
}
