/*
 * Packets the driver builds and injects: header builders derived from a
 * parsed packet, one injection wrapper per protocol (checksums set, then
 * zr_dev_inject), TCP control segments towards either end of a packet's
 * connection, and fake devices and packets over plain frame buffers (the
 * user injection command and the SSL engine's held packets).
 *
 * "Reverse" everywhere means towards the packet's sender: the two ends of
 * the addresses, ports and MACs are exchanged.
 */
#ifndef CORE_INJECT_H
#define CORE_INJECT_H

#include <stdint.h>

#include "core_pkt.h"
#include "zr_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CORE_ETH_HLEN 14
#define CORE_VLAN_HLEN 18
#define CORE_ETH_ALEN 6
#define ETHERTYPE_VLAN 0x8100

/* The largest frame a request may carry: an IPv4 datagram behind an
 * 802.1Q-tagged header. */
#define CORE_INJECT_MAX_FRAME (65535u + CORE_VLAN_HLEN)

/* An ICMP or ICMPv6 header that can hold its checksum: type, code, sum. */
#define CORE_ICMP_MIN_LEN 4u

/* ---- Header builders ------------------------------------------------------ */

/* A 20-byte IPv4 header: 0x45, TOS 0, the total length, a random id, no
 * fragment bits, TTL 128, protocol 0, checksum untouched; the packet's
 * addresses, exchanged when reverse. */
void pkt_util_init_iph(const struct core_pkt *pkt, uint8_t *out, uint16_t total_len,
                       const struct zrdev *dev, uint32_t id, int reverse);
/* A 40-byte IPv6 header: version 6, the payload length, next header, hop
 * limit 64; the packet's addresses, exchanged when reverse. */
void pkt_util_init_ip6h(const struct core_pkt *pkt, uint8_t *out, uint16_t payload_len,
                        const struct zrdev *dev, uint32_t id, uint8_t next_header, int reverse);
/* A 14-byte Ethernet header from the packet's: destination and source MAC
 * (exchanged when reverse) and the packet's network EtherType. 0; -10026
 * without an Ethernet header; -10025 when the device's link address is not
 * a 6-byte MAC. */
int pkt_util_init_ethh(const struct core_pkt *pkt, uint8_t *out, int reverse);

/* Sets the length fields and checksums of the tunnel headers that follow
 * the 14-byte Ethernet header in hdrs (len bytes in all: Ethernet, then the
 * outer headers from the outermost in), for an inner datagram of inner_len
 * bytes behind them. 0; -10037 when the headers do not parse as tunnel
 * headers ending at len; -10005 when a length does not fit its field. */
int pkt_util_fix_tunnel_headers(uint8_t *hdrs, uint32_t len, uint32_t inner_len);

/* The tunnel layer's link headers for a reply into the packet's connection:
 * the Ethernet header (destination dst_mac when given) and the outer tunnel
 * headers, in a buffer of the driver heap (zr_free) in *out of *out_len
 * bytes. 0 or an error (outputs cleared). */
int transition_create_link_headers(struct core_pkt *pkt, const uint8_t *dst_mac, int swap,
                                   uint8_t **out, uint32_t *out_len);

/* ---- Injection wrappers -----------------------------------------------------
 *
 * Each sets the checksums its protocol needs in the caller's headers and
 * hands the pieces to zr_dev_inject on interface id of dom; direction is
 * ZR_INJECT_OUT or 0. -10003 when a required header is missing, else the
 * injection's result. The IPv4 header length comes from its IHL. */
int core_inject_ip_pkt(const void *link, uint32_t link_len, void *iph, const void *data,
                       uint32_t data_len, struct core_dom_sdh_object *dom, uint32_t id,
                       uint32_t direction);
int core_inject_tcp_pkt(const void *link, uint32_t link_len, void *iph, void *tcph,
                        uint32_t tcp_len, const void *data, uint32_t data_len,
                        struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction);
int core_inject_udp_pkt(const void *link, uint32_t link_len, void *iph, void *udph,
                        uint32_t udp_len, const void *data, uint32_t data_len,
                        struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction);
int core_inject_icmp_pkt(const void *link, uint32_t link_len, void *iph, void *icmph,
                         uint32_t icmp_len, const void *data, uint32_t data_len,
                         struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction);
int core_inject_ipv6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
                         const void *data, uint32_t data_len, struct core_dom_sdh_object *dom,
                         uint32_t id, uint32_t direction);
int core_inject_tcp6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
                         void *tcph, uint32_t tcp_len, const void *data, uint32_t data_len,
                         struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction);
int core_inject_udp6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
                         void *udph, uint32_t udp_len, const void *data, uint32_t data_len,
                         struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction);
int core_inject_icmp6_pkt(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
                          void *icmph, uint32_t icmp_len, const void *data, uint32_t data_len,
                          struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction);

/* ---- TCP control segments ----------------------------------------------------
 *
 * zr_pkt_send_tcp_ctl (conntrack.h) builds one 20-byte-header segment for
 * the packet's connection and injects it towards the receiver (reverse 0)
 * or the sender (reverse 1); a peer MAC, when given, is the segment's link
 * destination.
 *
 * A reset in the packet's own direction with (seq1, ack1) unless both are
 * 0, then, unless that failed, one in the reverse direction with (seq2,
 * ack2) unless both are 0. The first non-zero result, else 0. */
int zr_packet_build_double_reset(struct core_pkt *pkt, void *conn, uint32_t seq1, uint32_t ack1,
                                 uint32_t seq2, uint32_t ack2);

/* ---- Fake devices and packets -------------------------------------------- */

/* A device object carrying its own interface row. */
struct fake_zrdev {
    struct zrdev dev;
    struct zr_dev_info_s info;
};
/* 0 and *out; -10001 without memory, or the interface row's error. */
int fake_zrdev_new_from_id(struct zrdev **out, struct core_dom_sdh_object *dom, uint32_t id);
void fake_zrdev_delete(struct zrdev *dev);

#define FAKE_PKT_OUTGOING 0x1

/* A zr_pkt over a frame buffer. Fields after net_len are set in held
 * copies only. */
struct fake_pkt {
    struct zr_pkt zp;        /* a copy of fake_pkt_ops (empty in a held copy) */
    uint32_t id;             /* interface id, 0xFFFFFFFF without a device */
    uint32_t flags;          /* FAKE_PKT_OUTGOING */
    uint8_t *frame;
    uint32_t frame_len;
    uint32_t link_len;
    uint16_t ethertype;
    uint8_t *net;            /* network header, NULL without one */
    uint32_t net_len;        /* bytes after the link header; held copy: IP header length */
    uint8_t *trans;
    uint32_t trans_len;
    uint8_t *payload;
    uint32_t payload_len;
    const uint8_t *cursor;   /* read position, NULL when no read is open */
};

extern const struct zr_pkt_ops fake_pkt_ops;

/* The link header of a frame: 14 bytes for Ethernet II (a type word of
 * 0x0601 or more other than 0x8100), 18 for one 802.1Q tag over a network
 * type; *etype the network type. 0 when the frame has no network header. */
uint32_t fake_pkt_link_header(const uint8_t *frame, uint32_t len, uint16_t *etype);
/* 0 and *out over frame (copy 0) or a copy of it; -10001 without memory. */
int fake_pkt_new_from_buffer(struct fake_pkt **out, uint8_t *frame, uint32_t len, uint32_t id,
                             int outgoing, int copy);
/* A held copy of a parsed packet: link header and datagram with the parsed
 * pointers, the IPv4 and TCP checksums recomputed. 0; -10001; -10002 when
 * the datagram's chunks exceed its length; an iterator error. */
int fake_pkt_new_copy_from_core_pkt(struct fake_pkt **out, struct core_pkt *pkt, int unused);
void fake_pkt_delete(struct fake_pkt *pkt);
/* A fake packet is never injected by itself: does nothing. */
void fake_pkt_inject(struct fake_pkt *pkt);

#ifdef __cplusplus
}
#endif
#endif
