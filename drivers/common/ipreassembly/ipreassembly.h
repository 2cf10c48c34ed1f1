/*
 * IP reassembly (component "mod:ipreassembly"): the fragments of IPv4 and
 * IPv6 datagrams are collected per datagram, and every contiguous run that
 * grows past what was already inspected is handed to the dispatcher as a
 * rebuilt packet (ir_pkt_ops) that runs the whole stage chain again.
 *
 * Files:
 *   ir_rbtree.c    the red-black tree of the reassembly table
 *   ir_table.c     the domain: table, activity list, references, cleanup
 *   ir_process.c   fragment insertion, hand-out and release, the stage
 *   ir_pkt_ops.c   the rebuilt packet's operations
 *   ir_icmp.c      time-exceeded answers for timed-out reassemblies
 *
 * Reassembly key (38 bytes, zero-filled, compared as bytes): u8 family (4
 * or 6), u8 key length (13 or 38), then
 *
 *   IPv4: u16 identification @2, u32 source @4, u32 destination @8,
 *         u8 protocol @12 (all as in the header)
 *   IPv6: u32 identification of the fragment header @2, 16-byte source @6,
 *         16-byte destination @22
 *
 * The IPv4 key carries the protocol (RFC 791): two datagrams with the same
 * identification and addresses but different protocols stay apart.
 *
 * Offsets of fragment data count from the start of the IP payload. The
 * first fragment's transport header is kept in the saved header area, so
 * its node starts at the transport header's length.
 *
 * Lock order: the domain lock (table, activity list, count) before a
 * reassembly's own lock (fragment list, flags, order/locked/scanned/read).
 * Neither is held across a call into the dispatcher or the injection.
 */
#ifndef IPREASSEMBLY_H
#define IPREASSEMBLY_H

#include <stdint.h>

#include "core_pkt.h"
#include "ir_rbtree.h"
#include "zr_os.h"

#define IR_KEY_LEN 38
#define IR_KEY_LEN_V4 13
#define IR_IP4_HLEN 20
#define IR_IP6_HLEN 40
#define IR_LINK_HLEN 14
#define IR_TCP_HLEN 20

/* Filter variables read. */
#define IR_VAR_TIMEOUT_MSEC 0
#define IR_VAR_MAX_IPFRAG 18
#define IR_VAR_SEND_TIME_EXCEEDED 19
#define IR_VAR_OVERLAP_POLICY 68
#define IR_VAR_STREAMING 69

/* Overlap policies (variable 68); any other value refuses overlaps but lets
 * the fragment pass. */
#define IR_OVERLAP_DROP (-1)
#define IR_OVERLAP_KEEP_OLD 1
#define IR_OVERLAP_KEEP_NEW 2

/* ir_pkt flags, and (read_flags) the read state of the rebuilt packet,
 * kept apart so that its reader never writes the byte the fragments set. */
#define IR_F_OUTGOING 0x01
#define IR_F_COMPLETE 0x02
#define IR_F_FIRST 0x04
#define IR_F_LAST 0x08
#define IR_F_READING 0x10
#define IR_F_READ_STATE 0x60
#define IR_READ_IP 0x00
#define IR_READ_TRANS 0x20
#define IR_READ_DATA 0x40

/* One fragment's data: [offset, offset + length) of the IP payload. */
struct ir_frag {
	struct ir_frag *prev, *next;
	uint16_t offset;
	uint16_t length;
	uint8_t *data;
	uint8_t bytes[];
};

static inline uint32_t ir_frag_end(const struct ir_frag *f)
{
	return (uint32_t)f->offset + f->length;
}

struct ir_domain;

/* One datagram being reassembled. */
struct ir_pkt {
	uint8_t key[IR_KEY_LEN];              /* [I] */
	struct ir_pkt *lru_prev, *lru_next;   /* [domain lock] activity list */
	struct ir_rb_node node;               /* [domain lock] */
	uint8_t in_table;                     /* [domain lock] in table and list */
	uint32_t refs;                        /* [atomic] */
	uint64_t last_usec;                   /* [domain lock] time of the latest fragment */
	struct zr_pkt zp;                     /* the rebuilt packet */
	struct ir_domain *dom;                /* [I] */
	struct core_pkt *cur;                 /* [lock] fragment whose run is handed out */
	struct ir_frag *head, *tail;          /* [lock] sorted, no overlaps */
	zr_spinlock lock;
	uint8_t flags;                        /* [lock] IR_F_* */
	uint8_t read_flags;                   /* [reader] IR_F_READING, IR_F_READ_STATE */
	uint16_t order;                       /* [lock] end of the contiguous run */
	uint16_t locked;                      /* [lock; stable while handed out] end of
	                                       * the run handed out, 0 none */
	uint16_t scanned;                     /* [lock; stable while handed out] end of
	                                       * the inspected run */
	uint16_t read;                        /* [reader] read position */
	uint8_t link_len, ip_hlen, trans_hlen;/* [lock] of the rebuilt packet */
	uint8_t link_hdr[CORE_PKT_LINK_COPY]; /* [lock] saved from the first fragment */
	uint8_t ip_hdr[CORE_PKT_IP_COPY];
	uint8_t trans_hdr[CORE_PKT_TRANS_COPY];
	uint8_t ip4_orig[IR_IP4_HLEN];        /* the IPv4 header as received */
	uint16_t ethertype;
	uint32_t log_id;                      /* [I] state of the creating fragment */
	uint8_t log_flags;
	uint32_t vport;
	uint32_t ifid;                        /* [I] interface of the fragments */
	uint32_t tunnel_depth;                /* [lock; stable while handed out] tunnels
	                                       * around the handed-out fragment */
};

/* The reassemblies of the domain. */
struct ir_domain {
	struct core_dom_sdh_object *owner; /* [I] */
	zr_spinlock lock;
	struct ir_rb_tree tree;            /* [lock] ordered by key */
	struct ir_pkt *lru_head, *lru_tail;/* [lock] least recent first */
	uint32_t count;                    /* [lock] */
	zr_cached_allocator *cache;        /* [I] "ir_pkt" */
	uint32_t up;                       /* [atomic] */
};

extern const struct zr_pkt_ops ir_pkt_ops;

static inline struct ir_pkt *ir_pkt_from_zr_pkt(struct zr_pkt *zp)
{
	return (struct ir_pkt *)(void *)((uint8_t *)zp - offsetof(struct ir_pkt, zp));
}

/* ---- ir_table.c ---------------------------------------------------------- */
struct ir_domain *ir_domain_of(struct core_dom_sdh_object *dom);
void ir_make_key(const struct core_pkt *pkt, uint8_t key[IR_KEY_LEN]);
struct ir_pkt *ir_pkt_find_for_pkt(struct ir_domain *d, struct core_pkt *pkt);
/* NULL when the table holds `max` reassemblies or no memory is left. */
struct ir_pkt *ir_pkt_create_for_pkt(struct ir_domain *d, struct core_pkt *pkt, uint32_t max);
/* Takes it out of the table and the list (domain lock held); 1 when it was
 * there, the table's reference then belonging to the caller. */
int ir_unlink_locked(struct ir_domain *d, struct ir_pkt *ir);
void ipkt_get(struct ir_pkt *ir);
void ipkt_put(struct ir_pkt *ir);
void ir_frag_free_list(struct ir_frag *f);
void ir_pkt_locked_dump(struct ir_pkt *ir);

/* ---- ir_process.c -------------------------------------------------------- */
int ipreassembly_process(struct core_pkt *pkt, struct ir_pkt **out);
void ipreassembly_complete(struct ir_pkt *ir);

/* ---- ir_icmp.c ----------------------------------------------------------- */
/* A time-exceeded answer, ready for the injection wrappers (which set the
 * checksums). */
struct ir_icmp_msg {
	uint8_t link[IR_LINK_HLEN];
	uint8_t ip[IR_IP6_HLEN];
	uint32_t ip_len;
	uint8_t icmp[8];
	uint8_t *data;       /* points into inline_data or an allocation */
	uint32_t data_len;
	uint8_t inline_data[IR_IP4_HLEN + 8];
	int ipv6;
	uint32_t direction;  /* ZR_INJECT_OUT when the fragments came in */
};
/* 0, or -10001 when the IPv6 data cannot be allocated (the message is then
 * empty). ir_icmp_msg_free releases what the build allocated. */
int ipreassembly_build_icmp(struct ir_pkt *ir, struct ir_icmp_msg *msg);
void ir_icmp_msg_free(struct ir_icmp_msg *msg);
int ipreassembly_send_icmp(struct ir_pkt *ir);

/* The injection calls of the time-exceeded answers, replaceable by tests
 * (ir_seams.c; NULL restores the defaults). */
struct ir_glue {
	int (*inject_icmp)(const void *link, uint32_t link_len, void *iph, void *icmph,
	    uint32_t icmp_len, const void *data, uint32_t data_len, struct core_dom_sdh_object *dom,
	    uint32_t id, uint32_t direction);
	int (*inject_icmp6)(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6_len,
	    void *icmph, uint32_t icmp_len, const void *data, uint32_t data_len,
	    struct core_dom_sdh_object *dom, uint32_t id, uint32_t direction);
};
extern const struct ir_glue *ipreassembly_glue;
extern const struct ir_glue ipreassembly_default_glue;
void ipreassembly_set_glue(const struct ir_glue *glue);

/* The self-contained form of the stage, which the dispatcher does not use. */
int ipreassembly_packet_hook(struct core_pkt *pkt, uint32_t mask);
int ipreassembly_packet_hook_v4(struct core_pkt *pkt);
int ipreassembly_packet_hook_v6(struct core_pkt *pkt);

#endif
