/*
 * Bit-parallel and Horspool string matchers, shared by the driver (the
 * lexer) and the rule compiler (which writes the records into the image).
 * Neither matcher allocates.
 *
 * Bit-parallel record (1052 bytes, host byte order).  Bit p of every mask
 * stands for pattern position p (0 to 31):
 *
 *   offset  size      field
 *   0       u32       bp_opt     optional positions skipped through the
 *                                block masks ("?" or "*"); see below
 *   4       u32       bp_bstart  per block of optional positions, the bit
 *                                of the position just before the block
 *   8       u32       bp_bend    the last position of each block
 *   12      u32 x 256 bp_tab     per byte value, the positions it can take
 *   1036    u32       bp_rep     positions that may repeat ("+" or "*")
 *   1040    u32       bp_start   positions at which a match may begin
 *   1044    u32       bp_final   positions at which a match is complete
 *   1048    u8        bp_flags   BPREG_ANCHORED: pattern began with "^"
 *   1049    3 bytes   reserved (0)
 *
 * A run of optional positions that opens an alternative (at position 0 or
 * right after a "|") has no position before it.  Its first position is
 * therefore skipped through the start mask, which holds every position of
 * such a run and the position after it; the rest of the run forms a block
 * that starts at the run's first position.  So "a?b" matches "b", no
 * virtual start bit is needed (all 32 bits remain real positions), and an
 * anchored pattern fails as soon as no position is active.
 *
 * Horspool record (1036 bytes = 259 u32):
 *
 *   word  field
 *   0-255 hp_shift   shift per byte value
 *   256   hp_len     pattern length m
 *   257   hp_pos     position of the pattern in the image's string area
 *                    (written by the compiler; the lexer keeps a pointer)
 *   258   hp_nocase  case-insensitive flag
 */
#ifndef QVX_MATCH_STR_H
#define QVX_MATCH_STR_H

#ifndef QVX_STATIC_ASSERT
#ifdef __cplusplus
#define QVX_STATIC_ASSERT static_assert
#else
#define QVX_STATIC_ASSERT _Static_assert
#endif
#endif

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BPREG_MAXPOS   32
#define BPREG_MAXTOK   280      /* tokenizer array: 279 tokens + end */
#define BPREG_ANCHORED 0x01

struct qvx_bpreg {
	uint32_t bp_opt;
	uint32_t bp_bstart;
	uint32_t bp_bend;
	uint32_t bp_tab[256];
	uint32_t bp_rep;
	uint32_t bp_start;
	uint32_t bp_final;
	uint8_t bp_flags;
	uint8_t bp_reserved[3];
};
QVX_STATIC_ASSERT(sizeof(struct qvx_bpreg) == 1052, "bit-parallel record is 1052 bytes");

struct qvx_hprec {
	uint32_t hp_shift[256];
	uint32_t hp_len;
	uint32_t hp_pos;
	uint32_t hp_nocase;
};
QVX_STATIC_ASSERT(sizeof(struct qvx_hprec) == 1036, "Horspool record is 1036 bytes");

/* Token codes: a literal byte is its value; an operator or class is its
 * character plus 256. */
#define BPTOK_OP(c) ((int)(unsigned char)(c) + 256)

/*
 * Compiles the NUL-terminated pattern (`len` is not used) into `rec`.
 * Returns 0, -1 for a syntax error, or for an unterminated bracket the
 * negated position of the bracket (-1 when that position is 0).  An empty
 * pattern returns 0 and leaves the record as it was.  A failed compile
 * may leave the record partly written.
 */
int bpreg_compile(const char *pattern, int len, struct qvx_bpreg *rec);

/*
 * Runs the automaton over `data`, continuing from *state (0 starts
 * afresh).  Returns the index of the byte at which a decision fell, with
 * *state holding the active positions (a match: a final bit is set) or 0
 * (an anchored pattern failed); -1 when the data ran out undecided, with
 * *state holding the positions still active.
 */
int bpreg_scan(const struct qvx_bpreg *rec, uint32_t *state, const uint8_t *data, int len);

/*
 * Marks the bytes of class token `tok` (a class letter + 256; an upper-case
 * letter is the complement): in `excl` when given, else as position `pos`
 * of the character table.  Returns 0, or -1 for a token that is no class.
 */
int fillspecial(struct qvx_bpreg *rec, int pos, int tok, uint8_t *excl);

/* First occurrence of `c` in `s` before its terminating NUL, or NULL. */
const char *qvx_strchr(const char *s, int c);

/*
 * Fills the Horspool record for the pattern.  With `nocase` the pattern is
 * first lowered in place.
 */
void hp_prep(uint8_t *pattern, uint32_t len, struct qvx_hprec *rec, int nocase);

/*
 * Offset just past the first occurrence of the pattern that begins at or
 * after `start` (a negative start counts as 0), or -1.  A pattern of
 * length 0 matches at once (returns start).
 */
long hp_scan(const struct qvx_hprec *rec, const uint8_t *pattern, const uint8_t *text,
    long textlen, long start);

#ifdef __cplusplus
}
#endif

#endif /* QVX_MATCH_STR_H */
