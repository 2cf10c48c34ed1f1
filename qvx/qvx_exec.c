/*
 * Block runner: runs one rule program (a block) from its first
 * instruction until an operation ends it.
 *
 *   status 0 next instruction, 4 skip one, 5 jump to the stored target,
 *   6 end successfully (becomes 0), 2 end and stop the match's rules,
 *   1 end and drop, negative end with that error.
 *
 * Instructions come from the image, so nothing about them is trusted
 * here: the opcode is bounded by the dispatch table (empty entries raise a
 * run-time error), register fields are masked in the operand helpers,
 * every jump target is checked against the vector before it is followed,
 * and a block may execute at most QVX_EXEC_BUDGET instructions.
 */
#include "qvx_int.h"

static void
qvx_exec_trace(struct qvx_bag *bag, const struct qvx_insn *in, uint32_t pc)
{
	unsigned op = in->qi_op;
	const char *name = op < QVX_NOPCODES && qvx_opnames[op] ? qvx_opnames[op] : "?";
	int rd = in->qi_flags & QVX_INSN_RD_MASK;

	if (op & QVX_OP_NEGATE)
		name++; /* the table's "!EQ" prints as "!" "EQ" */
	if (in->qi_flags & QVX_INSN_OP1_REG)
		QVX_TRACE(3, "[%d] exec op@%d %s%s r%d[0x%04x] r%d[0x%04x]\n", (int)bag->qb_pos,
		    (int)pc, (op & QVX_OP_NEGATE) ? "!" : " ", name, rd, *qvx_reg(bag, rd),
		    in->qi_op1 & QVX_REG_MASK, *qvx_reg(bag, in->qi_op1));
	else
		QVX_TRACE(3, "[%d] exec op@%d %s%s r%d[0x%04x] 0x%04x\n", (int)bag->qb_pos,
		    (int)pc, (op & QVX_OP_NEGATE) ? "!" : " ", name, rd, *qvx_reg(bag, rd),
		    (unsigned)in->qi_op1);
}

/*
 * The block runner's handling of a run-time error after a block: a
 * tolerant filter goes on; any other fails the block, and a block run by
 * CALL or SIGNAL (nesting depth above 0) then ends with status 1.
 */
static int
qvx_block_rterr(struct qvx_bag *bag, int status)
{
	if (!(bag->qb_cs->cs_flags & QVX_CSF_RTERR))
		return status;
	bag->qb_cs->cs_flags &= (uint8_t)~QVX_CSF_RTERR;
	qvx_log_err(bag, QVX_ERR_RUNTIME, bag->qb_pos, NULL, "runtime-err");
	if (qvx_pf_flags(bag->qb_filter) & QVX_PFF_PASSIVE)
		return status < 0 ? 0 : status;
	if (bag->qb_nest > 0)
		return QVX_ST_DROP;
	return status < 0 ? status : QVX_ERR_RUNTIME;
}

int
execblock(struct qvx_bag *bag, uint32_t first)
{
	uint32_t n, pc = first, ran = 0;
	const struct qvx_insn *v = qvx_insns(bag->qb_fs, &n);
	qvx_opfn *tab = qvx_optab;
	int st;

	ZR_ASSERT(bag->qb_cs != NULL && bag->qb_regs != NULL);
	if (bag->qb_drule != NULL) {
		zr_free(bag->qb_drule);
		bag->qb_drule = NULL;
	}
	if (bag->qb_nest == 0)
		bag->qb_budget = QVX_EXEC_BUDGET;
	for (;;) {
		const struct qvx_insn *in;
		unsigned op;

		if (v == NULL || pc >= n) {
			QVX_TRACE(1, "exec: instruction %u outside the program (%u)\n", pc, n);
			st = qvx_rterr(bag);
			break;
		}
		if (bag->qb_budget == 0) {
			QVX_TRACE(1, "exec: instruction budget exhausted at %u\n", pc);
			st = qvx_rterr(bag);
			break;
		}
		bag->qb_budget--;
		ran++;
		in = &v[pc];
		if (ZR_TRACE_ON(3, QVX_AREA))
			qvx_exec_trace(bag, in, pc);
		op = in->qi_op;
		if (op >= QVX_NOPCODES || tab[op] == NULL)
			st = qvx_rterr(bag);
		else
			st = tab[op](bag, in, op);
		if (st == QVX_ST_NEXT)
			pc++;
		else if (st == QVX_ST_SKIP)
			pc += 2;
		else if (st == QVX_ST_JUMP)
			pc = bag->qb_jump;
		else
			break;
	}
	if (st == QVX_ST_BREAK)
		st = 0;
	if (bag->qb_drule != NULL) {
		zr_free(bag->qb_drule);
		bag->qb_drule = NULL;
	}
	st = qvx_block_rterr(bag, st);
	qvx_exec_count(bag, ran);
	return st;
}
