/*
 * The rule records of one match: the chain of checks a rule record must
 * pass, in the cheap order (position and register tests before schedules,
 * contexts and byte checks), the pattern-group histories, rule contexts
 * with their caches, and the firing of the rule's program.
 *
 * Stream bytes are read in place: a position inside the call's data from
 * the data, one before it from the module's look-back area (which holds
 * the bytes before this call until the call ends); anything further back
 * is not available, and a check that needs it refuses the rule.
 */
#include "qvx_chartab.h"
#include "qvx_int.h"

#define QVX_TZ_RECHECK     299      /* seconds */

/* Result of the checks before the program runs. */
enum { QVX_RC_PASS, QVX_RC_REFUSE, QVX_RC_NOBIT };

/* What one rule record is checked against. */
struct qvx_pmrule {
	const uint8_t *rr;              /* the rule record */
	uint32_t idx;
	uint32_t pos;
	uint32_t key;                   /* a counter's key, 0 for a pattern */
	int counter;
	const uint8_t *pf;              /* its payload filter */
	struct qvx_regblock *rb;
	struct qvx_pghist *hist;
};

int
qvx_pm_badindex(struct qvx_pmcall *pc, const uint8_t *pf, const char *what)
{
	struct qvx_bag *bag = pc->pc_bag;

	QVX_TRACE(1, "match: bad %s in the image\n", what);
	QVX_STAT(RUNTIME_ERRS, 1);
	bag->qb_filter = pf;
	qvx_log_err(bag, QVX_ERR_RUNTIME, pc->pc_start, NULL, "runtime-err");
	return (qvx_pf_flags(pf) & QVX_PFF_PASSIVE) ? 0 : QVX_ST_DROP;
}

static void
qvx_profile_add(const struct qvx_pmcall *pc, uint32_t rule, size_t field)
{
	uint8_t *c;

	if (pc->pc_profile == NULL)
		return;
	c = pc->pc_profile + (size_t)rule * QVX_PC_SIZE + field;
	qvx_put_u32(c, 0, qvx_get_u32(c, 0) + 1);
}

/* Byte at stream position p, or -1 when it is not available. */
static int
qvx_pm_byte(const struct qvx_pmcall *pc, uint32_t p)
{
	int64_t rel = (int64_t)p - pc->pc_start;

	if (rel >= 0)
		return rel < pc->pc_len ? pc->pc_data[rel] : -1;
	rel += pc->pc_mod->sm_lbcount;
	return rel >= 0 ? pc->pc_mod->sm_lookback[rel] : -1;
}

/* 1 when the n bytes ending at `end` (inclusive) all fit their masks:
 * mask[i] for byte i, or the one mask `one` when mask is NULL. */
static int
qvx_pm_fit(const struct qvx_pmcall *pc, uint32_t end, uint32_t n, const uint8_t *mask,
    uint8_t one)
{
	uint32_t i;

	if ((uint64_t)n > (uint64_t)end + 1)
		return 0;
	for (i = 0; i < n; i++) {
		int b = qvx_pm_byte(pc, end - n + 1 + i);

		if (b < 0 || !(qvx_chclass[b] & (mask ? mask[i] : one)))
			return 0;
	}
	return 1;
}

/* 1 when the n bytes ending at `end` equal text. */
static int
qvx_pm_same(const struct qvx_pmcall *pc, uint32_t end, uint32_t n, const uint8_t *text)
{
	uint32_t i;

	if ((uint64_t)n > (uint64_t)end + 1)
		return 0;
	for (i = 0; i < n; i++)
		if (qvx_pm_byte(pc, end - n + 1 + i) != text[i])
			return 0;
	return 1;
}

/* ---- connection, filter and time checks ---- */

/* Finds the rule's filter on the connection: 1 found, 0 its set is not on
 * the connection, -1 a bad index. */
static int
qvx_pm_filter(struct qvx_bag *bag, struct qvx_pmrule *r)
{
	int rc = qvx_rule_filter(bag, r->rr, &r->pf, &r->rb);

	if (rc != 0)
		return rc == QVX_RULE_NOSET ? 0 : -1;
	r->hist = &bag->qb_cs->cs_hist[r->rb - bag->qb_cs->cs_regs];
	return 1;
}

static int
qvx_sched_active(struct qvx_bag *bag, const uint8_t *pf, struct qvx_regblock *rb)
{
	/* schedules are kept in local time: UTC plus the zone's offset */
	uint32_t now = bag->qb_time;
	int64_t t = (int64_t)now + bag->qb_tzadj;
	uint64_t local = t > 0 ? (uint64_t)t : 0;
	int recheck = local >= rb->rb_schednext;

	if (!recheck && bag->qb_tzadj != rb->rb_schedtz && now >= rb->rb_schedtime &&
	    now - rb->rb_schedtime <= QVX_TZ_RECHECK)
		recheck = 1;
	if (recheck) {
		rb->rb_schednext = upd_sched(local, pf, rb);
		rb->rb_schedtz = bag->qb_tzadj;
		rb->rb_schedtime = now;
	}
	return rb->rb_schedact != 0;
}

static void
qvx_pm_reset(struct qvx_bag *bag, const uint8_t *pf, struct qvx_regblock *rb)
{
	uint32_t f = qvx_pf_flags(pf);
	const uint32_t *creg = bag->qb_cs->cs_creg;

	if (!((f & QVX_PFF_CHUNKRESET) && creg[2] != rb->rb_r10) &&
	    !((f & QVX_PFF_R11RESET) && creg[3] != rb->rb_r11))
		return;
	rb->rb_r[0] = 0;
	memset(&rb->rb_r[4], 0, 4 * sizeof(rb->rb_r[0]));
	rb->rb_pgmask = 0;
	rb->rb_pgcount = 0;
	rb->rb_pgdup = 0;
}

/* ---- rule contexts ---- */

static int
qvx_ctx_keyed(struct qvx_bag *bag, uint8_t *cx, uint32_t keyoff, int *result)
{
	const uint8_t *table, *key;
	uint32_t tlen, klen;

	if (qvx_pool_str(bag->qb_fs, (uint32_t)qvx_get_i32(cx, QVX_CX_TABLE), &table, &tlen) != 0 ||
	    qvx_pool_str(bag->qb_fs, keyoff, &key, &klen) != 0)
		return -1;
	*result = qvx_table_get((const char *)table, (const char *)key, klen) & 1;
	return 0;
}

static int
qvx_ctx_cached(struct qvx_bag *bag, uint8_t *cx, int *hit)
{
	uint32_t fsgen = qvx_fs_u32(bag->qb_fs, QVX_FS_GEN), tgen = qvx_table_generation();
	uint32_t life = qvx_get_u32(cx, QVX_CX_LIFETIME);

	*hit = 0;
	if (cx[QVX_CX_FLAGS] & QVX_CXF_GENCACHE) {
		if (qvx_get_u32(cx, QVX_CX_FSGEN) == fsgen && qvx_get_u32(cx, QVX_CX_TBLGEN) == tgen) {
			QVX_TRACE(3, "context rule using cached (fset %d:%d tbl %d:%d) value (%d)\n",
			    (int)fsgen, (int)fsgen, (int)tgen, (int)tgen,
			    (cx[QVX_CX_FLAGS] & QVX_CXF_CACHED) != 0);
			*hit = 1;
			return (cx[QVX_CX_FLAGS] & QVX_CXF_CACHED) != 0;
		}
		qvx_put_u32(cx, QVX_CX_FSGEN, fsgen);
		qvx_put_u32(cx, QVX_CX_TBLGEN, tgen);
	}
	if (life != 0) {
		if (bag->qb_time <= qvx_get_u32(cx, QVX_CX_EXPIRY)) {
			QVX_TRACE(3, "context rule using cached (%d secs) value (%d)\n", (int)life,
			    (cx[QVX_CX_FLAGS] & QVX_CXF_CACHED) != 0);
			*hit = 1;
			return (cx[QVX_CX_FLAGS] & QVX_CXF_CACHED) != 0;
		}
		qvx_put_u32(cx, QVX_CX_EXPIRY, bag->qb_time + life);
	}
	return 0;
}

/* Value of context record cx for the current filter: 1 true, 0 false,
 * -1 a name outside the pool. */
static int
qvx_ctx_value(struct qvx_bag *bag, uint8_t *cx)
{
	uint32_t keyoff = qvx_get_u32(cx, QVX_CX_KEY), prog = qvx_get_u32(cx, QVX_CX_INSN);
	int result = 1, hit;

	if (keyoff != 0) {
		if (qvx_ctx_keyed(bag, cx, keyoff, &result) != 0)
			return -1;
	} else if (prog != 0) {
		result = qvx_ctx_cached(bag, cx, &hit);
		if (hit)
			return result;
		execblock(bag, prog);
		result = (int)(bag->qb_regs->rb_r[3] & 1);
	}
	if (result)
		cx[QVX_CX_FLAGS] |= QVX_CXF_CACHED;
	else
		cx[QVX_CX_FLAGS] &= (uint8_t)~QVX_CXF_CACHED;
	return result;
}

/* 1 true, 0 false, -1 a bad context number or record. */
static int
qvx_pm_context(struct qvx_bag *bag, const struct qvx_pmrule *r)
{
	int32_t n = qvx_get_i32(r->pf, QVX_PF_CONTEXT);
	uint8_t *ctx = qvx_fs_ptr(bag->qb_fs, QVX_FS_CTX);
	int v;

	if (n == 0)
		return 1;
	QVX_TRACE(3, "check context %d\n", (int)n);
	if (n < 0 || ctx == NULL || (uint32_t)n >= qvx_fs_u32(bag->qb_fs, QVX_FS_NCTX))
		return -1;
	bag->qb_filter = r->pf;
	bag->qb_regs = r->rb;
	bag->qb_pos = r->pos;
	bag->qb_rule = r->rr;
	v = qvx_ctx_value(bag, ctx + (size_t)n * QVX_CX_SIZE);
	if (v == 0)
		QVX_TRACE(3, "filter masked out by context %d\n", (int)n);
	return v;
}

/* ---- the byte checks ---- */

static int
qvx_pm_bytes(struct qvx_pmcall *pc, struct qvx_pmrule *r)
{
	const uint8_t *rr = r->rr, *text = NULL;
	uint32_t plen = rr[QVX_RR_PATLEN], npre = rr[QVX_RR_NPREFIX], nsuf = rr[QVX_RR_NSUFFIX];
	uint32_t tlen = 0, dmin = qvx_get_u16(rr, QVX_RR_DMIN), dmax = qvx_get_u16(rr, QVX_RR_DMAX);
	uint32_t from = (rr[QVX_RR_FLAGS] & QVX_RRF_ABSOLUTE) ? pc->pc_start : r->rb->rb_lastend;
	int64_t d = (int64_t)r->pos - from, gap = d - plen;
	int result = QVX_RC_PASS;

	QVX_TRACE(3, "rule match for filter %d #len=%d; begin=%d; lastend=%d\n",
	    (int)qvx_pf_id(r->pf), (int)plen, (int)pc->pc_start, (int)r->rb->rb_lastend);
	if ((dmin != 0 && d < dmin) || (dmax != 0 && d > dmax))
		return QVX_RC_REFUSE;
	/* a distance below the pattern length leaves no bytes between */
	if (rr[QVX_RR_GAPCLASS] != 0 && gap > 0 &&
	    (r->pos < plen || !qvx_pm_fit(pc, r->pos - plen, (uint32_t)gap, NULL, rr[QVX_RR_GAPCLASS])))
		return QVX_RC_REFUSE;
	if (plen != 0 && (qvx_pool_str(pc->pc_bag->qb_fs, qvx_get_u32(rr, QVX_RR_PATTERN), &text,
	    &tlen) != 0 || tlen < plen || npre + nsuf > plen))
		return QVX_RC_REFUSE;
	if ((rr[QVX_RR_FLAGS] & QVX_RRF_EXACT) && plen != 0 &&
	    !qvx_pm_same(pc, r->pos - nsuf, plen - npre - nsuf, text + npre))
		return QVX_RC_REFUSE;
	if (npre != 0 && (r->pos + 1 < plen ||
	    !qvx_pm_fit(pc, r->pos + 1 - plen + npre - 1, npre, text, 0))) {
		if (rr[QVX_RR_PGSLOT] == 0)
			return QVX_RC_REFUSE;
		result = QVX_RC_NOBIT;
	}
	if (nsuf != 0 && !qvx_pm_fit(pc, r->pos, nsuf, text + plen - nsuf, 0))
		return QVX_RC_REFUSE;
	return result;
}

/* ---- pattern-group histories ---- */

static uint32_t
qvx_bit(uint8_t b)
{
	return b < 32 ? (uint32_t)1 << b : 0;
}

/* Whether the next record of the list belongs to the same group. */
static int
qvx_pm_samegroup(const struct qvx_pmcall *pc, uint32_t idx)
{
	const uint8_t *a = pc->pc_rules + (size_t)idx * QVX_RR_SIZE, *b = a + QVX_RR_SIZE;

	if ((a[QVX_RR_FLAGS] & QVX_RRF_LAST) || idx + 1 >= pc->pc_nrules)
		return 0;
	return a[QVX_RR_SETID] == b[QVX_RR_SETID] && a[QVX_RR_PATLEN] == b[QVX_RR_PATLEN] &&
	    a[QVX_RR_PGSLOT] == b[QVX_RR_PGSLOT] &&
	    qvx_get_u16(a, QVX_RR_PFIDX) == qvx_get_u16(b, QVX_RR_PFIDX);
}

/*
 * 1 when the rule fires by its history, 0 when not, -1 when the next
 * record of the group carries the event on.  A distance k of 1 to 31
 * shifts the history; any other (the same position, or 32 and more)
 * starts it anew as 1.
 */
static int
qvx_pm_history(struct qvx_pmcall *pc, const struct qvx_pmrule *r, int result)
{
	uint32_t h = r->rr[QVX_RR_PGSLOT], k, *bits;

	if (result != QVX_RC_NOBIT)
		pc->pc_evbits |= qvx_bit(r->rr[QVX_RR_PGBIT]);
	if (qvx_pm_samegroup(pc, r->idx))
		return -1;
	if (h >= QVX_PG_SLOTS)
		return 0;
	bits = &r->hist->ph_bits[h];
	k = r->pos - r->hist->ph_pos[h];
	*bits = (k >= 1 && k <= 31) ? (*bits << k) | 1 : 1;
	*bits &= pc->pc_evbits;
	r->hist->ph_pos[h] = r->pos;
	pc->pc_evbits = 0;
	return (*bits & qvx_bit(r->rr[QVX_RR_PGREQ])) != 0;
}

/* ---- one rule record ---- */

/*
 * Whether the rule's filter passes the schedule, interface, context and
 * reset checks without any of them having a condition to look at: no
 * schedule (always active, the next look a year on), every interface,
 * no context and no register reset.  Found once per register block; a
 * filter with any of them goes through all four at each rule, as the
 * schedule's time, the call's interface and the context's value change.
 */
static int
qvx_pm_plain(const uint8_t *pf, struct qvx_regblock *rb)
{
	if (rb->rb_plain == QVX_RBP_PLAIN)
		return 1;
	if (rb->rb_plain == QVX_RBP_UNKNOWN)
		rb->rb_plain = qvx_sched_none(pf) && qvx_get_u32(pf, QVX_PF_IFMASK) == 0xffffffffu &&
		    qvx_get_i32(pf, QVX_PF_CONTEXT) == 0 &&
		    !(qvx_pf_flags(pf) & (QVX_PFF_CHUNKRESET | QVX_PFF_R11RESET)) ?
		    QVX_RBP_PLAIN : QVX_RBP_COND;
	return rb->rb_plain == QVX_RBP_PLAIN;
}

/* QVX_RC_PASS or QVX_RC_NOBIT to go on, QVX_RC_REFUSE, or -1 a bad index. */
static int
qvx_pm_checks(struct qvx_pmcall *pc, struct qvx_pmrule *r)
{
	struct qvx_bag *bag = pc->pc_bag;
	const uint8_t *rr = r->rr;
	uint32_t ifbit;
	int rc;

	qvx_profile_add(pc, r->idx, QVX_PC_EVALUATED);
	if ((uint64_t)r->pos < bag->qb_dir->qd_skipuntil)
		return QVX_RC_REFUSE;
	if (!qvx_creg_ok(bag->qb_cs->cs_creg[0], rr[QVX_RR_CREG])) {
		qvx_profile_add(pc, r->idx, QVX_PC_REFUSED_COND);
		return QVX_RC_REFUSE;
	}
	if ((rc = qvx_pm_filter(bag, r)) <= 0) {
		if (rc == 0)
			qvx_profile_add(pc, r->idx, QVX_PC_REFUSED_SET);
		return rc == 0 ? QVX_RC_REFUSE : -1;
	}
	if (r->counter && r->key == r->rb->rb_cntkey) {
		r->rb->rb_cntkey = 0;
		r->rb->rb_cntpos = 0;
	}
	if (!qvx_pm_plain(r->pf, r->rb)) {
		if (!qvx_sched_active(bag, r->pf, r->rb))
			return QVX_RC_REFUSE;
		ifbit = bag->qb_ifindex % 32;
		if (!(qvx_get_u32(r->pf, QVX_PF_IFMASK) & ((uint32_t)1 << ifbit))) {
			QVX_TRACE(3, "filter masked out by iterfaces %x & 1<<%d\n",
			    qvx_get_u32(r->pf, QVX_PF_IFMASK), (int)ifbit);
			return QVX_RC_REFUSE;
		}
		if ((rc = qvx_pm_context(bag, r)) <= 0)
			return rc == 0 ? QVX_RC_REFUSE : -1;
		qvx_pm_reset(bag, r->pf, r->rb);
	}
	if (rr[QVX_RR_R0REQ] != QVX_R0_ANY && r->rb->rb_r[0] != rr[QVX_RR_R0REQ])
		return QVX_RC_REFUSE;
	if (r->pos < pc->pc_start)
		r->pos = pc->pc_start;
	return qvx_pm_bytes(pc, r);
}

/* Hands the module's data through the match up and moves its window past
 * it, for a region that is scanned again by another tag. */
static int
qvx_pm_secondary(struct qvx_pmcall *pc, uint32_t pos)
{
	struct qvx_bag *bag = pc->pc_bag;
	const struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_scanmod *m = pc->pc_mod;
	uint32_t sent;
	int rc;

	if (!(dir->qd_regflags & QVX_REGF_OPEN) || !(dir->qd_regparam & QVX_REGP_SECONDARY) ||
	    m->sm_tag > 1)
		return 0;
	bag->qb_cur = &m->sm_head;
	rc = qvx_handup_through(bag, pos, &sent);
	QVX_STAT(SECONDARY_BYTES, sent);
	return rc;  /* a drop or error above ends the call as it is */
}

static int
qvx_pm_fire(struct qvx_pmcall *pc, const struct qvx_pmrule *r)
{
	struct qvx_bag *bag = pc->pc_bag;
	uint32_t prog = qvx_get_u32(r->rr, QVX_RR_INSN);
	int st;

	r->rb->rb_r[1] = r->pos;
	if ((st = qvx_pm_secondary(pc, r->pos)) != 0)
		return st;
	pc->pc_hits++;
	qvx_profile_add(pc, r->idx, QVX_PC_FIRED);
	if (!(r->rr[QVX_RR_FLAGS] & QVX_RRF_KEEPEND))
		r->rb->rb_lastend = r->pos;
	bag->qb_cur = &pc->pc_mod->sm_head;
	bag->qb_filter = r->pf;
	bag->qb_regs = r->rb;
	bag->qb_pos = r->pos;
	bag->qb_rule = r->rr;
	QVX_TRACE(3, "exec rule block %d tag is %d \n", (int)prog, (int)pc->pc_mod->sm_tag);
	st = qvx_exec_empty(bag, prog) ? 0 : execblock(bag, prog);
	/* the block runner has reported it; a filter that tolerates errors
	 * got its status back already */
	if (st == QVX_ERR_RUNTIME)
		st = QVX_ST_DROP;
	return st;
}

/* The status after a rule's program: 0 go on with the list, 2 end the
 * list, or another that ends the call. */
static int
qvx_pm_after(struct qvx_pmcall *pc, const struct qvx_pmrule *r, int st)
{
	struct qvx_scanmod *m = pc->pc_mod;
	const uint32_t *creg = pc->pc_bag->qb_cs->cs_creg;

	if (m->sm_head.qm_flags & QVX_MODF_REMOVED) {
		pc->pc_gone = 1;
		return st == QVX_ST_STOPRULES ? 0 : st;
	}
	if (st == QVX_ST_STOPRULES)
		return QVX_ST_STOPRULES;
	if (st == 0 && m->sm_head.qm_data == NULL)
		return QVX_ST_STOPRULES;
	if (st != 0)
		return st;
	r->rb->rb_r10 = creg[2];
	r->rb->rb_r11 = creg[3];
	return 0;
}

/* One rule record: queued for its suffix, refused, or checked and fired. */
static int
qvx_pm_rule(struct qvx_pmcall *pc, struct qvx_pmrule *r)
{
	int rc, fire;

	if (r->rr[QVX_RR_NSUFFIX] != 0 && !r->counter) {
		qvx_cq_add(pc->pc_bag->qb_cs, pc->pc_mod, r->pos + r->rr[QVX_RR_NSUFFIX],
		    (uint32_t)qvx_get_u16(r->rr, QVX_RR_COUNTER) << 4);
		return 0;
	}
	rc = qvx_pm_checks(pc, r);
	if (rc < 0)
		return qvx_pm_badindex(pc, r->pf, "rule operand");
	if (rc == QVX_RC_REFUSE)
		return 0;
	fire = 1;
	if (r->rr[QVX_RR_PGSLOT] != 0) {
		fire = qvx_pm_history(pc, r, rc);
		if (fire < 0)
			return 0;
	}
	if (!fire)
		return 0;
	return qvx_pm_after(pc, r, qvx_pm_fire(pc, r));
}

int
qvx_pm_list(struct qvx_pmcall *pc, uint32_t first, uint32_t pos, uint32_t key, int counter)
{
	uint32_t i;
	int st;

	pc->pc_evbits = 0;
	for (i = first; i < pc->pc_nrules; i++) {
		struct qvx_pmrule r;
		int last;

		if (!counter && pc->pc_mod->sm_nextnode != NULL &&
		    (st = qvx_pm_run_due(pc, pos, i)) != 0)
			return st;
		if (pc->pc_gone)
			return 0;
		memset(&r, 0, sizeof(r));
		r.rr = pc->pc_rules + (size_t)i * QVX_RR_SIZE;
		r.idx = i;
		r.pos = pos;
		r.key = key;
		r.counter = counter;
		last = (r.rr[QVX_RR_FLAGS] & QVX_RRF_LAST) != 0;
		st = qvx_pm_rule(pc, &r);
		if (st == QVX_ST_STOPRULES)
			return 0;
		if (st != 0 || pc->pc_gone)
			return st;
		if (last || counter)
			return 0;
	}
	return 0;
}

