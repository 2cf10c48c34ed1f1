/*
 * Building the engine's form of a tag automaton from the image's encoding
 * (qvx_walkform.h).  Every word of the form is the one the image's walk
 * gives for the same state and byte: list words are worked out by the
 * image's own compressed step, row words are copied.
 */
#include "qvx_int.h"
#include "qvx_litfilter.h"
#include "qvx_walkform.h"

/* A word the form can follow: a full state with a row, or a compressed
 * state with a list. */
static int
wf_word_ok(const struct qvx_automaton *a, uint32_t w)
{
	uint32_t s = QVX_TW_STATE(w);

	if (w & QVX_TW_COMPRESSED)
		return s >= a->au_nfull && s < a->au_nstates;
	return s < a->au_nfull;
}

static int
wf_words_ok(const struct qvx_automaton *a)
{
	for (size_t i = 0; i < (size_t)a->au_nfull * 256; i++)
		if (!wf_word_ok(a, a->au_full[i]))
			return 0;
	for (uint32_t e = 0; e < a->au_nctr; e++)
		if (QVX_CE_CHAR(a->au_ctr[e]) < QVX_CE_END && !wf_word_ok(a, QVX_CE_WORD(a->au_ctr[e])))
			return 0;
	return 1;
}

/* The full state that ends compressed state s's failure chain, or
 * UINT32_MAX when the chain does not end in one. */
static uint32_t
wf_chain_end(const struct qvx_automaton *a, uint32_t s)
{
	for (int hops = 0; hops < QVX_MAX_FAILCHAIN; hops++) {
		uint32_t f = a->au_fail[s];

		s = QVX_FL_STATE(f);
		if (s >= a->au_nstates)
			return UINT32_MAX;
		if (!(f & QVX_FL_COMPRESSED))
			return s < a->au_nfull ? s : UINT32_MAX;
		if (s < a->au_nfull)
			return UINT32_MAX;
	}
	return UINT32_MAX;
}

/* Marks the bytes the compressed states of s's chain have lists entries
 * for; their number. */
static uint32_t
wf_chain_bytes(const struct qvx_automaton *a, uint32_t s, uint8_t seen[256])
{
	uint32_t n = 0;

	memset(seen, 0, 256);
	for (int hops = 0; hops < QVX_MAX_FAILCHAIN && s >= a->au_nfull; hops++) {
		for (uint32_t e = a->au_cidx[s]; e < a->au_nctr; e++) {
			uint32_t c = QVX_CE_CHAR(a->au_ctr[e]);

			if (c >= QVX_CE_END)
				break;
			/* the walk looks lower-case bytes up only */
			if (trlower[c] == c && !seen[c]) {
				seen[c] = 1;
				n++;
			}
		}
		s = QVX_FL_STATE(a->au_fail[s]);
	}
	return n;
}

/* Words of a list of n bytes, with the state before it. */
static uint32_t
wf_list_words(uint32_t n)
{
	return 2 + (n + 3) / 4 + n;
}

/* Bytes with the same column in every full row share a class. */
static void
wf_classes(struct qvx_wform *f, const struct qvx_automaton *a)
{
	uint64_t h[256];
	int rep[256];
	uint32_t b, k;

	for (b = 0; b < 256; b++)
		h[b] = 1469598103934665603ull;
	for (size_t s = 0; s < a->au_nfull; s++)
		for (b = 0; b < 256; b++)
			h[b] = (h[b] ^ a->au_full[s * 256 + b]) * 1099511628211ull;
	f->wf_ncls = 0;
	for (b = 0; b < 256; b++) {
		for (k = 0; k < f->wf_ncls; k++) {
			uint32_t r = (uint32_t)rep[k];
			size_t s;

			if (h[r] != h[b])
				continue;
			for (s = 0; s < a->au_nfull && a->au_full[s * 256 + r] ==
			    a->au_full[s * 256 + b]; s++)
				;
			if (s == a->au_nfull)
				break;
		}
		if (k == f->wf_ncls)
			rep[f->wf_ncls++] = (int)b;
		f->wf_cls[b] = (uint8_t)k;
	}
	for (b = 0; b < 256; b++)
		f->wf_lcls[b] = f->wf_cls[trlower[b]];
}

static int
wf_rows(struct qvx_wform *f, const struct qvx_automaton *a)
{
	size_t n = (size_t)a->au_nfull * f->wf_ncls;

	if ((f->wf_rows = zr_alloc(n * sizeof(uint32_t))) == NULL)
		return -1;
	f->wf_bytes += n * sizeof(uint32_t);
	for (size_t s = 0; s < a->au_nfull; s++)
		for (uint32_t b = 0; b < 256; b++)
			f->wf_rows[s * f->wf_ncls + f->wf_cls[b]] = qvx_wform_enter(f, a->au_full[s * 256 + b]);
	return 0;
}

/* The list of compressed state s at l (n bytes, chain end `end`). */
static void
wf_fill_list(const struct qvx_wform *f, const struct qvx_automaton *a, uint32_t s,
    uint32_t end, const uint8_t seen[256], uint32_t n, uint32_t *l)
{
	uint8_t *ch = (uint8_t *)(l + 1);
	uint32_t *word = l + 1 + (n + 3) / 4, i = 0;

	l[-1] = s;
	l[0] = (end << QVX_WFL_NBITS) | n;
	for (uint32_t c = 0; c < 256; c++)
		if (seen[c]) {
			uint32_t w = qvx_step_compressed(a, (s << 2) | QVX_TW_COMPRESSED, (uint8_t)c);

			ch[i] = (uint8_t)c;
			word[i++] = qvx_wform_enter(f, w);
		}
}

/* Places the lists (checking the chains); their end, or 0. */
static uint32_t
wf_place_lists(struct qvx_wform *f, const struct qvx_automaton *a)
{
	uint8_t seen[256];
	uint32_t s, at = a->au_nfull;

	if ((f->wf_lidx = zr_zalloc((size_t)a->au_nstates * sizeof(uint32_t))) == NULL)
		return 0;
	f->wf_bytes += (size_t)a->au_nstates * sizeof(uint32_t);
	for (s = a->au_nfull; s < a->au_nstates; s++) {
		if (wf_chain_end(a, s) == UINT32_MAX)
			return 0;
		f->wf_lidx[s] = at + 1;
		at += wf_list_words(wf_chain_bytes(a, s, seen));
		if (at >= QVX_WF_LIMIT)
			return 0;
	}
	return at;
}

static int
wf_lists(struct qvx_wform *f, const struct qvx_automaton *a, uint32_t end)
{
	uint8_t seen[256];
	size_t size = (size_t)end * sizeof(uint32_t);

	/* places below the full state count stay unused */
	if ((f->wf_lists = zr_zalloc(size)) == NULL)
		return -1;
	f->wf_bytes += size;
	for (uint32_t s = a->au_nfull; s < a->au_nstates; s++) {
		uint32_t n = wf_chain_bytes(a, s, seen);

		wf_fill_list(f, a, s, wf_chain_end(a, s), seen, n, f->wf_lists + f->wf_lidx[s]);
	}
	return 0;
}

struct qvx_wform *
qvx_wform_build(const uint8_t *ta)
{
	struct qvx_automaton a;
	struct qvx_wform *f;
	uint32_t end;

	qvx_automaton(ta, &a);
	if (a.au_nfull == 0 || a.au_fulls != a.au_nfull ||
	    (a.au_nfull < a.au_nstates && a.au_lists != a.au_nstates) || !wf_words_ok(&a))
		return NULL;
	if (a.au_nfull >= QVX_WF_LIMIT || (f = zr_zalloc(sizeof(*f))) == NULL)
		return NULL;
	f->wf_bytes = sizeof(*f);
	f->wf_nfull = a.au_nfull;
	f->wf_nstates = a.au_nstates;
	wf_classes(f, &a);
	if ((end = wf_place_lists(f, &a)) == 0 || wf_rows(f, &a) != 0 ||
	    wf_lists(f, &a, end) != 0) {
		qvx_wform_free(f);
		return NULL;
	}
	f->wf_filter = qvx_lf_build(f);
	return f;
}

void
qvx_wform_free(struct qvx_wform *f)
{
	if (f == NULL)
		return;
	qvx_lf_free(f->wf_filter);
	zr_free(f->wf_rows);
	zr_free(f->wf_lidx);
	zr_free(f->wf_lists);
	zr_free(f);
}
