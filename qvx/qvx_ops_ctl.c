/*
 * Block control: BREAK, JUMP, IFTHEN, SKIP; and the entry of the
 * operations this engine does not carry out.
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

/*
 * Operations this engine does not carry out (edits, counters, drop and
 * log, regions, CALL and SIGNAL, lexer and module control, dynamic rules,
 * packet facts, DEBUG, DUMP, OFFSET): they raise the engine's run-time
 * error, so a program that uses one fails visibly ("runtime-err") instead
 * of being taken as passed.
 */
int
qvx_op_unsupported(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)in;
	QVX_TRACE(2, "operation %u not available\n", op);
	return qvx_rterr(bag);
}
