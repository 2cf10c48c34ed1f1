/*
 * Pattern search over a tag automaton (the walk a scan module runs), the
 * look-back area of a scan module, and the connection's match nodes.
 *
 * Automaton walk, W the transition word (bit 0 accepting, bit 1
 * compressed, bits 2-31 the state); per byte b: an accepting W records an
 * event {state << 12 | bytes left}; a compressed state looks lower(b) up
 * in its sorted entry list and follows failure links while the state it
 * reaches is compressed; a full state indexes its 256-word row.  The start
 * is state 0, a full state, with the word 0.
 *
 * The automaton arrays come from the image: every state number is
 * checked against the state count and every list walk is bounded, so a
 * malformed automaton stops the walk instead of reading outside it.
 */
#include "qvx_chartab.h"
#include "qvx_int.h"
#include "qvx_litfilter.h"
#include "qvx_walkform.h"

void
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
	a->au_fulls = a->au_full == NULL ? 0 :
	    (a->au_nfull < a->au_nstates ? a->au_nfull : a->au_nstates);
	a->au_lists = (a->au_cidx == NULL || a->au_ctr == NULL || a->au_fail == NULL) ? 0 :
	    (a->au_ncidx < a->au_nstates ? a->au_ncidx : a->au_nstates);
}

static uint32_t
qvx_full_word(const struct qvx_automaton *a, uint32_t s, uint32_t c)
{
	return s < a->au_fulls ? a->au_full[(size_t)s * 256 + c] : 0;
}

/* Next transition word from compressed word w for byte b; 0 (the start)
 * when malformed. */
uint32_t
qvx_step_compressed(const struct qvx_automaton *a, uint32_t w, uint8_t b)
{
	uint32_t s = QVX_TW_STATE(w), c = trlower[b], hops;

	for (hops = 0; hops < QVX_MAX_FAILCHAIN; hops++) {
		uint32_t e, f;

		if (s >= a->au_lists)
			return 0;
		f = a->au_fail[s];      /* loaded beside the list, not after it */
		for (e = a->au_cidx[s]; e < a->au_nctr && QVX_CE_CHAR(a->au_ctr[e]) < c; e++)
			;
		if (e < a->au_nctr && QVX_CE_CHAR(a->au_ctr[e]) == c)
			return QVX_CE_WORD(a->au_ctr[e]);
		s = QVX_FL_STATE(f);
		if (!(f & QVX_FL_COMPRESSED))
			return qvx_full_word(a, s, c);
	}
	return 0;
}

/*
 * What a walk steps through: the image's encoding, or the engine's form of
 * the automaton built at load (qvx_walkform.h), which gives the same word
 * for every state and byte.  The walks below are written once over a step
 * function and made for each of the two.
 */
struct qvx_walker {
	const struct qvx_automaton *wk_a;
	const struct qvx_wform *wk_form;
	const uint32_t *wk_full;
	uint32_t wk_nfull;
};

typedef uint32_t (*qvx_stepfn)(const struct qvx_walker *k, uint32_t w, uint8_t b);

#define QVX_WALK_INLINE static inline __attribute__((always_inline))

/* One step of the walk from w over byte b. */
QVX_WALK_INLINE uint32_t
qvx_step_image(const struct qvx_walker *k, uint32_t w, uint8_t b)
{
	uint32_t s = QVX_TW_STATE(w);

	if (!(w & QVX_TW_COMPRESSED))
		return s < k->wk_nfull ? k->wk_full[(size_t)s * 256 + b] : 0;
	return qvx_step_compressed(k->wk_a, w, b);
}

QVX_WALK_INLINE uint32_t
qvx_step_form(const struct qvx_walker *k, uint32_t w, uint8_t b)
{
	return qvx_wform_step(k->wk_form, w, b);
}



/*
 * Sequential walk over data[from, to) from word w; events go to box from
 * index 1 + *n on.  In the start state, runs of bytes that lead back to it
 * are passed over without recording anything: the start state never
 * accepts, so such a byte can neither end nor begin a match.
 */
QVX_WALK_INLINE uint32_t
qvx_walk(const struct qvx_walker *k, qvx_stepfn step, const uint8_t *data, uint32_t from,
    uint32_t to, uint32_t len, uint32_t w, uint32_t *box, uint32_t *n)
{
	const uint32_t *row0 = k->wk_nfull != 0 ? k->wk_full : NULL;
	uint32_t i = from, e = *n;

	while (i < to) {
		if (w == 0 && row0 != NULL) {
			while (i < to && row0[data[i]] == 0)
				i++;
			if (i == to)
				break;
		}
		/* recorded always, counted only when W accepts */
		box[1 + e] = (QVX_TW_STATE(w) << 12) | (len - i);
		e += w & QVX_TW_ACCEPT;
		w = step(k, w, data[i]);
		i++;
	}
	*n = e;
	return w;
}

/*
 * A long call is cut into four lanes that are walked side by side, so that
 * their table loads overlap instead of waiting for one another.  Lane 0
 * starts at the call's first byte in the module's word; lanes 1 to 3 start
 * in the start state QVX_SPLIT_LEAD bytes before their first byte and
 * record nothing for those bytes.  A lane's events are used only when it
 * reaches its first byte in the word the lane before it ends with; the
 * words then agree for every later byte, so its events are the sequential
 * walk's.  Otherwise the lane is walked again from that word.  Lane k
 * writes its events into the box from the index of its first byte on (no
 * lane has more events than bytes); they are closed up in lane order.
 */
#define QVX_SPLIT_LEAD 64
#define QVX_SPLIT_MIN  512   /* a lane is longer than the lead */

#define QVX_LANE_STEP(wv, nv, bx, p) do {                                  \
	(bx)[1 + (nv)] = (QVX_TW_STATE(wv) << 12) | (len - (p));          \
	(nv) += (wv) & QVX_TW_ACCEPT;                                     \
	(wv) = step(k, (wv), data[p]);                                    \
} while (0)

/* Lane k's events after the ones before it; its final word. */
QVX_WALK_INLINE uint32_t
qvx_lane_join(const struct qvx_walker *k, qvx_stepfn step, const uint8_t *data, uint32_t len,
    uint32_t *box, uint32_t from, uint32_t to, uint32_t wprev, uint32_t sync, uint32_t wlane,
    uint32_t nlane, uint32_t *total)
{
	if (sync != wprev) {
		nlane = 0;
		wlane = qvx_walk(k, step, data, from, to, len, wprev, box + from, &nlane);
	}
	memmove(box + 1 + *total, box + 1 + from, nlane * sizeof(*box));
	*total += nlane;
	return wlane;
}

QVX_WALK_INLINE uint32_t
qvx_walk_lanes(const struct qvx_walker *k, qvx_stepfn step, const uint8_t *data, uint32_t len,
    uint32_t w, uint32_t *box, uint32_t *n)
{
	uint32_t b1 = len / 4, b2 = len / 2, b3 = len - len / 4;
	uint32_t *x1 = box + b1, *x2 = box + b2, *x3 = box + b3;
	uint32_t w1 = 0, w2 = 0, w3 = 0, n0 = 0, n1 = 0, n2 = 0, n3 = 0, s1, s2, s3, i, j;

	/* lane 0's first bytes beside the leads of the others */
	for (i = 0; i < QVX_SPLIT_LEAD; i++) {
		QVX_LANE_STEP(w, n0, box, i);
		w1 = step(k, w1, data[b1 - QVX_SPLIT_LEAD + i]);
		w2 = step(k, w2, data[b2 - QVX_SPLIT_LEAD + i]);
		w3 = step(k, w3, data[b3 - QVX_SPLIT_LEAD + i]);
	}
	s1 = w1;
	s2 = w2;
	s3 = w3;
	/* all four while lane 0 has bytes (lanes 1 to 3 are not shorter) */
	for (j = 0; QVX_SPLIT_LEAD + j < b1; j++) {
		QVX_LANE_STEP(w, n0, box, QVX_SPLIT_LEAD + j);
		QVX_LANE_STEP(w1, n1, x1, b1 + j);
		QVX_LANE_STEP(w2, n2, x2, b2 + j);
		QVX_LANE_STEP(w3, n3, x3, b3 + j);
	}
	/* the last bytes of lanes 1 to 3 */
	for (; b1 + j < b2 || b2 + j < b3 || b3 + j < len; j++) {
		if (b1 + j < b2)
			QVX_LANE_STEP(w1, n1, x1, b1 + j);
		if (b2 + j < b3)
			QVX_LANE_STEP(w2, n2, x2, b2 + j);
		if (b3 + j < len)
			QVX_LANE_STEP(w3, n3, x3, b3 + j);
	}
	w = qvx_lane_join(k, step, data, len, box, b1, b2, w, s1, w1, n1, &n0);
	w = qvx_lane_join(k, step, data, len, box, b2, b3, w, s2, w2, n2, &n0);
	w = qvx_lane_join(k, step, data, len, box, b3, len, w, s3, w3, n3, &n0);
	*n = n0;
	return w;
}

/* The walk of data[0, len) from w, in lanes or in one; its final word. */
QVX_WALK_INLINE uint32_t
qvx_walk_call(const struct qvx_walker *k, qvx_stepfn step, int lanes,
    const uint8_t *data, uint32_t len, uint32_t w, uint32_t *box, uint32_t *n)
{
	if (lanes)
		return qvx_walk_lanes(k, step, data, len, w, box, n);
	return qvx_walk(k, step, data, 0, len, len, w, box, n);
}

static uint32_t
qvx_walk_image(const struct qvx_walker *k, int lanes, const uint8_t *data, uint32_t len,
    uint32_t w, uint32_t *box, uint32_t *n)
{
	return qvx_walk_call(k, qvx_step_image, lanes, data, len, w, box, n);
}

/*
 * The walk with the literal filter (qvx_litfilter.h) over data[0, len)
 * from form word w, cand the candidates of the call.  Past the last
 * candidate it passed, the walk leaves for the next one once the text of
 * its state starts after that candidate (its depth is less than the bytes
 * walked since); it goes on in the start state there.  The call's start
 * counts as a candidate one byte before it, so that the module's word is
 * followed while its text reaches back into the call before.
 */
#define QVX_LF_SKIP 2   /* a shorter way to the next candidate is walked */

static inline uint32_t
qvx_lf_next(const uint64_t *cand, uint32_t from, uint32_t len)
{
	uint32_t i = from >> 6, nw = (len + 63) >> 6;
	uint64_t m;

	if (from >= len)
		return len;
	for (m = cand[i] & (~0ull << (from & 63)); m == 0; m = cand[i])
		if (++i >= nw)
			return len;
	return (i << 6) + (uint32_t)__builtin_ctzll(m);
}

/* Whether the text of the state of form word w, the walk at byte i,
 * starts at or after byte `after`: no state until then accepts. */
static inline int
qvx_lf_past(const struct qvx_wform *f, const struct qvx_litfilter *lf, uint32_t w,
    uint32_t after, uint32_t i)
{
	return qvx_lf_depth(f, lf, w) + after <= i;
}

/*
 * The first steps of the walk from the start state at candidate c at
 * once, from the filter's tables: the bytes they take (QVX_LF_JUMP, or
 * QVX_LF_SPAN where the deeper table has the text), with the word after
 * them in *w; 0 when no literal starts at c, also where the deeper table
 * tells that from the bytes after its text.  No state before the last
 * of those steps accepts, so the walk records nothing for them.
 */
static inline uint32_t
qvx_lf_first(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t c, uint32_t len,
    uint32_t *w, uint64_t *x)
{
	uint32_t first = (uint32_t)((*x = qvx_lf_jump(lf, data + c)) >> 32);
	const struct qvx_lf_deep *deep;

	if (first == 0)
		return 0;
	if ((first & QVX_LF_DEEPER) && c + QVX_LF_SPAN <= len &&
	    (deep = qvx_lf_deep(lf, data + c)) != NULL) {
		if (c + 2 * QVX_LF_SPAN <= len && !qvx_lf_ahead(deep, data + c + QVX_LF_SPAN))
			return 0;
		*w = deep->ld_word;
		return QVX_LF_SPAN;
	}
	*w = first & ~QVX_LF_DEEPER;
	return QVX_LF_JUMP;
}

static uint32_t
qvx_walk_filtered(const struct qvx_walker *k, const uint64_t *cand, const uint8_t *data,
    uint32_t len, uint32_t w, uint32_t *box, uint32_t *n)
{
	const struct qvx_wform *f = k->wk_form;
	const struct qvx_litfilter *lf = f->wf_filter;
	uint32_t i = 0, e = *n, next = qvx_lf_next(cand, 0, len), after = 0;

	while (i < len) {
		if (i == next) {
			after = i + 1;
			next = qvx_lf_next(cand, after, len);
			if (w == 0 && lf->lf_jump != NULL && i + QVX_LF_JUMP <= len) {
				/* the first steps at once; none: not a candidate */
				uint64_t x;
				uint32_t took = qvx_lf_first(lf, data, i, len, &w, &x);

				i = took == 0 ? next : i + took;
				while (next < i) {
					after = next + 1;
					next = qvx_lf_next(cand, after, len);
				}
				/* a byte that goes no deeper leaves for a state whose
				 * text starts after the candidate: the walk would leave
				 * for the next one after recording this state */
				if (took == QVX_LF_JUMP && after + QVX_LF_JUMP == i + 1 && i < len &&
				    next - i > QVX_LF_SKIP && !qvx_lf_kid(x, data[i])) {
					box[1 + e] = (QVX_TW_STATE(w) << 12) | (len - i);
					e += w & QVX_TW_ACCEPT;
					i = next;
					w = 0;
				}
				continue;
			}
		}
		box[1 + e] = (QVX_TW_STATE(w) << 12) | (len - i);
		e += w & QVX_TW_ACCEPT;
		w = qvx_wform_step(f, w, data[i]);
		i++;
		if (next - i >= QVX_LF_SKIP && qvx_lf_past(f, lf, w, after, i)) {
			i = next;
			w = 0;
		}
	}
	*n = e;
	return w;
}

/* The walk in the form; with candidates, the filtered walk. */
static uint32_t
qvx_walk_form(const struct qvx_walker *k, int lanes, const uint64_t *cand, const uint8_t *data,
    uint32_t len, uint32_t w, uint32_t *box, uint32_t *n)
{
	w = qvx_wform_enter(k->wk_form, w);
	if (cand != NULL)
		w = qvx_walk_filtered(k, cand, data, len, w, box, n);
	else
		w = qvx_walk_call(k, qvx_step_form, lanes, data, len, w, box, n);
	qvx_wform_events(k->wk_form, box, *n);
	return qvx_wform_leave(k->wk_form, w);
}

/*
 * The candidates of a call in cand when the form has a filter that pays
 * for it: the module's word is a state the filter knows, and the
 * candidates are few enough; NULL otherwise.  A module whose call had too
 * many walks its next calls without the filter, twice as many after each
 * such call in a row (up to QVX_LF_MAXREST), so that traffic with many
 * candidates does not pay for both passes on every call.
 */
#define QVX_LF_MAXREST 64

static const uint64_t *
qvx_filter_call(const struct qvx_wform *f, struct qvx_scanmod *m, uint32_t w,
    const uint8_t *data, uint32_t len, uint64_t *cand)
{
	const struct qvx_litfilter *lf = f->wf_filter;

	if (lf == NULL || qvx_lf_depth(f, lf, qvx_wform_enter(f, w)) == QVX_LF_NOTREACHED)
		return NULL;
	if (m->sm_lfrest != 0) {
		m->sm_lfrest--;
		return NULL;
	}
	if ((uint64_t)qvx_lf_scan(lf, data, len, cand) * 64 > (uint64_t)len * lf->lf_maxcand) {
		m->sm_lfrest = m->sm_lfback == 0 ? 1 : m->sm_lfback;
		m->sm_lfback = m->sm_lfrest < QVX_LF_MAXREST ? (uint8_t)(2 * m->sm_lfrest) :
		    QVX_LF_MAXREST;
		return NULL;
	}
	m->sm_lfback = 0;
	return cand;
}

/*
 * Whether most bytes leave the start state (more than 32 byte values do):
 * then the walk in lanes pays; otherwise passing over start-state runs
 * does.  Noted in the module for the automaton it was worked out for.
 */
static int
qvx_start_dense(struct qvx_scanmod *m, const struct qvx_automaton *a, uint32_t nfull)
{
	uint32_t c, leave = 0;

	if (nfull == 0)
		return 1;
	if (m->sm_row0 != a->au_full) {
		for (c = 0; c < 256; c++)
			leave += a->au_full[c] != 0;
		m->sm_row0 = a->au_full;
		m->sm_dense = leave > 32;
	}
	return m->sm_dense;
}

/* The walk of one search call (at most 2048 bytes); the events in box. */
int
qvx_match(uint32_t len, const uint8_t *data, const uint8_t *ta, struct qvx_scanmod *m,
    uint32_t *box)
{
	struct qvx_automaton a;
	struct qvx_walker k;
	uint64_t cand[QVX_MBOX_EVENTS / 64];
	uint32_t w = m->sm_word, n = 0;
	int lanes;

	if (len > QVX_MBOX_EVENTS)
		len = QVX_MBOX_EVENTS;
	qvx_automaton(ta, &a);
	k.wk_a = &a;
	k.wk_form = qvx_wform_find(ta);
	k.wk_full = a.au_full;
	k.wk_nfull = a.au_fulls;
	lanes = len >= QVX_SPLIT_MIN && qvx_start_dense(m, &a, k.wk_nfull);
	if (k.wk_form != NULL && qvx_wform_has(k.wk_form, w))
		w = qvx_walk_form(&k, lanes, qvx_filter_call(k.wk_form, m, w, data, len, cand), data,
		    len, w, box, &n);
	else
		w = qvx_walk_image(&k, lanes, data, len, w, box, &n);
	if ((w & QVX_TW_ACCEPT) && n < QVX_MBOX_EVENTS) {
		box[1 + n] = QVX_TW_STATE(w) << 12;
		n++;
		w &= ~QVX_TW_ACCEPT;
	}
	m->sm_word = w;
	box[0] = n;
	if (n != 0)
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
 * Match processing of one search call of the current module M (tag T,
 * start offset S, length L): the events of the match box and the queued
 * counters are taken in stream order, and the rule records of each are
 * checked and fired (qvx_match_rule.c).  An event's position is that of
 * the match's last literal byte, S + L - (bytes left) - 1.
 *
 * Counter versus event at the same position: before each rule record r
 * of an event's list is taken, a counter due before the event, or at the
 * event's position with a rule record not above r, runs first.
 */
static uint32_t
qvx_cnt_rule(const struct qvx_pmcall *pc, const struct qvx_mnode *n)
{
	uint32_t id = n->mn_key >> 4;

	if (pc->pc_cntmap == NULL || id > pc->pc_ncounters)
		return 0;
	return pc->pc_cntmap[id];
}

/* Queues the initial counters at position 0 of a stream. */
static void
qvx_queue_initial(struct qvx_pmcall *pc)
{
	uint32_t id = qvx_get_u32(pc->pc_ta, QVX_TA_LASTNONINIT) + 1;

	for (; id <= pc->pc_ncounters; id++) {
		QVX_TRACE(3, "cue up init cntr %d\n", (int)id);
		qvx_cq_add(pc->pc_bag->qb_cs, pc->pc_mod, 0, id << 4);
	}
}

/* Runs the counters due before (pos, rule); with rule 0 every counter
 * before pos.  0 or the status that ends the call. */
int
qvx_pm_run_due(struct qvx_pmcall *pc, uint32_t pos, uint32_t rule)
{
	uint32_t evbits = pc->pc_evbits;
	struct qvx_mnode *n;
	int st;

	while ((n = pc->pc_mod->sm_nextnode) != NULL) {
		uint32_t r = qvx_cnt_rule(pc, n), npos = n->mn_pos, key = n->mn_key;

		if (!(npos < pos || (rule != 0 && npos == pos && r <= rule)))
			return 0;
		QVX_TRACE(3, "match preceded by counter id 0x%x rule %d @ pos %d\n", key >> 4,
		    (int)r, (int)npos);
		qvx_cq_del(pc->pc_bag->qb_cs, pc->pc_mod, npos, key);
		if (r == 0 || r >= pc->pc_nrules) {
			if ((st = qvx_pm_badindex(pc, NULL, "counter rule")) != 0)
				return st;
			continue;
		}
		st = qvx_pm_list(pc, r, npos, key, 1);
		pc->pc_evbits = evbits;
		if (st != 0 || pc->pc_gone)
			return st;
	}
	return 0;
}

static int
qvx_run_event(struct qvx_pmcall *pc, uint32_t ev)
{
	uint32_t state = ev >> 12, left = ev & 0xfffu, first;
	uint32_t pos = pc->pc_start + pc->pc_len - left - 1;

	if (state >= pc->pc_nstates || pc->pc_first == NULL)
		return qvx_pm_badindex(pc, NULL, "match state");
	first = pc->pc_first[state];
	QVX_TRACE(3, "match at %d state %d rules: \n", (int)pos, (int)state);
	if (first == 0) {
		QVX_TRACE(3, "error: match but no rules...?\n");
		return 0;
	}
	if (first >= pc->pc_nrules)
		return qvx_pm_badindex(pc, NULL, "rule list");
	return qvx_pm_list(pc, first, pos, 0, 0);
}

static int
qvx_pm_call(struct qvx_pmcall *pc, const uint32_t *box)
{
	uint32_t i, n = box[0];
	int st;

	if (pc->pc_start == 0)
		qvx_queue_initial(pc);
	for (i = 0; i < n && i < QVX_MBOX_EVENTS; i++) {
		st = qvx_run_event(pc, box[1 + i]);
		if (st != 0 || pc->pc_gone)
			return st;
	}
	return qvx_pm_run_due(pc, pc->pc_start + pc->pc_len, 0);
}

static void
qvx_pmcall_init(struct qvx_pmcall *pc, struct qvx_bag *bag, const uint8_t *ta,
    const uint8_t *data, uint32_t len)
{
	struct qvx_scanmod *m = (struct qvx_scanmod *)bag->qb_cur;

	memset(pc, 0, sizeof(*pc));
	pc->pc_bag = bag;
	pc->pc_mod = m;
	pc->pc_ta = ta;
	pc->pc_data = data;
	pc->pc_len = len;
	pc->pc_start = m->sm_head.qm_start;
	pc->pc_nstates = qvx_get_u32(ta, QVX_TA_NSTATES);
	pc->pc_first = qvx_get_ptr(ta, QVX_TA_FIRSTRULE);
	pc->pc_rules = qvx_get_ptr(ta, QVX_TA_RULES);
	pc->pc_nrules = pc->pc_rules == NULL ? 0 :
	    qvx_get_u32(ta, QVX_TA_NLISTRULES) + qvx_get_u32(ta, QVX_TA_NCNTRULES) + 1;
	pc->pc_cntmap = qvx_get_ptr(ta, QVX_TA_CNTMAP);
	pc->pc_ncounters = pc->pc_cntmap == NULL ? 0 : qvx_get_u32(ta, QVX_TA_NCOUNTERS);
	if (bag->qb_fs[QVX_FS_DEBUG] & QVX_FSDBG_PROFILE)
		pc->pc_profile = qvx_get_ptr(ta, QVX_TA_PROFILE);
}

/*
 * The instructions the rules of a call run and the rules fired go to the
 * caller's tally: the bag carries it for the call when no qvx_process
 * call has put its own there.
 */
int
qvx_processmatch(struct qvx_bag *bag, uint32_t *box, const uint8_t *data, uint32_t len,
    struct qvx_tally *t)
{
	struct qvx_scanmod *m = (struct qvx_scanmod *)bag->qb_cur;
	const uint8_t *ta = qvx_tag_automaton(bag->qb_fs, m->sm_tag);
	struct qvx_pmcall pc;
	uint8_t carried = bag->qb_flags & QVX_BAGF_TALLY;
	int st = 0;

	if (ta != NULL) {
		qvx_pmcall_init(&pc, bag, ta, data, len);
		if (!carried) {
			bag->qb_tally = t;
			bag->qb_flags |= QVX_BAGF_TALLY;
		}
		st = qvx_pm_call(&pc, box);
		if (!carried) {
			bag->qb_flags &= (uint8_t)~QVX_BAGF_TALLY;
			bag->qb_tally = NULL;
		}
		bag->qb_cur = &m->sm_head;
		t->tl_filter_hits += pc.pc_hits;
	}
	qvx_lookback_update(m, data, len);
	return st;
}
