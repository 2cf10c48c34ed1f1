/*
 * Hex dumps and the multi-line packet dump of the driver's trace.
 *
 * Hex dump row (one per 16 bytes at offset o):
 *   "[%04x] ", then per position " %02x" (three blanks past the end), one
 *   extra blank after positions 3 and 11 and two after 7 and 15; two blanks;
 *   then the bytes as characters (0x21..0x7E as themselves, others '.', a
 *   blank past the end) with the same extra blanks.
 */
#include <string.h>

#include "zr_trace.h"

#define PKT_AREA "net.packet.dump"

static size_t put(char *buf, size_t size, size_t at, const char *s)
{
    size_t n = strlen(s);
    if (at < size) {
        size_t room = size - at - 1;
        memcpy(buf + at, s, n < room ? n : room);
        buf[at + (n < room ? n : room)] = '\0';
    }
    return at + n;
}

static const char *extra_blanks(unsigned int pos)
{
    return (pos == 7 || pos == 15) ? "  " : (pos == 3 || pos == 11) ? " " : "";
}

/* One hex-dump row (at most 16 bytes from data at offset off) into buf;
 * the text length. */
static size_t zr_trace_hex_row(char *buf, size_t size, uint32_t off, const uint8_t *data, size_t n)
{
    char cell[8];
    size_t at;
    unsigned int i;

    if (size == 0)
        return 0;
    buf[0] = '\0';
    zr_snprintf(cell, sizeof cell, "[%04x] ", (unsigned)off);
    at = put(buf, size, 0, cell);
    for (i = 0; i < 16; i++) {
        if (i < n)
            zr_snprintf(cell, sizeof cell, " %02x", data[i]);
        else
            strcpy(cell, "   ");
        at = put(buf, size, at, cell);
        at = put(buf, size, at, extra_blanks(i));
    }
    at = put(buf, size, at, "  ");
    for (i = 0; i < 16; i++) {
        cell[0] = i >= n ? ' ' : (data[i] >= 0x21 && data[i] <= 0x7E) ? (char)data[i] : '.';
        cell[1] = '\0';
        at = put(buf, size, at, cell);
        at = put(buf, size, at, extra_blanks(i));
    }
    return at;
}

void __zr_trace_data(uint32_t level, const char *area, int line, const void *data, size_t len)
{
    const uint8_t *p = data;
    char row[128];
    size_t o;

    (void)level;
    (void)area;
    (void)line;
    for (o = 0; o < len; o += 16) {
        zr_trace_hex_row(row, sizeof row, (uint32_t)o, p + o, len - o < 16 ? len - o : 16);
        zr_warn("%s\n", row);
    }
}

static uint16_t be16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

static uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void pkt_line(uint32_t level, const char *file, int line, char *msg)
{
    qva_do_trace(level, PKT_AREA, file, line, msg);
}

static void pkt_net(uint32_t level, const char *file, int line, const char *pfx,
                    const struct zr_trace_pkt_view *p)
{
    const uint8_t *h = p->net;

    if (p->net_type == 0x0806) {
        pkt_line(level, file, line, qva_trace_fmt_msg("%s  ARP  ", pfx));
    } else if (p->net_type == 0x0800 && h && p->net_len >= 20) {
        uint16_t frag = be16(h + 6);
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  IPv4{l=%u/%u o=%u c=%p}  %d.%d.%d.%d -> %d.%d.%d.%d "
                                   "(proto=0x%02x) [id=%d] [%s%s%sofs=%u]",
                                   pfx, 20u, p->net_len, p->net_off, (const void *)h, h[12], h[13],
                                   h[14], h[15], h[16], h[17], h[18], h[19], h[9], be16(h + 4),
                                   (frag & 0x8000) ? "CG " : "", (frag & 0x4000) ? "DF " : "",
                                   (frag & 0x2000) ? "MF " : "", (unsigned)(frag & 0x1FFF) * 8u));
        __zr_trace_data(level, PKT_AREA, line, h, p->net_len);
    } else if (p->net_type == 0x86DD && h && p->net_len >= 40) {
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  IPv6{l=%u o=%u c=%p}  %hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx -> "
                                   "%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx (next=%u) [pri=%x,flow=%06x]",
                                   pfx, p->net_len, p->net_off, (const void *)h, be16(h + 8),
                                   be16(h + 10), be16(h + 12), be16(h + 14), be16(h + 16),
                                   be16(h + 18), be16(h + 20), be16(h + 22), be16(h + 24),
                                   be16(h + 26), be16(h + 28), be16(h + 30), be16(h + 32),
                                   be16(h + 34), be16(h + 36), be16(h + 38), (unsigned)h[6],
                                   (unsigned)(((h[0] & 0x0F) << 4) | (h[1] >> 4)),
                                   (unsigned)(((h[1] & 0x0F) << 16) | (h[2] << 8) | h[3])));
        __zr_trace_data(level, PKT_AREA, line, h, p->net_len);
    } else {
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  NET/%04x{l=%u o=%u c=%p}", pfx, p->net_type, p->net_len,
                                   p->net_off, (const void *)h));
        if (h)
            __zr_trace_data(level, PKT_AREA, line, h, p->net_len);
    }
}

static void pkt_trans(uint32_t level, const char *file, int line, const char *pfx,
                      const struct zr_trace_pkt_view *p)
{
    const uint8_t *t = p->trans;

    if (p->trans_proto == 6 && p->trans_len >= 20) {
        uint8_t f = t[13];
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  TCP{l=%u/%u o=%u c=%p}  %d -> %d [%s%s%s%s%s%s%s%s ] "
                                   "(seq=%u/ack=%u)",
                                   pfx, 20u, p->trans_len, p->trans_off, (const void *)t,
                                   be16(t), be16(t + 2), (f & 0x80) ? " CWR" : "",
                                   (f & 0x40) ? " ECE" : "", (f & 0x20) ? " URG" : "",
                                   (f & 0x10) ? " ACK" : "", (f & 0x08) ? " PSH" : "",
                                   (f & 0x04) ? " RST" : "", (f & 0x02) ? " SYN" : "",
                                   (f & 0x01) ? " FIN" : "", be32(t + 4), be32(t + 8)));
    } else if (p->trans_proto == 17 && p->trans_len >= 8) {
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  UDP{l=%u o=%u c=%p}  %d -> %d", pfx, p->trans_len,
                                   p->trans_off, (const void *)t, be16(t), be16(t + 2)));
    } else if (p->trans_proto == 1 && p->trans_len >= 8) {
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  ICMP{l=%u o=%u c=%p}  type=0x%02hx code=0x%02hx "
                                   "id=0x%04hx seq=0x%04hx",
                                   pfx, p->trans_len, p->trans_off, (const void *)t,
                                   (unsigned short)t[0], (unsigned short)t[1], be16(t + 4),
                                   be16(t + 6)));
    } else if (p->trans_proto == 58 && p->trans_len >= 4) {
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  ICMPv6{l=%u o=%u c=%p}  type=0x%02hx code=0x%02hx "
                                   "sum=0x%04hx",
                                   pfx, p->trans_len, p->trans_off, (const void *)t,
                                   (unsigned short)t[0], (unsigned short)t[1], be16(t + 2)));
    } else {
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  TRANS/%u{l=%u o=%u c=%p}", pfx, p->trans_proto,
                                   p->trans_len, p->trans_off, (const void *)t));
    }
    __zr_trace_data(level, PKT_AREA, line, t, p->trans_len);
    pkt_line(level, file, line,
             qva_trace_fmt_msg("%s  DATA{l=%u o=%u}", pfx, p->data_len, p->data_off));
    if (p->data && p->data_len)
        __zr_trace_data(level, PKT_AREA, line, p->data, p->data_len);
}

void zr_trace_packet_view(uint32_t level, const char *file, int line, const char *msg,
                          const struct zr_trace_pkt_view *p)
{
    char pfx[16];
    const uint8_t *l = p->link;

    zr_snprintf(pfx, sizeof pfx, "#%d", (int)p->seq);
    pkt_line(level, file, line,
             qva_trace_fmt_msg("%s -------------- %s on device=%d/%s raw=%p MSG=%s -----------",
                               pfx, p->outgoing ? "OUT" : "IN", p->dev_id,
                               p->dev_name ? p->dev_name : "", p->raw, msg ? msg : ""));
    pkt_line(level, file, line, qva_trace_fmt_msg("%s Flags: %s", pfx, p->outgoing ? " OUT" : ""));
    if (l && p->link_len >= 14) {
        pkt_line(level, file, line,
                 qva_trace_fmt_msg("%s  ETH{l=%u c=%p}  %02x:%02x:%02x:%02x:%02x:%02x -> "
                                   "%02x:%02x:%02x:%02x:%02x:%02x (type=%04x, dlen=%u)",
                                   pfx, p->link_len, (const void *)l, l[6], l[7], l[8], l[9],
                                   l[10], l[11], l[0], l[1], l[2], l[3], l[4], l[5], be16(l + 12),
                                   p->dgram_len));
        __zr_trace_data(level, PKT_AREA, line, l, p->link_len);
    } else {
        pkt_line(level, file, line, qva_trace_fmt_msg("%s  ETH{l=%u c=%p}", pfx, 0u, (void *)0));
    }
    pkt_net(level, file, line, pfx, p);
    if (p->trans)
        pkt_trans(level, file, line, pfx, p);
}
