/*
 * Payload rule engine: per-connection state, per-packet execution context
 * and the entry points that connection tracking calls.
 *
 * Life of a connection as connection tracking drives it:
 *
 *   qvx_constate_alloc(desc)            a new state, no filters yet
 *     per packet:
 *       zero a struct qvx_bag, fill the fields marked [CT] below
 *       qvx_process(bag, data, len)     per chunk: 0, 1 (drop, stop
 *                                       inspecting) or a negative error
 *       qvx_docleanup(bag)              after every packet, always
 *   qvx_constate_free(state)
 *
 * The first chunk after a configuration change (the filter set's
 * generation differs from the state's) rebuilds the connection's filter
 * arrays and runs the init programs.  Two packets of one connection must
 * never be inside the engine at the same time: connection tracking
 * serialises them (everything in a qvx_constate belongs to one packet at
 * a time).
 *
 * The services the engine calls in return (event records, dynamic rules,
 * capture groups) are its host's table, struct qvx_host_ops below.
 */
#ifndef QVX_ENGINE_H
#define QVX_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "qvx_opcodes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qvx_bag;
struct qvx_constate;

/* Engine error codes. */
#define QVX_ERR_RUNTIME_OP  (-1)    /* an operation's own run-time error */
#define QVX_ERR_FULL        (-200)  /* "tagbuf-full", "fixbuf-full" */
#define QVX_ERR_NOMEM       (-201)  /* "fs-alloc", "fwd-init", ... */
#define QVX_ERR_EDBUF_FULL  (-203)  /* "edbuf-full" */
#define QVX_ERR_NESTING     (-205)  /* CALL/SIGNAL nested too deep */
#define QVX_ERR_RUNTIME     (-206)  /* "runtime-err" */
#define QVX_ERR_DUMP        (-103)  /* code of a debug dump without a code */
#define QVX_ERR_B64         (-700)  /* "b64-invalid", "b64-incomplete" */
/* The uri module ("uri-normalize" unless said otherwise). */
#define QVX_ERR_URI_DEPTH      (-500)  /* path deeper than max_pathdepth */
#define QVX_ERR_URI_TRAVERSAL  (-501)  /* ".." above the start of the path */
#define QVX_ERR_URI_RAWCHAR    (-502)  /* illegal raw character */
#define QVX_ERR_URI_UTF8STATE  (-503)  /* "uri-utf8state": ends inside an escape */
#define QVX_ERR_URI_UTF8       (-504)  /* malformed UTF-8 escape sequence */
#define QVX_ERR_URI_ESCAPE     (-505)  /* "%" not followed by two hex digits */
#define QVX_ERR_URI_PATHLEN    (-506)  /* path longer than max_pathlen */
#define QVX_ERR_URI_DISALLOWED (-507)  /* decoded character not allowed */
#define QVX_ERR_URI_DOUBLE     (-508)  /* double encoding */
/* The zed module ("zlib"). */
#define QVX_ERR_ZED_CORRUPT    (-710)  /* corrupt compressed data */
#define QVX_ERR_ZED_AFTER      (-711)  /* data after the end, or not ended */
#define QVX_ERR_ZED_TRAILER    (-712)  /* gzip trailer: CRC or length differ */
#define QVX_ERR_ZED_DICT       (-713)  /* preset dictionary asked for */
#define QVX_ERR_ZED_INIT       (-714)  /* the inflater did not start */

/* Log actions. */
#define QVX_ACT_EDINSERT    3
#define QVX_ACT_EDDELETE    4
#define QVX_ACT_EDREPLACE   5
#define QVX_ACT_DROP        2
#define QVX_ACT_LOG         6
#define QVX_ACT_DUMP        518
#define QVX_ACT_PASSIVE     0x80

/* Sizes and limits. */
#define QVX_MAXSETS         8       /* filter sets per connection */
#define QVX_BLK_GUARD       0xB10CFADEu
#define QVX_BLK_HDR         16
#define QVX_TAGBUF_ALLOC    8188
#define QVX_TAGBUF_SIZE     (QVX_TAGBUF_ALLOC - QVX_BLK_HDR)  /* 8172 */
#define QVX_REGION_MAX      7404
#define QVX_MBOX_EVENTS     2048
#define QVX_MBOX_SIZE       (4 + 4 * QVX_MBOX_EVENTS)         /* 8196 */
#define QVX_NEDITS          32
#define QVX_LOOKBACK        64
#define QVX_STR_SLOTS       32
#define QVX_STR_SLOTLEN     32
#define QVX_STR_HANDLE      0x1510FF00u
#define QVX_NEST_MAX        5
/*
 * Instructions one block run may execute (CALLed blocks count against the
 * caller's budget).  The compiler's programs are straight-line code with
 * forward jumps and loops over run-time tables (at most 65536 nodes, a few
 * instructions each); a program that exhausts the budget is taken as
 * looping and fails with a run-time error, so no program can hold the
 * packet path for ever (about 5 ms at the block runner's speed).
 */
#define QVX_EXEC_BUDGET     1000000

/*
 * Connection descriptor (36 bytes), the classification record that the
 * connection type lookup fills for a new connection and that is copied into
 * the head of the engine's state:
 *
 *   offset  size  field
 *   0       u8[8] filter set (connection type) ids, in order; the first 0 ends the list
 *   8       u32   SSL configuration (0: none)
 *   12      u32   virtual port id
 *   16      u32   source IPv4 address of the opener (host order)
 *   20      u32   destination IPv4 address
 *   24      u32   source port (the ICMP type for ICMP)
 *   28      u32   destination port
 *   32      u16   IP protocol
 *   34      u16   incoming (bit 0: the opener's packet came in)
 */
struct qvx_conndesc {
	uint8_t cd_sets[QVX_MAXSETS];
	uint32_t cd_ssl;
	uint32_t cd_vport;
	uint32_t cd_saddr;
	uint32_t cd_daddr;
	uint32_t cd_sport;
	uint32_t cd_dport;
	uint16_t cd_proto;
	uint16_t cd_incoming;
};
QVX_STATIC_ASSERT(sizeof(struct qvx_conndesc) == 36, "connection descriptor is 36 bytes");
QVX_STATIC_ASSERT(offsetof(struct qvx_conndesc, cd_ssl) == 8, "SSL configuration at 8");
QVX_STATIC_ASSERT(offsetof(struct qvx_conndesc, cd_vport) == 12, "virtual port at 12");
QVX_STATIC_ASSERT(offsetof(struct qvx_conndesc, cd_saddr) == 16, "source address at 16");
QVX_STATIC_ASSERT(offsetof(struct qvx_conndesc, cd_sport) == 24, "source port at 24");
QVX_STATIC_ASSERT(offsetof(struct qvx_conndesc, cd_proto) == 32, "protocol at 32");
QVX_STATIC_ASSERT(offsetof(struct qvx_conndesc, cd_incoming) == 34, "incoming at 34");

/* Connection state flags (cs_flags). */
#define QVX_CSF_ENDED     0x01  /* inspection ended (connection tracking) */
#define QVX_CSF_DEBUG     0x02  /* debug: from debugMode bit 0, or DEBUG */
#define QVX_CSF_LOGGED    0x04  /* an event was logged with a status */
#define QVX_CSF_RTERR     0x08  /* run-time error pending */
#define QVX_CSF_DRULE     0x10  /* admitted through a dynamic rule */
#define QVX_CSF_SPLIT     0x20  /* per-connection arrays allocated apart */
#define QVX_CSF_TRACKER   0x40  /* stream tracker attached */
#define QVX_CSF_IPV6      0x80

/* Module record flags (qm_flags). */
#define QVX_MODF_COLLECT  0x01  /* data arriving here goes to the tag buffer */
#define QVX_MODF_OWNER    0x02  /* opened the direction's current region */
#define QVX_MODF_MUTED    0x04  /* not run by the hand-over loop */
#define QVX_MODF_REMOVED  0x08

/* Common head of every stream module record. */
struct qvx_module {
	int (*qm_process)(struct qvx_bag *, const uint8_t *, uint32_t);
	struct qvx_module *qm_next;     /* towards the top */
	struct qvx_module *qm_prev;     /* towards the bottom */
	uint32_t qm_type;
	uint32_t qm_pos;                /* 0 = bottom */
	uint32_t qm_start;              /* stream offsets of the current data */
	uint32_t qm_end;
	struct qvx_module *qm_pendlink; /* on the context's pending list */
	const uint8_t *qm_data;         /* pending data */
	uint32_t qm_len;
	uint32_t qm_arg;                /* insertion argument: a lex module's
	                                 * start instruction */
	uint8_t qm_flags;
};

/* One queued edit of a region. */
struct qvx_edit {
	uint16_t ed_op;
	const uint8_t *ed_filter;
	uint16_t ed_len;
	uint8_t ed_flags;               /* 1 log, 2 passive */
	uint8_t ed_fill;
	uint64_t ed_pos;
	const uint8_t *ed_data;
};

/* Region flags (qd_regflags). */
#define QVX_REGF_OPEN     0x01
#define QVX_REGF_CLOSING  0x02
/* Region parameter (qd_regparam) bit of a secondary-scan region. */
#define QVX_REGP_SECONDARY 0x2000u

/* One direction of a connection. */
struct qvx_dirstate {
	uint64_t qd_pos;                /* bytes handed to the engine so far */
	/* region state */
	uint64_t qd_skipuntil;
	int32_t qd_nedits;
	int32_t qd_editdelta;
	struct qvx_edit qd_edits[QVX_NEDITS];
	const struct qvx_insn *qd_openinsn;
	uint32_t qd_regstart;
	uint8_t *qd_tagbuf;
	int32_t qd_taglen;
	uint32_t qd_regtype;
	uint32_t qd_regparam;
	uint8_t qd_regflags;
	/* module stack: bottom, and the embedded top record */
	struct qvx_module *qd_bottom;
	struct qvx_module qd_top;
};

/*
 * rb_plain: whether the filter has none of the conditions a rule's checks
 * look at after its set (schedule, interface mask, context, register
 * reset), found from the filter record at the block's first rule check.
 * The blocks are made anew for each image, so the answer holds for the
 * block's life.
 */
#define QVX_RBP_UNKNOWN 0
#define QVX_RBP_PLAIN   1
#define QVX_RBP_COND    2

/* Register block of one payload filter on one connection. */
struct qvx_regblock {
	uint32_t rb_lastend;            /* last match end position */
	uint32_t rb_r11;                /* r11 and r10 seen after the last block */
	uint32_t rb_r10;
	uint32_t rb_r[8];               /* r0-r7 */
	uint32_t rb_pgmask;
	uint16_t rb_pgcount;
	uint8_t rb_pgdup;
	uint8_t rb_plain;               /* its filter's conditions: QVX_RBP_* */
	uint32_t rb_cntpos;             /* running counter: position and key */
	uint32_t rb_cntkey;
	uint16_t rb_schedact;
	uint64_t rb_schednext;
	uint32_t rb_schedtime;          /* time and tz of the last evaluation */
	int32_t rb_schedtz;
};

/* Pattern-group histories of one filter slot. */
struct qvx_pghist {
	uint32_t ph_bits[16];
	uint32_t ph_pos[16];
};

/* A match node (counters and delayed rules, ordered by position, key). */
struct qvx_mnode {
	uint32_t mn_pos;
	uint32_t mn_key;
	struct qvx_mnode *mn_left;
	struct qvx_mnode *mn_right;
};

/* A string register slot: length 0-31, or 255 when free. */
struct qvx_strslot {
	uint8_t ss_len;
	union {
		char ss_text[QVX_STR_SLOTLEN - 1];
		uint8_t ss_nextfree;
	} u;
};

/*
 * The part of a connection's capture context that the engine writes: the
 * debug audit ring and the capture group that a debug dump flushes.
 */
struct qvx_capture {
	uint32_t cc_recording;          /* non-zero: audit instructions */
	uint32_t cc_seq;                /* audit entries written so far */
	uint32_t cc_audit[32][8];
	void *cc_dom;                   /* for zrg_flush */
	void *cc_group;
};

/* Per-connection payload state. */
struct qvx_constate {
	struct qvx_conndesc cs_desc;
	uint32_t cs_creg[8];            /* r8-r15 */
	void *cs_treg[8];               /* table handles t0-t7 */
	struct qvx_dirstate cs_fwd;
	struct qvx_dirstate cs_bwd;
	uint16_t cs_setslot[QVX_MAXSETS];   /* first filter slot of set k */
	uint16_t cs_setvar[QVX_MAXSETS];    /* first variable word of set k */
	uint16_t cs_setnvar[QVX_MAXSETS];   /* variable words of set k */
	uint32_t cs_nsets;              /* sets in use (filter arrays built) */
	/* per-connection arrays (slot 0 reserved for programs without filter) */
	struct qvx_regblock *cs_regs;
	struct qvx_pghist *cs_hist;
	uint32_t *cs_vars;
	uint32_t cs_nslots;
	uint32_t cs_nvars;
	uint32_t cs_gen;                /* generation the arrays were built for */
	uint32_t cs_built;              /* arrays built at least once */
	/* match nodes */
	struct qvx_mnode *cs_mfree;
	void *cs_mchunks;
	uint32_t cs_mchunksz;
	/* string registers */
	struct qvx_strslot *cs_strpool;
	int32_t cs_strfree;             /* first free slot, -1 none */
	/* memory blocks taken for this connection */
	void *cs_blocks;
	/* set by connection tracking */
	void *cs_ssl;
	struct qvx_capture *cs_capture;
	void *cs_conn;                  /* back pointer to the connection */
	void *cs_stream;                /* the connection's stream block */
	uint8_t cs_flags;
};

/*
 * Dynamic rule record (96 bytes), built by the DRULE_ operations and
 * handed to the host's drule_add, which keeps a copy and admits a later
 * packet that fits it.  Addresses in host byte order; IPv4 uses the first
 * word of each 16-byte field.
 *
 *   offset  size  field                        after DRULE_ALLOC
 *   0       u32   lifetime in seconds          60
 *   4       u32   id of the payload filter     0
 *   8       u16   IP protocol                  the connection's
 *   12      u32   interface mask (bit n: n)    0xFFFFFFFF
 *   16      16    source address               the connection's source
 *   32      16    source mask                  0xFFFFFFFF
 *   48      16    destination address          0
 *   64      16    destination mask             0
 *   80      u16x2 source ports low, high       0, 65535
 *   84      u16x2 destination ports low, high  0, 0
 *   88      u32   virtual port                 operand of DRULE_ALLOC
 *   92      u8    bit 0: admits incoming       the connection's direction bit
 */
struct qvx_drule {
	uint32_t dr_lifetime;
	uint32_t dr_filter_id;
	uint16_t dr_proto;
	uint16_t dr_pad0;
	uint32_t dr_ifmask;
	uint32_t dr_saddr[4];
	uint32_t dr_smask[4];
	uint32_t dr_daddr[4];
	uint32_t dr_dmask[4];
	uint16_t dr_sport_lo, dr_sport_hi;
	uint16_t dr_dport_lo, dr_dport_hi;
	uint32_t dr_vport;
	uint8_t dr_flags;
	uint8_t dr_pad1[3];
};
#define QVX_DRF_INCOMING  0x01
#define QVX_DRULE_SIZE    96

/*
 * What the packet object tells the packet-fact operations; connection
 * tracking points qb_facts at one for every packet (NULL: no packet, the
 * facts read as a packet without headers).  pk_debug is written back by
 * PACKET_DEBUG for the caller to set the packet's debug-capture mark.
 */
struct qvx_pktfacts {
	uint16_t pk_proto;              /* transport protocol; 256: none */
	uint16_t pk_iphlen;             /* IP header length */
	uint16_t pk_thlen;              /* transport header length */
	uint32_t pk_datalen;            /* transport data length */
	const uint8_t *pk_iphdr;        /* the IP header bytes, or NULL */
	const uint8_t *pk_thdr;         /* the transport header bytes, or NULL */
	uint8_t pk_debug;               /* debug-capture mark (bit 0) */
};
#define QVX_PROTO_NONE    256

/* One range of the output chain. */
struct qvx_outrange {
	struct qvx_outrange *or_next;
	uint32_t or_len;
	const uint8_t *or_data;
};

/* Context flags (qb_flags). */
#define QVX_BAGF_NEWCHUNK 0x02  /* set per chunk, cleared by a new range */
#define QVX_BAGF_COND     0x04  /* condition flag */
#define QVX_BAGF_NODATA   0x08  /* SSL-decrypted: no data in dumps  [CT] */
#define QVX_BAGF_TALLY    0x10  /* stats additions go to *qb_tally */

struct qvx_tally;

/*
 * Per-packet execution context, on the caller's stack.  Connection
 * tracking zeroes it and fills the fields marked [CT] before each packet.
 */
struct qvx_bag {
	uint32_t qb_time;                       /* [CT] seconds since 1970 */
	struct qvx_module *qb_cur;              /* current module */
	struct qvx_module *qb_pending;          /* modules with pending data */
	const uint8_t *qb_fs;                   /* [CT] filter set record */
	struct qvx_constate *qb_cs;             /* [CT] connection state */
	struct qvx_dirstate *qb_dir;            /* [CT] this direction's state */
	const uint8_t *qb_filter;               /* current payload filter */
	struct qvx_regblock *qb_regs;           /* current register block */
	uint32_t qb_pos;                        /* current stream position */
	uint32_t qb_pact;                       /* pending action (SETDROP) */
	const uint8_t *qb_pactfilter;
	uint32_t qb_pactnote;
	uint32_t qb_pactpos;
	uint32_t qb_changed;                    /* output changed */
	const uint8_t *qb_chunk;                /* this chunk's data */
	uint32_t qb_outbytes;                   /* bytes handed out at the top */
	struct qvx_outrange qb_out0;            /* first output range */
	struct qvx_outrange *qb_outhead;
	struct qvx_outrange *qb_outtail;
	const uint8_t *qb_firstdata;            /* the packet's first data */
	uint64_t qb_chunkpos;                   /* stream position at chunk start */
	uint32_t qb_dirflag;                    /* [CT] direction flag */
	uint32_t qb_ifindex;                    /* [CT] 0xFFFFFFFF: none */
	int32_t qb_tzadj;                       /* [CT] seconds */
	uint32_t qb_passive;                    /* [CT] filter variable 15 */
	uint32_t qb_depth;                      /* [CT] decoded-data depth */
	uint32_t qb_openpos;                    /* saved by a failing OPEN */
	const struct qvx_insn *qb_openinsn;
	uint32_t qb_nest;                       /* CALL/SIGNAL depth */
	const uint8_t *qb_rule;                 /* current rule record */
	uint32_t qb_jump;                       /* jump target */
	void *qb_drule;                         /* pending dynamic rule */
	void *qb_pkt;                           /* [CT] the packet */
	struct qvx_pktfacts *qb_facts;          /* [CT] its facts, or NULL */
	uint32_t qb_dumpcode;                   /* capture and dump fields */
	uint32_t qb_budget;                     /* instructions left this block */
	const uint8_t *qb_logdata;              /* [CT] data for log records */
	uint32_t qb_loglen;                     /* [CT] */
	uint32_t qb_firstlogid;                 /* [CT] first record with data */
	uint32_t qb_bits;                       /* bit stack */
	uint8_t qb_flags;
	uint64_t qb_pktpos;                     /* [CT] stream position of the
	                                         * packet's first data byte */
	struct qvx_tally *qb_tally;             /* stats of the running
	                                         * qvx_process (QVX_BAGF_TALLY) */
};

/* ---- entry points for connection tracking ---- */

int qvx_init(void);
void qvx_exit(void);
struct qvx_constate *qvx_constate_alloc(const struct qvx_conndesc *desc);
void qvx_constate_free(struct qvx_constate *cs);
void qvx_constate_reset(struct qvx_constate *cs);
void qvx_constate_cleanup(struct qvx_constate *cs);
int qvx_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
void qvx_docleanup(struct qvx_bag *bag);

/* CRC-32 (ISO 3309 / ITU-T V.42, as zlib's crc32) of `len` bytes of
 * `buf`, continued from `crc` (0 to start). */
uint32_t qva_crc32(uint32_t crc, const uint8_t *buf, uint32_t len);

/* Configuration load: applies the option records of a converted image
 * and builds the engine's walk form of its automata. */
int qvx_process_options(uint8_t *fs);
/* Configuration drop (the image is walked no more): frees what
 * qvx_process_options built for it. */
void qvx_release_options(const uint8_t *fs);

/*
 * What the firewall tells about the packet whose rule context it
 * evaluates (the engine builds a temporary connection from it).
 */
struct qvx_ctxpkt {
	void *cp_pkt;
	uint32_t cp_time;               /* seconds since 1970 */
	uint32_t cp_ifindex;            /* 0xFFFFFFFF: no interface */
	int32_t cp_tzadj;
	uint32_t cp_passive;
	uint8_t cp_ipv6;
	uint8_t cp_dir;                 /* direction bit */
	uint8_t cp_hasports;            /* TCP or UDP */
	uint16_t cp_proto;
	uint32_t cp_saddr, cp_daddr;    /* IPv4, host order */
	uint16_t cp_sport, cp_dport;    /* host order */
};

/*
 * Firewall rules: evaluates rule context `ctx` (a 40-byte record of fs)
 * for a packet; 1 true, 0 false.  Without a connection state (the only
 * way the firewall calls it) a temporary one is used.  A caller passing a
 * live state must hold that connection's serialisation.
 */
int qvx_context_reval(const uint8_t *fs, uint8_t *ctx, struct qvx_constate *cs,
    const struct qvx_ctxpkt *pkt);

/* HTTP plugs (identifiers 1-7). */
typedef int (*qvx_plug_fn)(struct qvx_constate *, void *pkt, const uint8_t *tok, uint32_t len);
struct qvx_plugrow {
	const char *pl_name;
	uint32_t pl_id;
	qvx_plug_fn pl_fn;
};
extern struct qvx_plugrow qvx_plugtab[8];
void qvx_plug_reg(uint32_t id, qvx_plug_fn fn);
int qvx_plug_call(uint32_t id, struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);

/* Run-time tables (driver commands 46-48, firewall contexts). A key is
 * key_len bytes (1-32, not NUL-terminated); the path is a C string. */
uint32_t qvx_table_get(const char *path, const char *key, size_t key_len);
int qvx_table_set(const char *path, const char *key, size_t key_len, uint32_t value);
struct qvx_tnode;
/* The first node (key NULL) or the node after key; NULL at the end. */
const struct qvx_tnode *qvx_table_walk(const char *path, const char *key, size_t key_len);
const char *qvx_tnode_key(const struct qvx_tnode *n);   /* 32 bytes, zero-padded */
uint32_t qvx_tnode_value(const struct qvx_tnode *n);
uint32_t qvx_table_generation(void);

/* ---- services of the host ----
 *
 * What the engine asks of the program it runs in. Connection tracking
 * hands its table over when it starts; until a host is set nothing is
 * logged, no dynamic rule is kept and no capture group is flushed.
 */
struct qvx_host_ops {
	/* Adds a payload event record for the current packet.  `note` has
	 * `notelen` bytes, or is NUL-terminated when notelen is 0. */
	int (*log_action)(struct qvx_bag *bag, int status, int action, uint32_t filter_id,
	    uint64_t pos, int withdata, const char *note, int notelen);
	/* Hands a finished dynamic rule record to the domain's list. */
	void (*drule_add)(const void *drule, void *pkt);
	/* Writes and frees the capture group's packets. */
	void (*zrg_flush)(void *dom, void *group);
};
/* Every entry must be set; NULL puts back the table without a host. */
void qvx_set_host(const struct qvx_host_ops *ops);
extern const struct qvx_host_ops *qvx_host;

#ifdef __cplusplus
}
#endif

#endif /* QVX_ENGINE_H */
