/*
 * The literal filter's first steps (qvx_litfilter.h), two open-addressed
 * tables (at least twice as many slots as texts) by the lower case of a
 * state's text:
 *   lf_jump   the form's word of every state QVX_LF_JUMP bytes deep, with
 *             QVX_LF_DEEPER where lf_deep has states below it, and the
 *             bytes that step from it one byte deeper;
 *   lf_deep   the form's word of every state QVX_LF_SPAN bytes deep none
 *             of whose states from QVX_LF_JUMP deep on accepts before it,
 *             with what the literals below it have in their next bytes.
 *
 * A walk from the start state at a candidate goes, over its first
 * QVX_LF_JUMP bytes, through states less deep than the shortest
 * fingerprint, which never accept, to the state QVX_LF_JUMP deep whose
 * text those bytes are, when there is one; when there is none, no literal
 * starts at the candidate.  Where lf_deep has the candidate's first
 * QVX_LF_SPAN bytes, the walk would go on through states that record
 * nothing to the state of those bytes.  When that state does not accept,
 * every literal at the candidate goes on through a state n bytes below it
 * (n the fewest bytes to an accepting state, at most QVX_LF_SPAN); where
 * the next n bytes are not the text of one, no literal starts there.
 * Likewise a byte after the state QVX_LF_JUMP deep that does not step one
 * byte deeper leaves for a state whose text starts after the candidate.
 * The tables hold this only where every step they stand for takes a byte
 * as its lower case; an automaton whose first steps do not gets no tables
 * and is walked from the candidate, and a state below them whose steps do
 * not keeps no bytes (any may follow).
 */
#include "qvx_int.h"
#include "qvx_litfilter.h"

struct lf_jbuild {
	const struct qvx_wform *jb_f;
	struct qvx_litfilter *jb_lf;
	int jb_fill;                    /* 0: counting */
	uint32_t jb_n, jb_ndeep;
};

/* Whether every step from form word w takes a byte as its lower case.  A
 * compressed state's steps always do: its list is looked up in lower case,
 * its chain's row by the class of the lower case. */
static int
lf_folds(const struct qvx_wform *f, uint32_t w)
{
	if (w & 0x2u)
		return 1;
	for (uint32_t c = 0; c < 256; c++)
		if (qvx_wform_step(f, w, (uint8_t)c) != qvx_wform_step(f, w, trlower[c]))
			return 0;
	return 1;
}

/*
 * The next trie child of form word w (depth bytes deep) from *at on (a
 * place in a compressed state's list, or a byte): 1 with the byte to it
 * (in lower case) and its word, 0 when none is left.  Only a compressed
 * state's list entries can step one byte deeper: its row is that of a
 * state less deep.
 */
static int
lf_child(const struct lf_jbuild *b, uint32_t w, uint32_t depth, uint32_t *at, uint8_t *byte,
    uint32_t *word)
{
	const struct qvx_wform *f = b->jb_f;

	if (w & 0x2u) {
		const uint32_t *l = f->wf_lists + (w >> 2);
		const uint8_t *ch = (const uint8_t *)(l + 1);
		uint32_t n = l[0] & ((1u << QVX_WFL_NBITS) - 1);

		for (; *at < n; (*at)++) {
			*word = l[1 + ((n + 3) >> 2) + *at];
			*byte = ch[*at];
			if (trlower[*byte] == *byte && qvx_lf_depth(f, b->jb_lf, *word) == depth + 1) {
				(*at)++;
				return 1;
			}
		}
		return 0;
	}
	for (; *at < 256; (*at)++) {
		*byte = (uint8_t)*at;
		*word = qvx_wform_step(f, w, *byte);
		if (trlower[*byte] == *byte && qvx_lf_depth(f, b->jb_lf, *word) == depth + 1) {
			(*at)++;
			return 1;
		}
	}
	return 0;
}

/* The bits of the bytes that step from form word w (QVX_LF_JUMP deep) to
 * a state one byte deeper; all where a step tells a byte from its lower
 * case. */
static uint32_t
lf_kid_bits(const struct lf_jbuild *b, uint32_t w)
{
	uint32_t bits = 0, at = 0, word;
	uint8_t byte;

	if (!lf_folds(b->jb_f, w))
		return ~QVX_LF_TEXT;
	while (lf_child(b, w, QVX_LF_JUMP, &at, &byte, &word))
		bits |= qvx_lf_kid_bit(byte);
	return bits;
}

static void
lf_jump_put(struct lf_jbuild *b, uint32_t text, uint32_t w)
{
	struct qvx_litfilter *lf = b->jb_lf;
	uint32_t j;

	b->jb_n++;
	if (!b->jb_fill)
		return;
	for (j = qvx_lf_slot(text, lf->lf_jmask); lf->lf_jump[j] != 0; j = (j + 1) & lf->lf_jmask)
		;
	lf->lf_jump[j] = (uint64_t)w << 32 | lf_kid_bits(b, w & ~QVX_LF_DEEPER) | text;
}

/* Lowers *n to the bytes below form word w, rel bytes below the state
 * the search started at (depth bytes deep), of its first accepting state;
 * -1 where a step tells a byte from its lower case. */
static int
lf_ahead_len(const struct lf_jbuild *b, uint32_t w, uint32_t depth, uint32_t rel, uint32_t *n)
{
	uint32_t at = 0, word;
	uint8_t byte;

	if (rel > 0 && (w & QVX_TW_ACCEPT)) {
		*n = rel < *n ? rel : *n;
		return 0;
	}
	if (rel >= *n)
		return 0;
	if (!lf_folds(b->jb_f, w))
		return -1;
	while (lf_child(b, w, depth, &at, &byte, &word))
		if (lf_ahead_len(b, word, depth + 1, rel + 1, n) != 0)
			return -1;
	return 0;
}

/* The set's bits of the texts n bytes below form word w (text the lower
 * case of the rel bytes to it). */
static uint32_t
lf_ahead_set(const struct lf_jbuild *b, uint32_t w, uint32_t depth, uint32_t rel, uint32_t n,
    uint64_t text)
{
	uint32_t set = 0, at = 0, word;
	uint8_t byte;

	if (rel == n)
		return 1u << qvx_lf_ahead_bit(text, n);
	while (lf_child(b, w, depth, &at, &byte, &word))
		set |= lf_ahead_set(b, word, depth + 1, rel + 1, n, text | (uint64_t)byte << (8 * rel));
	return set;
}

/* The ld_ahead of the state of form word w, QVX_LF_SPAN deep. */
static uint32_t
lf_ahead_of(const struct lf_jbuild *b, uint32_t w)
{
	uint32_t n = QVX_LF_SPAN;

	if ((w & QVX_TW_ACCEPT) || lf_ahead_len(b, w, QVX_LF_SPAN, 0, &n) != 0)
		return 0;
	return n | lf_ahead_set(b, w, QVX_LF_SPAN, 0, n, 0) << QVX_LF_ABITS;
}

static void
lf_deep_put(struct lf_jbuild *b, uint64_t text, uint32_t w)
{
	struct qvx_litfilter *lf = b->jb_lf;
	uint32_t j;

	b->jb_ndeep++;
	if (!b->jb_fill)
		return;
	for (j = qvx_lf_slot(text, lf->lf_dmask); lf->lf_deep[j].ld_word != 0; j = (j + 1) & lf->lf_dmask)
		;
	lf->lf_deep[j].ld_text = text;
	lf->lf_deep[j].ld_word = w;
	lf->lf_deep[j].ld_ahead = lf_ahead_of(b, w);
}

/* The states below form word w (depth bytes deep, text the lower case of
 * its text); -1 where a step tells a byte from its lower case. */
static int
lf_jump_from(struct lf_jbuild *b, uint32_t w, uint32_t depth, uint64_t text)
{
	uint32_t at = 0, next;
	uint8_t c;

	if (!lf_folds(b->jb_f, w))
		return -1;
	while (lf_child(b, w, depth, &at, &c, &next)) {
		uint64_t t = text | (uint64_t)c << (8 * depth);

		if (depth + 1 == QVX_LF_SPAN) {
			lf_deep_put(b, t, next);
			continue;
		}
		if (depth + 1 < QVX_LF_JUMP || !(next & QVX_TW_ACCEPT)) {
			uint32_t before = b->jb_ndeep;

			if (lf_jump_from(b, next, depth + 1, t) != 0)
				return -1;
			if (b->jb_ndeep != before && depth + 1 == QVX_LF_JUMP)
				next |= QVX_LF_DEEPER;
		}
		if (depth + 1 == QVX_LF_JUMP)
			lf_jump_put(b, (uint32_t)t, next);
	}
	return 0;
}

static uint32_t
lf_slots(uint32_t n)
{
	uint32_t slots = 1;

	while (slots < 2 * n)
		slots <<= 1;
	return slots;
}

int
qvx_lf_jump_build(struct qvx_litfilter *lf, const struct qvx_wform *f)
{
	struct lf_jbuild b = { f, lf, 0, 0, 0 };
	uint32_t slots, dslots;

	lf->lf_jump = NULL;
	lf->lf_deep = NULL;
	if (lf_jump_from(&b, 0, 0, 0) != 0 || b.jb_n == 0)
		return 0;
	slots = lf_slots(b.jb_n);
	dslots = lf_slots(b.jb_ndeep);
	if ((lf->lf_jump = zr_zalloc(slots * sizeof(*lf->lf_jump))) == NULL)
		return -1;
	if ((lf->lf_deep = zr_zalloc(dslots * sizeof(*lf->lf_deep))) == NULL)
		return -1;
	lf->lf_jmask = slots - 1;
	lf->lf_dmask = dslots - 1;
	b.jb_fill = 1;
	(void)lf_jump_from(&b, 0, 0, 0);
	lf->lf_bytes += slots * sizeof(*lf->lf_jump) + dslots * sizeof(*lf->lf_deep);
	return 0;
}
