/*
 * Core operations: comparisons, bit-stack logic, arithmetic, immediate
 * and data loads, per-connection and global variables, pattern groups.
 * Each has the operation entry (context, instruction, opcode) -> status.
 */
#include "qvx_int.h"

#include "qvx_ops.h"

int
qvx_op_nop(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)bag, (void)in, (void)op;
	return QVX_ST_NEXT;
}

/* A test's outcome: the flag is set when false; negated forms invert. */
static int
qvx_test_result(struct qvx_bag *bag, unsigned op, int truth)
{
	if (op & QVX_OP_NEGATE)
		truth = !truth;
	qvx_set_cond(bag, !truth);
	return truth ? QVX_ST_NEXT : QVX_ST_SKIP;
}

int
qvx_op_cmp(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t rd = *qvx_rd(bag, in), v = qvx_v(bag, in);
	int t;

	switch (op & ~QVX_OP_NEGATE) {
	case QVX_OP_EQ:   t = rd == v; break;
	case QVX_OP_MASK: t = (rd & v) == v; break;
	case QVX_OP_GT:   t = (int32_t)rd > (int32_t)v; break;
	case QVX_OP_LT:   t = (int32_t)rd < (int32_t)v; break;
	case QVX_OP_UGT:  t = rd > v; break;
	case QVX_OP_ULT:  t = rd < v; break;
	case QVX_OP_MGT:  t = (int32_t)(rd - v) > 0; break;
	case QVX_OP_MLT:  t = (int32_t)(rd - v) < 0; break;
	default:          return qvx_rterr(bag);
	}
	return qvx_test_result(bag, op, t);
}

int
qvx_op_logic(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t s = bag->qb_bits;

	(void)in;
	switch (op) {
	case QVX_OP_LOR:
		bag->qb_bits = (s >> 2) | ((s & 3) ? 1u : 0u);
		break;
	case QVX_OP_LAND:
		if ((s & 3) == 3) {
			bag->qb_bits = (s >> 2) | 1u;
			qvx_set_cond(bag, 1);
		} else {
			bag->qb_bits = s >> 2;
			qvx_set_cond(bag, 0);
		}
		break;
	default: /* LNOT */
		bag->qb_bits = s ^ 1u;
		qvx_set_cond(bag, !(s & 1));
		break;
	}
	return QVX_ST_NEXT;
}

int
qvx_op_arith(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t *rd = qvx_rd(bag, in), v = qvx_v(bag, in);

	switch (op) {
	case QVX_OP_AND:    *rd &= v; break;
	case QVX_OP_OR:     *rd |= v; break;
	case QVX_OP_XOR:    *rd ^= v; break;
	case QVX_OP_ADD:    *rd += v; break;
	case QVX_OP_SUB:    *rd -= v; break;
	case QVX_OP_MUL:    *rd *= v; break;
	case QVX_OP_SHIFTL: *rd <<= (v % 32); break;
	case QVX_OP_SHIFTR: *rd >>= (v % 32); break;
	case QVX_OP_DIV:
	case QVX_OP_MOD:
		if (v == 0)
			return qvx_rterr(bag);
		*rd = op == QVX_OP_DIV ? *rd / v : *rd % v;
		break;
	default:
		return qvx_rterr(bag);
	}
	return QVX_ST_NEXT;
}

int
qvx_op_loadimm(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t *rd = qvx_rd(bag, in), v = qvx_v(bag, in);

	if (op == QVX_OP_LOADIMM)
		*rd = v;
	else
		*rd = (*rd & 0xffffu) | (v << 16);
	return QVX_ST_NEXT;
}

/*
 * Reads `width` bytes at relative position `pos` of the current module's
 * data into out; bytes before the data come from the look-back area of a
 * scan (or uri) module, with the first bytes of the data behind them so
 * that a value may straddle the boundary.  0, or -1 when not available.
 */
static int
qvx_load_bytes(struct qvx_bag *bag, int32_t pos, int width, uint8_t *out)
{
	const struct qvx_module *m = bag->qb_cur;
	uint8_t tmp[QVX_LOOKBACK + 4];
	const struct qvx_scanmod *sm;
	int32_t idx, take;

	if (m == NULL || m->qm_data == NULL)
		return -1;
	if ((int64_t)pos + width > (int64_t)m->qm_len)
		return -1;
	if (pos >= 0) {
		memcpy(out, m->qm_data + pos, (size_t)width);
		return 0;
	}
	if (m->qm_type != QVX_MOD_SCAN && m->qm_type != QVX_MOD_URI)
		return -1;
	sm = (const struct qvx_scanmod *)m;
	idx = (int32_t)sm->sm_lbcount + pos;
	if (idx < 0)
		return -1;
	take = m->qm_len < 3 ? (int32_t)m->qm_len : 3;
	memcpy(tmp, sm->sm_lookback, sm->sm_lbcount);
	memcpy(tmp + sm->sm_lbcount, m->qm_data, (size_t)take);
	memcpy(out, tmp + idx, (size_t)width);
	return 0;
}

int
qvx_op_load(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t *rd = qvx_rd(bag, in);
	int32_t off = (int16_t)(qvx_v(bag, in) & 0xffffu), pos;
	int width = op == QVX_OP_LOAD1 ? 1 : (op <= QVX_OP_LOAD2LE ? 2 : 4);
	uint8_t b[4];
	const struct qvx_module *m = bag->qb_cur;

	if (bag->qb_rule != NULL && (bag->qb_rule[QVX_RR_FLAGS] & QVX_RRF_ABSOLUTE)) {
		if (off < 0)
			goto fail;
		pos = off;
	} else {
		if (m == NULL)
			goto fail;
		pos = off + (int32_t)(bag->qb_regs->rb_lastend - m->qm_start);
	}
	if (qvx_load_bytes(bag, pos, width, b) != 0)
		goto fail;
	switch (op) {
	case QVX_OP_LOAD1:   *rd = b[0]; break;
	case QVX_OP_LOAD2BE: *rd = (uint32_t)b[0] << 8 | b[1]; break;
	case QVX_OP_LOAD2LE: *rd = (uint32_t)b[1] << 8 | b[0]; break;
	case QVX_OP_LOAD4BE:
		*rd = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
		break;
	default:
		*rd = (uint32_t)b[3] << 24 | (uint32_t)b[2] << 16 | (uint32_t)b[1] << 8 | b[0];
		break;
	}
	return QVX_ST_NEXT;
fail:
	*rd = 0xffffffffu;
	return QVX_ST_NEXT;
}

/*
 * LOADVAR / STOREVAR: V = (filter set identifier << 16) + word index.  A
 * set that is not on the connection does nothing; a word index beyond
 * that set's words is a run-time error (it would reach another set's
 * words or past the array).
 */
int
qvx_op_var(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_constate *cs = bag->qb_cs;
	uint32_t v = qvx_v(bag, in), set = QVX_VAR_SET(v), word = QVX_VAR_WORD(v), k, idx;

	for (k = 0; k < cs->cs_nsets; k++)
		if (cs->cs_desc.cd_sets[k] == set)
			break;
	if (set == 0 || k == cs->cs_nsets)
		return QVX_ST_NEXT;
	if (word >= cs->cs_setnvar[k])
		return qvx_rterr(bag);
	idx = cs->cs_setvar[k] + word;
	if (NEVER(idx >= cs->cs_nvars))
		return qvx_rterr(bag);
	if (op == QVX_OP_LOADVAR)
		*qvx_rd(bag, in) = cs->cs_vars[idx];
	else
		cs->cs_vars[idx] = *qvx_rd(bag, in);
	return QVX_ST_NEXT;
}

/* Global variables live in the installed image, shared by all CPUs. */
int
qvx_op_gvar(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	int32_t v = (int32_t)qvx_v(bag, in);
	uint32_t *g = (uint32_t *)qvx_fs_ptr(bag->qb_fs, QVX_FS_GVARS);
	uint32_t *rd = qvx_rd(bag, in);

	if (g == NULL || v < 0 || (uint32_t)v >= qvx_fs_u32(bag->qb_fs, QVX_FS_NGVARS))
		return qvx_rterr(bag);
	switch (op) {
	case QVX_OP_GLOADVAR:
		*rd = __atomic_load_n(&g[v], __ATOMIC_RELAXED);
		break;
	case QVX_OP_GSTOREVAR:
		__atomic_store_n(&g[v], *rd, __ATOMIC_RELAXED);
		break;
	default: /* GADD must not lose a concurrent increment */
		__atomic_fetch_add(&g[v], *rd, __ATOMIC_RELAXED);
		break;
	}
	return QVX_ST_NEXT;
}

static void
qvx_pg_reset(struct qvx_regblock *rb)
{
	rb->rb_pgmask = 0;
	rb->rb_pgcount = 0;
	rb->rb_pgdup = 0;
}

int
qvx_op_pg(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_regblock *rb = bag->qb_regs;
	uint32_t v = qvx_v(bag, in), bit = (uint32_t)1 << (v % 32), want;
	int t;

	switch (op & ~QVX_OP_NEGATE) {
	case QVX_OP_PGSET:
		if (rb->rb_pgmask & bit)
			rb->rb_pgdup = 1;
		else
			rb->rb_pgcount++;
		rb->rb_pgmask |= bit;
		return QVX_ST_NEXT;
	case QVX_OP_PGCLR:
		if (rb->rb_pgmask & bit)
			rb->rb_pgcount--;
		rb->rb_pgmask &= ~bit;
		return QVX_ST_NEXT;
	case QVX_OP_PGRESET:
		qvx_pg_reset(rb);
		return QVX_ST_NEXT;
	case QVX_OP_PGTEST:
		t = (rb->rb_pgmask & bit) != 0;
		break;
	case QVX_OP_PGCMPEQ:
		want = v;
		if (v == 255 && bag->qb_filter != NULL)
			want = (uint32_t)(int32_t)qvx_get_i16(bag->qb_filter, QVX_PF_PGREQ);
		t = rb->rb_pgcount == want;
		qvx_pg_reset(rb);
		break;
	case QVX_OP_PGCMPEQNODUP:
		t = rb->rb_pgcount == v && !rb->rb_pgdup;
		qvx_pg_reset(rb);
		break;
	default:
		return qvx_rterr(bag);
	}
	if (op & QVX_OP_NEGATE)
		t = !t;
	return t ? QVX_ST_NEXT : QVX_ST_SKIP;
}
