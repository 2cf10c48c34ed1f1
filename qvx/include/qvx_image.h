/*
 * The compiled filter image: the one definition shared by the driver (which
 * converts the image in place and reads it) and by the rule compiler qvc
 * (which writes it, and reads its own preload image with the same reader).
 * Everything both sides must agree on lives here: framing, section marks and
 * their order, the scrambler and its key, every record's offsets and sizes,
 * the lexer type names and the module and plug names.  Instruction numbers
 * are in qvx_opcodes.h.
 *
 * A writer that follows this header produces what the driver reads.
 *
 * Framing (host byte order, little-endian x86-64; the image must sit at an
 * 8-aligned address because padding is computed from addresses):
 *
 *   offset        size      content
 *   0             4328      header (plain)
 *   4328          8         mark {0xacfeedac, 1} (plain)
 *   4336          ...       scrambled from here to the end of the image:
 *                           sections with tags 2..20 (each padded with zeros
 *                           to a multiple of 8, then its mark),
 *                           mini end word 0xacfeedac (4 bytes, no mark),
 *                           string pool (unaligned, see below), pad,
 *                           option table, option data, pad,
 *                           sections with tags 21..28 (padded, marked),
 *                           tag automaton data (no marks, no padding)
 *   length - 4    4         trailer 0xacfeedac (plain on disk; the reader
 *                           runs the unscrambler over it as well, harmlessly)
 *
 * The mini prefix is everything up to and including the mini end word; its
 * length (the string pool's offset) is written by the reader at header +28.
 *
 * Pointers on disk: the writer stores 0 in every 8-byte pointer
 * field; the reader ignores what is stored there and writes the address of
 * the section it found by the walk.  Offsets on disk are never trusted.
 *
 * Alignment: every marked section, the option table and the
 * automaton data start on a multiple of 8.  The string pool is the one
 * exception: it starts 4 bytes after the mini end word's own start, i.e. at
 * an offset that is 4 mod 8, and the pad that follows it is computed from
 * pool start + pool length.
 */
#ifndef QVX_IMAGE_H
#define QVX_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Framing                                                             */
/* ------------------------------------------------------------------ */

#define QVX_IMG_MAGIC        0xacfeedacu /* marks, trailer, mini end word */
#define QVX_IMG_MARK_SIZE    8           /* {u32 magic, u32 tag} */
#define QVX_IMG_ALIGN        8
#define QVX_IMG_HDR_SIZE     4328
#define QVX_IMG_SCRAMBLE_AT  (QVX_IMG_HDR_SIZE + QVX_IMG_MARK_SIZE) /* 4336 */
#define QVX_IMG_REVISION     5050
#define QVX_IMG_VERSION_MAJOR 9
#define QVX_IMG_VERSION_MINOR 0
#define QVX_IMG_VERSION_PATCH 0
#define QVX_IMG_BUILD        3500
#define QVX_IMG_NVARS        1024        /* filter variable slots */
#define QVX_IMG_MAX_TAGS     16          /* tag automaton records that fit */
#define QVX_IMG_MAX_SETS     256         /* filter sets (internal conn types) */
#define QVX_IMG_MAX_IFS      32          /* micro-table index per interface */
#define QVX_IMG_MAX_LOGFIELDS 18

/* Section tags, in reading (and writing) order. */
enum qvx_img_tag {
	QVX_TAG_HEADER = 1,
	QVX_TAG_MICRO_IN = 2,
	QVX_TAG_MICRO_OUT = 3,
	QVX_TAG_LOGPOL = 4,
	QVX_TAG_FSET = 5,
	QVX_TAG_PKTENG = 6,
	QVX_TAG_SET_FIRSTPF = 7,
	QVX_TAG_SET_NPF = 8,
	QVX_TAG_SET_NWORDS = 9,
	QVX_TAG_GVARS = 10,
	QVX_TAG_CTYPES = 11,
	QVX_TAG_DYNPORTS = 12,
	QVX_TAG_IFSTATE = 13,
	QVX_TAG_PKTRULES = 14,
	QVX_TAG_SCHED = 15,
	QVX_TAG_MAC = 16,
	QVX_TAG_PORT = 17,
	QVX_TAG_IPRANGE = 18,
	QVX_TAG_IPMASK = 19,
	QVX_TAG_CONTEXTS = 20,
	QVX_TAG_EVINDEX = 21,
	QVX_TAG_EVRULES = 22,
	QVX_TAG_INSNS = 23,
	QVX_TAG_LEXINSNS = 24,
	QVX_TAG_MUNCH = 25,
	QVX_TAG_BPREG = 26,
	QVX_TAG_HORSPOOL = 27,
	QVX_TAG_PFILTERS = 28,
	QVX_TAG_LAST = 28
};

/* Which record holds a section's count and pointer fields. */
enum qvx_img_owner {
	QVX_OWN_NONE = 0,
	QVX_OWN_HDR = 1,
	QVX_OWN_FSET = 2,
	QVX_OWN_PKTENG = 3
};

/*
 * The marked sections after the header, in order:
 *   X(tag, element size, count owner, count offset, pointer owner,
 *     pointer offset)
 * A count owner of QVX_OWN_NONE means exactly one element.  Every count is
 * a u32 field.  Tags 2..20 are the mini prefix; then come the unmarked
 * string pool, option table and option data; then tags 21..28.
 *
 * Tags 9 and 10: tag 9 (filter set +1824) holds, per filter
 * set, the number of per-connection variable words that set needs (the
 * connection-scope variables of the connection type followed by the
 * filter-scope variables of its filters); the engine sizes each
 * connection's LOADVAR/STOREVAR words with it.  The compiler must write
 * these counts, not 0.  Tag 10 (count +1832, pointer +1840) is the vector
 * of global variables (GLOADVAR/GSTOREVAR/GADD), one u32 per global-scope
 * variable, 0 as compiled.
 *
 * The header's micro-table count at +4136 is read by the
 * driver: it is the element count of tags 2 and 3, must be at least 1, and
 * every per-interface index at +4140 must be below it.
 */
#define QVX_IMG_SECTION_LIST(X) \
	X(QVX_TAG_MICRO_IN,    16416, QVX_OWN_HDR,    4136, QVX_OWN_HDR,    4272) \
	X(QVX_TAG_MICRO_OUT,   16416, QVX_OWN_HDR,    4136, QVX_OWN_HDR,    4280) \
	X(QVX_TAG_LOGPOL,        464, QVX_OWN_HDR,    4296, QVX_OWN_HDR,    4288) \
	X(QVX_TAG_FSET,         3136, QVX_OWN_NONE,      0, QVX_OWN_HDR,    4312) \
	X(QVX_TAG_PKTENG,        112, QVX_OWN_NONE,      0, QVX_OWN_HDR,    4304) \
	X(QVX_TAG_SET_FIRSTPF,     4, QVX_OWN_FSET,   1800, QVX_OWN_FSET,   1808) \
	X(QVX_TAG_SET_NPF,         4, QVX_OWN_FSET,   1800, QVX_OWN_FSET,   1816) \
	X(QVX_TAG_SET_NWORDS,      4, QVX_OWN_FSET,   1800, QVX_OWN_FSET,   1824) \
	X(QVX_TAG_GVARS,           4, QVX_OWN_FSET,   1832, QVX_OWN_FSET,   1840) \
	X(QVX_TAG_CTYPES,         36, QVX_OWN_FSET,   1848, QVX_OWN_FSET,   1856) \
	X(QVX_TAG_DYNPORTS,        4, QVX_OWN_FSET,   2896, QVX_OWN_FSET,   2904) \
	X(QVX_TAG_IFSTATE,        84, QVX_OWN_PKTENG,    8, QVX_OWN_PKTENG,    0) \
	X(QVX_TAG_PKTRULES,      128, QVX_OWN_PKTENG,   24, QVX_OWN_PKTENG,   16) \
	X(QVX_TAG_SCHED,          24, QVX_OWN_PKTENG,   40, QVX_OWN_PKTENG,   32) \
	X(QVX_TAG_MAC,            10, QVX_OWN_PKTENG,   56, QVX_OWN_PKTENG,   48) \
	X(QVX_TAG_PORT,            4, QVX_OWN_PKTENG,   72, QVX_OWN_PKTENG,   64) \
	X(QVX_TAG_IPRANGE,        32, QVX_OWN_PKTENG,   88, QVX_OWN_PKTENG,   80) \
	X(QVX_TAG_IPMASK,         32, QVX_OWN_PKTENG,  104, QVX_OWN_PKTENG,   96) \
	X(QVX_TAG_CONTEXTS,       40, QVX_OWN_FSET,   3116, QVX_OWN_FSET,   3120) \
	X(QVX_TAG_EVINDEX,         4, QVX_OWN_FSET,   3016, QVX_OWN_FSET,   3008) \
	X(QVX_TAG_EVRULES,        32, QVX_OWN_FSET,   3032, QVX_OWN_FSET,   3024) \
	X(QVX_TAG_INSNS,          12, QVX_OWN_FSET,   3064, QVX_OWN_FSET,   3056) \
	X(QVX_TAG_LEXINSNS,        8, QVX_OWN_FSET,   3048, QVX_OWN_FSET,   3040) \
	X(QVX_TAG_MUNCH,         256, QVX_OWN_FSET,   3080, QVX_OWN_FSET,   3072) \
	X(QVX_TAG_BPREG,        1052, QVX_OWN_FSET,   3096, QVX_OWN_FSET,   3088) \
	X(QVX_TAG_HORSPOOL,     1036, QVX_OWN_FSET,   3112, QVX_OWN_FSET,   3104) \
	X(QVX_TAG_PFILTERS,      104, QVX_OWN_FSET,   2912, QVX_OWN_FSET,   2920)

/* ------------------------------------------------------------------ */
/* Scrambler                                                           */
/* ------------------------------------------------------------------ */

/*
 * Running-key scrambler over every byte from QVX_IMG_SCRAMBLE_AT to the end
 * of the image.  State: a u32 running value R and a key index i, both 0 at
 * the start of each image.  For each byte:
 *     R += pokey[i];  out = in ^ (R & 0xff);  R += plain;  i = (i + 1) % 9
 * where "plain" is the unscrambled byte (the input when writing, the output
 * when reading).
 *
 * This is a format, not a protection: the output depends only on the low
 * byte of each key word, which the marks' known plaintext gives away.  The
 * device's access check and the validating reader protect the driver.
 */
#define QVX_POKEY_N 9
#define QVX_POKEY_LIST(X) \
	X(0x9e3779b9u) X(0x7f4a7c15u) X(0xf39cc060u) X(0x5ced1f87u) \
	X(0x2545f491u) X(0xd1b54a32u) X(0x6a09e667u) X(0xbb67ae85u) \
	X(0x3c6ef372u)

struct qvx_scrambler {
	uint32_t qs_r;      /* running value */
	unsigned qs_i;      /* key index, 0..8 */
};

static inline uint32_t
qvx_pokey(unsigned i)
{
#define QVX_POKEY_ELEM(v) v,
	static const uint32_t pokey[QVX_POKEY_N] = { QVX_POKEY_LIST(QVX_POKEY_ELEM) };
#undef QVX_POKEY_ELEM
	return pokey[i % QVX_POKEY_N];
}

static inline void
qvx_scrambler_init(struct qvx_scrambler *s)
{
	s->qs_r = 0;
	s->qs_i = 0;
}

/* Scramble `n` plain bytes in place (writer side). */
static inline void
qvx_scramble(struct qvx_scrambler *s, uint8_t *p, size_t n)
{
	uint32_t r = s->qs_r;
	unsigned i = s->qs_i;
	for (size_t k = 0; k < n; k++) {
		uint8_t plain = p[k];
		r += qvx_pokey(i);
		p[k] = (uint8_t)(plain ^ (r & 0xffu));
		r += plain;
		i = (i + 1) % QVX_POKEY_N;
	}
	s->qs_r = r;
	s->qs_i = i;
}

/* Unscramble `n` bytes in place (reader side). */
static inline void
qvx_unscramble(struct qvx_scrambler *s, uint8_t *p, size_t n)
{
	uint32_t r = s->qs_r;
	unsigned i = s->qs_i;
	for (size_t k = 0; k < n; k++) {
		uint8_t plain;
		r += qvx_pokey(i);
		plain = (uint8_t)(p[k] ^ (r & 0xffu));
		p[k] = plain;
		r += plain;
		i = (i + 1) % QVX_POKEY_N;
	}
	s->qs_r = r;
	s->qs_i = i;
}

/* ------------------------------------------------------------------ */
/* Field access (unaligned-safe; the image is host byte order)         */
/* ------------------------------------------------------------------ */

static inline uint32_t qvx_get_u32(const void *b, size_t off)
{ uint32_t v; memcpy(&v, (const uint8_t *)b + off, 4); return v; }
static inline int32_t qvx_get_i32(const void *b, size_t off)
{ int32_t v; memcpy(&v, (const uint8_t *)b + off, 4); return v; }
static inline uint16_t qvx_get_u16(const void *b, size_t off)
{ uint16_t v; memcpy(&v, (const uint8_t *)b + off, 2); return v; }
static inline int16_t qvx_get_i16(const void *b, size_t off)
{ int16_t v; memcpy(&v, (const uint8_t *)b + off, 2); return v; }
static inline uint8_t qvx_get_u8(const void *b, size_t off)
{ return ((const uint8_t *)b)[off]; }
static inline uint64_t qvx_get_u64(const void *b, size_t off)
{ uint64_t v; memcpy(&v, (const uint8_t *)b + off, 8); return v; }
static inline void *qvx_get_ptr(const void *b, size_t off)
{ return (void *)(uintptr_t)qvx_get_u64(b, off); }
static inline void qvx_put_u32(void *b, size_t off, uint32_t v)
{ memcpy((uint8_t *)b + off, &v, 4); }
static inline void qvx_put_u16(void *b, size_t off, uint16_t v)
{ memcpy((uint8_t *)b + off, &v, 2); }
static inline void qvx_put_u64(void *b, size_t off, uint64_t v)
{ memcpy((uint8_t *)b + off, &v, 8); }
static inline void qvx_put_ptr(void *b, size_t off, const void *p)
{ qvx_put_u64(b, off, (uint64_t)(uintptr_t)p); }

/* ------------------------------------------------------------------ */
/* Header (4328 bytes, plain)                                          */
/* ------------------------------------------------------------------ */
/*
 *   offset  size      field
 *   0       u32       revision 5050
 *   4       u32       0 as written; the driver stores its load counter
 *   8       u32       version major 9
 *   12      u32       version minor 0
 *   16      u32       version patch 0
 *   20      u32       build 3500 (not compared by the driver)
 *   24      u32       0
 *   28      u32       mini prefix length: 0 as written, set by the reader
 *   32      u32       number of variable slots, 1024
 *   36      u32[1024] filter variables, id k at 36 + 4k (ids 0..93 written)
 *   4132    u32       0
 *   4136    u32       micro-table count (>= 1; count of tags 2 and 3)
 *   4140    i32[32]   micro-table index per interface index 0..31
 *                     each must be 0 <= idx < count
 *   4268    4 bytes   0
 *   4272    ptr       inbound micro tables (tag 2)
 *   4280    ptr       outbound micro tables (tag 3)
 *   4288    ptr       log policy records (tag 4)
 *   4296    u32       log policy count
 *   4300    4 bytes   0
 *   4304    ptr       packet engine record (tag 6); cleared by the driver
 *   4312    ptr       filter set record (tag 5); cleared by the driver
 *   4320    ptr       the driver's domain; cleared by the driver, set at
 *                     install; 0 as written
 */
#define QVX_HDR_REVISION     0
#define QVX_HDR_LOADGEN      4
#define QVX_HDR_VMAJOR       8
#define QVX_HDR_VMINOR       12
#define QVX_HDR_VPATCH       16
#define QVX_HDR_BUILD        20
#define QVX_HDR_MINILEN      28
#define QVX_HDR_NVARS        32
#define QVX_HDR_VARS         36
#define QVX_HDR_VAR(id)      (QVX_HDR_VARS + 4 * (size_t)(id))
#define QVX_HDR_NMICRO       4136
#define QVX_HDR_MICRO_IDX    4140
#define QVX_HDR_MICRO_IN     4272
#define QVX_HDR_MICRO_OUT    4280
#define QVX_HDR_LOGPOL       4288
#define QVX_HDR_NLOGPOL      4296
#define QVX_HDR_PKTENG       4304
#define QVX_HDR_FSET         4312
#define QVX_HDR_DOM          4320

/* Filter variable ids the driver core reads (the agent's variable table). */
#define QVX_VAR_MSEC_TIMEOUT_CLOSED     1
#define QVX_VAR_MSEC_TIMEOUT_CLOSING    6
#define QVX_VAR_MSEC_TIMEOUT_BOOTSTART  13
#define QVX_VAR_MSEC_TIMEOUT_COLDSTART  14
#define QVX_VAR_PASSIVE                 15
#define QVX_VAR_HOST_DETECT_MODE        16
#define QVX_VAR_PERIODIC_CLEANUP_MSECS  17
#define QVX_VAR_DEBUG_MODE              44
#define QVX_VAR_TRACE_SEVERITY          46
#define QVX_VAR_STANDBY                 51
#define QVX_VAR_FIREWALL_ENABLED        90
#define QVX_VAR_DPI_ENABLED             91

/* ------------------------------------------------------------------ */
/* Micro filter table (16416 bytes; tags 2 and 3)                      */
/* ------------------------------------------------------------------ */
/* u32[8] IP protocol bits, u32[2048] TCP port bits, u32[2048] UDP port
 * bits; bit n is bit (n % 32) of word n / 32; set = bypass.  Inbound tables
 * are indexed by destination port, outbound by source port. */
#define QVX_MT_PROTO         0
#define QVX_MT_TCP           32
#define QVX_MT_UDP           8224
#define QVX_MT_SIZE          16416

/* ------------------------------------------------------------------ */
/* Log policy record (464 bytes; tag 4)                                */
/* ------------------------------------------------------------------ */
/*
 *   offset  size   field
 *   0       u16    policy id
 *   2       u16    priority (written by the compiler, not read)
 *   4       u32    most tree nodes ("memory" / 48; default all ones)
 *   8       u32    pdu (written, not read by the driver)
 *   12      u32    cleared by the driver at load
 *   16      u32    tree nodes in use (driver)
 *   20      u8     flags (below)
 *   24+24i  24     key field i, i < 18
 *   456     u32    number of key fields (1..18)
 *
 * Key field i starts at 24 + 24i (kind at byte 3, values at 8 and 12); a
 * writer that counts 24-byte slots from 16 (kind at slot byte 11, values at
 * slot bytes 16 and 20) places the same bytes, slot m being field m.  The
 * flag byte at 20 lies before field 0.  Its bits mean what the driver does
 * with them; the document attribute that sets each is in brackets:
 *   0x01 pdu given (compiler only) [pdu]
 *   0x02 mark the policy's tree nodes [syslog, set by default]
 *   0x04 header only [ignore]
 *   0x08 store in the ring before aggregating [bypass]
 */
#define QVX_LP_ID            0
#define QVX_LP_PRIO          2
#define QVX_LP_MAXNODES      4
#define QVX_LP_PDU           8
#define QVX_LP_CLEARED       12
#define QVX_LP_INUSE         16
#define QVX_LP_FLAGS         20
#define QVX_LP_FIELDS        24
#define QVX_LP_FIELD(i)      (QVX_LP_FIELDS + 24 * (size_t)(i))
#define QVX_LP_NFIELDS       456
#define QVX_LP_SIZE          464
#define QVX_LPF_PDU          0x01
#define QVX_LPF_MARK         0x02
#define QVX_LPF_HDRONLY      0x04
#define QVX_LPF_RINGFIRST    0x08

/*
 * Key field (24 bytes; same layout in the image, the key buffer and a tree
 * node's first 24 bytes):
 *   2   u8   node marks (bit 0 mark, bit 1 merged; 0 in the image)
 *   3   u8   kind (enum below)
 *   8   u32  lo   / u64 lo (time and stream kinds)
 *   12  u32  hi
 *   16  u64  hi (time and stream kinds)
 * List kinds name records of the packet engine vectors:
 *   MAC kinds (2, 13, 14):   u32 first MAC record at 8, u32 count at 12
 *   port kinds (11, 12):     u32 first port record at 8, u32 count at 12
 *   IP kinds (9, 10):        u16 first IP mask at 8, u16 first IP range
 *                            at 10, u16 IP mask count at 12, u16 IP range
 *                            count at 14.
 *   The compiler writes all four u16 above, the first range included.
 * Kind 1 (frame identity, field 0): u32 if_id at 8, u16 EtherType (network
 * order) at 12, u8 protocol at 14, u8 select at 15 (0x20 if_id, 0x40
 * EtherType, 0x80 protocol given), u8 at 16 bit 0 presence test.
 */
#define QVX_KF_MARKS         2
#define QVX_KF_KIND          3
#define QVX_KF_LO            8
#define QVX_KF_HI            12
#define QVX_KF_HI64          16
#define QVX_KF_IP_MASK_FIRST 8
#define QVX_KF_IP_RANGE_FIRST 10
#define QVX_KF_IP_MASK_COUNT 12
#define QVX_KF_IP_RANGE_COUNT 14
#define QVX_KF_FI_IFID       8
#define QVX_KF_FI_ETHTYPE    12
#define QVX_KF_FI_PROTO      14
#define QVX_KF_FI_SELECT     15
#define QVX_KF_FI_PRESENCE   16
#define QVX_KF_SIZE          24

enum qvx_logkind {
	QVX_LK_NONE = 0, QVX_LK_FRAME = 1, QVX_LK_INTERFACE = 2,
	QVX_LK_DIRECTION = 3, QVX_LK_ACTION = 4, QVX_LK_FILTERID = 5,
	QVX_LK_STATUS = 6, QVX_LK_NOTE = 7, QVX_LK_FLAGS = 8,
	QVX_LK_DESTIP = 9, QVX_LK_SOURCEIP = 10, QVX_LK_DESTPORT = 11,
	QVX_LK_SOURCEPORT = 12, QVX_LK_DESTMAC = 13, QVX_LK_SOURCEMAC = 14,
	QVX_LK_PACKETSIZE = 15, QVX_LK_TIMESTAMP = 16, QVX_LK_STREAM = 17,
	QVX_LK_COUNT = 18
};

/* ------------------------------------------------------------------ */
/* Packet engine record (112 bytes; tag 6)                             */
/* ------------------------------------------------------------------ */
/* Seven {u64 pointer, u32 count, 4 bytes 0} vectors. */
#define QVX_PE_IFSTATE       0   /* count at 8: interface stateful, tag 13 */
#define QVX_PE_RULES         16  /* count at 24: packet rules, tag 14 */
#define QVX_PE_SCHED         32  /* count at 40: schedules, tag 15 */
#define QVX_PE_MAC           48  /* count at 56: MAC lists, tag 16 */
#define QVX_PE_PORT          64  /* count at 72: port ranges, tag 17 */
#define QVX_PE_IPRANGE       80  /* count at 88: IP ranges, tag 18 */
#define QVX_PE_IPMASK        96  /* count at 104: IP masks, tag 19 */
#define QVX_PE_COUNT(vec)    ((vec) + 8)
#define QVX_PE_SIZE          112

/* Interface stateful record (84 bytes; tag 13; indexed by interface id). */
#define QVX_IFS_MARKER       0   /* u32 18; without it the record is missing */
#define QVX_IFS_MARKER_VALUE 18
#define QVX_IFS_DENYFRAG     4
#define QVX_IFS_DENYECN      8
#define QVX_IFS_TCP          12
#define QVX_IFS_TCPLOG       16
#define QVX_IFS_INFTP_ACTIVE 20
#define QVX_IFS_OUTFTP_ACTIVE 24
#define QVX_IFS_INFTP_PASSIVE 28
#define QVX_IFS_OUTFTP_PASSIVE 32
#define QVX_IFS_INLIMIT      36
#define QVX_IFS_OUTLIMIT     40
#define QVX_IFS_HALFOPEN     44
#define QVX_IFS_UDP          48
#define QVX_IFS_UDPLOG       52
#define QVX_IFS_ICMP         56
#define QVX_IFS_ICMPLOG      60
#define QVX_IFS_SYNFLOOD     64
#define QVX_IFS_ACKSTORM_DROP 68
#define QVX_IFS_ACKSTORM_THRESH 72
#define QVX_IFS_LOADTIME     76  /* u32 UTC seconds, stamped at install */
#define QVX_IFS_BOOTFLAG     80  /* u8, stamped at install */
#define QVX_IFS_SETFLAG      81  /* u8, stamped at install */
#define QVX_IFS_SIZE         84

/*
 * Packet rule record (128 bytes; tag 14):
 *   0 u32 type (1 active)   4 u32 id        8 u16 protocol   10 u16 proto2
 *   12 u32 interface mask   16 u16 frame type                18 u16 0
 *   20 u32 schedule index   24 u32 schedule check time (driver)
 *   28 u32 context index    32 u32 action   36 u16 priority  38 u16 0
 *   40 part (36) source     76 part (36) destination
 *   112 u16 ICMP type       114 u16 ICMP code
 *   116 u16 TCP flags: the flags sit in the low byte and byte 117 is 0,
 *       so the u8 the driver reads at 116 is the same value.
 *   118 u8 flags            119 u8 log options
 *   120 u32 first-PDU log period              124 u32 data-log time (driver)
 * Rule part (36): first IP mask, mask count, first IP range, range count,
 * first port range, port count, first MAC, MAC count (u32 each), u8
 * negations (bit 0 address, 1 MAC, 2 port), 3 bytes 0.
 */
#define QVX_PR_TYPE          0
#define QVX_PR_ID            4
#define QVX_PR_PROTO         8
#define QVX_PR_PROTO2        10
#define QVX_PR_IFMASK        12
#define QVX_PR_FRAMETYPE     16
#define QVX_PR_SCHED         20
#define QVX_PR_SCHEDTIME     24
#define QVX_PR_CONTEXT       28
#define QVX_PR_ACTION        32
#define QVX_PR_PRIO          36
#define QVX_PR_SRC           40
#define QVX_PR_DST           76
#define QVX_PR_ICMPTYPE      112
#define QVX_PR_ICMPCODE      114
#define QVX_PR_TCPFLAGS      116
#define QVX_PR_FLAGS         118
#define QVX_PR_LOGOPT        119
#define QVX_PR_PDUPERIOD     120
#define QVX_PR_DATALOG       124
#define QVX_PR_SIZE          128
#define QVX_PRP_MASK_FIRST   0
#define QVX_PRP_MASK_COUNT   4
#define QVX_PRP_RANGE_FIRST  8
#define QVX_PRP_RANGE_COUNT  12
#define QVX_PRP_PORT_FIRST   16
#define QVX_PRP_PORT_COUNT   20
#define QVX_PRP_MAC_FIRST    24
#define QVX_PRP_MAC_COUNT    28
#define QVX_PRP_NEG          32
#define QVX_PRP_SIZE         36
/* Actions (32). */
#define QVX_PRA_ALLOW        0
#define QVX_PRA_DENY         1
#define QVX_PRA_FORCE_ALLOW  2
#define QVX_PRA_LOG_ONLY     3
#define QVX_PRA_BYPASS       4
/* Rule flags (118). */
#define QVX_PRF_NOT          0x01 /* invert the ICMP or TCP flag test */
#define QVX_PRF_ANYFLAGS     0x02
#define QVX_PRF_ANYCODE      0x04 /* any ICMP code */
#define QVX_PRF_PROTONOT     0x08
#define QVX_PRF_FRAMENOT     0x10
#define QVX_PRF_INCOMING     0x20 /* clear: an outgoing rule */
#define QVX_PRF_LOG          0x40
#define QVX_PRF_ACTIVE       0x80
/* Log options (119). */
#define QVX_PRL_DATA         0x04 /* attach the packet's data */
#define QVX_PRL_PDUFIRST     0x08 /* data once per PDU period */
#define QVX_PRL_AGENT        0x10 /* the compiler's agent and manager port rules */
/* Negations of a rule part (part + 32). */
#define QVX_PRN_ADDR         0x01
#define QVX_PRN_MAC          0x02
#define QVX_PRN_PORT         0x04
/* Frame types (16): 0 any, these two, any other value exact. */
#define QVX_PR_FT_IP         0x0800 /* IPv4 or IPv6 */
#define QVX_PR_FT_IPV4_ONLY  0x1000

#define QVX_SCHED_SIZE       24  /* 168 hour bits, 3 bytes 0; entry 0 unused */
#define QVX_MAC_LEN          0   /* u16 address length (6 for Ethernet) */
#define QVX_MAC_ADDR         2   /* 8 address bytes */
#define QVX_MAC_SIZE         10
#define QVX_PORT_LO          0   /* u16, inclusive */
#define QVX_PORT_HI          2
#define QVX_PORT_SIZE        4
#define QVX_IPR_FIRST        0   /* 16 bytes; IPv4 in the first u32 */
#define QVX_IPR_LAST         16
#define QVX_IPR_SIZE         32
#define QVX_IPM_ADDR         0
#define QVX_IPM_MASK         16
#define QVX_IPM_SIZE         32

/*
 * Address family of an IP list entry. An IPv4 entry keeps bytes 4..15 of
 * every field zero. Every IPv6 mask entry carries a mask with some of bytes
 * 4..15 set (the compiler writes exact IPv6 addresses with an all-ones
 * mask), so the mask tells the family whatever the address is. An IPv6
 * range has bytes 4..15 set in its first or its last address; a range whose
 * two ends both have those bytes zero (2001:db8::-2001:db8::ff would) is
 * written by the compiler as the range up to the last address minus one
 * plus the last address as an exact entry. IPv4 packets skip IPv6 entries
 * and IPv6 packets skip IPv4 entries.
 */
static inline int
qvx_ip_tail_set(const uint8_t *field)
{
	for (int i = 4; i < 16; i++)
		if (field[i] != 0)
			return 1;
	return 0;
}

static inline int
qvx_ipm_is_v6(const uint8_t *rec)
{
	return qvx_ip_tail_set(rec + QVX_IPM_MASK);
}

static inline int
qvx_ipr_is_v6(const uint8_t *rec)
{
	return qvx_ip_tail_set(rec + QVX_IPR_FIRST) || qvx_ip_tail_set(rec + QVX_IPR_LAST);
}

/* ------------------------------------------------------------------ */
/* Filter set record (3136 bytes; tag 5)                               */
/* ------------------------------------------------------------------ */
/*
 *   offset  size      field
 *   0       u32       0xacfeedac as written; the driver stores its load
 *                     counter (the configuration generation) here
 *   4       u32       number of pattern tags in use (<= 16)
 *   8       16 x 112  tag automaton records, tag t at 8 + 112t
 *   1800    u32       number of filter sets n (internal connection types,
 *                     type 0 included; <= 256) - count of tags 7, 8, 9
 *   1808    ptr       tag 7: u32[n] first payload filter of each set
 *   1816    ptr       tag 8: u32[n] payload filter count of each set
 *   1824    ptr       tag 9: u32[n] per-connection variable words
 *   1832    u32       number of global variables
 *   1840    ptr       tag 10: u32 per global variable
 *   1848    u32       number of connection type records
 *   1856    ptr       tag 11: connection type records
 *   1864    u32[256]  per filter set, index of its first connection type
 *                     record
 *   2888    ptr       0 as written; cleared by the reader, filled at run
 *                     time by the connection-type build
 *   2896    u32       words in the dynamic port vector (two per pair)
 *   2904    ptr       tag 12: {u32 manager connection type id, u32 virtual
 *                     port} pairs
 *   2912    u32       payload filter records, entry 0 included (>= 1)
 *   2920    ptr       tag 28: payload filter records
 *   2928    ptr       string pool (unmarked)
 *   2936    i32       string pool length (>= 0)
 *   2940    u32[9]    error-class words: 0 all errors, k = 1..8 the codes
 *                     -k00 to -k99.  Bit 0x01 log such errors as events, 0x02 attach packet
 *                     data, 0x04 write a debug dump.  The compiler's
 *                     defaults stay 0 for word 0, 7 for words 1..8, 3 for
 *                     word 5 (so a non-URI error does write a dump).
 *   2976    i16       number of option records (>= 0; 1 as compiled)
 *   2984    ptr       option table {u32 type, u32 offset into option data}
 *   2992    u32       option data length (102 as compiled)
 *   3000    ptr       option data
 *   3008    ptr       tag 21: event index, u32 per event name
 *   3016    u32       number of event names
 *   3024    ptr       tag 22: event (signal) rule records, 32 bytes
 *   3032    u32       their count
 *   3040    ptr       tag 24: lexer instructions
 *   3048    u32       their count
 *   3056    ptr       tag 23: qvx instructions
 *   3064    u32       their count
 *   3072    ptr       tag 25: 256-byte lexer character (munch) sets
 *   3080    u32       their count
 *   3088    ptr       tag 26: bit-parallel records
 *   3096    u32       their count
 *   3104    ptr       tag 27: Horspool records
 *   3112    u32       their count
 *   3116    u32       number of context records
 *   3120    ptr       tag 20: context records
 *   3128    u8        debug bits: 0x01 debug everything, 0x02 debug
 *                     flagged filters, 0x04 count rule profiles
 *   3129    7 bytes   0
 */
#define QVX_FS_GEN           0
#define QVX_FS_NTAGS         4
#define QVX_FS_TAGS          8
#define QVX_FS_TAG(t)        (QVX_FS_TAGS + 112 * (size_t)(t))
#define QVX_FS_NSETS         1800
#define QVX_FS_SET_FIRSTPF   1808
#define QVX_FS_SET_NPF       1816
#define QVX_FS_SET_NWORDS    1824
#define QVX_FS_NGVARS        1832
#define QVX_FS_GVARS         1840
#define QVX_FS_NCTYPES       1848
#define QVX_FS_CTYPES        1856
#define QVX_FS_SET_CTYPE     1864
#define QVX_FS_SET_CTYPE_AT(s) (QVX_FS_SET_CTYPE + 4 * (size_t)(s))
#define QVX_FS_RUNTIME       2888
#define QVX_FS_NDYNPORT      2896
#define QVX_FS_DYNPORT       2904
#define QVX_FS_NPF           2912
#define QVX_FS_PF            2920
#define QVX_FS_POOL          2928
#define QVX_FS_POOLLEN       2936
#define QVX_FS_ERRCLASS      2940
#define QVX_FS_NERRCLASS     9
#define QVX_FS_NOPT          2976
#define QVX_FS_OPT           2984
#define QVX_FS_OPTDATALEN    2992
#define QVX_FS_OPTDATA       3000
#define QVX_FS_EVIDX         3008
#define QVX_FS_NEVNAMES      3016
#define QVX_FS_EVRULES       3024
#define QVX_FS_NEVRULES      3032
#define QVX_FS_LEX           3040
#define QVX_FS_NLEX          3048
#define QVX_FS_INSN          3056
#define QVX_FS_NINSN         3064
#define QVX_FS_MUNCH         3072
#define QVX_FS_NMUNCH        3080
#define QVX_FS_BPREG         3088
#define QVX_FS_NBPREG        3096
#define QVX_FS_HORSP         3104
#define QVX_FS_NHORSP        3112
#define QVX_FS_NCTX          3116
#define QVX_FS_CTX           3120
#define QVX_FS_DEBUG         3128
#define QVX_FS_SIZE          3136

#define QVX_ERRCLASS_LOG     0x01
#define QVX_ERRCLASS_DATA    0x02
#define QVX_ERRCLASS_DUMP    0x04

#define QVX_FSDBG_ALL        0x01
#define QVX_FSDBG_FLAGGED    0x02
#define QVX_FSDBG_PROFILE    0x04

/* Option table entry (8 bytes) and option types. */
#define QVX_OPT_TYPE         0
#define QVX_OPT_OFFSET       4
#define QVX_OPT_SIZE         8
#define QVX_OPTTYPE_URI      1

/* URI options record (option type 1, 102 bytes). */
#define QVX_URI_RAW_DISALLOWED   0   /* 32-byte bit set: bit c%8 of byte c/8 */
#define QVX_URI_URI_DISALLOWED   32
#define QVX_URI_QUERY_DISALLOWED 64
#define QVX_URI_MAX_PATHDEPTH    96  /* u16, 0 = 100 */
#define QVX_URI_MAX_PATHLEN      98  /* u16, 0 = 512 */
#define QVX_URI_FLAGS            100 /* u8 */
#define QVX_URI_SIZE             102
#define QVX_URIF_RAW_GIVEN       0x01
#define QVX_URIF_LATIN1_RAW      0x02
#define QVX_URIF_CTRL_RAW        0x04
#define QVX_URIF_LATIN1_URI      0x08
#define QVX_URIF_LATIN1_QUERY    0x10
#define QVX_URIF_NOCHECK_TRAVERSAL 0x20

/* ------------------------------------------------------------------ */
/* Tag automaton record (112 bytes, in the filter set at 8 + 112t)     */
/* ------------------------------------------------------------------ */
/*
 *   offset  size  field                                 area size (bytes)
 *   0       ptr   full transition rows                  NFULL x 1024
 *   8       ptr   list-start index, u32 per state       NCIDX x 4
 *   16      ptr   compressed transition entries         NCTRANS x 4
 *   24      u32   NCTRANS
 *   28      u32   0
 *   32      ptr   failure links, u32 per state          NSTATES x 4
 *   40      u32   NSTATES (0: no automaton, no data)
 *   44      u32   0
 *   48      ptr   first rule index per state (0 none)   NSTATES x 4
 *   56      ptr   rule records                          NRULES x 32
 *   64      ptr   profile counters (0 as compiled)      NRULES x 16
 *   72      ptr   counter-to-rule map                   (NCOUNTERS + 1) x 4
 *   80      u32   NCOUNTERS: highest counter id in use
 *   84      u32   rule records used by the match lists
 *   88      u32   rule records reserved for counters
 *                 NRULES = (84) + (88) + 1 (record 0 is never a rule)
 *   92      u32   last counter id that is not an initial counter.
 *                 Counter ids 1..(92) are non-initial
 *                 (suffix and STARTCOUNT counters); ids (92)+1..(80) are
 *                 the initial counters, queued at position 0 of every
 *                 stream.  The compiler numbers every non-initial counter
 *                 of the tag before it numbers the initial ones and then
 *                 writes the last non-initial id here.  (92) <= (80).
 *   96      u32   NCIDX.  The list-start index has one entry
 *                 per state, indexed by state number (transition words
 *                 carry state numbers); the compiler writes the state
 *                 count here and the reader requires NCIDX >= NSTATES.
 *   100     u32   number of full states (compiler's statistics copy)
 *   104     u32   number of full states (compiler's statistics copy)
 *   108     u32   NFULL: number of full states, states 0..NFULL-1
 *
 * The areas of the tags with NSTATES != 0 follow one another after the
 * last mark, tag by tag, in the order of the table, with no gaps.
 *
 * Transition word (u32): bit 0 target accepts, bit 1 target compressed,
 * bits 2-31 target state.  Full states (< NFULL) are never compressed;
 * compressed states are NFULL..NSTATES-1.
 * Compressed entry (u32): bits 0-11 the character (lower case), bits
 * 12-31 the transition word (so a state < 2^18); each state's list is
 * sorted and ends with the entry 256.
 * Failure link (u32): (state << 1) | (1 when that state is compressed).
 */
#define QVX_TA_FULL          0
#define QVX_TA_CIDX          8
#define QVX_TA_CTRANS        16
#define QVX_TA_NCTRANS       24
#define QVX_TA_FAIL          32
#define QVX_TA_NSTATES       40
#define QVX_TA_FIRSTRULE     48
#define QVX_TA_RULES         56
#define QVX_TA_PROFILE       64
#define QVX_TA_CNTMAP        72
#define QVX_TA_NCOUNTERS     80
#define QVX_TA_NLISTRULES    84
#define QVX_TA_NCNTRULES     88
#define QVX_TA_LASTNONINIT   92
#define QVX_TA_NCIDX         96
#define QVX_TA_NFULL_STAT1   100
#define QVX_TA_NFULL_STAT2   104
#define QVX_TA_NFULL         108
#define QVX_TA_SIZE          112

#define QVX_TW_ACCEPT        0x1u
#define QVX_TW_COMPRESSED    0x2u
#define QVX_TW_STATE(w)      ((uint32_t)(w) >> 2)
#define QVX_CE_CHAR(e)       ((uint32_t)(e) & 0xfffu)
#define QVX_CE_WORD(e)       ((uint32_t)(e) >> 12)
#define QVX_CE_END           256u
#define QVX_FL_STATE(f)      ((uint32_t)(f) >> 1)
#define QVX_FL_COMPRESSED    0x1u
#define QVX_FULL_ROW_BYTES   1024
#define QVX_MAX_CSTATE       (1u << 18) /* compressed entries hold 18 bits */
#define QVX_MAX_FAILCHAIN    256  /* a trie is at most 255 deep (u8 length) */

/* Profile counters (16 bytes per rule record). */
#define QVX_PC_EVALUATED     0
#define QVX_PC_REFUSED_COND  4
#define QVX_PC_REFUSED_SET   8
#define QVX_PC_FIRED         12
#define QVX_PC_SIZE          16

/* ------------------------------------------------------------------ */
/* Rule record (32 bytes; automaton rule records and tag 22)           */
/* ------------------------------------------------------------------ */
/*
 *   0   u16  payload filter index within its set (the writer's sequence
 *            number within the connection type; numbered from 0)
 *   2   u8   filter set identifier (< filter set count)
 *   3   u8   pattern length: prefix class bytes + literal + suffix bytes
 *   4   u32  pattern: string-pool offset of its counted string; the
 *            string's length byte equals (3).  Event rules: event number.
 *   8   u32  instruction index of the rule's program
 *   12  u16  minimum distance (0 none)
 *   14  u16  maximum distance (0 none)
 *   16  u8   prefix class bytes
 *   17  u8   suffix class bytes (also the counter's delay)
 *   18  u8   between-class mask (0 none)
 *   Bytes 19-22 carry the writer's extended-pattern fields:
 *   19  u8   pattern-group history slot, 0 none, < 16 (the writer's number
 *            of the extended pattern within the filter)
 *   20  u8   group bit contributed (the writer's length up to this part)
 *   21  u8   group bit required (the writer's length of the next part)
 *   22  u8   required r0, 255 any (the writer's connection state)
 *   23  u8   0
 *   24  u16  counter identifier (<= the tag's counter count)
 *   26  u8   connection-register condition: low 4 bits mask on r8,
 *            high 4 bits expected value
 *   27  u8   flags: 0x01 distances and LOAD
 *            offsets count from the module start (`offset` given); 0x02
 *            the rule takes a counter (compiler bookkeeping, not read by
 *            the engine); 0x04 compare the literal exactly (`case`); 0x08
 *            last rule of the state's list; 0x10 keep the filter's last
 *            match end (never written by the compiler today).
 *   28  4    0
 */
#define QVX_RR_PFIDX         0
#define QVX_RR_SETID         2
#define QVX_RR_PATLEN        3
#define QVX_RR_PATTERN       4
#define QVX_RR_SIGNAL        4
#define QVX_RR_INSN          8
#define QVX_RR_DMIN          12
#define QVX_RR_DMAX          14
#define QVX_RR_NPREFIX       16
#define QVX_RR_NSUFFIX       17
#define QVX_RR_GAPCLASS      18
#define QVX_RR_PGSLOT        19
#define QVX_RR_PGBIT         20
#define QVX_RR_PGREQ         21
#define QVX_RR_R0REQ         22
#define QVX_RR_COUNTER       24
#define QVX_RR_CREG          26
#define QVX_RR_FLAGS         27
#define QVX_RR_SIZE          32
#define QVX_RRF_ABSOLUTE     0x01
#define QVX_RRF_COUNTER      0x02
#define QVX_RRF_EXACT        0x04
#define QVX_RRF_LAST         0x08
#define QVX_RRF_KEEPEND      0x10
#define QVX_PG_SLOTS         16
#define QVX_R0_ANY           255

/* ------------------------------------------------------------------ */
/* Payload filter record (104 bytes; tag 28; entry 0 is the default)   */
/* ------------------------------------------------------------------ */
/*
 *   0   u16  internal connection type (filter set) of the filter
 *   2   u16  sequence number within the connection type
 *   4   u16  initial state (`init`, default 1)
 *   8   u32  filter identifier
 *   12  u32  rule context number (0 none, else < context count)
 *   16  u32  interface mask (default all ones)
 *   20  i16  required pattern-group count: the compiler writes the
 *            number of `pg` groups of the filter (what PGCMPEQ 255 and
 *            `pgall` compare with), 0 when it has none.
 *   24  u8   flags: 0x01 reset per chunk, 0x02 reset on r11 change, 0x04
 *            logging disabled, 0x08 log edits, 0x10 log drops, 0x20
 *            passive (the compiler's "log passive": a detect-only filter
 *            that tolerates run-time errors).  0x40 attach packet data, 0x80 schedule bitmap.
 *   25  u8   0x01 data at most once per interval (`log_first_pdu`),
 *            0x02 debug this filter
 *   26  21   168 hour-of-week bits (bit day*24+hour, day 0 Sunday)
 *   50..74   u16 schedule fields, 0xFFFF not set (the writer's i16 -1):
 *            50 start hour, 52 start minute, 54 start year (from 2000),
 *            56 start day of month, 58 start month (from 0), 60 start day
 *            of week, 64 end hour, 66 end minute, 68 end year, 70 end day,
 *            72 end month, 74 end day of week
 *   62  u16  negation bits: 1 time, 2 year, 4 day of week, 8 date; the
 *            compiler sets the bit of each negated attribute.
 *   80  u32  data interval in seconds
 *   84  u32  time of the last record with data (written by the engine)
 *   88  u32  string-pool base of the filter's edit strings (<= pool length)
 */
#define QVX_PF_CTYPE         0
#define QVX_PF_SEQ           2
#define QVX_PF_INIT          4
#define QVX_PF_ID            8
#define QVX_PF_CONTEXT       12
#define QVX_PF_IFMASK        16
#define QVX_PF_PGREQ         20
#define QVX_PF_FLAGS         24
#define QVX_PF_FLAGS2        25
#define QVX_PF_SCHEDBITS     26
#define QVX_PF_START_HOUR    50
#define QVX_PF_START_MIN     52
#define QVX_PF_START_YEAR    54
#define QVX_PF_START_MDAY    56
#define QVX_PF_START_MON     58
#define QVX_PF_START_WDAY    60
#define QVX_PF_NEG           62
#define QVX_PF_END_HOUR      64
#define QVX_PF_END_MIN       66
#define QVX_PF_END_YEAR      68
#define QVX_PF_END_MDAY      70
#define QVX_PF_END_MON       72
#define QVX_PF_END_WDAY      74
#define QVX_PF_DATAIVL       80
#define QVX_PF_LASTDATA      84
#define QVX_PF_STRBASE       88
#define QVX_PF_SIZE          104
#define QVX_PFF_CHUNKRESET   0x01
#define QVX_PFF_R11RESET     0x02
#define QVX_PFF_NOLOG        0x04
#define QVX_PFF_LOGEDITS     0x08
#define QVX_PFF_LOGDROPS     0x10
#define QVX_PFF_PASSIVE      0x20
#define QVX_PFF_DATA         0x40
#define QVX_PFF_SCHEDBITS    0x80
#define QVX_PFF2_DATAIVL     0x01
#define QVX_PFF2_DEBUG       0x02
#define QVX_PFNEG_TIME       1
#define QVX_PFNEG_YEAR       2
#define QVX_PFNEG_WDAY       4
#define QVX_PFNEG_DATE       8
#define QVX_SCHED_UNSET      0xFFFFu

/* ------------------------------------------------------------------ */
/* Connection type record (36 bytes; tag 11)                           */
/* ------------------------------------------------------------------ */
/*
 *   0   u32  low port           4   u32  high port
 *   8   u32  interface mask     12  u32  IPv4 address (host order, 0 any)
 *   16  u8   flags: 0x01 SSL configuration, 0x02 inbound, 0x04 TCP,
 *            0x08 UDP, 0x10 ICMP type given
 *   17  u8   0                  18  u16  ICMP type
 *   20  u32  SSL configuration id
 *   24  u32  filter set identifier (internal connection type).
 *            Below the filter set count, so a u16 read of the low half
 *            gives the same value.
 *   28  u32  instruction index of the forward init program (0 none)
 *   32  u32  instruction index of the backward init program (0 none)
 */
#define QVX_CT_LOPORT        0
#define QVX_CT_HIPORT        4
#define QVX_CT_IFMASK        8
#define QVX_CT_ADDR          12
#define QVX_CT_FLAGS         16
#define QVX_CT_ICMPTYPE      18
#define QVX_CT_SSLID         20
#define QVX_CT_SETID         24
#define QVX_CT_FWD           28
#define QVX_CT_BWD           32
#define QVX_CT_SIZE          36
#define QVX_CTF_SSL          0x01
#define QVX_CTF_INBOUND      0x02
#define QVX_CTF_TCP          0x04
#define QVX_CTF_UDP          0x08
#define QVX_CTF_ICMPTYPE     0x10

/* ------------------------------------------------------------------ */
/* Context record (40 bytes; tag 20; entry 0 unused)                   */
/* ------------------------------------------------------------------ */
/*
 *   0   u32  id
 *   4   u32  cache lifetime in seconds (the writer's "cache value")
 *   8   u32  cache expiry (driver)
 *   12  u32  filter set generation seen (driver)
 *   16  u32  table generation seen (driver)
 *   20  i32  string-pool offset of the table name (0 none)
 *   24  u32  instruction index of the context's program (0 none)
 *   28  u32  index of the context it depends on (compiler; not read)
 *   32  u32  string-pool offset of the key name (0: no table look-up)
 *   36  u32  flags; the driver reads and writes only its low byte: 0x02 cache by generations (on_update),
 *            0x04 on_subtree, 0x08 on_locked, 0x10 cached result (driver)
 */
#define QVX_CX_ID            0
#define QVX_CX_LIFETIME      4
#define QVX_CX_EXPIRY        8
#define QVX_CX_FSGEN         12
#define QVX_CX_TBLGEN        16
#define QVX_CX_TABLE         20
#define QVX_CX_INSN          24
#define QVX_CX_DEPENDS       28
#define QVX_CX_KEY           32
#define QVX_CX_FLAGS         36
#define QVX_CX_SIZE          40
#define QVX_CXF_GENCACHE     0x02
#define QVX_CXF_SUBTREE      0x04
#define QVX_CXF_LOCKED       0x08
#define QVX_CXF_CACHED       0x10

/* ------------------------------------------------------------------ */
/* String pool (unmarked; filter set +2928, length +2936)              */
/* ------------------------------------------------------------------ */
/*
 * Every string the engine reads from the pool is a counted
 * string named by the offset of its length byte: u8 length L, then L bytes,
 * then a NUL that is not counted (so a text is also usable as a C string).
 * Edit strings, pattern texts, notes, table and key names, lexer names and
 * Horspool search strings all use this form.  Offset 0 holds the byte 28
 * and names no string; 0 means "none" wherever a pool offset is optional.
 * The reader checks that offset + 1 + L <= pool length.
 */
#define QVX_POOL_FIRST_BYTE  28

/* ------------------------------------------------------------------ */
/* Event (signal) index and records (tags 21, 22)                      */
/* ------------------------------------------------------------------ */
/*
 * Event index: u32 per event name, the index of its first event record.
 * Event records are rule records sorted by event number (at +4), then
 * program.  The compiler always writes the closing record
 * whose event number equals the number of names, also when there are no
 * names (then the table holds just that record); every index entry is then
 * below the record count.  The reader requires the closing record when
 * there are names.
 */

/* ------------------------------------------------------------------ */
/* Instructions, lexer and matchers                                    */
/* ------------------------------------------------------------------ */
/*
 * qvx instruction (12 bytes; tag 23): qvx_opcodes.h.
 * Number 69 carries no operation; the compiler must not write it
 * (its `counter` mnemonic has no driver operation), and the reader refuses
 * every number without an operation.
 * LOADVAR/STOREVAR operand: V = (filter set identifier << 16) | word index
 * within that set's per-connection words (tag 9).  With an immediate
 * operand the reader checks set < filter set count and word index < that
 * set's word count.
 */
#define QVX_INSN_SIZE        12
#define QVX_VAR_SET(v)       ((uint32_t)(v) >> 16)
#define QVX_VAR_WORD(v)      ((uint32_t)(v) & 0xffffu)

/* Lexer instruction (8 bytes; tag 24). */
#define QVX_LI_TYPE          0
#define QVX_LI_ARG           4
#define QVX_LI_SIZE          8
#define QVX_MUNCH_SIZE       256

/*
 * X(ident, name, number): the 56 lexer instruction types (`lex_typetab`).
 * Types 9, 21, 22, 23 and 35 are markers and are never executed.  Use the
 * idents only through token pasting (QVX_LEX_##ident): TRUE, FALSE and NULL
 * would otherwise meet macros of the same name.
 */
#define QVX_LEX_TYPE_LIST(X) \
	X(BYTE, "BYTE", 0) X(LILEND2, "LILEND2", 1) X(LILEND4, "LILEND4", 2) \
	X(BIGEND2, "BIGEND2", 3) X(BIGEND4, "BIGEND4", 4) X(BLOB, "BLOB", 5) \
	X(STRUCT, "STRUCT", 6) X(STRING, "STRING", 7) \
	X(STRING_HOLD, "STRING_HOLD", 8) X(STRING_INIT, "STRING_INIT", 9) \
	X(DSTRING, "DSTRING", 10) X(DSTRING_NOCASE, "DSTRING_NOCASE", 11) \
	X(DSTRING_FINI, "DSTRING_FINI", 12) X(REGEX, "REGEX", 13) \
	X(BYTESCAN, "BYTESCAN", 14) X(MUNCH, "MUNCH", 15) \
	X(TOKEN, "TOKEN", 16) X(PEEK, "PEEK", 17) X(NUMBER, "NUMBER", 18) \
	X(PSEUDO, "PSEUDO", 19) X(CHOICE, "CHOICE", 20) \
	X(CHOICE_END, "CHOICE_END", 21) X(CASE, "CASE", 22) \
	X(CASE_DEFAULT, "CASE_DEFAULT", 23) X(MIN, "MIN", 24) \
	X(MAX, "MAX", 25) X(TAG_RESET, "TAG_RESET", 26) \
	X(TAG_PROCESS, "TAG_PROCESS", 27) X(TAG_SKIP, "TAG_SKIP", 28) \
	X(TAG_SCAN, "TAG_SCAN", 29) X(EXEC, "EXEC", 30) X(LOOP, "LOOP", 31) \
	X(REP, "REP", 32) X(BREAK, "BREAK", 33) X(ONERROR, "ONERROR", 34) \
	X(FIXUP, "FIXUP", 35) X(JUMP, "JUMP", 36) X(IF_THEN, "IF_THEN", 37) \
	X(WHILE_DO, "WHILE_DO", 38) X(SCOPE_POP, "SCOPE_POP", 39) \
	X(LIMIT, "LIMIT", 40) X(LIMIT_END, "LIMIT_END", 41) X(TRY, "TRY", 42) \
	X(TRY_END, "TRY_END", 43) X(CATCH, "CATCH", 44) \
	X(CATCH_END, "CATCH_END", 45) X(TOKBUF, "TOKBUF", 46) \
	X(TOKBUF_END, "TOKBUF_END", 47) X(TOKBUF_CTRL, "TOKBUF_CTRL", 48) \
	X(TOKCMPI, "TOKCMPI", 49) X(CLR, "CLR", 50) X(PLUG, "PLUG", 51) \
	X(DBG, "DBG", 52) X(TRUE, "TRUE", 53) X(FALSE, "FALSE", 54) \
	X(NULL, "NULL", 55)

#define QVX_LEX_ENUM(id, name, num) QVX_LEX_##id = (num),
enum qvx_lex_type { QVX_LEX_TYPE_LIST(QVX_LEX_ENUM) QVX_LEX_NTYPES = 56 };
#undef QVX_LEX_ENUM

/* Bit-parallel record (1052 bytes; tag 26). */
#define QVX_BP_OPT           0
#define QVX_BP_BSTART        4
#define QVX_BP_BEND          8
#define QVX_BP_TABLE         12   /* u32[256] */
#define QVX_BP_REPEAT        1036
#define QVX_BP_START         1040
#define QVX_BP_FINAL         1044
#define QVX_BP_FLAGS         1048 /* u8: 1 anchored; 3 bytes reserved */
#define QVX_BP_SIZE          1052
#define QVX_BPF_ANCHORED     0x01

/* Horspool record (1036 bytes = 259 u32; tag 27). */
#define QVX_HS_SHIFT         0    /* u32[256] */
#define QVX_HS_M             1024 /* word 256: pattern length */
#define QVX_HS_POOLPOS       1028 /* word 257: pool offset (counted string) */
#define QVX_HS_NOCASE        1032 /* word 258 */
#define QVX_HS_SIZE          1036

/* X(ident, name, number): stream module types (`qvx_mod_tab`). */
#define QVX_MODULE_LIST(X) \
	X(TOP, "top", 0) X(SCAN, "scan", 1) X(LEX, "lex", 2) \
	X(BASE64, "base64", 3) X(URI, "uri", 4) X(ZED, "zed", 5)
#define QVX_MOD_ENUM(id, name, num) QVX_MOD_##id = (num),
enum qvx_module_type { QVX_MODULE_LIST(QVX_MOD_ENUM) QVX_MOD_NTYPES = 6 };
#undef QVX_MOD_ENUM

/* X(ident, name, identifier): HTTP plugs, the lexer PLUG argument. */
#define QVX_PLUG_LIST(X) \
	X(HTTP_URI, "http:uri", 1) X(HTTP_RESPONSE, "http:response", 2) \
	X(HTTP_HEADER, "http:header", 3) X(HTTP_VALUE, "http:value", 4) \
	X(HTTP_POST, "http:post", 5) X(HTTP_GET, "http:get", 6) \
	X(HTTP_METHOD, "http:method", 7)
#define QVX_PLUG_ENUM(id, name, num) QVX_PLUG_##id = (num),
enum qvx_plug_id { QVX_PLUG_LIST(QVX_PLUG_ENUM) QVX_PLUG_NROWS = 8 };
#undef QVX_PLUG_ENUM

/* ------------------------------------------------------------------ */
/* Reader                                                              */
/* ------------------------------------------------------------------ */

/* Results of the reader. */
#define QVX_READ_OK          0
#define QVX_READ_EMARK       (-1)     /* bad mark, or a section past the end */
#define QVX_READ_ETRAILER    (-28)    /* bad trailer / bad mini end word */
/*
 * A count, index or offset inside the records that does not fit what it
 * names (an opcode without operation, a jump past the program, a pool
 * offset past the pool, a lexer index past its vector, ...).  The driver's
 * "invalid argument" code.
 */
#define QVX_READ_EINVAL      (-10003)

/*
 * Convert a full image of `length` bytes at `image` (8-aligned) in place and
 * validate it.  Returns QVX_READ_OK or one of the codes above; on failure
 * the image may be partly converted and must not be used.
 */
int qvx_read_filters(size_t length, void *image);
/* Convert only the mini prefix; `length` is the mini prefix's length. */
int qvx_read_filters_mini(size_t length, void *image);
int qvx_read_filters_gen(size_t length, void *image, int mini);

/* Bytes of profile counters that qvx_profile_write will produce (the
 * driver's command 55 declares these two with the same types). */
uint32_t qvx_profile_size(const void *fset);
/*
 * Copy the profile counters of every tag with an automaton, in tag order,
 * while they fit into `size` bytes.  copy_mode 0: `dst` is driver memory;
 * 1: `dst` is a caller's user-space address (through qvx_host_copyout).
 * Any other mode is refused (-1): an output buffer is never copied into
 * with a plain copy when it belongs to user space.  Returns the bytes
 * written or -1.
 */
int qvx_profile_write(const void *fset, void *dst, uint32_t size, int copy_mode);

/*
 * Services the host program provides to the shared reader: the driver
 * routes them to its trace (area "net.qvx", level 3) and copy-out; qvc
 * prints to standard output while qvx_debug is set.
 */
int qvx_host_trace_enabled(void);
void qvx_host_trace(const char *fmt, ...)
	__attribute__((format(printf, 1, 2)));
/* Copy `n` bytes to a user-space destination; 0 or a negative code. */
int qvx_host_copyout(void *udst, const void *src, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* QVX_IMAGE_H */
