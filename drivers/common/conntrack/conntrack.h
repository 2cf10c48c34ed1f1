/*
 * Connection tracking: the connection table, the connection object, the
 * per-remote-host entries, the connection key, the LRU lifetime rules, the
 * TCP state machine and the stateful TCP and UDP filters.
 *
 * Files:
 *   ct_hash.c      lookup3 hash and the packet, key and host hashes
 *   ct_table.c     table start/stop, buckets, look-up, keys
 *   ct_conn.c      creation of connections, limits, host entries
 *   ct_lru.c       LRU lists, touch, moves, expiry, passes, invalidation
 *   ct_timer.c     the periodic cleanup callout
 *   ct_dump.c      ioctl 51, the connection dump
 *   ct_tcp.c       TCP data, state machine, matchers, reset
 *   ct_stateful.c  the stateful stage and the TCP filter
 *   ct_udp.c       UDP data and the UDP filter
 *   ct_glue.c      calls into stream inspection (replaceable table)
 *
 * Lock order (a lock may be taken while holding the ones above it):
 *   1 connection lock (ctc_lock)
 *   2 UDP LRU lock (ct_udp_lock)
 *   3 TCP LRU lock (ct_tcp_lock): lists 1, 2 and 3
 *   4 bucket list lock (IPv4 or IPv6)
 *   5 host lock of a bucket (leaf: nothing is taken while it is held)
 * The UDP and TCP LRU locks are never taken while a connection lock of a
 * UDP connection is held; a bucket lock is held only for one list operation
 * or one search.
 *
 * A connection returned by a look-up holds no reference: connections are
 * freed only from the dead list, and only once their last touch (stamped by
 * every move to the dead list) is more than one second old.
 */
#ifndef CONNTRACK_H
#define CONNTRACK_H

#include <stddef.h>
#include <stdint.h>

#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct core_pkt;
struct core_dom_sdh_object;
struct qvx_constate;

/* Bucket count of the table: a power of two, chosen before the table
 * starts (conntrack_set_buckets) and fixed while it runs. */
#define CT_NBUCKETS_MIN 4096u
#ifndef CT_NBUCKETS_DEFAULT
#define CT_NBUCKETS_DEFAULT 65536u
#endif
#define CT_NBUCKETS_MAX (1u << 24)

#define CT_FAMILY_V4 0x0800
#define CT_FAMILY_V6 0x86DD

#define CT_PROTO_ICMP 1
#define CT_PROTO_TCP 6
#define CT_PROTO_UDP 17
#define CT_PROTO_ICMPV6 58

/* LRU list ids (ctc_list). */
#define CT_LIST_NONE 0
#define CT_LIST_ESTAB 1
#define CT_LIST_OTHER 2
#define CT_LIST_DEAD 3

/* Connection flags (ctc_flags). */
#define CT_CONN_SSL_BUSY 0x08 /* an SSL key request is pending */
#define CT_CONN_HALFOPEN 0x10 /* counted as half-open in its host entry */

/* Packet log flags and reasons (core_pkt log_flags / log_id). */
#define CT_LOG_STATEFUL 0x01
#define CT_LOG_REASON 0x20
#define CT_LOG_FW_ACTION2 0x40

#define CT_REASON_OUT_OF_CONN 100
#define CT_REASON_INVALID_FLAGS 101
#define CT_REASON_IN_LIMIT 114
#define CT_REASON_OUT_LIMIT 115
#define CT_REASON_HALFOPEN_LIMIT 116
#define CT_REASON_UNSOLICITED_UDP 121
#define CT_REASON_RESET_CONN 138
#define CT_REASON_NEW_CONN 142
#define CT_REASON_BAD_CHECKSUM 143
#define CT_REASON_NO_CONN 150
#define CT_REASON_TCP_FULL 151
#define CT_REASON_UDP_FULL 152
#define CT_REASON_TRACKER -305

/* Filter variables read by connection tracking. */
#define CT_VAR_TIMEOUT_ESTAB 7
#define CT_VAR_TIMEOUT_OTHER 8
#define CT_VAR_TIMEOUT_UDP 9
#define CT_VAR_PERIODIC_MSECS 17
#define CT_VAR_TCP_LOW 31
#define CT_VAR_TCP_HIGH 32
#define CT_VAR_UDP_LOW 33
#define CT_VAR_UDP_HIGH 34
#define CT_VAR_PERIODIC_MAX 37
#define CT_VAR_HOOK_MAX 38
#define CT_VAR_TCP_SILENT_RST 43
#define CT_VAR_CONN_EVENTS_TCP 64
#define CT_VAR_CONN_EVENTS_UDP 65
#define CT_VAR_VERIFY_TCP_CKSUM 71

/* ---- Lists ------------------------------------------------------------ */

/* Circular doubly linked list; a head is a link whose ends point to itself.
 * A member link of a connection that is on no list is all zero. */
struct ct_link {
	struct ct_link *next;
	struct ct_link *prev;
};

/* ---- TCP sequence numbers, compared modulo 2^32 ------------------------- */

/* a after b */
static inline int ct_seq_gt(uint32_t a, uint32_t b)
{
	return (int32_t)(a - b) > 0;
}
/* a at or after b */
static inline int ct_seq_ge(uint32_t a, uint32_t b)
{
	return (int32_t)(a - b) >= 0;
}

/* ---- Connection key ------------------------------------------------------
 *
 * conntrack_key, the portable name of a connection (38 bytes; records that
 * carry it reserve a larger field, zero past the key):
 *
 *   offset  size  field
 *   0       1     is IPv6: 1 for IPv6, 0 for IPv4
 *   1       1     protocol (6 or 17)
 *   2       2     local port, network byte order
 *   4       2     remote port, network byte order
 *   8       4     IPv4 only: local address
 *   12      4     IPv4 only: remote address
 *   6       16    IPv6 only: local address
 *   22      16    IPv6 only: remote address
 */
#define CONNTRACK_KEY_SIZE 38
#define CTK_IS_V6 0
#define CTK_PROTO 1
#define CTK_LPORT 2
#define CTK_RPORT 4
#define CTK_V4_LADDR 8
#define CTK_V4_RADDR 12
#define CTK_V6_LADDR 6
#define CTK_V6_RADDR 22

struct conntrack_key {
	uint8_t ck_bytes[CONNTRACK_KEY_SIZE];
};

/* ---- Host entries ---------------------------------------------------------- */

/* One per remote address with a TCP connection or held by a packet. List
 * membership [bucket host lock]; counters and references atomic. */
struct ct_hostent {
	struct ct_link he_link;              /* [host lock] */
	struct conntrack_table *he_table;    /* [I] */
	struct conntrack_bucket *he_bucket;  /* [I] */
	uint32_t he_hash;                    /* [I] never 0 */
	uint32_t he_refs;                    /* [atomic, changed under host lock] */
	uint32_t he_incoming;                /* [atomic] */
	uint32_t he_outgoing;                /* [atomic] */
	uint32_t he_halfopen;                /* [atomic] */
	uint32_t he_is_v6;                   /* [I] */
	uint8_t he_addr[16];                 /* [I] IPv4 in the first 4 bytes */
};

/* ---- Buckets and the table ----------------------------------------------- */

#define CT_BUCKET_V6_LOCK 0x1
#define CT_BUCKET_V4_LOCK 0x2
#define CT_BUCKET_HOST_LOCK 0x4

/* Each list lies beside its lock, after the flags every search reads
 * first, so that a search of the IPv4 list touches the bucket's first two
 * cache lines only. */
struct conntrack_bucket {
	uint32_t cb_lock_flags;    /* [I] CT_BUCKET_*_LOCK; 0: never searched */
	struct ct_link cb_v4;      /* [cb_v4_lock] */
	zr_spinlock cb_v4_lock;
	struct ct_link cb_v6;      /* [cb_v6_lock] */
	zr_spinlock cb_v6_lock;
	struct ct_link cb_hosts;   /* [cb_host_lock] */
	zr_spinlock cb_host_lock;
};

enum ct_cache_kind { CT_CACHE_TCP4, CT_CACHE_TCP6, CT_CACHE_UDP4, CT_CACHE_UDP6, CT_NCACHES };

struct conntrack_table {
	uint32_t ct_seed;                     /* [I] hash seed */
	uint32_t ct_nbuckets;                 /* [I] power of two, CT_NBUCKETS_MIN.._MAX */
	struct conntrack_bucket *ct_buckets;  /* [I] one zeroed allocation */
	struct ct_link ct_udp_lru;            /* [ct_udp_lock] list 0 */
	zr_spinlock ct_udp_lock;
	struct ct_link ct_dead;               /* [ct_tcp_lock] list 3 */
	struct ct_link ct_estab;              /* [ct_tcp_lock] list 1 */
	struct ct_link ct_other;              /* [ct_tcp_lock] list 2 */
	zr_spinlock ct_tcp_lock;
	uint32_t ct_tcp_count;                /* [atomic] */
	uint32_t ct_udp_count;                /* [atomic] */
	uint32_t ct_icmpv6_count;             /* [atomic] */
	zr_cached_allocator *ct_cache[CT_NCACHES]; /* [I] */
	uint8_t ct_pkt_counter;               /* unlocked; a lost increment only shifts a pass */
	/* not part of the fields above in the domain's layout: */
	struct core_dom_sdh_object *ct_dom;   /* [I] owning domain */
	zr_timer ct_timer;                    /* the periodic cleanup callout */
	uint8_t ct_timer_bound;               /* [module start/stop] */
	uint8_t ct_up;                        /* [module start/stop] */
};

/* ---- Connections ------------------------------------------------------------- */

struct conntrack_conn {
	struct ct_link ctc_bucket;            /* [bucket lock of its family] */
	struct ct_link ctc_lru;               /* [UDP LRU lock or TCP LRU lock] */
	zr_spinlock ctc_lock;                 /* protocol data */
	struct ct_hostent *ctc_host;          /* TCP: one reference; NULL none */
	uint8_t ctc_peer_mac[6];              /* [I] creating packet's source MAC, if incoming */
	uint8_t ctc_peer_mac_len;             /* [I] 6 or 0 */
	struct conntrack_table *ctc_table;    /* [I] */
	struct conntrack_bucket *ctc_bucketp; /* [bucket lock] NULL once unlinked */
	uint32_t ctc_hash;                    /* [I] never 0 */
	uint32_t ctc_touch;                   /* [atomic] uptime s of the last touch */
	zr_time ctc_created;                  /* [I] UTC of insertion */
	uint32_t ctc_flags;                   /* [atomic] CT_CONN_* */
	uint16_t ctc_family;                  /* [I] */
	uint32_t ctc_list;                    /* [LRU locks] CT_LIST_* */
	uint8_t ctc_proto;                    /* [I] */
	/* followed by the addresses (local, remote: 4 + 4 or 16 + 16 bytes),
	 * then the protocol data (8-aligned) */
	uint64_t ctc_tail[];
};

/* Addresses and protocol data behind the fixed part. */
static inline uint32_t ct_addr_len(const struct conntrack_conn *c)
{
	return c->ctc_family == CT_FAMILY_V6 ? 16 : 4;
}
static inline uint8_t *ct_local_addr(struct conntrack_conn *c)
{
	return (uint8_t *)c->ctc_tail;
}
static inline uint8_t *ct_remote_addr(struct conntrack_conn *c)
{
	return (uint8_t *)c->ctc_tail + ct_addr_len(c);
}
static inline void *ct_pdata(struct conntrack_conn *c)
{
	return (uint8_t *)c->ctc_tail + 2 * ct_addr_len(c);
}

/* ---- TCP data ------------------------------------------------------------ */

/* States (the number is what the dump reports). */
enum ct_tcp_state {
	CT_TCP_NOINIT = 0,
	CT_TCP_ESTBLING_1 = 1,
	CT_TCP_ESTBLING_2 = 2,
	CT_TCP_ESTD = 3,
	CT_TCP_FWAIT = 4,
	CT_TCP_LAST_ACK = 5,
	CT_TCP_CWAIT = 6,
	CT_TCP_CLSD = 7
};

/* Status of the last update. */
#define CT_TCP_ST_OK 0u
#define CT_TCP_ST_CLOSED 1u
#define CT_TCP_ST_RESET_BY_FILTER 2u
#define CT_TCP_ST_INVALID 0xC0000002u
#define CT_TCP_ST_CLOSED_RESET 0xC0000200u

/* TCP data flags (tcd_flags). */
#define CT_TCPD_SYN_OPENED 0x01
#define CT_TCPD_BLOCK_PAGE 0x02
#define CT_TCPD_TRACKER 0x04
#define CT_TCPD_LOCAL_OPENED 0x20
#define CT_TCPD_SIMULTANEOUS 0x40

/* Endpoint flags (ep_flags). */
#define CT_EP_SYN 0x01
#define CT_EP_FIN 0x02
#define CT_EP_RST 0x04
#define CT_EP_DRIVER_RST 0x08
#define CT_EP_WAAS 0x10

/* TCP header flags. */
#define CT_TH_FIN 0x01
#define CT_TH_SYN 0x02
#define CT_TH_RST 0x04
#define CT_TH_PSH 0x08
#define CT_TH_ACK 0x10
#define CT_TH_URG 0x20
#define CT_TH_MASK 0x3F

#define CT_WSCALE_NONE 0xFF

struct ct_tcp_ep {
	uint32_t ep_flags;
	uint32_t ep_start_seq;
	uint32_t ep_seq_data_sent;
	uint32_t ep_last_seq_sent;
	uint32_t ep_last_ack_sent;
	uint32_t ep_highest_seq_sent;
	uint32_t ep_highest_ack_sent;
	uint32_t ep_last_window;
	uint16_t ep_port;   /* network byte order */
	uint8_t ep_wscale;  /* 0xFF: no option seen */
};

/* Packets kept for capture logging: count, first and last node. */
struct ct_capture_group {
	uint32_t zg_count;
	void *zg_first;
	void *zg_last;
};

/* Per-connection state of the URL rating; its owner fills it. */
struct ct_urep_state {
	void *ur_state;
};

struct ct_tcp_data {
	struct ct_tcp_ep tcd_local;            /* [ctc_lock] */
	struct ct_tcp_ep tcd_remote;           /* [ctc_lock] */
	uint32_t tcd_status;                   /* [ctc_lock] */
	uint32_t tcd_state;                    /* [ctc_lock; expiry writes CLSD atomically] */
	struct ct_urep_state tcd_urep;         /* [ctc_lock] */
	void *tcd_tracker;                     /* [ctc_lock] segment tracker */
	struct qvx_constate *tcd_payload;      /* [ctc_lock] */
	struct ct_capture_group tcd_capture;   /* [ctc_lock] */
	uint16_t tcd_flags;                    /* [ctc_lock] CT_TCPD_* */
};

/* ---- UDP data ---------------------------------------------------------------- */

#define CT_UDP_ST_ENDED (-10000)
#define CT_UDPD_INSPECT 0x01

/* What the UDP payload state points back to. */
struct ct_stream_block {
	void *sb_owner;
};

struct ct_udp_data {
	uint16_t ucd_local_port;              /* [I] network order */
	uint16_t ucd_remote_port;             /* [I] network order */
	int32_t ucd_status;                   /* [ctc_lock] 0 or -10000 */
	struct qvx_constate *ucd_payload;     /* [ctc_lock] */
	struct ct_stream_block ucd_stream;    /* [ctc_lock] */
	uint16_t ucd_flags;                   /* [ctc_lock] CT_UDPD_* */
};

/* ---- Connection dump (ioctl 51) -------------------------------------------
 *
 * qva_dump_conntrack_s, request and reply in one buffer, little-endian:
 *
 *   offset  size  field
 *   0       2     version, must be 3 (else -10024)
 *   2       2     family filter: 0 any, 0x0800, 0x86DD
 *   4       2     in: maximum entries (0 = count only); out: entries or count
 *   6       2     missed entries (not read, not written)
 *   8       4     not used
 *   12      1     protocol filter: 0 both, 6, 17; other values walk no list
 *   13      3     not used
 *   16      56*n  entries
 *
 * Entry:
 *
 *   offset  size  field
 *   0       16    local address (IPv4 in the first 4 bytes, rest zero)
 *   16      16    remote address
 *   32      4     idle seconds
 *   36      4     family
 *   40      4     TCP state 0-7; UDP: the list id
 *   44      4     list id
 *   48      2     local port, network order
 *   50      2     remote port, network order
 *   52      4     protocol
 */
#define CT_DUMP_VERSION 3
#define CT_DUMP_HDR_SIZE 16
#define CT_DUMP_ENTRY_SIZE 56

struct qva_dump_conntrack_entry {
	uint8_t de_local[16];
	uint8_t de_remote[16];
	uint32_t de_idle;
	uint32_t de_family;
	uint32_t de_state;
	uint32_t de_list;
	uint16_t de_lport;
	uint16_t de_rport;
	uint32_t de_proto;
};
#ifdef __cplusplus
static_assert(sizeof(struct qva_dump_conntrack_entry) == CT_DUMP_ENTRY_SIZE, "dump entry");
#else
_Static_assert(sizeof(struct qva_dump_conntrack_entry) == CT_DUMP_ENTRY_SIZE, "dump entry");
#endif

/* ---- The table of a domain, a packet ---------------------------------------- */

struct conntrack_table *conntrack_dom_table(struct core_dom_sdh_object *dom);
/* The packet's domain: its image's, else its interface's (NULL: none). */
struct core_dom_sdh_object *conntrack_pkt_dom(const struct core_pkt *pkt);
struct conntrack_table *conntrack_pkt_table(const struct core_pkt *pkt);

/* The bucket count the next start of the table uses: 0, or ZR_ERR_INVAL when
 * n is not a power of two from CT_NBUCKETS_MIN to CT_NBUCKETS_MAX. A running
 * table keeps the count it started with. */
int conntrack_set_buckets(uint32_t n);
uint32_t conntrack_buckets(void);

/* The bucket of a hash (connection or host). */
static inline struct conntrack_bucket *
conntrack_bucket_of(struct conntrack_table *t, uint32_t hash)
{
	return &t->ct_buckets[hash & (t->ct_nbuckets - 1)];
}

/* ---- Table (ct_table.c, ct_hash.c) --------------------------------------- */

int dom_conntrack_init(struct core_dom_sdh_object *dom);
void dom_conntrack_exit(struct core_dom_sdh_object *dom);
uint32_t hash_jenkins(const void *key, size_t length, uint32_t seed);
uint32_t generate_hash_key(struct core_pkt *pkt, int proto);
uint32_t generate_tcp_hash_key(struct core_pkt *pkt);
uint32_t generate_udp_hash_key(struct core_pkt *pkt);
uint32_t hash_ipv4_hdr(struct core_pkt *pkt, uint32_t h);
uint32_t hash_ipv6_hdr(struct core_pkt *pkt, uint32_t h);
uint32_t generate_host_hash(struct core_pkt *pkt);
const uint8_t *host_remote_from_pktv4(const struct core_pkt *pkt);
const uint8_t *host_remote_from_pktv6(const struct core_pkt *pkt);
/* The packet's hash, computed once and cached in the packet; 0 on failure. */
uint32_t conntrack_pkt_hash(struct core_pkt *pkt);

void bucket_insert_conn(struct conntrack_conn *c, struct conntrack_table *t, uint32_t hash);
void conntrack_track_tcp_conn(struct conntrack_conn *c, struct conntrack_table *t, uint32_t hash);
struct conntrack_conn *bucket_find_conn(struct conntrack_bucket *b, struct core_pkt *pkt,
    uint32_t hash, int proto);
struct conntrack_conn *_bucket_find_conn_key(struct conntrack_bucket *b,
    const struct conntrack_key *key, uint32_t hash, int proto);
void bucket_unlink(struct conntrack_conn *c);
void conntrack_lookup(struct core_pkt *pkt, uint8_t *conf);
/* conntrack_lookup's answer: 1 when the packet now carries a connection. */
int conntrack_lookup_attach(struct core_pkt *pkt, uint8_t *conf);
void conntrack_get_key(struct conntrack_conn *c, struct conntrack_key *key);
struct conntrack_conn *lookup_conn_by_key(const struct conntrack_key *key,
    struct conntrack_table *t);
struct conntrack_conn *lookup_conn_by_ipv4_key(const struct conntrack_key *key,
    struct conntrack_table *t);
struct conntrack_conn *lookup_conn_by_ipv6_key(const struct conntrack_key *key,
    struct conntrack_table *t);

/* ---- Creation, limits, hosts (ct_conn.c) ---------------------------------- */

struct conntrack_conn *conntrack_new_connection(struct core_pkt *pkt);
int conntrack_check_counts(struct core_pkt *pkt);
int conntrack_conn_common_init(struct conntrack_conn *c, struct core_pkt *pkt, uint16_t family,
    int proto);
void connection_common_cleanup(struct conntrack_conn *c);
void conntrack_free(struct conntrack_conn *c, struct conntrack_table *t);
void hostent_put(void *hostent);
void new_conn_event(uint32_t var, struct core_pkt *pkt);
/* Sets reason, reason flag and log bit 0 by the interface's TCP settings. */
void conntrack_log_tcp_refusal(struct core_pkt *pkt, int reason);

/* ---- Lifetime (ct_lru.c, ct_timer.c) -------------------------------------- */

void lru_touch(struct conntrack_table *t, struct conntrack_conn *c);
void conntrack_mark_state(struct conntrack_table *t, struct conntrack_conn *c, uint32_t list);
void _conntrack_mark_state(struct conntrack_table *t, struct conntrack_conn *c, uint32_t list,
    int clean);
void conntrack_mark_establ(struct conntrack_table *t, struct conntrack_conn *c);
void conntrack_mark_otherl(struct conntrack_table *t, struct conntrack_conn *c);
void _tcp_opportunistic_clean(struct conntrack_table *t, uint32_t list);
void conntrack_track_udp_conn(struct conntrack_conn *c, struct conntrack_table *t, uint32_t hash);
uint32_t _lru_cleanup_udp(struct conntrack_table *t, const uint8_t *conf, uint32_t max);
uint32_t lru_cleanup(struct conntrack_table *t, const uint8_t *conf, uint32_t max);
uint32_t _deadl_cleanup(struct conntrack_table *t, uint32_t max);
uint32_t deadl_cleanup(struct conntrack_table *t, uint32_t max);
uint32_t conntrack_cleanup(struct conntrack_table *t, const uint8_t *conf, uint32_t max);
void conntrack_invalidate_all(struct core_dom_sdh_object *dom);
void conntrack_invalidate_tcp(struct conntrack_table *t);
int tcp_conn_timeout(struct conntrack_conn *c, const uint8_t *conf, uint32_t idle);
int udp_conn_timeout(struct conntrack_conn *c, const uint8_t *conf, uint32_t idle);
struct ct_link *get_state_list(struct conntrack_table *t, uint32_t list);
struct ct_link *conn_get_state_list(struct conntrack_table *t, struct conntrack_conn *c);
struct ct_link *qva_conntrack_get_state_list(struct core_dom_sdh_object *dom, uint32_t list);

#define CT_TIMER_FIRST_USEC 20100100u
#define CT_TIMER_FIRST_RAND 10177177u
#define CT_TIMER_NOCONF_USEC 20000000u
#define CT_TIMER_MIN_MSECS 100u
#define CT_PERIODIC_MIN_COUNT 100u
void connection_timer_dpc(void *dom);
/* Binds the domain's cleanup callout and arms its first run. */
int conntrack_timer_start(struct core_dom_sdh_object *dom);
void conntrack_timer_stop(struct core_dom_sdh_object *dom);
/* The delay of the next periodic run for a configuration, microseconds. */
uint64_t conntrack_timer_period_usec(const uint8_t *conf);

/* ---- Dump (ct_dump.c) -------------------------------------------------------- */

int qva_conntrack_get_conns(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len,
    void *out, uint32_t out_len, int mode, uint32_t *out_used);

/* ---- TCP (ct_tcp.c) ------------------------------------------------------------ */

int conn_init_tcp(struct conntrack_conn *c, struct core_pkt *pkt, struct conntrack_table *t);
int stateful_tcp_conn_update(struct core_pkt *pkt, struct conntrack_table *t, const uint8_t *th);
void qv_tcp_connection_close(struct conntrack_table *t, struct conntrack_conn *c);
int reset_tcp_conn(struct conntrack_conn *c, struct core_pkt *pkt);
struct ct_tcp_data *qv_tcp_conn_tcpdata(struct conntrack_conn *c);
int is_tcp_conn_pkt(struct conntrack_conn *c, const struct core_pkt *pkt);
int is_tcp_conn_key(struct conntrack_conn *c, const struct conntrack_key *key);
void connection_cleanup_tcp(struct conntrack_conn *c);
void copy_tcp_to_entry(struct qva_dump_conntrack_entry *e, struct conntrack_conn *c);
int are_tcp_flags_valid(uint8_t flags);
int check_tcp_counts(struct core_pkt *pkt, struct conntrack_table *t);
uint32_t ct_tcp_state(const struct ct_tcp_data *d);
void ct_tcp_set_state(struct ct_tcp_data *d, uint32_t state);
/* 1 when the machine may move from one state to the other; else asserts, 0. */
int ct_tcp_check_transition(uint32_t from, uint32_t to);
/* 1 when the connection's state agrees with its flags (opened by a SYN while
 * establishing, a FIN seen in FWAIT, both FINs in LAST_ACK) and is one of
 * the eight; else asserts, 0. */
int ct_tcp_check_state(const struct ct_tcp_data *d);
const char *ct_tcp_state_name(uint32_t state);

/* ---- Stateful stage and UDP (ct_stateful.c, ct_udp.c) -------------------- */

int stateful_process(struct core_pkt *pkt);
int stateful_tcp_filter(struct core_pkt *pkt);
int stateful_tcp_without_conn(struct core_pkt *pkt, struct conntrack_table *t);
int setup_new_tcp_conn(struct core_pkt *pkt, void *ctypes, int n);
int stateful_icmp_filter(struct core_pkt *pkt);
int stateful_icmpv6_filter(struct core_pkt *pkt);
int stateful_udp_filter(struct core_pkt *pkt);
int stateful_udp_new(struct core_pkt *pkt);
int stateful_udp_new_incoming(struct core_pkt *pkt, void *ctypes);
int stateful_udp_new_outgoing(struct core_pkt *pkt, void *ctypes);
int stateful_udp_conn_update(struct core_pkt *pkt, struct conntrack_table *t);
int conn_init_udp(struct conntrack_conn *c, struct core_pkt *pkt);
int check_udp_counts(struct core_pkt *pkt, struct conntrack_table *t);
struct ct_udp_data *qv_udp_conn_udpdata(struct conntrack_conn *c);
int is_udp_conn_pkt(struct conntrack_conn *c, const struct core_pkt *pkt);
int is_udp_conn_key(struct conntrack_conn *c, const struct conntrack_key *key);
void connection_cleanup_udp(struct conntrack_conn *c);
void copy_udp_to_entry(struct qva_dump_conntrack_entry *e, struct conntrack_conn *c);

/* ---- Calls into stream inspection, injection and capture (ct_glue.c) -----
 *
 * The stateful filters reach the segment tracker, connection types, SSL,
 * URL rating, the payload engine, the capture group and RST injection
 * through this table, so that tests can stand in for them. Each default
 * entry calls the component's function. */
struct ct_glue {
	int (*ctypes_find)(const void *fset, struct core_pkt *pkt, uint32_t vport, void *query,
	    int mirror);
	void *(*slim_init)(const void *ctype, void **where, void *unused, struct core_pkt *pkt);
	struct qvx_constate *(*slim_constate)(void *tracker);
	int (*slim_input)(void *tracker, struct core_pkt *pkt);
	int (*slim_output)(void *tracker, struct core_pkt *pkt);
	void (*slim_free)(void *tracker);
	void *(*ssl_init)(uint32_t ssl_key_id, struct conntrack_conn *c, uint32_t dom_id);
	void (*ssl_exit)(void *ssl);
	int (*ssl_packet_on_busy)(struct conntrack_conn *c, struct core_pkt *pkt);
	void (*urep_free)(struct ct_urep_state *state);
	int (*payload_packet)(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len);
	struct qvx_constate *(*constate_alloc)(const void *desc);
	void (*constate_free)(struct qvx_constate *cs);
	void (*zrg_cleanup)(struct ct_capture_group *group);
	void (*zrg_flush)(void *dom, struct ct_capture_group *group);
	int (*send_tcp_ctl)(struct core_pkt *pkt, const uint8_t *peer_mac, uint32_t seq,
	    uint32_t ack, uint16_t window, uint8_t flags, const void *data, uint32_t len,
	    int direction);
	int (*payload_packet_gen)(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len,
	    uint32_t skip);
	int (*payload_buffer)(struct qvx_constate *cs, uint8_t **buf, uint32_t len,
	    struct core_pkt *pkt);
};
extern const struct ct_glue *conntrack_glue;
/* Test builds only (qva_driver_test_seams): NULL restores the defaults. */
void conntrack_set_glue(const struct ct_glue *glue);
extern const struct ct_glue conntrack_default_glue;
/* Hands the engine its host services (struct qvx_host_ops); called by the
 * domain's start of connection tracking. */
void conntrack_qvx_host_start(void);

/* ctypes_find fills a classification record, struct qvx_conndesc (the
 * engine's connection descriptor); its SSL configuration is at 8. */
#define CT_CTYPES_SSL_OFF offsetof(struct qvx_conndesc, cd_ssl)

/* The components' functions that the default table and the engine's host
 * services call. */
int ctypes_find(const void *fset, struct core_pkt *pkt, uint32_t vport, void *query, int mirror);
void *qva_slim_init(const void *ctype, void **where, void *unused, struct core_pkt *pkt);
struct qvx_constate *qva_slim_constate(void *tracker);
int qva_slim_input(void *tracker, struct core_pkt *pkt);
int qva_slim_output(void *tracker, struct core_pkt *pkt);
void qva_slim_free(void *tracker);
void *ssl_init_connection(uint32_t ssl_key_id, struct conntrack_conn *c, uint32_t dom_id);
void ssl_exit_connection(void *ssl);
int zr_ssl_packet_on_busy(struct conntrack_conn *c, struct core_pkt *pkt);
void qva_urep_free(struct ct_urep_state *state);
int qvx_process_payload_packet(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len);
/* The same without the payload's first skip bytes (a partial retransmission). */
int qvx_process_payload_packet_gen(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len,
    uint32_t skip);
/* Data released by the segment tracker, in the context of the current packet. */
int qvx_process_payload_buffer(struct qvx_constate *cs, uint8_t **buf, uint32_t len,
    struct core_pkt *pkt);
void zrg_cleanup(struct ct_capture_group *group);
/* Writes and frees the capture group's packets. */
void zrg_flush(void *dom, void *group);
/* Reports a filter's action of the payload engine. */
struct qvx_bag;
int qvx_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id,
    uint64_t pos, int withdata, const char *note, int notelen);
/* Hands a finished dynamic rule record to the domain's list. */
void drule_add(const void *drule, void *pkt);
/* The virtual port of the dynamic rule that matches the packet, or 0
 * (called by the firewall rules). */
uint32_t drules_find_virtual_port(struct core_pkt *pkt);
int zr_pkt_send_tcp_ctl(struct core_pkt *pkt, const uint8_t *peer_mac, uint32_t seq, uint32_t ack,
    uint16_t window, uint8_t flags, const void *data, uint32_t len, int direction);

#ifdef __cplusplus
}
#endif
#endif
