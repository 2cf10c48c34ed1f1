/*
 * The engine's own form of a tag automaton, built when an image is loaded
 * (qvx_process_options) and freed when it is released
 * (qvx_release_options); the walk uses it instead of the image's encoding
 * and falls back to the image's encoding when there is none.
 *
 *   byte classes   bytes whose columns agree in every full row share a
 *                  class, so a full row has one word per class instead of
 *                  256 (the rows of a case-folded set then fit in the
 *                  second-level cache)
 *   closed lists   a compressed state's list holds every lower-case byte
 *                  that its failure chain finds in a compressed state, with
 *                  the word the chain yields; every other byte is looked
 *                  up in the row of the full state that ends the chain.  A
 *                  compressed step is then one short list and at most one
 *                  row, never a walk along failure links.
 *
 * Events and the word a module keeps between calls are the image's with
 * either form (the form's own words are turned back, below).  The form
 * is only built for an automaton whose every word, list entry
 * and failure chain leads where the walk can follow it; for any other the
 * walk keeps to the image's encoding and its checks.
 */
#ifndef QVX_WALKFORM_H
#define QVX_WALKFORM_H

#include <stddef.h>
#include <stdint.h>

#include "qvx_chartab.h"

struct qvx_litfilter;

/*
 * The form's words: a full state's word is the image's; a compressed
 * state's has the place of its list in wf_lists (all places at or above
 * the full state count) where the image's has the state number.  The walk
 * turns the module's word into the form's on entry and back on leaving,
 * and events back before they are handed on (qvx_wform_events).  A list
 * at place p: the state in the low bits of (p - 1) and, where the literal
 * filter has set it, the depth of the state's text in its high byte; the
 * full state that ends its chain and its length n (p), n bytes padded to
 * words, n words.
 */
#define QVX_WF_LIMIT (1u << 20)         /* places below it: events hold them */
#define QVX_WFL_NBITS 9
#define QVX_WFL_STATE(v) ((v) & 0xffffffu)
#define QVX_WFL_DEPTH(v) ((v) >> 24)

struct qvx_wform {
	uint8_t wf_cls[256];            /* byte -> class */
	uint8_t wf_lcls[256];           /* byte -> class of its lower case */
	uint32_t wf_ncls;
	uint32_t wf_nfull, wf_nstates;
	uint32_t *wf_rows;              /* full state s: wf_rows[s * ncls + class] */
	uint32_t *wf_lidx;              /* compressed state: place of its list */
	uint32_t *wf_lists;             /* the lists, from place nfull on */
	size_t wf_bytes;                /* memory held (without the filter) */
	struct qvx_litfilter *wf_filter;        /* NULL: walked without one */
};

/* Next word from compressed word w for byte b. */
static inline uint32_t
qvx_wform_step_list(const struct qvx_wform *f, uint32_t w, uint8_t b)
{
	const uint32_t *l = f->wf_lists + (w >> 2);
	const uint8_t *ch = (const uint8_t *)(l + 1);
	uint32_t n = l[0] & ((1u << QVX_WFL_NBITS) - 1), c = trlower[b], i;

	for (i = 0; i < n; i++)
		if (ch[i] == c)
			return l[1 + ((n + 3) >> 2) + i];
	return f->wf_rows[(size_t)(l[0] >> QVX_WFL_NBITS) * f->wf_ncls + f->wf_lcls[b]];
}

static inline uint32_t
qvx_wform_step(const struct qvx_wform *f, uint32_t w, uint8_t b)
{
	if (!(w & 0x2u))
		return f->wf_rows[(size_t)(w >> 2) * f->wf_ncls + f->wf_cls[b]];
	return qvx_wform_step_list(f, w, b);
}

/* Whether the form has the state of the image's word w. */
static inline int
qvx_wform_has(const struct qvx_wform *f, uint32_t w)
{
	uint32_t s = w >> 2;

	return (w & 0x2u) ? s >= f->wf_nfull && s < f->wf_nstates : s < f->wf_nfull;
}

/* The form's word for the image's word w (of a state the form has). */
static inline uint32_t
qvx_wform_enter(const struct qvx_wform *f, uint32_t w)
{
	if (!(w & 0x2u))
		return w;
	return (f->wf_lidx[w >> 2] << 2) | (w & 0x3u);
}

/* The image's word for the form's word w. */
static inline uint32_t
qvx_wform_leave(const struct qvx_wform *f, uint32_t w)
{
	if (!(w & 0x2u))
		return w;
	return (QVX_WFL_STATE(f->wf_lists[(w >> 2) - 1]) << 2) | (w & 0x3u);
}

/*
 * A walk in the form records events as {place << 12 | bytes left}; this
 * makes the n events of box the image's {state << 12 | bytes left}.
 */
static inline void
qvx_wform_events(const struct qvx_wform *f, uint32_t *box, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++) {
		uint32_t p = box[1 + i] >> 12;

		if (p >= f->wf_nfull)
			box[1 + i] = (QVX_WFL_STATE(f->wf_lists[p - 1]) << 12) | (box[1 + i] & 0xfffu);
	}
}

/* Builds the form of tag automaton `ta`, with its literal filter where
 * the automaton allows one; NULL when the form cannot be had. */
struct qvx_wform *qvx_wform_build(const uint8_t *ta);
void qvx_wform_free(struct qvx_wform *f);

/* The forms of an image's tag automata, found by their record. */
void qvx_wform_load(const uint8_t *fs);
void qvx_wform_release(const uint8_t *fs);     /* NULL: every image's */
const struct qvx_wform *qvx_wform_find(const uint8_t *ta);

#endif /* QVX_WALKFORM_H */
