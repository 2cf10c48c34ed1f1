/*
 * Content checks of the image's programs: the rule instructions (tag 23),
 * the lexer instructions (tag 24) and the Horspool records (tag 27).
 * Every opcode must have an operation, every immediate that names an
 * instruction, lexer instruction, event, pool string, table or variable
 * must fit it.  Operands taken from registers can only be checked by the
 * engine when it runs them.  Shared by the driver and qvc.
 */
#include "qvx_image_int.h"
#include "qvx_opcodes.h"

#define NTABLE_REGS 8   /* table handle registers t0..t7 */
#define NREGION_TYPES 16

struct progctx {
	const uint8_t *fset;
	uint32_t ninsn, nlex, nev, ngvars, nsets, nhorsp, nbpreg, nmunch;
	const uint8_t *nwords;   /* u32 per filter set */
};

static int
imm_below(const struct qvx_insn *in, uint32_t n)
{
	return (in->qi_flags & QVX_INSN_OP1_REG) != 0 ||
	    (in->qi_op1 >= 0 && (uint32_t)in->qi_op1 < n);
}

static int
imm_pool(const struct progctx *c, const struct qvx_insn *in)
{
	return (in->qi_flags & QVX_INSN_OP1_REG) != 0 || (in->qi_op1 >= 0 &&
	    qvx_img_pool_string_ok(c->fset, (uint32_t)in->qi_op1));
}

/* LOADVAR/STOREVAR: (filter set << 16) | word index within the set. */
static int
var_ok(const struct progctx *c, const struct qvx_insn *in)
{
	uint32_t v = (uint32_t)in->qi_op1;

	if (in->qi_flags & QVX_INSN_OP1_REG)
		return 1;
	return QVX_VAR_SET(v) < c->nsets &&
	    QVX_VAR_WORD(v) < qvx_get_u32(c->nwords, 4 * (size_t)QVX_VAR_SET(v));
}

static int
modinsert_ok(const struct progctx *c, const struct qvx_insn *in)
{
	unsigned type = in->qi_flags & QVX_INSN_RD_MASK;

	if (type == QVX_MOD_TOP || type >= QVX_MOD_NTYPES)
		return 0;
	if (type == QVX_MOD_LEX && !(in->qi_flags & QVX_INSN_OP2_REG) &&
	    in->qi_op2 != 0 && (in->qi_op2 < 0 || (uint32_t)in->qi_op2 >= c->nlex))
		return 0;
	return 1;
}

/* Operand checks by operation; 1 when the instruction may run. */
static int
operands_ok(const struct progctx *c, const struct qvx_insn *in)
{
	switch (in->qi_op) {
	case QVX_OP_JUMP:
	case QVX_OP_IFTHEN:
		/* the target is always operand 1 itself, never a register */
		return in->qi_op1 >= 0 && (uint32_t)in->qi_op1 < c->ninsn;
	case QVX_OP_CALL:
		return imm_below(in, c->ninsn);
	case QVX_OP_SIGNAL:
		return imm_below(in, c->nev);
	case QVX_OP_LEX:
	case QVX_OP_LEXREGION:
	case QVX_OP_PACKET_TRANSPORT_HEADER_LEX:
	case QVX_OP_PACKET_IP_HEADER_LEX:
		return imm_below(in, c->nlex);
	case QVX_OP_MODINSERT:
		return modinsert_ok(c, in);
	case QVX_OP_LOADVAR:
	case QVX_OP_STOREVAR:
		return var_ok(c, in);
	case QVX_OP_GLOADVAR:
	case QVX_OP_GSTOREVAR:
	case QVX_OP_GADD:
		return imm_below(in, c->ngvars);
	case QVX_OP_OPEN:
	case QVX_OP_CLOSE:
	case QVX_OP_IFOPEN:
	case QVX_OP_NIFOPEN:
		return imm_below(in, NREGION_TYPES);
	case QVX_OP_LOG:
	case QVX_OP_DROP:
	case QVX_OP_DROPQ:
	case QVX_OP_SETDROP:
		/* a note; offset 0 (the pool's reserved first byte) is none */
		return (!(in->qi_flags & QVX_INSN_OP1_REG) && in->qi_op1 == 0) || imm_pool(c, in);
	case QVX_OP_STRLOAD:
		return imm_pool(c, in);
	case QVX_OP_TABLE_GET:
	case QVX_OP_TABLE_SET:
		return imm_pool(c, in);
	case QVX_OP_TABLE_FIND:
		return imm_pool(c, in) && in->qi_op2 >= 0 && in->qi_op2 < NTABLE_REGS;
	case QVX_OP_TABLE_FIRST:
	case QVX_OP_TABLE_NEXT:
		return in->qi_op1 >= 0 && in->qi_op1 < NTABLE_REGS;
	default:
		return 1;
	}
}

static int
check_insns(const struct progctx *c)
{
	const uint8_t *v = qvx_get_ptr(c->fset, QVX_FS_INSN);

	for (uint32_t i = 0; i < c->ninsn; i++) {
		struct qvx_insn in;

		memcpy(&in, v + (size_t)i * QVX_INSN_SIZE, sizeof(in));
		if (!qvx_opcode_known(in.qi_op))
			return qvx_img_bad("instruction without operation", in.qi_op);
		if (in.qi_flags & ~(QVX_INSN_RD_MASK | QVX_INSN_OP1_REG |
		    QVX_INSN_OP2_REG))
			return qvx_img_bad("instruction flags", i);
		if (!operands_ok(c, &in))
			return qvx_img_bad("instruction operand", i);
	}
	return 0;
}

/* Argument checks by lexer type; 1 when the instruction may run. */
static int
lex_arg_ok(const struct progctx *c, uint32_t type, uint32_t arg)
{
	switch (type) {
	case QVX_LEX_STRUCT:
	case QVX_LEX_REP:
	case QVX_LEX_BREAK:
	case QVX_LEX_JUMP:
	case QVX_LEX_IF_THEN:
	case QVX_LEX_WHILE_DO:
	case QVX_LEX_TRY:
		return arg < c->nlex;
	case QVX_LEX_STRING:
	case QVX_LEX_STRING_HOLD:
		return arg == 0xFFFFFFFFu || arg < c->nhorsp;
	case QVX_LEX_REGEX:
		return arg < c->nbpreg;
	case QVX_LEX_MUNCH:
		return arg < c->nmunch;
	case QVX_LEX_TOKEN:
	case QVX_LEX_TOKCMPI:
	case QVX_LEX_DBG:
	case QVX_LEX_NULL:
		return qvx_img_pool_string_ok(c->fset, arg);
	case QVX_LEX_EXEC:
		return arg < c->ninsn;
	case QVX_LEX_PLUG:
		return arg >= 1 && arg < QVX_PLUG_NROWS;
	case QVX_LEX_DSTRING:
	case QVX_LEX_DSTRING_NOCASE:
		return arg < 8;
	case QVX_LEX_BYTESCAN:
		return arg < 256;
	default:
		return 1;
	}
}

static int
check_lex(const struct progctx *c)
{
	const uint8_t *v = qvx_get_ptr(c->fset, QVX_FS_LEX);

	for (uint32_t i = 0; i < c->nlex; i++) {
		uint32_t type = qvx_get_u32(v, (size_t)i * QVX_LI_SIZE + QVX_LI_TYPE);
		uint32_t arg = qvx_get_u32(v, (size_t)i * QVX_LI_SIZE + QVX_LI_ARG);

		if (type >= QVX_LEX_NTYPES)
			return qvx_img_bad("lexer instruction type", type);
		if (!lex_arg_ok(c, type, arg))
			return qvx_img_bad("lexer instruction argument", i);
	}
	return 0;
}

/* A Horspool record: its string fits the pool, every shift is 1..m. */
static int
check_horspool(const struct progctx *c)
{
	const uint8_t *v = qvx_get_ptr(c->fset, QVX_FS_HORSP);
	const uint8_t *pool = qvx_get_ptr(c->fset, QVX_FS_POOL);

	for (uint32_t i = 0; i < c->nhorsp; i++) {
		const uint8_t *h = v + (size_t)i * QVX_HS_SIZE;
		uint32_t m = qvx_get_u32(h, QVX_HS_M);
		uint32_t pos = qvx_get_u32(h, QVX_HS_POOLPOS);

		if (!qvx_img_pool_string_ok(c->fset, pos) || m > pool[pos])
			return qvx_img_bad("Horspool string", i);
		for (int b = 0; m != 0 && b < 256; b++) {
			uint32_t sh = qvx_get_u32(h, QVX_HS_SHIFT + 4 * (size_t)b);

			if (sh == 0 || sh > m)
				return qvx_img_bad("Horspool shift", i);
		}
	}
	return 0;
}

int
qvx_img_check_programs(const uint8_t *fset)
{
	struct progctx c;
	int rc;

	c.fset = fset;
	c.ninsn = qvx_get_u32(fset, QVX_FS_NINSN);
	c.nlex = qvx_get_u32(fset, QVX_FS_NLEX);
	c.nev = qvx_get_u32(fset, QVX_FS_NEVNAMES);
	c.ngvars = qvx_get_u32(fset, QVX_FS_NGVARS);
	c.nsets = qvx_get_u32(fset, QVX_FS_NSETS);
	c.nhorsp = qvx_get_u32(fset, QVX_FS_NHORSP);
	c.nbpreg = qvx_get_u32(fset, QVX_FS_NBPREG);
	c.nmunch = qvx_get_u32(fset, QVX_FS_NMUNCH);
	c.nwords = qvx_get_ptr(fset, QVX_FS_SET_NWORDS);
	if ((rc = check_insns(&c)) != 0 || (rc = check_lex(&c)) != 0 ||
	    (rc = check_horspool(&c)) != 0)
		return rc;
	return 0;
}
