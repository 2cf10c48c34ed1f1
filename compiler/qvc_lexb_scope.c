/*
 * qvc_lexb_scope.c - the lexer program builder's types and scopes: opening
 * and closing a type, the construct stack (if, while, limit, try, tokbuf),
 * choices and loops, code written inside a type, the end tags, and the
 * resolution of FIXUP entries after the parse.
 *
 * Layouts (L = a label, resolved by qvc_lexer_fixups from FIXUP to JUMP):
 *
 *   if:    test IF_THEN->a  A  FIXUP L  a: B  L:       (then A, else B)
 *   while: s: test  WHILE_DO->L  A  JUMP s  L:
 *   try:   TRY->c  A  FIXUP L  c: CATCH  B  CATCH_END  L: TRY_END
 *   choice: CHOICE CASE v A BREAK->e ... CHOICE_END e:
 *
 * CATCH_END skips the TRY_END that follows it (the handler has popped the
 * saved handler already); BREAK and CHOICE_END are markers the lexer never
 * executes, so a case ends with a jump past the CHOICE_END.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

#define QVC_LEX_NONE 0u

static void qvc_lex_put(uint8_t *li, uint32_t type, uint32_t arg)
{
	qvx_put_u32(li, QVX_LI_TYPE, type);
	qvx_put_u32(li, QVX_LI_ARG, arg);
}

uint32_t qvc_lex_emit(struct qvc_parse *pinfo, uint32_t type, uint32_t arg)
{
	qvc_lex_put(qvc_vec_push(&pinfo->lex), type, arg);
	return pinfo->lex.n - 1;
}

void qvc_lex_patch(struct qvc_parse *pinfo, uint32_t at, uint32_t arg)
{
	qvx_put_u32(qvc_vec_at(&pinfo->lex, at), QVX_LI_ARG, arg);
}

uint32_t qvc_lex_fixup(struct qvc_parse *pinfo, uint32_t label)
{
	return qvc_lex_emit(pinfo, QVX_LEX_FIXUP, label);
}

int qvc_type_find(const struct qvc_parse *pinfo, const char *name, uint32_t *index)
{
	int64_t v;

	if (name == NULL || !smap_find(&pinfo->lexb.lb_types, name, &v))
		return 0;
	*index = (uint32_t)v;
	return 1;
}

struct qvc_lexscope *qvc_lexscope_push(struct qvc_parse *pinfo, uint8_t kind)
{
	struct qvc_lexb *b = &pinfo->lexb;
	struct qvc_lexscope *s;

	b->lb_stk = grow(b->lb_stk, &b->lb_capstk, b->lb_nstk + 1, sizeof(*b->lb_stk));
	s = &b->lb_stk[b->lb_nstk++];
	memset(s, 0, sizeof(*s));
	s->ls_kind = kind;
	s->ls_depth = b->lb_depth;
	s->ls_start = pinfo->lex.n;
	s->ls_label = qvc_label_new(&b->lb_labels);
	return s;
}

struct qvc_lexscope *qvc_lexscope_top(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;

	return b->lb_nstk > 0 ? &b->lb_stk[b->lb_nstk - 1] : NULL;
}

/* ---- code written in a type ---- */

/* Closes a block of rule code that starts at `first`: two opcode-1
 * instructions after it, and a TAG_PROCESS before its EXEC (at `exec`)
 * when it inserts or removes a stream module. */
static void qvc_lexb_close_code(struct qvc_parse *pinfo, uint32_t exec, uint32_t first)
{
	int modules = 0;

	for (uint32_t i = first; i < pinfo->insn.n; i++) {
		const struct qvx_insn *in = qvc_vec_at(&pinfo->insn, i);
		modules |= in->qi_op == QVX_OP_MODINSERT || in->qi_op == QVX_OP_MODREMOVE;
	}
	qvc_asm_block_close(pinfo);
	if (modules) {
		uint8_t *at = qvc_vec_at(&pinfo->lex, exec);
		uint32_t arg = qvx_get_u32(at, QVX_LI_ARG);
		(void)qvc_lex_emit(pinfo, QVX_LEX_EXEC, arg);
		qvc_lex_put(qvc_vec_at(&pinfo->lex, exec), QVX_LEX_TAG_PROCESS, 0);
		qvc_lex_put(qvc_vec_at(&pinfo->lex, exec + 1), QVX_LEX_EXEC, arg);
	}
}

/* Code lines of the open type; outside an exec element they are held
 * until the next element or end tag. */
void qvc_lexb_text(struct qvc_parse *pinfo, const char *s, int len)
{
	struct qvc_lexb *b = &pinfo->lexb;
	uint32_t before = pinfo->insn.n;
	struct qvc_lexscope *top = qvc_lexscope_top(pinfo);

	if (b->lb_exec == QVC_LEX_NONE && b->lb_code == QVC_LEX_NONE)
		b->lb_code = before + 1;
	qvc_asm_text(pinfo, s, len);
	if (b->lb_code != QVC_LEX_NONE && pinfo->insn.n == before && before + 1 == b->lb_code)
		b->lb_code = QVC_LEX_NONE;   /* only blanks and comments */
	if (pinfo->insn.n != before && top != NULL && top->ls_depth == b->lb_depth)
		top->ls_children = 1;
}

/* Code written directly in the type, before the element or end tag that
 * comes now: an EXEC at its first instruction. */
void qvc_lexb_flush_code(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;
	uint32_t first;

	if (b->lb_code == QVC_LEX_NONE)
		return;
	first = b->lb_code - 1;
	b->lb_code = QVC_LEX_NONE;
	qvc_lexb_close_code(pinfo, qvc_lex_emit(pinfo, QVX_LEX_EXEC, first), first);
}

void qvc_lexb_exec_open(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;

	b->lb_exec_first = pinfo->insn.n;
	b->lb_exec = qvc_lex_emit(pinfo, QVX_LEX_EXEC, pinfo->insn.n) + 1;
}

static void qvc_lexb_exec_end(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;
	uint32_t exec = b->lb_exec - 1;

	b->lb_exec = QVC_LEX_NONE;
	if (pinfo->insn.n == b->lb_exec_first) {
		notef(pinfo, "empty exec block");
		if (exec + 1 == pinfo->lex.n)
			pinfo->lex.n--;
		return;
	}
	qvc_lexb_close_code(pinfo, exec, b->lb_exec_first);
}

/* ---- opening and closing a type ---- */

void qvc_typedef_open(struct qvc_parse *pinfo, const char **atts)
{
	struct qvc_lexb *b = &pinfo->lexb;
	const char *name = NULL;

	for (; atts[0] != NULL; atts += 2)
		if (strcmp(atts[0], "name") == 0)
			name = atts[1];
	if (name == NULL)
		errf(pinfo, "missing <name> for type");
	else if (strchr(name, ':') == NULL || name[0] == ':' || strchr(name, ':')[1] == '\0')
		errf(pinfo, "type name %s is not of form prefix:name", name);
	else if (smap_add(&b->lb_types, name, pinfo->lex.n) != 0)
		errf(pinfo, "duplicate type definition %s", name);
	b->lb_name = name != NULL ? addstr_nt(pinfo, name) : 0;
	b->lb_order = 0;
	b->lb_depth = 1;
	b->lb_nstk = 0;
	b->lb_choice = b->lb_loop = b->lb_code = b->lb_exec = QVC_LEX_NONE;
	b->lb_nbreaks = 0;
	(void)qvc_lex_emit(pinfo, QVX_LEX_NULL, b->lb_name);
	pinfo->state = QVC_ST_TYPEDEF;
}

/* A limit whose element had no children: its LIMIT_END waits for the end
 * tag of the element around it. */
static void qvc_lexb_pending_limits(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;
	struct qvc_lexscope *s;

	while ((s = qvc_lexscope_top(pinfo)) != NULL && s->ls_pending && s->ls_depth > b->lb_depth) {
		(void)qvc_lex_emit(pinfo, QVX_LEX_LIMIT_END, 0);
		b->lb_nstk--;
	}
}

static void qvc_lexb_choice_end(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;
	uint32_t end;

	if (b->lb_choice == QVC_LEX_NONE || b->lb_depth != b->lb_choice_depth)
		return;
	end = qvc_lex_emit(pinfo, QVX_LEX_CHOICE_END, 0);
	for (uint32_t i = 0; i < b->lb_nbreaks; i++)
		qvc_lex_patch(pinfo, b->lb_breaks[i], end + 1);
	b->lb_nbreaks = 0;
	b->lb_choice = QVC_LEX_NONE;
}

static void qvc_lexb_case_end(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;

	if (b->lb_choice == QVC_LEX_NONE || b->lb_depth <= b->lb_choice_depth)
		return;
	b->lb_breaks = grow(b->lb_breaks, &b->lb_capbreaks, b->lb_nbreaks + 1, sizeof(*b->lb_breaks));
	b->lb_breaks[b->lb_nbreaks++] = qvc_lex_emit(pinfo, QVX_LEX_BREAK, 0);
}

/* The scope that the end tag closes, NULL when it is not the top one. */
static struct qvc_lexscope *qvc_lexb_closing(struct qvc_parse *pinfo, uint8_t kind)
{
	struct qvc_lexscope *s = qvc_lexscope_top(pinfo);

	return s != NULL && s->ls_kind == kind && s->ls_depth == pinfo->lexb.lb_depth ? s : NULL;
}

static void qvc_lexb_bind_here(struct qvc_parse *pinfo, const struct qvc_lexscope *s)
{
	qvc_label_bind(&pinfo->lexb.lb_labels, s->ls_label, pinfo->lex.n);
}

static void qvc_lexb_if_end(struct qvc_parse *pinfo, struct qvc_lexscope *s)
{
	if (!(s->ls_flag & QVC_LSF_THEN))
		errf(pinfo, "missing <then> clause");
	if (s->ls_patch != 0)
		qvc_lex_patch(pinfo, s->ls_patch - 1, pinfo->lex.n);
	qvc_lexb_bind_here(pinfo, s);
}

static void qvc_lexb_while_end(struct qvc_parse *pinfo, struct qvc_lexscope *s)
{
	if (s->ls_patch == 0)
		errf(pinfo, "error in while loop, possible missing <do/> clause?");
	(void)qvc_lex_emit(pinfo, QVX_LEX_JUMP, s->ls_start);
	if (s->ls_patch != 0)
		qvc_lex_patch(pinfo, s->ls_patch - 1, pinfo->lex.n);
	qvc_lexb_bind_here(pinfo, s);
}

static void qvc_lexb_try_end(struct qvc_parse *pinfo, struct qvc_lexscope *s)
{
	if (!(s->ls_flag & QVC_LSF_CATCH))
		qvc_lexb_catch(pinfo, s);
	(void)qvc_lex_emit(pinfo, QVX_LEX_CATCH_END, 0);
	qvc_lexb_bind_here(pinfo, s);
	(void)qvc_lex_emit(pinfo, QVX_LEX_TRY_END, 0);
}

/* The end tag of a scope element; 0 when the element opens no scope. */
static int qvc_lexb_scope_end(struct qvc_parse *pinfo, const char *name)
{
	static const struct {
		const char *name;
		uint8_t kind;
	} scopes[] = {{"if", QVC_LS_IF}, {"while", QVC_LS_WHILE}, {"limit", QVC_LS_LIMIT},
		      {"try", QVC_LS_TRY}, {"tokbuf", QVC_LS_TOKBUF}};
	struct qvc_lexscope *s;
	size_t k;

	for (k = 0; k < sizeof(scopes) / sizeof(scopes[0]); k++)
		if (strcmp(name, scopes[k].name) == 0)
			break;
	if (k == sizeof(scopes) / sizeof(scopes[0]))
		return 0;
	s = qvc_lexb_closing(pinfo, scopes[k].kind);
	if (s == NULL) {
		if (scopes[k].kind == QVC_LS_TRY)
			errf(pinfo, "internal error parsing try block");
		return 1;
	}
	switch (s->ls_kind) {
	case QVC_LS_IF:
		qvc_lexb_if_end(pinfo, s);
		break;
	case QVC_LS_WHILE:
		qvc_lexb_while_end(pinfo, s);
		break;
	case QVC_LS_LIMIT:
		if (!s->ls_children) {
			s->ls_pending = 1;
			return 1;
		}
		(void)qvc_lex_emit(pinfo, QVX_LEX_LIMIT_END, 0);
		break;
	case QVC_LS_TRY:
		qvc_lexb_try_end(pinfo, s);
		break;
	default:
		(void)qvc_lex_emit(pinfo, QVX_LEX_TOKBUF_END, 0);
		break;
	}
	pinfo->lexb.lb_nstk--;
	return 1;
}

static void qvc_lexb_type_end(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;

	(void)qvc_lex_emit(pinfo, QVX_LEX_NULL, b->lb_name);
	b->lb_nstk = 0;
	b->lb_depth = 0;
	b->lb_choice = b->lb_loop = QVC_LEX_NONE;
	pinfo->state = QVC_ST_CONTYPE;
}

void qvc_typedef_end(struct qvc_parse *pinfo, const char *name)
{
	struct qvc_lexb *b = &pinfo->lexb;

	if (b->lb_exec != QVC_LEX_NONE && strcmp(name, "exec") == 0) {
		qvc_lexb_exec_end(pinfo);
	} else {
		qvc_lexb_flush_code(pinfo);
		qvc_lexb_pending_limits(pinfo);
		if (b->lb_depth == 1 && strcmp(name, "type") == 0) {
			qvc_lexb_type_end(pinfo);
			return;
		}
		if (strcmp(name, "case") == 0)
			qvc_lexb_case_end(pinfo);
		else if (strcmp(name, "choice") == 0)
			qvc_lexb_choice_end(pinfo);
		else if (strcmp(name, "loop") == 0 && b->lb_loop_depth == b->lb_depth && b->lb_loop_children)
			b->lb_loop = QVC_LEX_NONE;
		else
			(void)qvc_lexb_scope_end(pinfo, name);
	}
	if (b->lb_depth > 0)
		b->lb_depth--;
}

/* Step 4: every FIXUP becomes a JUMP to its label. */
void qvc_lexer_fixups(struct qvc_parse *pinfo)
{
	const struct qvc_labels *l = &pinfo->lexb.lb_labels;

	for (uint32_t i = 0; i < pinfo->lex.n; i++) {
		uint8_t *li = qvc_vec_at(&pinfo->lex, i);
		uint32_t label = qvx_get_u32(li, QVX_LI_ARG);

		if (qvx_get_u32(li, QVX_LI_TYPE) != QVX_LEX_FIXUP)
			continue;
		if (label >= l->n || l->at[label] == QVC_LABEL_UNBOUND) {
			errf(pinfo, "internal symbol fixup error");
			qvc_lex_put(li, QVX_LEX_JUMP, 0);
			continue;
		}
		qvc_lex_put(li, QVX_LEX_JUMP, l->at[label]);
	}
}

void qvc_lexb_release(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;

	for (uint32_t i = 0; i < b->lb_types.n; i++)
		free(b->lb_types.e[i].key);
	free(b->lb_types.e);
	free(b->lb_stk);
	free(b->lb_labels.at);
	free(b->lb_breaks);
	memset(b, 0, sizeof(*b));
}
