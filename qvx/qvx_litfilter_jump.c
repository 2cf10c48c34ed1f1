/*
 * The literal filter's first steps (qvx_litfilter.h): the form's word of
 * every state QVX_LF_JUMP bytes deep, by the lower case of its text, in an
 * open-addressed table of at least twice as many slots.
 *
 * A walk from the start state at a candidate goes, over the first
 * QVX_LF_JUMP bytes, through states less deep than the shortest
 * fingerprint, which never accept; it ends in the state QVX_LF_JUMP deep
 * whose text those bytes are, when there is one.  When there is none, no
 * literal starts at the candidate.  The table holds this only where every
 * step it stands for takes a byte as its lower case; an automaton whose
 * first steps do not gets no table and is walked from the candidate.
 */
#include "qvx_int.h"
#include "qvx_litfilter.h"

struct lf_jbuild {
	const struct qvx_wform *jb_f;
	const struct qvx_litfilter *jb_lf;
	uint64_t *jb_slots;             /* NULL: counting */
	uint32_t jb_n;
};

static void
lf_jump_put(struct lf_jbuild *b, uint32_t text, uint32_t w)
{
	uint32_t j;

	b->jb_n++;
	if (b->jb_slots == NULL)
		return;
	for (j = qvx_lf_jslot(b->jb_lf, text); b->jb_slots[j] != 0; j = (j + 1) & b->jb_lf->lf_jmask)
		;
	b->jb_slots[j] = (uint64_t)w << 32 | text;
}

/* The states below form word w (depth bytes deep, text the lower case of
 * its text); -1 where a step tells a byte from its lower case. */
static int
lf_jump_from(struct lf_jbuild *b, uint32_t w, uint32_t depth, uint32_t text)
{
	for (uint32_t c = 0; c < 256; c++) {
		uint32_t next = qvx_wform_step(b->jb_f, w, (uint8_t)c);

		if (next != qvx_wform_step(b->jb_f, w, trlower[c]))
			return -1;
		if (trlower[c] != c || qvx_lf_depth(b->jb_f, b->jb_lf, next) != depth + 1)
			continue;
		if (depth + 1 == QVX_LF_JUMP)
			lf_jump_put(b, text | c << (8 * depth), next);
		else if (lf_jump_from(b, next, depth + 1, text | c << (8 * depth)) != 0)
			return -1;
	}
	return 0;
}

int
qvx_lf_jump_build(struct qvx_litfilter *lf, const struct qvx_wform *f)
{
	struct lf_jbuild b = { f, lf, NULL, 0 };
	uint32_t slots = 1;

	lf->lf_jump = NULL;
	if (lf_jump_from(&b, 0, 0, 0) != 0 || b.jb_n == 0)
		return 0;
	while (slots < 2 * b.jb_n)
		slots <<= 1;
	if ((b.jb_slots = zr_zalloc(slots * sizeof(*b.jb_slots))) == NULL)
		return -1;
	lf->lf_jmask = slots - 1;
	b.jb_n = 0;
	(void)lf_jump_from(&b, 0, 0, 0);
	lf->lf_jump = b.jb_slots;
	lf->lf_bytes += slots * sizeof(*b.jb_slots);
	return 0;
}
