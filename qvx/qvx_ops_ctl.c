/*
 * Block control (BREAK, JUMP, IFTHEN, SKIP, CALL, SIGNAL), position
 * control (OFFSET) and debugging (DEBUG, DUMP).
 *
 * CALL and SIGNAL run other blocks with the same context; together they
 * nest at most QVX_NEST_MAX deep.  A called block that fails with a
 * run-time error ends with status 1 unless its filter tolerates errors
 * (the block runner decides, seeing the depth).
 */
#include "qvx_int.h"
#include "qvx_ops.h"

int
qvx_op_break(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)bag, (void)in, (void)op;
	return QVX_ST_BREAK;
}

/* The target is an absolute index (never a register); the block runner
 * checks it against the instruction vector before it follows it. */
int
qvx_op_jump(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)op;
	bag->qb_jump = (uint32_t)in->qi_op1;
	return QVX_ST_JUMP;
}

int
qvx_op_ifthen(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	if (!(bag->qb_flags & QVX_BAGF_COND))
		return QVX_ST_NEXT;
	return qvx_op_jump(bag, in, op);
}

int
qvx_op_skip(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)op;
	bag->qb_dir->qd_skipuntil = (uint64_t)bag->qb_pos + (int32_t)qvx_v(bag, in);
	return QVX_ST_STOPRULES;
}

int
qvx_op_call(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t target = qvx_v(bag, in), n;
	int st;

	(void)op;
	if (bag->qb_nest >= QVX_NEST_MAX)
		return QVX_ERR_NESTING;
	qvx_insns(bag->qb_fs, &n);
	if (target >= n)
		return qvx_rterr(bag);
	bag->qb_nest++;
	st = execblock(bag, target);
	bag->qb_nest--;
	if (st < 0 && bag->qb_nest == 0)
		qvx_log_err(bag, st, bag->qb_pos, in, "op-call");
	return st;
}

/* Runs the signal rules of identifier v from record `at` on; the first
 * non-zero status ends the scan. */
static int
qvx_signal_rules(struct qvx_bag *bag, uint32_t v, uint32_t at)
{
	const uint8_t *recs = qvx_fs_ptr(bag->qb_fs, QVX_FS_EVRULES);
	uint32_t nrec = qvx_fs_u32(bag->qb_fs, QVX_FS_NEVRULES), ninsn;
	int st = 0;

	qvx_insns(bag->qb_fs, &ninsn);
	for (; recs != NULL && at < nrec && st == 0; at++) {
		const uint8_t *r = recs + (size_t)at * QVX_RR_SIZE;
		const uint8_t *pf;
		struct qvx_regblock *rb;

		if (qvx_get_u32(r, QVX_RR_SIGNAL) != v)
			break;
		QVX_TRACE(3, "signal handler opand %d look at rule %d\n", (int)v, (int)at);
		if (!qvx_creg_ok(bag->qb_cs->cs_creg[0], r[QVX_RR_CREG]) ||
		    qvx_rule_filter(bag, r, &pf, &rb) != 0)
			continue;
		if (qvx_get_u32(r, QVX_RR_INSN) >= ninsn) {
			st = qvx_rterr(bag);
			break;
		}
		bag->qb_filter = pf;
		bag->qb_regs = rb;
		bag->qb_rule = r;
		QVX_STAT(FILTER_EVENTHITS, 1);
		st = execblock(bag, qvx_get_u32(r, QVX_RR_INSN));
		QVX_TRACE(3, "do_signal execblock rule returns status %d\n", st);
	}
	return st;
}

int
qvx_op_signal(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	const uint32_t *idx = qvx_fs_ptr(bag->qb_fs, QVX_FS_EVIDX);
	uint32_t v = qvx_v(bag, in), nnames = qvx_fs_u32(bag->qb_fs, QVX_FS_NEVNAMES);
	const uint8_t *filter = bag->qb_filter, *rule = bag->qb_rule;
	struct qvx_regblock *regs = bag->qb_regs;
	int st;

	(void)op;
	if (bag->qb_nest >= QVX_NEST_MAX)
		return QVX_ERR_NESTING;
	if (idx == NULL || v >= nnames) {
		/* a bad identifier: counted, and reported as a run-time error */
		QVX_STAT(RUNTIME_ERRS, 1);
		return qvx_rterr(bag);
	}
	bag->qb_nest++;
	st = qvx_signal_rules(bag, v, idx[v]);
	bag->qb_nest--;
	bag->qb_filter = filter;
	bag->qb_rule = rule;
	bag->qb_regs = regs;
	QVX_TRACE(3, "signal eval returns %d\n", st);
	if (st < 0 && bag->qb_nest == 0)
		qvx_log_err(bag, st, bag->qb_pos, in, "op-signal");
	return st;
}

/* Moves the current position by `delta` when the new one lies within
 * the current module's data; otherwise leaves it. */
void
qvx_move_pos(struct qvx_bag *bag, int32_t delta)
{
	const struct qvx_module *m = bag->qb_cur;
	int64_t at = (int64_t)bag->qb_pos + delta;

	if (m != NULL && at >= (int64_t)m->qm_start && at < (int64_t)m->qm_end)
		bag->qb_pos = (uint32_t)at;
	else
		QVX_TRACE(3, "ignored attempt to adjust pos outside buffer\n");
}

int
qvx_op_offset(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)op;
	qvx_move_pos(bag, (int32_t)qvx_v(bag, in));
	return QVX_ST_NEXT;
}

int
qvx_op_debug(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)op;
	if (qvx_v(bag, in) != 0)
		bag->qb_cs->cs_flags |= QVX_CSF_DEBUG;
	else
		bag->qb_cs->cs_flags &= (uint8_t)~QVX_CSF_DEBUG;
	return QVX_ST_NEXT;
}

int
qvx_op_dump(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	char note[256];
	const uint8_t *s;
	uint32_t len;

	(void)op;
	if (!(bag->qb_cs->cs_flags & QVX_CSF_DEBUG))
		return QVX_ST_NEXT;
	if (qvx_pool_str(bag->qb_fs, qvx_v(bag, in), &s, &len) != 0)
		len = 0;
	memcpy(note, len ? (const char *)s : "", len);
	note[len] = '\0';
	qvx_dbgdump(bag, 0, note);
	return QVX_ST_NEXT;
}
