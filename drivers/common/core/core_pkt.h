/*
 * The core packet object and the stage dispatcher.
 *
 * core_pkt_hook parses a platform packet (zr_pkt.h) once into a core_pkt
 * taken from the domain's "packet" cache, chooses the interface's stateful
 * record and runs core_pkt_filter: sanity -> transport check -> fragments
 * (rules, reassembly with re-entry) or connection look-up -> bypass ->
 * [mask 0x10: blacklist, rules] -> [stateful: tunnels, stateful stage] ->
 * event record. Verdicts: 0 pass, 1 drop, 2 bypass.
 *
 * Offsets of the parsed fields (transport header, payload) count from the
 * start of the IP header.
 */
#ifndef CORE_PKT_H
#define CORE_PKT_H

#include <stddef.h>
#include <stdint.h>

#include "core_log.h"
#include "zr_os.h"
#include "zr_pkt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CORE_PKT_IS_INCOMING 0x0
#define CORE_PKT_IS_OUTGOING 0x1
#define CORE_PKT_IS_INNER 0x2

#define CORE_VERDICT_PASS 0
#define CORE_VERDICT_DROP 1
#define CORE_VERDICT_BYPASS 2

#define CORE_HOOK_MASK_ALL 0xFFFFFFFFu
#define CORE_HOOK_MASK_RULES 0x10u
#define CORE_HOOK_MASK_STATEFUL 0x100u

#define CORE_PKT_LINK_COPY 32
#define CORE_PKT_IP_COPY 48
#define CORE_PKT_TRANS_COPY 32

#define CORE_FRAG_OFFSET_MASK 0x1FFF
#define CORE_FRAG_MF 0x2000

#define ETHERTYPE_IP 0x0800
#define ETHERTYPE_ARP 0x0806
#define ETHERTYPE_IPV6 0x86DD

/* Filter variables the dispatcher reads. */
#define CORE_VAR_HOST_DETECT_MODE 16
#define CORE_VAR_DROP_IPV6_RH0 83
#define CORE_VAR_FIREWALL_ENABLED 90
#define CORE_VAR_DPI_ENABLED 91

/* Iterator modes. */
#define CORE_ITER_IP 1
#define CORE_ITER_TRANS 2
#define CORE_ITER_PAYLOAD 3

/* A read position over the packet's chunks (header fetches, iterator). */
struct core_pkt_cursor {
    struct zr_pkt *raw;
    const uint8_t *chunk; /* current chunk, NULL before the first */
    uint32_t chunk_off;   /* offset of the chunk from the IP header */
    uint32_t chunk_len;
    int done;             /* the read reported its end */
};

struct core_pkt_iter {
    uint32_t start; /* offset from the IP header of the first byte */
    uint32_t pos;   /* next byte to hand out */
    uint32_t end;   /* 0: no end */
    struct core_pkt_cursor cur;
    int open;
};

struct core_pkt {
    struct zr_pkt *raw_pkt;
    uint32_t flags;          /* CORE_PKT_IS_* */
    struct zrdev *zrdev;
    uint8_t *conf;           /* the image in force for this packet */
    uint32_t log_id;         /* (stages) id of the packet's event record */
    const uint8_t *ifrec;    /* interface stateful record, or NULL */
    uint8_t log_flags;       /* (stages) bits 0-1 log, bit 5 id field */
    uint8_t log_flags2;      /* (stages) bit 0: an agent-communication rule passed it */
    void *conn;              /* (stages) connection */
    uint32_t conn_hash;
    void *hostent;           /* (stages) remote-host entry */
    uint32_t seq;
    zr_time time;
    uint32_t hook_mask;
    uint32_t vport;          /* (stages) virtual port */
    struct core_pkt_iter iter;
    uint32_t dgram_len;
    uint32_t ip_total_len;   /* IPv4 total length as parsed (0 replaced) */
    uint16_t link_len;
    uint16_t ethertype;
    uint16_t ip_hlen;
    uint16_t proto;
    uint16_t trans_off;
    uint16_t trans_hlen;
    uint16_t payload_off;
    uint32_t payload_len;
    uint16_t frag;           /* bits 0-12 offset (8-byte units), bit 13 MF */
    uint32_t ident;
    uint8_t reentry;         /* dispatcher runs around this one (0: from the hook) */
    int32_t payload_result;  /* (stages) -10000: payload inspection ended the UDP
                              * connection; -10020: the segment tracker reset it */
    /* everything above is cleared when the object is taken */
    uint8_t link_hdr[CORE_PKT_LINK_COPY];
    uint8_t ip_hdr[CORE_PKT_IP_COPY];
    uint8_t trans_hdr[CORE_PKT_TRANS_COPY];
    struct qva_log_entry_s log_rec;
    uint8_t keybuf[QVA_LOG_KEYBUF_SIZE];
};

#define CORE_PKT_CLEAR_SIZE offsetof(struct core_pkt, link_hdr)

static inline int core_pkt_is_outgoing(const struct core_pkt *p)
{
    return (p->flags & CORE_PKT_IS_OUTGOING) != 0;
}
static inline int core_pkt_is_ip(const struct core_pkt *p)
{
    return p->ethertype == ETHERTYPE_IP || p->ethertype == ETHERTYPE_IPV6;
}
/* Network-order fields of the header copies. */
static inline uint16_t core_be16(const uint8_t *b)
{
    return (uint16_t)(b[0] << 8 | b[1]);
}
static inline uint32_t core_be32(const uint8_t *b)
{
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
static inline void core_put_be16(uint8_t *b, uint32_t v)
{
    b[0] = (uint8_t)(v >> 8);
    b[1] = (uint8_t)v;
}
static inline void core_put_be32(uint8_t *b, uint32_t v)
{
    core_put_be16(b, v >> 16);
    core_put_be16(b + 2, v);
}
/* A usable IPv4 (IPv6) header: its EtherType, at least 20 (40) bytes and
 * version 4 (6). */
static inline int core_pkt_has_ipv4_hdr(const struct core_pkt *p)
{
    return p->ethertype == ETHERTYPE_IP && p->ip_hlen >= 20 && (p->ip_hdr[0] >> 4) == 4;
}
static inline int core_pkt_has_ipv6_hdr(const struct core_pkt *p)
{
    return p->ethertype == ETHERTYPE_IPV6 && p->ip_hlen >= 40 && (p->ip_hdr[0] >> 4) == 6;
}
static inline int core_pkt_is_fragment(const struct core_pkt *p)
{
    return (p->frag & (CORE_FRAG_OFFSET_MASK | CORE_FRAG_MF)) != 0;
}
/* Filter variable id of an image (its slots at 36 + 4 x id). */
static inline uint32_t core_conf_var(const uint8_t *conf, uint32_t id)
{
    return __atomic_load_n((const uint32_t *)(const void *)(conf + 36 + 4 * (size_t)id),
                           __ATOMIC_RELAXED);
}
static inline uint32_t core_pkt_var(const struct core_pkt *p, uint32_t id)
{
    return core_conf_var(p->conf, id);
}

int core_pkt_hook(struct zr_pkt *pkt, struct zrdev *dev, int dir, uint32_t mask);
/* Runs the dispatcher again on a packet rebuilt from `outer` (a reassembled
 * datagram, a tunnel's inner packet): same device and direction, one
 * re-entry deeper. A packet that would be more than CORE_PKT_REENTRY_MAX
 * re-entries deep is dropped without being parsed, whatever the filter
 * variables say, so that nesting cannot exhaust the stack. */
#define CORE_PKT_REENTRY_MAX 8
int core_pkt_hook_reentry(struct zr_pkt *pkt, const struct core_pkt *outer, uint32_t mask);
int core_pkt_filter(struct core_pkt *pkt, uint8_t *conf, uint32_t mask, const uint8_t *ifrec);

struct core_pkt *core_pkt_allocator_get(struct core_dom_sdh_object *dom);
void core_pkt_allocator_put(struct core_pkt *pkt, struct core_dom_sdh_object *dom);
int dom_core_pkt_allocator_init(struct core_dom_sdh_object *dom);
void dom_core_pkt_allocator_exit(struct core_dom_sdh_object *dom);

/* The image's interface record for a device id, or NULL. */
const uint8_t *core_pkt_choose_ifrec(const uint8_t *conf, const struct zrdev *dev);
uint32_t core_pkt_is_stateful_enabled(struct core_pkt *pkt);
int core_pkt_integchk_trans(struct core_pkt *pkt, uint8_t *conf);

int core_pkt_iterate_start(struct core_pkt *pkt, int mode, uint32_t offset);
int core_pkt_iterate_read(struct core_pkt *pkt, const uint8_t **data, uint32_t *len);
void core_pkt_iterate_end(struct core_pkt *pkt);
void core_pkt_cursor_init(struct core_pkt_cursor *cur, struct zr_pkt *raw);
uint32_t core_pkt_fetch_header(struct core_pkt_cursor *cur, void *dst, uint32_t offset,
                               uint32_t needed, uint32_t maximum);
void dbgdumppkt(struct core_pkt *pkt);
void __zr_trace_packet(uint32_t level, const char *file, int line, const char *msg,
                       struct core_pkt *pkt);

/* Driver-wide switch: IPv6 frames bypass (0 at load; nothing changes it). */
extern volatile uint32_t qva_core_global_ipv6_bypass;

/* ---- Stages of other parts, as the dispatcher calls them --------------- */
int micro_packet_hook_common(struct core_pkt *pkt);
/* The same stage by family; the dispatcher calls the common entry. */
int micro_packet_hook_v4(struct core_pkt *pkt);
int micro_packet_hook_v6(struct core_pkt *pkt);
int blacklist_packet_hook_v4(struct core_pkt *pkt);
int blacklist_packet_hook_v6(struct core_pkt *pkt);
int packet_filter(struct core_pkt *pkt, uint8_t *conf);
struct ir_handle;
int ip_reassembly(struct core_pkt *pkt, struct ir_handle **out);
struct zr_pkt *ir_zr_pkt_from_irh(struct ir_handle *irh);
void ip_reassembly_release(struct ir_handle *irh);
/* Drops the reassembly queues that timed out; run by the connection cleanup
 * callout. */
void ipreassembly_cleanup(struct core_dom_sdh_object *dom, const zr_time *now);
int transition_pkt_filter(struct core_pkt *pkt, uint32_t mask);
void conntrack_lookup(struct core_pkt *pkt, uint8_t *conf);
int stateful_process(struct core_pkt *pkt);
void hostent_put(void *hostent);
int verifier_log(struct core_pkt *pkt, struct zrdev *dev, int reason, int include,
                 const char *note);
int packet_log(struct core_pkt *pkt, uint32_t rule_id, uint32_t reason, uint32_t type);
/* packet_log with a note of at most 16 bytes (NULL: none). */
int packet_log_note(struct core_pkt *pkt, uint32_t rule_id, uint32_t reason, uint32_t type,
                    const char *note);

/* The stage table the dispatcher goes through (core_pkt_default_stages);
 * in test builds only (qva_driver_test_seams), core_pkt_set_stages puts a
 * test's own table in place (NULL restores the default). */
struct core_pkt_stages {
    int (*micro)(struct core_pkt *pkt);
    int (*blacklist_v4)(struct core_pkt *pkt);
    int (*blacklist_v6)(struct core_pkt *pkt);
    int (*rules)(struct core_pkt *pkt, uint8_t *conf);
    int (*reassembly)(struct core_pkt *pkt, struct ir_handle **out);
    struct zr_pkt *(*reassembled_pkt)(struct ir_handle *irh);
    void (*reassembly_release)(struct ir_handle *irh);
    int (*tunnels)(struct core_pkt *pkt, uint32_t mask);
    void (*conn_lookup)(struct core_pkt *pkt, uint8_t *conf);
    int (*stateful)(struct core_pkt *pkt);
    void (*hostent_release)(void *hostent);
    int (*verifier_log)(struct core_pkt *pkt, struct zrdev *dev, int reason, int include,
                        const char *note);
    int (*packet_log)(struct core_pkt *pkt, uint32_t rule_id, uint32_t reason, uint32_t type);
};
void core_pkt_set_stages(const struct core_pkt_stages *stages);
extern const struct core_pkt_stages core_pkt_default_stages;
extern const struct core_pkt_stages *core_pkt_stages;

/* The stage table in force. A test may swap it while frames run on other
 * threads, so it is read with an acquire load (a plain load on x86). */
static inline const struct core_pkt_stages *core_pkt_stage_table(void)
{
    return __atomic_load_n(&core_pkt_stages, __ATOMIC_ACQUIRE);
}

/* ---- Checksums, TCP options, frame copies --------------------------------- */
uint16_t dataxsum(const void *data, uint32_t offset, uint32_t len);
void zr_set_ip_xsum(void *iph);
void zr_set_tcp_full_xsum(const void *iph, void *tcph, const void *data, uint32_t data_len);
void zr_set_udp_full_xsum(const void *iph, void *udph, const void *data, uint32_t data_len);
void zr_set_icmp_full_xsum(const void *iph, void *icmph, uint32_t hdr_len, const void *data,
                           uint32_t data_len);
void zr_set_tcp6_full_xsum(const void *src, const void *dst, void *tcph, const void *data,
                           uint32_t data_len);
void zr_set_udp6_full_xsum(const void *src, const void *dst, void *udph, const void *data,
                           uint32_t data_len);
void zr_set_icmp6_full_xsum(const void *src, const void *dst, void *icmph, uint32_t hdr_len,
                            const void *data, uint32_t data_len);
uint32_t core_pkt_tcp_swcksum(struct core_pkt *pkt);

struct core_tcp_opt_parser {
    struct core_pkt *pkt;
    const uint8_t *opts;
    uint32_t len;
    uint32_t pos;
    int started; /* an iterator is open */
};
int core_pkt_tcp_opt_parser_start(struct core_tcp_opt_parser *p, struct core_pkt *pkt);
int core_pkt_tcp_opt_parser_next(struct core_tcp_opt_parser *p, const uint8_t **value,
                                 uint8_t *len);
void core_pkt_tcp_opt_parser_end(struct core_tcp_opt_parser *p);
int core_tcp_option_parse(struct core_pkt *pkt, int kind, void *buf, uint32_t size);
uint32_t core_pkt_tcp_parse_sack_option_max(struct core_pkt *pkt);

/* The first `limit` bytes of the link header into buf (zeros past what the
 * packet still holds). */
void core_pkt_copy_link_header(struct core_pkt *pkt, uint8_t *buf, uint32_t limit);
uint8_t *zr_get_packet_data(struct core_pkt *pkt, uint32_t length);
uint8_t *zr_record_whole_packet(struct core_pkt *pkt, int type, const zr_time *time,
                                int headers_only, uint32_t *out_len);
int zr_log_whole_packet(struct core_pkt *pkt, int type, const zr_time *time, int headers_only);

#ifdef __cplusplus
}
#endif
#endif
