/*
 * Content checks of the pattern-tag automata (the unmarked data behind the
 * last mark).  The automaton walk follows transition words, compressed
 * lists, failure links and rule lists without bounds of its own, so every
 * one of them must stay inside its area and every walk must end:
 *   - full states are 0..NFULL-1, compressed states NFULL..NSTATES-1, and
 *     a word's "compressed" bit says which kind its target is;
 *   - every compressed state's list starts inside the compressed entries,
 *     and the last entry is the end mark 256, so every list ends;
 *   - a compressed state's failure chain reaches a full state within 256
 *     steps (a trie is at most 255 deep), so the failure walk ends;
 *   - every rule list starts at or before the last record flagged "last";
 *   - counters and the counter-to-rule map stay inside the rule records.
 * Shared by the driver and qvc.
 */
#include "qvx_image_int.h"

struct acview {
	const uint8_t *fset;
	uint32_t nstates, nfull, nctrans, ncounters;
	uint64_t nrules;
	const uint8_t *full, *cidx, *ctrans, *fail, *first, *rules, *cntmap;
};

static uint32_t
w32(const uint8_t *v, uint64_t i)
{
	return qvx_get_u32(v, (size_t)(i * 4));
}

/* A transition word's target exists and is of the kind it claims. */
static int
tword_ok(const struct acview *a, uint32_t w)
{
	uint32_t s = QVX_TW_STATE(w);

	if (w & QVX_TW_COMPRESSED)
		return s >= a->nfull && s < a->nstates;
	return s < a->nfull;
}

static int
check_shape(const struct acview *a, const uint8_t *ta)
{
	if (a->nfull == 0 || a->nfull > a->nstates)
		return qvx_img_bad("automaton full states", a->nfull);
	if (qvx_get_u32(ta, QVX_TA_NCIDX) < a->nstates)
		return qvx_img_bad("automaton list-start index", a->nstates);
	if (a->nfull < a->nstates && (a->nctrans == 0 ||
	    QVX_CE_CHAR(w32(a->ctrans, a->nctrans - 1)) != QVX_CE_END))
		return qvx_img_bad("compressed lists not closed", a->nctrans);
	if (qvx_get_u32(ta, QVX_TA_LASTNONINIT) > a->ncounters)
		return qvx_img_bad("initial counter numbering", a->ncounters);
	return 0;
}

static int
check_transitions(const struct acview *a)
{
	for (uint64_t i = 0; i < (uint64_t)a->nfull * 256; i++)
		if (!tword_ok(a, w32(a->full, i)))
			return qvx_img_bad("full transition", i);
	for (uint32_t i = 0; i < a->nctrans; i++) {
		uint32_t e = w32(a->ctrans, i);

		if (QVX_CE_CHAR(e) == QVX_CE_END)
			continue;
		if (QVX_CE_CHAR(e) > 0xff || !tword_ok(a, QVX_CE_WORD(e)))
			return qvx_img_bad("compressed transition", i);
	}
	for (uint32_t s = a->nfull; s < a->nstates; s++)
		if (w32(a->cidx, s) >= a->nctrans)
			return qvx_img_bad("compressed list start", s);
	return 0;
}

static int
failure_ok(const struct acview *a, uint32_t f)
{
	return tword_ok(a, (QVX_FL_STATE(f) << 2) |
	    ((f & QVX_FL_COMPRESSED) ? QVX_TW_COMPRESSED : 0));
}

static int
check_failures(const struct acview *a)
{
	for (uint32_t s = 0; s < a->nstates; s++)
		if (!failure_ok(a, w32(a->fail, s)))
			return qvx_img_bad("failure link", s);
	for (uint32_t s = a->nfull; s < a->nstates; s++) {
		uint32_t f = w32(a->fail, s);
		int steps = 0;

		while (f & QVX_FL_COMPRESSED) {
			if (++steps > QVX_MAX_FAILCHAIN)
				return qvx_img_bad("failure chain does not end", s);
			f = w32(a->fail, QVX_FL_STATE(f));
		}
	}
	return 0;
}

static int
check_rules(const struct acview *a)
{
	uint64_t last = 0;
	int rc;

	for (uint64_t r = 1; r < a->nrules; r++) {
		const uint8_t *rr = a->rules + r * QVX_RR_SIZE;
		uint8_t len = qvx_get_u8(rr, QVX_RR_PATLEN);

		if (qvx_get_u8(rr, QVX_RR_FLAGS) & QVX_RRF_LAST)
			last = r;
		if ((rc = qvx_img_check_rule_record(a->fset, rr)) != 0)
			return rc;
		if (qvx_get_u16(rr, QVX_RR_COUNTER) > a->ncounters)
			return qvx_img_bad("rule counter", r);
		/* a suffix rule that takes a counter starts counter id + 1 */
		if (qvx_get_u8(rr, QVX_RR_NSUFFIX) != 0 &&
		    (qvx_get_u8(rr, QVX_RR_FLAGS) & QVX_RRF_COUNTER) &&
		    (uint32_t)qvx_get_u16(rr, QVX_RR_COUNTER) + 1 > a->ncounters)
			return qvx_img_bad("rule counter", r);
		if ((unsigned)qvx_get_u8(rr, QVX_RR_NPREFIX) +
		    qvx_get_u8(rr, QVX_RR_NSUFFIX) > len)
			return qvx_img_bad("rule class bytes", r);
		if (len != 0 && (!qvx_img_pool_string_ok(a->fset,
		    qvx_get_u32(rr, QVX_RR_PATTERN)) ||
		    ((const uint8_t *)qvx_get_ptr(a->fset, QVX_FS_POOL))
		    [qvx_get_u32(rr, QVX_RR_PATTERN)] < len))
			return qvx_img_bad("rule pattern", r);
	}
	for (uint32_t s = 0; s < a->nstates; s++) {
		uint32_t f = w32(a->first, s);

		if (f != 0 && f > last)
			return qvx_img_bad("rule list", s);
	}
	for (uint64_t k = 0; k <= a->ncounters; k++)
		if (w32(a->cntmap, k) >= a->nrules)
			return qvx_img_bad("counter rule", k);
	return 0;
}

static void
acview_init(struct acview *a, const uint8_t *fset, const uint8_t *ta)
{
	a->fset = fset;
	a->nstates = qvx_get_u32(ta, QVX_TA_NSTATES);
	a->nfull = qvx_get_u32(ta, QVX_TA_NFULL);
	a->nctrans = qvx_get_u32(ta, QVX_TA_NCTRANS);
	a->ncounters = qvx_get_u32(ta, QVX_TA_NCOUNTERS);
	a->nrules = (uint64_t)qvx_get_u32(ta, QVX_TA_NLISTRULES) +
	    qvx_get_u32(ta, QVX_TA_NCNTRULES) + 1;
	a->full = qvx_get_ptr(ta, QVX_TA_FULL);
	a->cidx = qvx_get_ptr(ta, QVX_TA_CIDX);
	a->ctrans = qvx_get_ptr(ta, QVX_TA_CTRANS);
	a->fail = qvx_get_ptr(ta, QVX_TA_FAIL);
	a->first = qvx_get_ptr(ta, QVX_TA_FIRSTRULE);
	a->rules = qvx_get_ptr(ta, QVX_TA_RULES);
	a->cntmap = qvx_get_ptr(ta, QVX_TA_CNTMAP);
}

int
qvx_img_check_automata(const uint8_t *fset)
{
	uint32_t ntags = qvx_get_u32(fset, QVX_FS_NTAGS);

	for (uint32_t t = 0; t < ntags; t++) {
		const uint8_t *ta = fset + QVX_FS_TAG(t);
		struct acview a;
		int rc;

		if (qvx_get_u32(ta, QVX_TA_NSTATES) == 0)
			continue;
		acview_init(&a, fset, ta);
		if ((rc = check_shape(&a, ta)) != 0 ||
		    (rc = check_transitions(&a)) != 0 ||
		    (rc = check_failures(&a)) != 0 ||
		    (rc = check_rules(&a)) != 0)
			return rc;
	}
	return 0;
}
