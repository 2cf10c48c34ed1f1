/*
 * Building the literal filter of a walk form (qvx_litfilter.h): the trie
 * read back from the automaton, the check that the automaton is the
 * Aho-Corasick automaton of that trie, the fingerprints, their buckets and
 * the shift-or masks.
 *
 * Bytes that every step treats alike (the same class in the full rows, the
 * same class of their lower case, and the same lower case where a list has
 * it) are stepped over once, through the first byte of their kind.
 */
#include <stdlib.h>

#include "qvx_int.h"
#include "qvx_litfilter.h"
#include "qvx_walkform.h"

#define LF_UNKNOWN 2u
#define LF_XSET_BYTES ((1u << QVX_LF_XBITS) / 8)

struct lf_trie {
	const struct qvx_wform *t_f;
	uint32_t t_n;                   /* states */
	uint8_t t_rep[256];             /* byte -> first byte of its kind */
	uint8_t t_reps[256];            /* the first bytes */
	uint32_t t_nreps;
	uint8_t *t_depth;               /* QVX_LF_NOTREACHED: not reached */
	uint8_t *t_acc;                 /* 0, 1 or LF_UNKNOWN */
	uint8_t *t_label;               /* first byte of the edge from the parent */
	uint32_t *t_parent, *t_fail;
	uint32_t *t_order;              /* reached states, shallowest first */
	uint32_t t_norder;
};

struct lf_fp {
	uint32_t fp_state;
	uint8_t fp_len;
	uint8_t fp_key[QVX_LF_SPAN];    /* the labels from the start */
};

/* The form's word of state s. */
static uint32_t
lf_word(const struct qvx_wform *f, uint32_t s)
{
	return s < f->wf_nfull ? s << 2 : (f->wf_lidx[s] << 2) | QVX_TW_COMPRESSED;
}

static uint32_t
lf_state(const struct qvx_wform *f, uint32_t w)
{
	return QVX_TW_STATE(qvx_wform_leave(f, w));
}

static uint32_t
lf_step(const struct lf_trie *t, uint32_t s, uint8_t b)
{
	return qvx_wform_step(t->t_f, lf_word(t->t_f, s), b);
}

/* Bytes the step cannot tell apart share a kind. */
static void
lf_kinds(struct lf_trie *t)
{
	const struct qvx_wform *f = t->t_f;
	uint8_t inlist[256] = { 0 };
	uint32_t key[256];

	for (uint32_t s = f->wf_nfull; s < f->wf_nstates; s++) {
		const uint32_t *l = f->wf_lists + f->wf_lidx[s];
		const uint8_t *ch = (const uint8_t *)(l + 1);

		for (uint32_t i = 0; i < (l[0] & ((1u << QVX_WFL_NBITS) - 1)); i++)
			inlist[ch[i]] = 1;
	}
	t->t_nreps = 0;
	for (uint32_t b = 0; b < 256; b++) {
		uint32_t k, lc = trlower[b];

		key[b] = f->wf_cls[b] | (uint32_t)f->wf_lcls[b] << 8 | (inlist[lc] ? lc : 256u) << 16;
		for (k = 0; k < t->t_nreps && key[t->t_reps[k]] != key[b]; k++)
			;
		if (k == t->t_nreps)
			t->t_reps[t->t_nreps++] = (uint8_t)b;
		t->t_rep[b] = t->t_reps[k];
	}
}

static int
lf_alloc(struct lf_trie *t)
{
	size_t n = t->t_n;

	t->t_depth = zr_alloc(n);
	t->t_acc = zr_alloc(n);
	t->t_label = zr_alloc(n);
	t->t_parent = zr_alloc(n * sizeof(uint32_t));
	t->t_fail = zr_alloc(n * sizeof(uint32_t));
	t->t_order = zr_alloc(n * sizeof(uint32_t));
	if (t->t_depth == NULL || t->t_acc == NULL || t->t_label == NULL ||
	    t->t_parent == NULL || t->t_fail == NULL || t->t_order == NULL)
		return -1;
	memset(t->t_depth, QVX_LF_NOTREACHED, n);
	memset(t->t_acc, LF_UNKNOWN, n);
	return 0;
}

static void
lf_trie_free(struct lf_trie *t)
{
	zr_free(t->t_depth);
	zr_free(t->t_acc);
	zr_free(t->t_label);
	zr_free(t->t_parent);
	zr_free(t->t_fail);
	zr_free(t->t_order);
}

/* Breadth first from the start: depths, parents, labels, and the accepting
 * bit of every state (the same in every word that leads to it). */
static int
lf_reach(struct lf_trie *t)
{
	t->t_depth[0] = 0;
	t->t_order[0] = 0;
	t->t_norder = 1;
	for (uint32_t q = 0; q < t->t_norder; q++) {
		uint32_t s = t->t_order[q];

		for (uint32_t k = 0; k < t->t_nreps; k++) {
			uint32_t w = lf_step(t, s, t->t_reps[k]), d = lf_state(t->t_f, w);

			if (d >= t->t_n)
				return -1;
			if (t->t_acc[d] == LF_UNKNOWN)
				t->t_acc[d] = (uint8_t)(w & QVX_TW_ACCEPT);
			else if (t->t_acc[d] != (w & QVX_TW_ACCEPT))
				return -1;
			if (t->t_depth[d] != QVX_LF_NOTREACHED)
				continue;
			if (t->t_depth[s] + 1u >= QVX_LF_NOTREACHED)
				return -1;
			t->t_depth[d] = (uint8_t)(t->t_depth[s] + 1);
			t->t_parent[d] = s;
			t->t_label[d] = t->t_reps[k];
			t->t_order[t->t_norder++] = d;
		}
	}
	/* the walk passes over the start state's bytes: it never accepts */
	return t->t_acc[0] == 1 ? -1 : 0;
}

/* One reached state s: every step is the trie's edge or the step of its
 * failure state, and accepting is kept along failure links. */
static int
lf_check_state(const struct lf_trie *t, uint32_t s)
{
	for (uint32_t k = 0; k < t->t_nreps; k++) {
		uint8_t b = t->t_reps[k];
		uint32_t w = lf_step(t, s, b), d = lf_state(t->t_f, w);
		uint32_t viafail = s == 0 ? 0 : lf_step(t, t->t_fail[s], b);

		if (t->t_depth[d] == t->t_depth[s] + 1) {
			if (t->t_parent[d] != s ||
			    t->t_fail[d] != (s == 0 ? 0 : lf_state(t->t_f, viafail)))
				return -1;
		} else if (w != viafail) {
			return -1;
		}
	}
	if (s != 0 && t->t_acc[t->t_fail[s]] == 1 && t->t_acc[s] != 1)
		return -1;
	return 0;
}

/* Whether the automaton is the Aho-Corasick automaton of its trie. */
static int
lf_check(struct lf_trie *t)
{
	t->t_fail[0] = 0;
	for (uint32_t q = 1; q < t->t_norder; q++) {
		uint32_t d = t->t_order[q], p = t->t_parent[d];

		t->t_fail[d] = t->t_depth[d] == 1 ? 0 :
		    lf_state(t->t_f, lf_step(t, t->t_fail[p], t->t_label[d]));
	}
	for (uint32_t q = 0; q < t->t_norder; q++)
		if (lf_check_state(t, t->t_order[q]) != 0)
			return -1;
	return 0;
}

/* The bytes of the edge into state d. */
static void
lf_edge_bytes(const struct lf_trie *t, uint32_t d, uint8_t set[256])
{
	uint8_t hit[256] = { 0 };
	uint32_t p = t->t_parent[d];

	for (uint32_t k = 0; k < t->t_nreps; k++)
		if (lf_state(t->t_f, lf_step(t, p, t->t_reps[k])) == d)
			hit[t->t_reps[k]] = 1;
	for (uint32_t b = 0; b < 256; b++)
		set[b] = hit[t->t_rep[b]];
}

static int
lf_fp_cmp(const void *x, const void *y)
{
	const struct lf_fp *a = x, *b = y;

	if (a->fp_len != b->fp_len)
		return a->fp_len < b->fp_len ? -1 : 1;
	return memcmp(a->fp_key, b->fp_key, QVX_LF_SPAN);
}

/* The fingerprints, by length and text; their number, or 0 when there
 * are none or one is too short. */
static uint32_t
lf_fingerprints(const struct lf_trie *t, struct lf_fp *fp)
{
	uint32_t n = 0;

	for (uint32_t q = 1; q < t->t_norder; q++) {
		uint32_t d = t->t_order[q], depth = t->t_depth[d];

		if (depth != QVX_LF_SPAN && !(t->t_acc[d] == 1 && depth < QVX_LF_SPAN))
			continue;
		if (depth < QVX_LF_MINLEN)
			return 0;
		memset(&fp[n], 0, sizeof(fp[n]));
		fp[n].fp_state = d;
		fp[n].fp_len = (uint8_t)depth;
		for (uint32_t s = d; s != 0; s = t->t_parent[s])
			fp[n].fp_key[t->t_depth[s] - 1] = t->t_label[s];
		n++;
	}
	qsort(fp, n, sizeof(*fp), lf_fp_cmp);
	return n;
}

/*
 * Buckets per fingerprint length: one for each length there is, the rest
 * one at a time to the length whose buckets weigh the most.  A bucket of
 * shorter fingerprints has fewer places to tell a text from them: each
 * fingerprint weighs 1.5 times as much for every byte it is shorter than
 * QVX_LF_SPAN (3^(SPAN - k) * 2^k, scaled by 2^SPAN).
 */
static uint64_t
lf_len_weight(uint32_t cnt, uint32_t k)
{
	uint64_t w = cnt;

	for (uint32_t q = 0; q < QVX_LF_SPAN; q++)
		w *= q < k ? 2u : 3u;
	return w;
}

static void
lf_bucket_counts(const uint32_t cnt[QVX_LF_SPAN + 1], uint32_t nb[QVX_LF_SPAN + 1])
{
	uint64_t weight[QVX_LF_SPAN + 1];
	uint32_t used = 0;

	for (uint32_t k = 0; k <= QVX_LF_SPAN; k++) {
		used += nb[k] = cnt[k] != 0;
		weight[k] = lf_len_weight(cnt[k], k);
	}
	for (; used < QVX_LF_BUCKETS; used++) {
		uint32_t best = 0;

		for (uint32_t k = 1; k <= QVX_LF_SPAN; k++)
			if (nb[k] != 0 && (best == 0 || weight[k] * nb[best] > weight[best] * nb[k]))
				best = k;
		nb[best]++;
	}
}

/* Clears bit `bit` of word `word` for every code of an edge's bytes after
 * the bytes of the edge before it (any byte before the first). */
static void
lf_clear_codes(struct qvx_litfilter *lf, const uint8_t prev[256], const uint8_t cur[256],
    uint32_t word, uint64_t bit)
{
	for (uint32_t c = 0; c < 256; c++) {
		if (!cur[c])
			continue;
		for (uint32_t p = 0; p <= QVX_LF_PMASK; p++) {
			int any = prev == NULL;

			for (uint32_t hi = 0; hi < (256u >> QVX_LF_PBITS) && !any; hi++)
				any = prev[hi << QVX_LF_PBITS | p];
			if (any)
				lf->lf_mask[qvx_lf_code((uint8_t)p, (uint8_t)c)][word] &= ~bit;
		}
	}
}

/* Every case-folded text of a fingerprint of k bytes into the exact set;
 * -1 when it has more than QVX_LF_XFOLDS. */
static int
lf_add_folds(struct qvx_litfilter *lf, const uint8_t sets[][256], uint32_t k)
{
	uint8_t folds[QVX_LF_SPAN][256];
	uint32_t nf[QVX_LF_SPAN], total = 1, q, c, j;

	for (q = 0; q < k; q++) {
		uint8_t seen[256] = { 0 };

		for (nf[q] = 0, c = 0; c < 256; c++)
			if (sets[q][c] && !seen[c & 0xdfu]++)
				folds[q][nf[q]++] = (uint8_t)(c & 0xdfu);
		if ((total *= nf[q]) > QVX_LF_XFOLDS)
			return -1;
	}
	for (j = 0; j < total; j++) {
		uint64_t key = 0;
		uint32_t h, r = j;

		for (q = 0; q < k; q++) {
			key |= (uint64_t)folds[q][r % nf[q]] << (8 * q);
			r /= nf[q];
		}
		h = qvx_lf_xhash(key, k);
		lf->lf_xset[h >> 6] |= 1ull << (h & 63);
	}
	return 0;
}

/* Fingerprint fp into bucket b: each of its bytes at its place of the
 * word, its texts into the exact set (which goes when one has too many). */
static void
lf_add_fp(struct qvx_litfilter *lf, const struct lf_trie *t, const struct lf_fp *fp, uint32_t b)
{
	uint8_t sets[QVX_LF_SPAN][256];
	uint32_t k = fp->fp_len, s = fp->fp_state;

	for (uint32_t q = k; q-- > 0; s = t->t_parent[s])
		lf_edge_bytes(t, s, sets[q]);
	for (uint32_t q = 0; q < k; q++)
		lf_clear_codes(lf, q == 0 ? NULL : sets[q - 1], sets[q], b / 8,
		    1ull << ((k - 1 - q) * 8 + b % 8));
	if (lf->lf_xset != NULL && lf_add_folds(lf, (const uint8_t (*)[256])sets, k) != 0) {
		zr_free(lf->lf_xset);
		lf->lf_xset = NULL;
	}
}

static void
lf_masks(struct qvx_litfilter *lf, const struct lf_trie *t, const struct lf_fp *fp, uint32_t n)
{
	uint32_t cnt[QVX_LF_SPAN + 1] = { 0 }, nb[QVX_LF_SPAN + 1], b = 0, i = 0;
	uint64_t wild[QVX_LF_WORDS] = { 0 };

	for (i = 0; i < n; i++)
		cnt[fp[i].fp_len]++;
	lf_bucket_counts(cnt, nb);
	memset(lf->lf_mask, 0xff, sizeof(lf->lf_mask));
	/* fingerprints sorted by length: each length's run split evenly */
	for (i = 0; i < n; ) {
		uint32_t k = fp[i].fp_len, run = cnt[k];

		for (uint32_t j = 0; j < nb[k]; j++, b++) {
			uint32_t end = i + (uint32_t)((uint64_t)run * (j + 1) / nb[k]) -
			    (uint32_t)((uint64_t)run * j / nb[k]);

			lf->lf_len[b] = (uint8_t)k;
			for (uint32_t q = k; q < QVX_LF_SPAN; q++)
				wild[b / 8] |= 1ull << (q * 8 + b % 8);
			for (; i < end; i++)
				lf_add_fp(lf, t, &fp[i], b);
		}
	}
	for (uint32_t w = 0; w < QVX_LF_WORDS; w++)
		for (uint32_t x = 0; x < 256; x++)
			for (b = 0; b < 8; b++)
				if ((x & (1u << b)) && lf->lf_len[8 * w + b] >= QVX_LF_MINLEN)
					lf->lf_lens[w][x] |= (uint8_t)(1u << (lf->lf_len[8 * w + b] - QVX_LF_MINLEN));
	for (uint32_t w = 0; w < QVX_LF_WORDS; w++) {
		for (i = 0; i < QVX_LF_END; i++)
			lf->lf_mask[i][w] &= ~wild[w];
		lf->lf_mask[QVX_LF_END][w] = 0;
		lf->lf_init[w] = ~wild[w];
	}
}

static struct qvx_litfilter *
lf_make(struct lf_trie *t)
{
	struct qvx_litfilter *lf;
	struct lf_fp *fp;
	uint32_t n;

	if ((fp = zr_alloc((size_t)t->t_norder * sizeof(*fp))) == NULL)
		return NULL;
	if ((n = lf_fingerprints(t, fp)) == 0 || (lf = zr_zalloc(sizeof(*lf))) == NULL) {
		zr_free(fp);
		return NULL;
	}
	if ((lf->lf_xset = zr_zalloc(LF_XSET_BYTES)) == NULL) {
		zr_free(lf);
		zr_free(fp);
		return NULL;
	}
	lf_masks(lf, t, fp, n);
	zr_free(fp);
	lf->lf_nfp = n;
	lf->lf_kind = qvx_lf_best_kind();
	lf->lf_maxcand = 4;
	lf->lf_bytes = sizeof(*lf) + t->t_f->wf_nfull + (lf->lf_xset != NULL ? LF_XSET_BYTES : 0);
	return lf;
}

/* The depths: of the full states in the filter, of the compressed ones in
 * their lists. */
static int
lf_depths(struct qvx_litfilter *lf, struct qvx_wform *f, const struct lf_trie *t)
{
	if ((lf->lf_depth = zr_alloc(f->wf_nfull)) == NULL)
		return -1;
	memcpy(lf->lf_depth, t->t_depth, f->wf_nfull);
	for (uint32_t s = f->wf_nfull; s < f->wf_nstates; s++) {
		uint32_t *head = &f->wf_lists[f->wf_lidx[s] - 1];

		*head = QVX_WFL_STATE(*head) | (uint32_t)t->t_depth[s] << 24;
	}
	return 0;
}

struct qvx_litfilter *
qvx_lf_build(struct qvx_wform *f)
{
	struct lf_trie t;
	struct qvx_litfilter *lf = NULL;

	memset(&t, 0, sizeof(t));
	t.t_f = f;
	t.t_n = f->wf_nstates;
	lf_kinds(&t);
	if (lf_alloc(&t) == 0 && lf_reach(&t) == 0 && lf_check(&t) == 0 &&
	    (lf = lf_make(&t)) != NULL &&
	    (lf_depths(lf, f, &t) != 0 || qvx_lf_jump_build(lf, f) != 0)) {
		qvx_lf_free(lf);
		lf = NULL;
	}
	lf_trie_free(&t);
	return lf;
}

void
qvx_lf_free(struct qvx_litfilter *lf)
{
	if (lf == NULL)
		return;
	zr_free(lf->lf_depth);
	zr_free(lf->lf_jump);
	zr_free(lf->lf_deep);
	zr_free(lf->lf_xset);
	zr_free(lf);
}
