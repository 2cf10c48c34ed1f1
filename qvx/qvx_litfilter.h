/*
 * A multi-literal filter in front of the walk form: it tells, for every
 * position of a search call, whether a literal of the automaton may start
 * there, so that the walk passes over the stretches where none can.
 *
 * What it looks for.  The literals are read back from the automaton
 * itself: its states, by the shortest path from the start, are the nodes
 * of the literals' trie, and a state's depth is the length of its text.
 * The filter's fingerprints are the texts of every state QVX_LF_SPAN deep
 * and of every accepting state less deep; every state the walk is in at a
 * match (and at the end of a call) starts with one of them, so its first
 * byte is a candidate.
 *
 * How it looks.  A shift-or over QVX_LF_BUCKETS buckets of fingerprints,
 * eight to a 64-bit word, one bit per bucket in each of its QVX_LF_SPAN
 * bytes (place j of a fingerprint in byte QVX_LF_SPAN - 1 - j), on
 * QVX_LF_HBITS-bit codes of a byte (case folded: its seven other bits)
 * and the QVX_LF_PBITS low bits of the byte before it (below the case
 * bit; the highest of them in the byte's case bit).  A bucket's fingerprints share one length and end at the word's
 * last place; the places in front of a short fingerprint match anything.  The codes of
 * all fingerprints of a bucket are laid over one another, so a bucket
 * finds a superset of its fingerprints; a hit is then looked up in a bit
 * set of the fingerprints' case-folded bytes, by a hash of QVX_LF_XBITS
 * bits.  Memory: the masks (QVX_LF_WORDS words for each of the
 * 2^QVX_LF_HBITS codes, 64 KB), the bit set (16 KB), a byte per full
 * state and the tables of the first steps.
 *
 * The walk with the filter (qvx_match.c) starts in the start state at a
 * candidate, takes its first steps at once from two small tables of the
 * states three and eight bytes deep (or passes over a candidate no literal
 * starts at), and leaves the walk for the next candidate once its state's
 * text starts after the last candidate it passed: no state it would be in
 * until then accepts, and the walk from the start state at the next
 * candidate is in the state the whole walk would be in at every later
 * match.  This holds for an Aho-Corasick automaton of its own trie, which
 * the build checks state by state and byte by byte; for any other
 * automaton no filter is built and the walk runs as without one.
 */
#ifndef QVX_LITFILTER_H
#define QVX_LITFILTER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "qvx_chartab.h"
#include "qvx_walkform.h"

#define QVX_LF_SPAN     8               /* fingerprint bytes at most */
#define QVX_LF_MINLEN   3               /* shorter fingerprints: no filter */
#define QVX_LF_WORDS    2               /* 64-bit shift-or words */
#define QVX_LF_BUCKETS  (8 * QVX_LF_WORDS)      /* eight a word */
#define QVX_LF_PBITS    5               /* bits of the byte before in a code */
#define QVX_LF_PMASK    ((1u << QVX_LF_PBITS) - 1)
#define QVX_LF_HBITS    (7 + QVX_LF_PBITS)
#define QVX_LF_END      (1u << QVX_LF_HBITS)    /* the code past a call: any */
#define QVX_LF_XBITS    17
#define QVX_LF_XFOLDS   64              /* most case-folded texts of one fingerprint */
#define QVX_LF_NOTREACHED 0xffu         /* depth of a state the start never reaches */
#define QVX_LF_JUMP     QVX_LF_MINLEN   /* bytes of a candidate's first steps */
#define QVX_LF_DEEPER   0x80000000u     /* in lf_jump's words: lf_deep goes on */

#ifdef __cplusplus
extern "C" {
#endif

struct qvx_wform;

/* How the pass is worked out: a byte at a time, or eight positions at a
 * time with SSE2 or AVX2.  Every kind gives the same candidates. */
enum { QVX_LF_SCALAR, QVX_LF_SSE2, QVX_LF_AVX2, QVX_LF_KINDS };
/* Whether this processor has the kind; the best one it has. */
int qvx_lf_kind_ok(int kind);
int qvx_lf_best_kind(void);

/* A state QVX_LF_SPAN bytes deep in the first steps' tables. */
struct qvx_lf_deep {
	uint64_t ld_text;
	uint32_t ld_word;               /* 0: empty */
	uint32_t ld_ahead;              /* the texts below it (qvx_lf_ahead) */
};

struct qvx_litfilter {
	/* code -> bits of non-matching buckets; bucket b is bit b % 8 of
	 * each byte of word b / 8 */
	uint64_t lf_mask[QVX_LF_END + 1][QVX_LF_WORDS];
	uint64_t lf_init[QVX_LF_WORDS]; /* the words before the first byte */
	int lf_kind;
	uint8_t lf_len[QVX_LF_BUCKETS]; /* fingerprint length of each bucket */
	/* a word's byte of hit buckets (clear bits) -> their fingerprint
	 * lengths, bit k - QVX_LF_MINLEN for length k */
	uint8_t lf_lens[QVX_LF_WORDS][256];
	uint64_t *lf_xset;              /* folded fingerprints; NULL: hits not looked up */
	uint32_t lf_maxcand;            /* more candidates per 64 bytes: walk without */
	uint32_t lf_nfp;                /* fingerprints */
	uint8_t *lf_depth;              /* full state -> depth of its text (a compressed
					 * state's is in its list, qvx_walkform.h) */
	/* the first steps of a walk from a candidate (qvx_litfilter_jump.c);
	 * both NULL: walked */
	uint64_t *lf_jump;              /* QVX_LF_JUMP deep: {word << 32 | text}, 0 empty */
	struct qvx_lf_deep *lf_deep;    /* QVX_LF_SPAN deep */
	uint32_t lf_jmask, lf_dmask;    /* their slots - 1 */
	size_t lf_bytes;                /* memory held */
};

/* The depth of the text of the state of form word w. */
static inline uint32_t
qvx_lf_depth(const struct qvx_wform *f, const struct qvx_litfilter *lf, uint32_t w)
{
	if (w & 0x2u)
		return QVX_WFL_DEPTH(f->wf_lists[(w >> 2) - 1]);
	return lf->lf_depth[w >> 2];
}

/* The first slot of text t in a table of mask + 1 slots. */
static inline uint32_t
qvx_lf_slot(uint64_t t, uint32_t mask)
{
	return (uint32_t)((t * 0x9e3779b97f4a7c15ull) >> 40) & mask;
}

/* The eight bytes at p in lower case (as trlower makes them). */
static inline uint64_t
qvx_lf_lower8(const uint8_t *p)
{
	uint64_t x, h, ge, gt;

	memcpy(&x, p, sizeof(x));
	h = x & 0x7f7f7f7f7f7f7f7full;
	ge = h + 0x3f3f3f3f3f3f3f3full;         /* bit 7: at least 'A' */
	gt = h + 0x2525252525252525ull;         /* bit 7: above 'Z' */
	return x | ((ge & ~gt & ~x & 0x8080808080808080ull) >> 2);
}

/*
 * The entry of lf_jump for p[0, QVX_LF_JUMP): in its high half the form's
 * word after the first QVX_LF_JUMP steps from the start state over them,
 * none of which accepts, with QVX_LF_DEEPER where lf_deep has texts that
 * start with them; in bits QVX_LF_KIDS on the bytes that may step one byte
 * deeper from there (qvx_lf_kid); 0 when no literal starts at p.
 */
#define QVX_LF_KIDS     (8 * QVX_LF_JUMP)
#define QVX_LF_TEXT     ((1u << QVX_LF_KIDS) - 1)

static inline uint64_t
qvx_lf_jump(const struct qvx_litfilter *lf, const uint8_t *p)
{
	uint32_t t = 0, j;

	for (j = 0; j < QVX_LF_JUMP; j++)
		t |= (uint32_t)trlower[p[j]] << (8 * j);
	for (j = qvx_lf_slot(t, lf->lf_jmask); lf->lf_jump[j] != 0; j = (j + 1) & lf->lf_jmask)
		if (((uint32_t)lf->lf_jump[j] & QVX_LF_TEXT) == t)
			return lf->lf_jump[j];
	return 0;
}

/* The bit of byte c among an lf_jump entry's bytes: by its three low
 * bits, which a byte and its lower case share. */
static inline uint32_t
qvx_lf_kid_bit(uint8_t c)
{
	return 1u << (QVX_LF_KIDS + (c & 7u));
}

/* Whether byte b may step one byte deeper from the state of entry x. */
static inline int
qvx_lf_kid(uint64_t x, uint8_t b)
{
	return ((uint32_t)x & qvx_lf_kid_bit(b)) != 0;
}

/* The entry of lf_deep whose text is p[0, QVX_LF_SPAN) in lower case
 * (with the form's word after QVX_LF_SPAN steps from the start state over
 * them); NULL where it has none. */
static inline const struct qvx_lf_deep *
qvx_lf_deep(const struct qvx_litfilter *lf, const uint8_t *p)
{
	uint64_t t = qvx_lf_lower8(p);
	uint32_t j;

	for (j = qvx_lf_slot(t, lf->lf_dmask); lf->lf_deep[j].ld_word != 0; j = (j + 1) & lf->lf_dmask)
		if (lf->lf_deep[j].ld_text == t)
			return &lf->lf_deep[j];
	return NULL;
}

/*
 * What an lf_deep entry keeps of the literals below its state (ld_ahead):
 * 0 when any bytes may follow (the state accepts, or a step below it tells
 * a byte from its lower case); else in the low QVX_LF_ABITS bits the
 * number n of bytes past the state (1 to QVX_LF_SPAN) that every literal
 * below it has, and above them a set of the lower case of those n bytes of
 * every state n below it, one bit each by qvx_lf_ahead_bit.
 */
#define QVX_LF_ABITS    4
#define QVX_LF_ASET     (32 - QVX_LF_ABITS)     /* bits of the set */

/* The bit of the lower case of the n bytes in t (the first in its low byte). */
static inline uint32_t
qvx_lf_ahead_bit(uint64_t t, uint32_t n)
{
	uint64_t h = (t & (~0ull >> (64 - 8 * n))) * 0x9e3779b97f4a7c15ull;

	return (uint32_t)(((h >> 32) * QVX_LF_ASET) >> 32);
}

/* Whether a literal may start QVX_LF_SPAN bytes before p, where the lower
 * case of those bytes is the text of entry d: its bytes from p on may be
 * those of a state below it.  p[0, QVX_LF_SPAN) must be inside the call. */
static inline int
qvx_lf_ahead(const struct qvx_lf_deep *d, const uint8_t *p)
{
	uint32_t a = d->ld_ahead, n = a & ((1u << QVX_LF_ABITS) - 1);

	return n == 0 || ((a >> (QVX_LF_ABITS + qvx_lf_ahead_bit(qvx_lf_lower8(p), n))) & 1);
}

/* The candidate code of byte c after byte prev: c case folded, bit 4 of
 * prev in c's case bit, the four below it above c's byte. */
static inline uint32_t
qvx_lf_code(uint8_t prev, uint8_t c)
{
	return (uint32_t)(c & 0xdfu) | (uint32_t)(prev & 0x10u) << 1 | (uint32_t)(prev & 0x0fu) << 8;
}

/* The k bytes of x case folded (as the codes fold them), and their hash. */
static inline uint64_t
qvx_lf_fold(uint64_t x, uint32_t k)
{
	return x & (0xdfdfdfdfdfdfdfdfull >> (8 * (QVX_LF_SPAN - k)));
}

static inline uint32_t
qvx_lf_xhash(uint64_t folded, uint32_t k)
{
	return (uint32_t)(((folded ^ k) * 0x9e3779b97f4a7c15ull) >> (64 - QVX_LF_XBITS));
}

/*
 * Sets bit i of cand (len bits, cleared here) for every position i of
 * data[0, len) where a fingerprint may start, including those whose
 * first bytes end the call; the number of bits set.
 */
uint32_t qvx_lf_scan(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t len,
    uint64_t *cand);

/* Builds the filter of walk form f (and puts the depths of its compressed
 * states into their lists); NULL when the automaton does not allow one or
 * has fingerprints shorter than QVX_LF_MINLEN. */
struct qvx_litfilter *qvx_lf_build(struct qvx_wform *f);
void qvx_lf_free(struct qvx_litfilter *lf);

/* The first steps' table of filter lf of form f (qvx_litfilter_jump.c);
 * -1 without memory.  An automaton whose first steps tell a byte from its
 * lower case gets none (lf_jump NULL). */
int qvx_lf_jump_build(struct qvx_litfilter *lf, const struct qvx_wform *f);

#ifdef __cplusplus
}
#endif

#endif /* QVX_LITFILTER_H */
