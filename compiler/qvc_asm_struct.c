/*
 * qvc_asm_struct.c - the structured code elements (if, then, else,
 * elseif, for, break, continue), labels, the close of a code block and
 * the fix-ups of the instruction table after the parse.
 *
 * A test that fails skips the next instruction and sets the condition
 * flag; IFTHEN jumps when the flag is set. So `then` adds a NOP (what a
 * failed test skips) and an IFTHEN to the else part or the end, and every
 * place where a branch or a loop body may end in a test gets a NOP too:
 * before the jump to the end, at </if>, and before TABLE_NEXT:
 *
 *   <if> test <then/> A <elseif/> test <then/> B <else/> C </if>
 *
 *   test; NOP; IFTHEN L1; A; NOP; JUMP end; L1: test; NOP; IFTHEN L2; B;
 *   NOP; JUMP end; L2: C; NOP; end:
 *
 *   <for map="t1" i="t2" v="r3"> A </for>
 *
 *   TABLE_FIRST t1 t2 r3; top: IFTHEN end; A; cont: NOP;
 *   TABLE_NEXT t1 t2 r3; JUMP top; end: TABLE_ENDFOR
 *
 * IFTHEN targets are written when they are known; the jumps to the end of
 * a construct and those of break and continue go through labels (internal
 * opcode 66) that qvc_qvx_fixups turns into JUMP.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

#define QVC_OP_LABEL_JUMP 66   /* internal: jump to a label, written as JUMP */
#define QVC_AC_IF 1
#define QVC_AC_FOR 2

uint32_t qvc_label_new(struct qvc_labels *l)
{
	l->at = grow(l->at, &l->cap, l->n + 1, sizeof(*l->at));
	l->at[l->n] = QVC_LABEL_UNBOUND;
	return l->n++;
}

void qvc_label_bind(struct qvc_labels *l, uint32_t label, uint32_t at)
{
	if (label < l->n)
		l->at[label] = at;
}

static struct qvc_asm_construct *qvc_ac_push(struct qvc_parse *pinfo, uint8_t kind)
{
	struct qvc_asm *a = &pinfo->asm_st;
	struct qvc_asm_construct *c;

	a->as_stk = grow(a->as_stk, &a->as_cap, a->as_depth + 1, sizeof(*a->as_stk));
	c = &a->as_stk[a->as_depth++];
	memset(c, 0, sizeof(*c));
	c->ac_kind = kind;
	c->ac_end = qvc_label_new(&a->as_labels);
	return c;
}

static struct qvc_asm_construct *qvc_ac_top(struct qvc_parse *pinfo)
{
	struct qvc_asm *a = &pinfo->asm_st;

	return a->as_depth > 0 ? &a->as_stk[a->as_depth - 1] : NULL;
}

static struct qvc_asm_construct *qvc_ac_top_if(struct qvc_parse *pinfo)
{
	struct qvc_asm_construct *c = qvc_ac_top(pinfo);

	return c != NULL && c->ac_kind == QVC_AC_IF ? c : NULL;
}

/* Points the construct's pending IFTHEN at the next instruction. */
static void qvc_ac_point_ifthen(struct qvc_parse *pinfo, struct qvc_asm_construct *c)
{
	if (c->ac_ifthen != 0) {
		struct qvx_insn *in = qvc_vec_at(&pinfo->insn, c->ac_ifthen - 1);
		in->qi_op1 = (int32_t)pinfo->insn.n;
		c->ac_ifthen = 0;
	}
}

static void qvc_ac_label_jump(struct qvc_parse *pinfo, uint32_t label)
{
	(void)qvc_asm_emit(pinfo, QVC_OP_LABEL_JUMP, 0, (int32_t)label, 0);
}

static void qvc_ac_then(struct qvc_parse *pinfo)
{
	struct qvc_asm_construct *c = qvc_ac_top_if(pinfo);

	if (c == NULL) {
		errf(pinfo, "<then/> not directly inside <if>");
		return;
	}
	if (!c->ac_cond) {
		errf(pinfo, "misplaced <then/> clause");
		return;
	}
	(void)qvc_asm_emit(pinfo, QVX_OP_NOP, 0, 0, 0);
	(void)qvc_asm_emit(pinfo, QVX_OP_IFTHEN, 0, 0, 0);
	c->ac_ifthen = pinfo->insn.n;
	c->ac_cond = 0;
	c->ac_then = 1;
}

static void qvc_ac_else(struct qvc_parse *pinfo, int elseif)
{
	struct qvc_asm_construct *c = qvc_ac_top_if(pinfo);

	if (c == NULL) {
		errf(pinfo, "else/elsif not directly inside <if>");
		return;
	}
	if (c->ac_else) {
		errf(pinfo, "extraneous else clause");
		return;
	}
	if (c->ac_cond || c->ac_ifthen == 0) {
		errf(pinfo, "else without preceding <then> clause");
		return;
	}
	(void)qvc_asm_emit(pinfo, QVX_OP_NOP, 0, 0, 0);
	qvc_ac_label_jump(pinfo, c->ac_end);
	qvc_ac_point_ifthen(pinfo, c);
	if (elseif)
		c->ac_cond = 1;
	else
		c->ac_else = 1;
}

static void qvc_ac_if_end(struct qvc_parse *pinfo)
{
	struct qvc_asm_construct *c = qvc_ac_top_if(pinfo);

	if (c == NULL)
		return;
	if (!c->ac_then || c->ac_cond)
		errf(pinfo, "missing <then> clause");
	(void)qvc_asm_emit(pinfo, QVX_OP_NOP, 0, 0, 0);
	qvc_ac_point_ifthen(pinfo, c);
	qvc_label_bind(&pinfo->asm_st.as_labels, c->ac_end, pinfo->insn.n);
	pinfo->asm_st.as_depth--;
}

/* A for attribute's register of the wanted kind (QVC_REG or QVC_TREG). */
static int qvc_for_reg(const char *v, int kind, uint8_t *num)
{
	int n = 0;

	if (v == NULL || isreg(v, &n) != kind || n > 7)
		return 0;
	*num = (uint8_t)n;
	return 1;
}

static void qvc_ac_for(struct qvc_parse *pinfo, const char **atts)
{
	const char *map = NULL, *it = NULL, *val = NULL;
	uint8_t m = 0, i = 0, v = 0;
	int n = 0, ok;
	struct qvc_asm_construct *c;

	for (; atts[0] != NULL; atts += 2, n++) {
		if (strcmp(atts[0], "map") == 0)
			map = atts[1];
		else if (strcmp(atts[0], "i") == 0)
			it = atts[1];
		else if (strcmp(atts[0], "v") == 0)
			val = atts[1];
	}
	ok = n == 3 && qvc_for_reg(map, QVC_TREG, &m) && qvc_for_reg(it, QVC_TREG, &i) && qvc_for_reg(val, QVC_REG, &v);
	if (!ok)
		errf(pinfo, "for syntax: <for map=\"tx\" i=\"tx\" v=\"tx\">");
	c = qvc_ac_push(pinfo, QVC_AC_FOR);
	c->ac_cont = qvc_label_new(&pinfo->asm_st.as_labels);
	c->ac_map = m;
	c->ac_iter = i;
	c->ac_val = v;
	(void)qvc_asm_emit(pinfo, QVX_OP_TABLE_FIRST, (uint8_t)(m | QVX_INSN_OP2_REG), i, v);
	(void)qvc_asm_emit(pinfo, QVX_OP_IFTHEN, 0, 0, 0);
	c->ac_ifthen = pinfo->insn.n;
}

static void qvc_ac_for_end(struct qvc_parse *pinfo)
{
	struct qvc_asm_construct *c = qvc_ac_top(pinfo);
	struct qvc_labels *l = &pinfo->asm_st.as_labels;
	uint32_t top;

	if (c == NULL || c->ac_kind != QVC_AC_FOR) {
		errf(pinfo, "misplace end of <for> construct");
		return;
	}
	top = c->ac_ifthen - 1;
	qvc_label_bind(l, c->ac_cont, pinfo->insn.n);
	(void)qvc_asm_emit(pinfo, QVX_OP_NOP, 0, 0, 0);
	(void)qvc_asm_emit(pinfo, QVX_OP_TABLE_NEXT, (uint8_t)(c->ac_map | QVX_INSN_OP2_REG), c->ac_iter, c->ac_val);
	(void)qvc_asm_emit(pinfo, QVX_OP_JUMP, 0, (int32_t)top, 0);
	qvc_label_bind(l, c->ac_end, pinfo->insn.n);
	qvc_ac_point_ifthen(pinfo, c);
	(void)qvc_asm_emit(pinfo, QVX_OP_TABLE_ENDFOR, c->ac_map, 0, 0);
	pinfo->asm_st.as_depth--;
}

/* break and continue leave the innermost for, through any if inside it;
 * in the condition of an if they have no place. */
static void qvc_ac_break(struct qvc_parse *pinfo, int cont)
{
	struct qvc_asm *a = &pinfo->asm_st;
	uint32_t i = a->as_depth;

	while (i > 0 && a->as_stk[i - 1].ac_kind != QVC_AC_FOR)
		i--;
	if (i == 0) {
		errf(pinfo, "<break/continue> not inside <for>");
		return;
	}
	if (a->as_stk[a->as_depth - 1].ac_kind == QVC_AC_IF && a->as_stk[a->as_depth - 1].ac_cond) {
		errf(pinfo, "misplaced <break/continue> clause");
		return;
	}
	qvc_ac_label_jump(pinfo, cont ? a->as_stk[i - 1].ac_cont : a->as_stk[i - 1].ac_end);
}

int qvc_asm_struct_start(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	if (strcmp(name, "if") == 0)
		qvc_ac_push(pinfo, QVC_AC_IF)->ac_cond = 1;
	else if (strcmp(name, "then") == 0)
		qvc_ac_then(pinfo);
	else if (strcmp(name, "else") == 0)
		qvc_ac_else(pinfo, 0);
	else if (strcmp(name, "elseif") == 0)
		qvc_ac_else(pinfo, 1);
	else if (strcmp(name, "for") == 0)
		qvc_ac_for(pinfo, atts);
	else if (strcmp(name, "break") == 0)
		qvc_ac_break(pinfo, 0);
	else if (strcmp(name, "continue") == 0)
		qvc_ac_break(pinfo, 1);
	else
		return 0;
	return 1;
}

int qvc_asm_struct_end(struct qvc_parse *pinfo, const char *name)
{
	if (strcmp(name, "if") == 0)
		qvc_ac_if_end(pinfo);
	else if (strcmp(name, "for") == 0)
		qvc_ac_for_end(pinfo);
	else if (strcmp(name, "then") != 0 && strcmp(name, "else") != 0 && strcmp(name, "elseif") != 0 &&
		 strcmp(name, "break") != 0 && strcmp(name, "continue") != 0)
		return 0;
	return 1;
}

void qvc_asm_block_close(struct qvc_parse *pinfo)
{
	(void)qvc_asm_emit(pinfo, QVX_OP_BREAK, 0, 0, 0);
	(void)qvc_asm_emit(pinfo, QVX_OP_BREAK, 0, 0, 0);
}

void qvc_asm_release(struct qvc_parse *pinfo)
{
	free(pinfo->asm_st.as_stk);
	free(pinfo->asm_st.as_labels.at);
	free(pinfo->asm_st.as_line);
	memset(&pinfo->asm_st, 0, sizeof(pinfo->asm_st));
}

/* The manager id of the connection type that defined a virtual port. */
static uint32_t qvc_vport_owner(const struct qvc_parse *pinfo, uint32_t vport, int *found)
{
	const uint32_t *w = (const uint32_t *)pinfo->dports.v;

	for (uint32_t i = 0; i + 1 < pinfo->dports.n; i += 2) {
		if (w[i + 1] == vport) {
			*found = 1;
			return w[i];
		}
	}
	*found = 0;
	return 0;
}

/* After the parse: dynamic rule ports, label jumps, and the opcodes. */
void qvc_qvx_fixups(struct qvc_parse *pinfo)
{
	const struct qvc_labels *l = &pinfo->asm_st.as_labels;
	uint32_t port = 0;

	for (uint32_t i = 0; i < pinfo->insn.n; i++) {
		struct qvx_insn *in = qvc_vec_at(&pinfo->insn, i);
		int found;

		switch (in->qi_op) {
		case QVX_OP_DRULE_ALLOC:
			port = qvc_vport_owner(pinfo, (uint32_t)in->qi_op1, &found);
			if (!found)
				notef(pinfo, "could not map virtual port %d", in->qi_op1);
			in->qi_op1 = (int32_t)port;
			break;
		case QVX_OP_DRULE_ADD:
			in->qi_op1 = (int32_t)port;
			break;
		case QVC_OP_LABEL_JUMP:
			if ((uint32_t)in->qi_op1 >= l->n || l->at[in->qi_op1] == QVC_LABEL_UNBOUND)
				errf(pinfo, "internal symbol fixup error");
			else
				in->qi_op1 = (int32_t)l->at[in->qi_op1];
			in->qi_op = QVX_OP_JUMP;
			break;
		default:
			break;
		}
		if (!qvx_opcode_known(in->qi_op))
			errf(pinfo, "internal consistency error on opcode %d\n", in->qi_op);
	}
}
