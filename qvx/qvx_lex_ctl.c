/*
 * Lexer instructions that read no data: the stack (STRUCT and NULL,
 * limits, TRY/CATCH, the token buffer, SCOPE_POP), flow (CHOICE, loops
 * and jumps with the null-loop guard, tests), plugs, rule code blocks
 * (EXEC) and the steering of the modules above (TAG_*).
 *
 * Every push checks for a free entry (-804) and every pop for an entry
 * (-803); TRY and TRY_END included.
 */
#include "qvx_chartab.h"
#include "qvx_lex.h"

/* ---- stack ---- */

static int
lex_full(const struct qvx_lexmod *lx, uint32_t need)
{
	return lx->lx_depth + need > QVX_LEX_DEPTH;
}

static void
lex_push(struct qvx_lexmod *lx, uint32_t v, int unlimited)
{
	uint32_t bit = 1u << lx->lx_depth;

	lx->lx_unlim = unlimited ? lx->lx_unlim | bit : lx->lx_unlim & ~bit;
	lx->lx_stack[lx->lx_depth++] = v;
}

static uint32_t
lex_pop(struct qvx_lexmod *lx, int *unlimited)
{
	uint32_t v = lx->lx_stack[--lx->lx_depth];

	if (unlimited != NULL)
		*unlimited = (lx->lx_unlim >> lx->lx_depth) & 1;
	return v;
}

static uint32_t
lex_top(const struct qvx_lexmod *lx)
{
	return lx->lx_stack[lx->lx_depth - 1];
}

uint32_t
pop_limit(struct qvx_lexrun *r, uint32_t saved, int unlimited)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t pos = lex_off(r, r->lr_p);

	if (unlimited) {
		lx->lx_flags &= (uint8_t)~QVX_LEXF_LIMIT;
		QVX_TRACE(3, "[%d] pop limit -> %d\n", (int)pos, (int)saved);
	} else {
		QVX_TRACE(3, "[%d] pop limit %d -> %d\n", (int)pos, (int)lx->lx_limit, (int)saved);
		lx->lx_limit = saved;
		lx->lx_flags |= QVX_LEXF_LIMIT;
	}
	lex_set_end(r);
	lex_ring(r->lr_bag, QVX_LEX_RING_POPLIM, pos, lex_off(r, r->lr_end), lex_off(r, r->lr_cend),
	    r->lr_ip, lx->lx_value, saved);
	return (uint32_t)(r->lr_end - r->lr_p);
}

void
pop_tokbuf(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (lx->lx_tokbuf != NULL)
		qvx_tagbuf_free(lx->lx_tokbuf);
	lx->lx_tokbuf = NULL;
	lx->lx_toklen = 0;
}

int
lexop_nop(struct qvx_lexrun *r)
{
	(void)r;
	return QVX_LEXR_NEXT;
}

int
lexop_struct(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (lex_full(lx, 1)) {
		QVX_TRACE(3, "lex halt on stack overflow\n");
		return lex_fault(r, QVX_LEX_EDEPTH, "lex-stackdepth");
	}
	if (r->lr_arg >= r->lr_nprog)
		return lex_badindex(r, "structure");
	lex_push(lx, r->lr_ip + 1, 0);
	return lex_goto(r, lex_entry(r->lr_prog, r->lr_nprog, r->lr_arg));
}

int
lexop_null(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t to;

	if (lx->lx_depth == 0) {
		if (r->lr_p == r->lr_end) {
			lx->lx_next = r->lr_ip;
			return QVX_LEXR_WAIT;
		}
		QVX_TRACE(3, "lex error stack empty\n");
		return lex_fault(r, QVX_LEX_EEMPTY, "lex-stackempty");
	}
	to = lex_pop(lx, NULL);
	QVX_TRACE(3, "pop stack -> %d\n", (int)to);
	return lex_goto(r, to);
}

/* Limits: the saved limit under the marker, restored at the marker. */
int
lexop_limit(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t n = r->lr_arg != 0 ? r->lr_arg : lx->lx_value;
	uint64_t lim = (uint64_t)lex_off(r, r->lr_p) + n;
	int active = (lx->lx_flags & QVX_LEXF_LIMIT) != 0;

	if (lex_full(lx, 2))
		return lex_fault(r, QVX_LEX_EDEPTH, "lex-limit");
	lex_push(lx, active ? lx->lx_limit : lx->lx_head.qm_start - 1, !active);
	lex_push(lx, QVX_LEX_LIMMARK, 0);
	if (active && lim > lx->lx_limit)
		lim = lx->lx_limit;
	if (lim > 0xFFFFFFFFu)
		lim = 0xFFFFFFFFu;
	QVX_TRACE(3, "push limit %d -> %d\n", (int)lx->lx_limit, (int)lim);
	lx->lx_limit = (uint32_t)lim;
	lx->lx_flags |= QVX_LEXF_LIMIT;
	lex_set_end(r);
	return QVX_LEXR_NEXT;
}

/* Pops the saved limit under a marker just popped; 0 or -1 when none. */
static int
lex_pop_saved_limit(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	int unlimited;
	uint32_t saved;

	if (lx->lx_depth == 0)
		return -1;
	saved = lex_pop(lx, &unlimited);
	pop_limit(r, saved, unlimited);
	return 0;
}

int
lexop_limitend(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (lx->lx_depth < 2)
		return lex_fault(r, QVX_LEX_EPROG, "lex-limit-end");
	if (lex_top(lx) != QVX_LEX_LIMMARK)
		return lex_fault(r, QVX_LEX_EPROG, "lex-bad-toplim");
	lex_pop(lx, NULL);
	lex_pop_saved_limit(r);
	return QVX_LEXR_NEXT;
}

static void
lex_arm(struct qvx_lexmod *lx)
{
	if (lx->lx_handler != 0)
		lx->lx_flags |= QVX_LEXF_TRY;
	else
		lx->lx_flags &= (uint8_t)~QVX_LEXF_TRY;
}

int
lexop_scopepop(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t k, e;

	for (k = 0; k < r->lr_arg; k++) {
		if (lx->lx_depth == 0)
			return lex_fault(r, QVX_LEX_EPROG, "lex-whilepop1");
		e = lex_pop(lx, NULL);
		if (e == QVX_LEX_LIMMARK && lex_pop_saved_limit(r) != 0)
			return lex_fault(r, QVX_LEX_EPROG, "lex-whilepop2");
		if (e == QVX_LEX_TOKMARK)
			pop_tokbuf(r);
		lx->lx_handler = e == QVX_LEX_LIMMARK || e == QVX_LEX_TOKMARK ? 0 : e;
	}
	if (lx->lx_depth == 0 && lx->lx_handler != 0)
		return lex_fault(r, QVX_LEX_EPROG, "lex-whilepop3");
	lex_arm(lx);
	return QVX_LEXR_NEXT;
}

/* ---- try and catch ---- */

int
lexop_try(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (lex_full(lx, 1))
		return lex_fault(r, QVX_LEX_EDEPTH, "lex-try");
	if (r->lr_arg >= r->lr_nprog)
		return lex_badindex(r, "handler");
	lex_push(lx, lx->lx_handler, 0);
	lx->lx_handler = r->lr_arg;
	lx->lx_flags |= QVX_LEXF_TRY;
	return QVX_LEXR_NEXT;
}

int
lexop_tryend(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (lx->lx_depth == 0 || lex_top(lx) == QVX_LEX_LIMMARK || lex_top(lx) == QVX_LEX_TOKMARK)
		return lex_fault(r, QVX_LEX_EPROG, "lex-try-end");
	lx->lx_handler = lex_pop(lx, NULL);
	lex_arm(lx);
	return QVX_LEXR_NEXT;
}

/*
 * Handler entry: unwinds to the handler saved by the TRY that armed it,
 * restoring limits and releasing the token buffer on the way and
 * dropping return points (entries that follow a STRUCT instruction).
 */
int
lexop_catch(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	while (lx->lx_depth > 0) {
		uint32_t e = lex_pop(lx, NULL);

		if (e == QVX_LEX_LIMMARK) {
			if (lex_pop_saved_limit(r) != 0)
				return lex_fault(r, QVX_LEX_EPROG, "lex-bad-top");
		} else if (e == QVX_LEX_TOKMARK) {
			pop_tokbuf(r);
		} else if (!lex_is_return(r->lr_prog, r->lr_nprog, e)) {
			lx->lx_handler = e;
			return QVX_LEXR_NEXT;
		}
	}
	if (lx->lx_handler != 0)
		return lex_fault(r, QVX_LEX_EPROG, "lex-nocatch");
	return QVX_LEXR_NEXT;
}

int
lexop_catchend(struct qvx_lexrun *r)
{
	lex_arm(r->lr_lx);
	r->lr_lx->lx_next = r->lr_ip + 2;
	return QVX_LEXR_NEXT;
}

/* ---- flow ---- */

/* The first CASE with the value, CASE_DEFAULT or CHOICE_END after it. */
int
lexop_choice(struct qvx_lexrun *r)
{
	uint32_t i;

	for (i = r->lr_ip + 1; i < r->lr_nprog; i++) {
		uint32_t t = lex_insn_type(r->lr_prog, i);

		if ((t == QVX_LEX_CASE && lex_insn_arg(r->lr_prog, i) == r->lr_lx->lx_value) ||
		    t == QVX_LEX_CASE_DEFAULT)
			return lex_goto(r, i + 1);
		if (t == QVX_LEX_CHOICE_END)
			return qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "lex-no-choice");
	}
	return lex_badindex(r, "choice end");
}

int
lexop_minmax(struct qvx_lexrun *r)
{
	uint32_t v = r->lr_lx->lx_value;

	if (r->lr_type == QVX_LEX_MIN && v < r->lr_arg)
		return qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "lex-min");
	if (r->lr_type == QVX_LEX_MAX && v > r->lr_arg)
		return qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "lex-max");
	return QVX_LEXR_NEXT;
}

int
lexop_loop(struct qvx_lexrun *r)
{
	r->lr_lx->lx_looppos = lex_off(r, r->lr_p);
	return QVX_LEXR_NEXT;
}

/*
 * Null-loop guard: a backward jump is free once the position has moved
 * past the loop position; otherwise it is taken once per position.
 */
static int
lex_backjump(struct qvx_lexrun *r, uint32_t target, const char *note)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t pos = lex_off(r, r->lr_p);

	if (target > r->lr_ip)
		return lex_goto(r, target);
	if ((int32_t)(pos - lx->lx_looppos) > 0) {
		lx->lx_guardpos = lx->lx_looppos - 1;
	} else if (lx->lx_guardpos == pos) {
		QVX_TRACE(3, "in null loop saloon @ %d\n", (int)pos);
		return qvx_lex_err(QVX_LEX_ELOOP, r, r->lr_ip, r->lr_p, note);
	} else {
		lx->lx_guardpos = pos;
	}
	return lex_goto(r, target);
}

int
lexop_rep(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	int rc = QVX_LEXR_NEXT;

	if (lx->lx_value-- != 0)
		rc = lex_backjump(r, r->lr_arg, "reploop");
	if (rc == QVX_LEXR_NEXT)
		lx->lx_looppos = lex_off(r, r->lr_p);
	return rc;
}

int
lexop_jump(struct qvx_lexrun *r)
{
	return lex_backjump(r, r->lr_arg, "jump-loop");
}

static int
lex_false(const struct qvx_lexrun *r)
{
	return (r->lr_bag->qb_flags & QVX_BAGF_COND) != 0;
}

int
lexop_ifthen(struct qvx_lexrun *r)
{
	return lex_false(r) ? lex_goto(r, r->lr_arg) : QVX_LEXR_NEXT;
}

int
lexop_whiledo(struct qvx_lexrun *r)
{
	if (lex_false(r))
		return lex_goto(r, r->lr_arg);
	r->lr_lx->lx_looppos = lex_off(r, r->lr_p);
	return QVX_LEXR_NEXT;
}

int
lexop_cond(struct qvx_lexrun *r)
{
	qvx_set_cond(r->lr_bag, r->lr_type == QVX_LEX_FALSE);
	return QVX_LEXR_NEXT;
}

int
lexop_clr(struct qvx_lexrun *r)
{
	r->lr_lx->lx_value = 0;
	return QVX_LEXR_NEXT;
}

int
lexop_dbg(struct qvx_lexrun *r)
{
	const uint8_t *s;
	uint32_t n;

	if (qvx_pool_str(r->lr_bag->qb_fs, r->lr_arg, &s, &n) != 0)
		return lex_badindex(r, "debug string");
	QVX_TRACE(3, "lex-dbg: %.*s\n", (int)n, (const char *)s);
	return QVX_LEXR_NEXT;
}

/* ---- the token buffer and plugs ---- */

int
lexop_tokbuf(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint8_t *buf;

	if (lx->lx_tokbuf != NULL)
		return lex_fault(r, QVX_LEX_EPROG, "lex-tokbuf");
	if (lex_full(lx, 1))
		return lex_fault(r, QVX_LEX_EDEPTH, "lex-tokbuf");
	buf = qvx_tagbuf_alloc(r->lr_bag);
	if (buf == NULL)
		return qvx_lex_err(QVX_ERR_NOMEM, r, r->lr_ip, r->lr_p, "tagbuf-alloc");
	lex_push(lx, QVX_LEX_TOKMARK, 0);
	lx->lx_tokbuf = buf;
	lx->lx_toklen = 0;
	return QVX_LEXR_NEXT;
}

int
lexop_tokbufend(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (lx->lx_depth == 0 || lex_top(lx) != QVX_LEX_TOKMARK)
		return lex_fault(r, QVX_LEX_EPROG, "lex-tokbuf-end");
	lex_pop(lx, NULL);
	pop_tokbuf(r);
	return QVX_LEXR_NEXT;
}

int
lexop_tokbufctrl(struct qvx_lexrun *r)
{
	r->lr_lx->lx_toklen = 0;
	return QVX_LEXR_NEXT;
}

/* True when the token, lowered, equals the string as stored. */
int
lexop_tokcmpi(struct qvx_lexrun *r)
{
	const struct qvx_lexmod *lx = r->lr_lx;
	const uint8_t *s;
	uint32_t n, i;
	int same;

	if (qvx_pool_str(r->lr_bag->qb_fs, r->lr_arg, &s, &n) != 0)
		return lex_badindex(r, "token string");
	same = lx->lx_tokbuf != NULL && lx->lx_toklen == n;
	for (i = 0; same && i < n; i++)
		same = trlower[lx->lx_tokbuf[i]] == s[i];
	qvx_set_cond(r->lr_bag, !same);
	return QVX_LEXR_NEXT;
}

int
lexop_plug(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	struct qvx_bag *bag = r->lr_bag;

	if (lx->lx_tokbuf == NULL) {
		QVX_TRACE(3, "PLUG <%d> [null]\n", (int)r->lr_arg);
		qvx_plug_call(r->lr_arg, bag->qb_cs, bag->qb_pkt, NULL, 0);
		return QVX_LEXR_NEXT;
	}
	lx->lx_tokbuf[lx->lx_toklen] = 0;
	QVX_TRACE(3, "PLUG <%d> [%s]\n", (int)r->lr_arg, (const char *)lx->lx_tokbuf);
	qvx_plug_call(r->lr_arg, bag->qb_cs, bag->qb_pkt, lx->lx_tokbuf, lx->lx_toklen);
	return QVX_LEXR_NEXT;
}

/* ---- rule code blocks ---- */

/*
 * Runs rule code from the argument with payload filter 0 and its
 * register block: r3 in and out is the value, r1 and the position the
 * offset of the last byte read.  A non-zero block result ends the
 * lexer's call with that result.
 */
int
lexop_exec(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	struct qvx_bag *bag = r->lr_bag;
	struct qvx_regblock *rb = bag->qb_cs->cs_regs;
	uint32_t ninsn, pos = lex_off(r, r->lr_p);
	int st;

	qvx_insns(bag->qb_fs, &ninsn);
	if (r->lr_arg >= ninsn || rb == NULL)
		return lex_badindex(r, "rule instruction");
	pos = pos != 0 ? pos - 1 : 0;
	bag->qb_rule = NULL;
	bag->qb_filter = qvx_pfilter(bag->qb_fs, 0);
	bag->qb_regs = rb;
	rb->rb_r[3] = lx->lx_value;
	rb->rb_r[1] = pos;
	bag->qb_pos = pos;
	/* the block runs nested in the lexer: a run-time error ends it
	 * with a drop unless the filter tolerates errors */
	if (bag->qb_nest == 0)
		bag->qb_budget = QVX_EXEC_BUDGET;
	bag->qb_nest++;
	st = execblock(bag, r->lr_arg);
	bag->qb_nest--;
	bag->qb_cur = &lx->lx_head;
	if (st == 0 && (lx->lx_head.qm_flags & QVX_MODF_REMOVED)) {
		/* the lexer is gone: the rest goes on without it */
		r->lr_rc = lex_stop(r);
		return QVX_LEXR_DONE;
	}
	if (st != 0) {
		r->lr_rc = st;
		return QVX_LEXR_DONE;
	}
	lx->lx_value = rb->rb_r[3];
	return QVX_LEXR_NEXT;
}

/* ---- steering of the modules above ---- */

int
lexop_tagskip(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	struct qvx_module *m = &lx->lx_head, *top = &r->lr_bag->qb_dir->qd_top, *to;
	const struct qvx_dirstate *dir = r->lr_bag->qb_dir;
	uint32_t k;

	if (lx->lx_savednext != NULL)
		return QVX_LEXR_NEXT;
	if ((dir->qd_regflags & QVX_REGF_OPEN) && !(m->qm_flags & QVX_MODF_OWNER) &&
	    !(dir->qd_regparam & QVX_REGP_SECONDARY)) {
		QVX_TRACE(3, "can't enter skip mode while another (upper) module is buffering\n");
		return QVX_LEXR_NEXT;
	}
	to = r->lr_arg == 0 ? top : m->qm_next;
	for (k = 0; r->lr_arg != 0 && k < r->lr_arg && to != top; k++)
		to = to->qm_next;
	if (to != m->qm_next) {
		lx->lx_savednext = m->qm_next;
		m->qm_next = to;
	}
	return QVX_LEXR_NEXT;
}

int
lexop_tagscan(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (lx->lx_savednext != NULL) {
		lx->lx_head.qm_next = lx->lx_savednext;
		lx->lx_savednext = NULL;
	}
	return QVX_LEXR_NEXT;
}

/*
 * Hands the bytes read since the last hand-up to the next module now
 * (TAG_RESET first resets the search of the scan module above); the
 * lexer runs again on the rest after the modules above.
 */
int
lexop_tagprocess(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	struct qvx_module *m = &lx->lx_head;
	struct qvx_module *up = lx->lx_savednext != NULL ? lx->lx_savednext : m->qm_next;
	int rc;

	if (r->lr_type == QVX_LEX_TAG_RESET && up != NULL && up->qm_type == QVX_MOD_SCAN)
		((struct qvx_scanmod *)up)->sm_word = 0;
	if ((m->qm_flags & (QVX_MODF_COLLECT | QVX_MODF_MUTED)) || m->qm_data == NULL ||
	    r->lr_p <= m->qm_data || m->qm_data < r->lr_data)
		return QVX_LEXR_NEXT;
	r->lr_bag->qb_cur = m;
	rc = qvx_pushup_more(r->lr_bag, (uint32_t)(r->lr_p - m->qm_data));
	if (rc != 0 || m->qm_len != 0) {
		r->lr_rc = rc;
		return QVX_LEXR_DONE;
	}
	return QVX_LEXR_NEXT;
}
