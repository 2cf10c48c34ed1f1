/*
 * Tunnel handling (component "mod:transition"): IPv4 packets that carry
 * another IP packet (IPv4 in IPv4, IPv6 in IPv4, GRE) and IPv6 packets that
 * carry IPv4 are decapsulated, and the inner packet runs the whole stage
 * chain as a packet of its own (tr_pkt_ops, reading through the outer
 * packet's iterator); its verdict becomes the outer packet's. Teredo (IPv6
 * over UDP) is recognised but not decapsulated. A reply into a tunnelled
 * connection gets the stack of tunnel headers rebuilt in front of it.
 *
 * Files:
 *   tr_pkt.c       the tunnel packet object, its operations and cache
 *   tr_filter.c    the stage: recognition, decapsulation, re-entry
 *   tr_teredo.c    the Teredo scan and its anomaly handling
 *   tr_headers.c   the header copies and the link headers of a reply
 *
 * Tunnel kinds and what each strips from the outer packet's network data:
 *
 *   kind          recognised by              inner type     stripped
 *   IPv4 in IPv4  IPv4 protocol 4            0x0800         IPv4 header
 *   IPv6 in IPv4  IPv4 protocol 41           0x86DD         IPv4 header
 *   GRE           IPv4 protocol 47           GRE type       IPv4 header + 4
 *                                                           (+ 8 with the
 *                                                           sequence bit)
 *   IPv4 in IPv6  IPv6 next header 4         0x0800         IPv6 header with
 *                                                           its extensions
 *
 * The tunnel depth (slot 10) counts tunnels only; the dispatcher's own
 * re-entry count caps every nesting of tunnels and reassemblies.
 */
#ifndef TRANSITION_H
#define TRANSITION_H

#include <stdint.h>

#include "core_pkt.h"
#include "zr_os.h"

/* Filter variables read. */
#define TR_VAR_IPV4_TUNNEL_FILTERING 76
#define TR_VAR_IPV6_TUNNEL_FILTERING 77
#define TR_VAR_STRICT_TEREDO_PORT_CHECK 78
#define TR_VAR_DROP_TEREDO_ANOMALIES 79
#define TR_VAR_MAX_TUNNEL_DEPTH 80
#define TR_VAR_MAX_TUNNEL_DEPTH_EXCEEDED 81

/* IPV4_TUNNEL_FILTERING (and its IPv6 twin): 0 off, 2 drop every candidate,
 * any other value decapsulate and filter. */
#define TR_FILTERING_OFF 0
#define TR_FILTERING_DROP 2

#define TR_PROTO_IPIP 4
#define TR_PROTO_IPV6 41
#define TR_PROTO_GRE 47
#define TR_PROTO_UDP 17

#define TR_LINK_HLEN 14
#define TR_GRE_HLEN 4
#define TR_GRE_SEQ_HLEN 8
#define TR_GRE_FLAG_SEQ 0x1000
/* Checksum, routing and key present, and the version bit the endpoint
 * refuses: such GRE is never decapsulated. */
#define TR_GRE_REFUSED 0xE002

#define TR_TEREDO_PORT 3544
#define TR_TEREDO_MIN_PAYLOAD 40
#define TR_IP6_HLEN 40
#define TR_TRACE "net.transition"

/* Copies the tunnel headers of pkt's own level (pkt's platform packet is a
 * tunnel object) into buf, addresses exchanged when swap; 0 or an error. */
typedef int (*tr_header_copy_fn)(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size);

/* The tunnel packet: a platform packet reading through the outer packet. */
struct tr_pkt {
	struct zr_pkt zp;
	struct core_dom_sdh_object *dom;
	struct core_pkt *outer;
	uint32_t depth;          /* the outer packet's depth + 1 */
	uint32_t strip;          /* bytes of the outer network data in front of the inner */
	uint16_t link_len;       /* TR_LINK_HLEN */
	uint16_t ethertype;      /* of the inner packet */
	uint32_t inner_len;      /* the outer packet's length - strip */
	uint8_t link_hdr[TR_LINK_HLEN];
	uint8_t reading;         /* a read through the outer iterator is open */
	tr_header_copy_fn copy;
};

extern const struct zr_pkt_ops tr_pkt_ops;

/* The tunnel object of a platform packet, or NULL when it is another kind. */
struct tr_pkt *tr_pkt_of(struct zr_pkt *zp);
/* The tunnel depth of a platform packet: slot 10, 0 without it. */
uint32_t tr_depth_of(struct zr_pkt *zp);
/* Copies n bytes of pkt from offset (iterator mode) into buf; 0, or an
 * iterator error (-10028 when the packet ends first). */
int tr_read_bytes(struct core_pkt *pkt, int mode, uint32_t offset, uint8_t *buf, uint32_t n);

/* ---- tr_pkt.c --------------------------------------------------------------- */
int transition_create(struct tr_pkt **out, struct core_pkt *pkt, uint16_t ethertype,
    uint32_t strip, tr_header_copy_fn copy);
/* Returns the object to the domain's cache. */
void tr_pkt_free(struct tr_pkt *tr);

/* ---- tr_filter.c ------------------------------------------------------------ */
int transition_handle_ipv4(struct core_pkt *pkt, struct tr_pkt **out);
int transition_handle_ipv6(struct core_pkt *pkt, struct tr_pkt **out);
int transition_strip_ipip(struct core_pkt *pkt, struct tr_pkt **out);
int transition_strip_6in4(struct core_pkt *pkt, struct tr_pkt **out);
int transition_strip_ipv4_gre(struct core_pkt *pkt, struct tr_pkt **out);
int transition_strip_4in6(struct core_pkt *pkt, struct tr_pkt **out);
int transition_reinject(struct core_pkt *pkt, struct tr_pkt *inner, uint32_t mask);
/* The self-contained form of the stage, which the dispatcher does not use:
 * family 0 IPv4, 1 IPv6. */
int transition_packet_hook_common(struct core_pkt *pkt, uint32_t mask, int family);
int transition_packet_hook_v4(struct core_pkt *pkt);
int transition_packet_hook_v6(struct core_pkt *pkt);

/* ---- tr_teredo.c ------------------------------------------------------------ */
/* Offsets in the UDP payload, -1 when absent; the origin as sent before
 * its complement, in network order. */
struct tr_teredo_scan {
	int32_t origin_off;
	int32_t auth_off;
	int32_t ipv6_off;
	uint8_t origin_addr[4];
	uint16_t origin_port;
	uint8_t ipv6[TR_IP6_HLEN];
};
int transition_preparse_teredo(struct core_pkt *pkt, struct tr_teredo_scan *scan);
int transition_handle_teredo(struct core_pkt *pkt);
int zr_teredo_filter(struct core_pkt *pkt);

/* ---- tr_headers.c ----------------------------------------------------------- */
int transition_header_copy_ipv4(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size);
int transition_header_copy_ipv6(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size);
int transition_header_copy_ipv4_gre(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size);
int transition_header_copy_teredo(struct core_pkt *pkt, int swap, uint8_t *buf, uint32_t size);

/* Does nothing: no state outlives a packet. */
void transition_cleanup(void);

#endif
