/*
 * Pattern search over a tag automaton (the walk a scan module runs), the
 * look-back area of a scan module, and the connection's match nodes.
 *
 * Automaton walk, W the transition word (bit 0 accepting, bit 1
 * compressed, bits 2-31 the state); per byte b: an accepting W records an
 * event {state << 12 | bytes left}; a compressed state looks lower(b) up
 * in its sorted entry list and follows failure links while the state it
 * reaches is compressed; a full state indexes its 256-word row.
 *
 * The automaton arrays come from the image: every state number is
 * checked against the state count and every list walk is bounded, so a
 * malformed automaton stops the walk instead of reading outside it.
 */
#include "qvx_chartab.h"
#include "qvx_int.h"

struct qvx_automaton {
	const uint32_t *au_full, *au_cidx, *au_ctr, *au_fail;
	uint32_t au_nstates, au_nfull, au_nctr, au_ncidx;
};

static void
qvx_automaton(const uint8_t *ta, struct qvx_automaton *a)
{
	a->au_full = qvx_get_ptr(ta, QVX_TA_FULL);
	a->au_cidx = qvx_get_ptr(ta, QVX_TA_CIDX);
	a->au_ctr = qvx_get_ptr(ta, QVX_TA_CTRANS);
	a->au_fail = qvx_get_ptr(ta, QVX_TA_FAIL);
	a->au_nstates = qvx_get_u32(ta, QVX_TA_NSTATES);
	a->au_nfull = qvx_get_u32(ta, QVX_TA_NFULL);
	a->au_nctr = qvx_get_u32(ta, QVX_TA_NCTRANS);
	a->au_ncidx = qvx_get_u32(ta, QVX_TA_NCIDX);
}

static uint32_t
qvx_full_word(const struct qvx_automaton *a, uint32_t s, uint32_t c)
{
	if (s >= a->au_nfull || s >= a->au_nstates || a->au_full == NULL)
		return 0;
	return a->au_full[(size_t)s * 256 + c];
}

/* Next transition word from w for byte b; 0 (the start) when malformed. */
static uint32_t
qvx_step(const struct qvx_automaton *a, uint32_t w, uint8_t b)
{
	uint32_t s = QVX_TW_STATE(w), c = trlower[b], hops;

	if (!(w & QVX_TW_COMPRESSED))
		return qvx_full_word(a, s, b);
	for (hops = 0; hops < QVX_MAX_FAILCHAIN; hops++) {
		uint32_t e, f;

		if (s >= a->au_nstates || s >= a->au_ncidx || a->au_cidx == NULL ||
		    a->au_ctr == NULL || a->au_fail == NULL)
			return 0;
		for (e = a->au_cidx[s]; e < a->au_nctr && QVX_CE_CHAR(a->au_ctr[e]) < c; e++)
			;
		if (e < a->au_nctr && QVX_CE_CHAR(a->au_ctr[e]) == c)
			return QVX_CE_WORD(a->au_ctr[e]);
		f = a->au_fail[s];
		s = QVX_FL_STATE(f);
		if (!(f & QVX_FL_COMPRESSED))
			return qvx_full_word(a, s, c);
	}
	return 0;
}

int
qvx_match(uint32_t len, const uint8_t *data, const uint8_t *ta, struct qvx_scanmod *m,
    uint32_t *box)
{
	struct qvx_automaton a;
	uint32_t w = m->sm_word, n = 0, i;

	if (len > QVX_MBOX_EVENTS)
		len = QVX_MBOX_EVENTS;
	qvx_automaton(ta, &a);
	for (i = 0; i < len; i++) {
		/* recorded always, counted only when W accepts */
		box[1 + n] = (QVX_TW_STATE(w) << 12) | (len - i);
		n += w & QVX_TW_ACCEPT;
		w = qvx_step(&a, w, data[i]);
	}
	if ((w & QVX_TW_ACCEPT) && n < QVX_MBOX_EVENTS) {
		box[1 + n] = QVX_TW_STATE(w) << 12;
		n++;
		w &= ~QVX_TW_ACCEPT;
	}
	m->sm_word = w;
	box[0] = n;
	QVX_STAT(SETMATCH_HITS, n);
	return (int)n;
}

static void
qvx_lookback_update(struct qvx_scanmod *m, const uint8_t *data, uint32_t len)
{
	if (len >= QVX_LOOKBACK) {
		memcpy(m->sm_lookback, data + len - QVX_LOOKBACK, QVX_LOOKBACK);
		m->sm_lbcount = QVX_LOOKBACK;
		return;
	}
	if (m->sm_lbcount + len > QVX_LOOKBACK) {
		uint32_t keep = QVX_LOOKBACK - len;

		memmove(m->sm_lookback, m->sm_lookback + m->sm_lbcount - keep, keep);
		m->sm_lbcount = keep;
	}
	memcpy(m->sm_lookback + m->sm_lbcount, data, len);
	m->sm_lbcount += len;
}

/*
 * Match processing of one search call.  The rule lists of the events
 * (distances, classes, contexts, schedules, counters) are not run: events
 * are counted by the walk but no rule fires, and only the look-back area is
 * kept up to date.
 */
int
qvx_processmatch(struct qvx_bag *bag, uint32_t *box, const uint8_t *data, uint32_t len)
{
	struct qvx_scanmod *m = (struct qvx_scanmod *)bag->qb_cur;

	if (box[0] != 0)
		QVX_TRACE(2, "match processing not available: %u events\n", box[0]);
	qvx_lookback_update(m, data, len);
	return 0;
}

/* ---- match nodes ---- */

struct qvx_mchunk {
	struct qvx_mchunk *mc_next;
	uint32_t mc_count;
	struct qvx_mnode mc_nodes[];
};

/* Moves every node of a tree to the connection's free list. */
void
qvx_mnodes_release(struct qvx_constate *cs, struct qvx_mnode *tree)
{
	while (tree != NULL) {
		struct qvx_mnode *l = tree->mn_left, *r = tree->mn_right;

		qvx_mnodes_release(cs, l);
		tree->mn_left = NULL;
		tree->mn_right = cs->cs_mfree;
		cs->cs_mfree = tree;
		tree = r;
	}
}

void
qvx_mnodes_freeall(struct qvx_constate *cs)
{
	struct qvx_mchunk *c = cs->cs_mchunks, *next;

	for (; c != NULL; c = next) {
		next = c->mc_next;
		zr_free(c);
	}
	cs->cs_mchunks = NULL;
	cs->cs_mfree = NULL;
	cs->cs_mchunksz = 0;
}
