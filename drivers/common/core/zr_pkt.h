/*
 * The platform packet (zr_pkt) and the interface device object (zrdev).
 *
 * A zr_pkt starts with a table of 11 operations, copied into the object,
 * followed by the variant's own fields. Variants: the platform's message
 * packet, the reassembled datagram, the tunnel inner packet and the fake
 * packet over a buffer. Optional slots are NULL when a variant lacks them.
 *
 *   slot  operation            contract
 *   0     get_frame_header     link header in front of the IP header, its
 *                              length and EtherType (host order)
 *   1     get_length           bytes from the IP header to the end
 *   2     read_start           begins a read at the IP header; -10006 while
 *                              a read is open
 *   3     read                 next contiguous chunk; -10028 after the last
 *   4     read_end             ends the read
 *   5     get_valid_checksum   hardware transport checksum, 0xFFFFFFFF none
 *   6     hw_verified          optional: hardware verified the checksum
 *   7     packet_event_notify  optional
 *   8     late_init            optional: called with the new core_pkt
 *   9     zero_length          optional: an IPv4 total length of 0 means
 *                              "the whole datagram"
 *   10    get_tunnel_depth     optional: nesting depth of a tunnel packet
 */
#ifndef ZR_PKT_H
#define ZR_PKT_H

#include <stdint.h>

#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct zr_pkt;
struct core_pkt;
struct core_dom_sdh_object;

struct zr_pkt_ops {
    int (*get_frame_header)(struct zr_pkt *pkt, uint8_t **hdr, uint32_t *len, uint16_t *etype);
    uint32_t (*get_length)(struct zr_pkt *pkt);
    int (*read_start)(struct zr_pkt *pkt);
    int (*read)(struct zr_pkt *pkt, const uint8_t **data, uint32_t *len);
    void (*read_end)(struct zr_pkt *pkt);
    uint32_t (*get_valid_checksum)(struct zr_pkt *pkt, int kind);
    int (*hw_verified)(struct zr_pkt *pkt);
    void (*packet_event_notify)(struct zr_pkt *pkt, int event);
    void (*late_init)(struct zr_pkt *pkt, struct core_pkt *cp);
    int (*zero_length)(struct zr_pkt *pkt);
    uint32_t (*get_tunnel_depth)(struct zr_pkt *pkt, uint32_t *out);
};

struct zr_pkt {
    struct zr_pkt_ops ops;
};

#define ZR_PKT_NO_CHECKSUM 0xFFFFFFFFu

/* The platform-independent device object of one network interface. */
struct zrdev {
    struct core_dom_sdh_object *dom;
    uint32_t id;            /* 1..31 */
    const char *name;
    uint32_t mtu;
    const uint8_t *lladdr;  /* link address */
    uint32_t lladdr_len;
};

/* ---- Interfaces and injection (the platform's packet hook) ------------- */

/* zr_dev_info_s, one row of the interface list (ioctl command 4):
 *
 *   offset  size  field
 *   0       4     u32 interface id
 *   4       8     link address (first 8 bytes at most)
 *   12      4     u32 link address length, at most 8
 *   16      128   the whole interface name, NUL-terminated
 *   144     4     u32 MTU
 */
#define ZR_DEV_INFO_SIZE 148
struct zr_dev_info_s {
    uint32_t id;
    uint8_t lladdr[8];
    uint32_t lladdr_len;
    char name[128];
    uint32_t mtu;
};

#define ZR_INJECT_OUT 0x01 /* flags bit 0: outward; clear: towards the host */

int zr_dev_get_info_for_id(struct zr_dev_info_s *info, struct core_dom_sdh_object *dom,
                           uint32_t id);
/* 0 and the frame sent; -10014 not IPv4, -10031 no interface, -10001 no
 * memory, -10013 the stack refused it. No configuration or tap mode: 0 and
 * nothing sent. The caller keeps its buffers. */
int zr_dev_inject(struct core_dom_sdh_object *dom, uint32_t id, uint32_t flags,
                  const void *link, uint32_t link_len, const void *ip, uint32_t ip_len,
                  const void *trans, uint32_t trans_len, const void *data, uint32_t data_len);

#ifdef __cplusplus
}
#endif
#endif
