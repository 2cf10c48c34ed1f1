/*
 * qvc_lexb.c - the lexer program builder's elements: each element of a
 * type definition becomes lex instructions {u32 type, u32 argument} and,
 * for strings, expressions and sets, a record of the side tables
 * (Horspool, bit-parallel, munch). Scopes and end tags are in
 * qvc_lexb_scope.c.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

#include "qvx_match_str.h"

#define QVC_ORDER_LITTLE 1
#define QVC_ORDER_BIG 2

struct qvc_lexelem;
typedef void qvc_lexfn(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el);

struct qvc_lexelem {
	const char *name;
	qvc_lexfn *fn;
	uint32_t arg;
};

static const char *qvc_att(const char **atts, const char *name)
{
	for (; atts[0] != NULL; atts += 2)
		if (strcmp(atts[0], name) == 0)
			return atts[1];
	return NULL;
}

/* The bytes of an edit string as the pool holds them. */
static const uint8_t *qvc_pool_bytes(const struct qvc_parse *pinfo, uint32_t off, uint32_t *len)
{
	*len = (uint8_t)pinfo->pool[off];
	return (const uint8_t *)pinfo->pool + off + 1;
}

/* ---- strings, expressions, sets ---- */

static void qvc_lex_string(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *pat = qvc_att(atts, "pat");
	int nocase = el->arg || (qvc_att(atts, "nocase") != NULL && boolattr(qvc_att(atts, "nocase")));
	int hold = qvc_att(atts, "hold") != NULL && boolattr(qvc_att(atts, "hold"));
	struct qvx_hprec *hp;
	uint32_t off, len;

	if (pat == NULL) {
		errf(pinfo, "missing pat attribute");
		return;
	}
	off = addprocstr(pinfo, pat);
	(void)qvc_pool_bytes(pinfo, off, &len);
	hp = qvc_vec_push(&pinfo->horspool);
	hp_prep((uint8_t *)pinfo->pool + off + 1, len, hp, nocase);
	hp->hp_pos = off;
	(void)qvc_lex_emit(pinfo, hold ? QVX_LEX_STRING_HOLD : QVX_LEX_STRING, pinfo->horspool.n - 1);
}

/* A register number for dstring: r/b n or c n names connection register
 * 8 + (n & 7); a plain number is taken as it is. */
static uint32_t qvc_lex_regarg(const char *v)
{
	int n = 0;

	if (isreg(v, &n) == QVC_REG)
		return (uint32_t)n & 7u;
	return (uint32_t)intattr(v);
}

static void qvc_lex_dstring(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *reg = qvc_att(atts, "reg");
	int nocase = qvc_att(atts, "nocase") != NULL && boolattr(qvc_att(atts, "nocase"));
	int hold = qvc_att(atts, "hold") != NULL && boolattr(qvc_att(atts, "hold"));

	(void)el;
	if (reg == NULL) {
		errf(pinfo, "missing <reg> for dstring");
		return;
	}
	(void)qvc_lex_emit(pinfo, nocase ? QVX_LEX_DSTRING_NOCASE : QVX_LEX_DSTRING, qvc_lex_regarg(reg));
	(void)qvc_lex_emit(pinfo, hold ? QVX_LEX_STRING_HOLD : QVX_LEX_STRING, UINT32_MAX);
	(void)qvc_lex_emit(pinfo, QVX_LEX_DSTRING_FINI, 0);
}

static void qvc_lex_regex(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *pat = qvc_att(atts, "pat");
	struct qvx_bpreg *rec;

	(void)el;
	if (pat == NULL) {
		errf(pinfo, "missing <name> for type");
		return;
	}
	rec = qvc_vec_push(&pinfo->regex);
	if (bpreg_compile(pat, (int)strlen(pat), rec) < 0)
		errf(pinfo, "error in regexp");
	(void)qvc_lex_emit(pinfo, QVX_LEX_REGEX, pinfo->regex.n - 1);
}

static void qvc_lex_bytescan(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *byte = qvc_att(atts, "byte"), *pat = qvc_att(atts, "pat");
	int32_t v = byte != NULL ? intattr(byte) : pat != NULL ? (unsigned char)pat[0] : 0;

	(void)el;
	if (v < 0 || v > 255) {
		errf(pinfo, "byte scan out of range");
		v = 0;
	}
	(void)qvc_lex_emit(pinfo, QVX_LEX_BYTESCAN, (uint32_t)v);
}

static void qvc_lex_munch(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *pat = qvc_att(atts, "pat");
	int complement;
	const uint8_t *bytes;
	uint8_t *set;
	uint32_t len;

	(void)el;
	if (pat == NULL) {
		errf(pinfo, "missing munch set");
		return;
	}
	complement = pat[0] == '^';
	bytes = qvc_pool_bytes(pinfo, addprocstr(pinfo, pat + complement), &len);
	set = qvc_vec_push(&pinfo->munch);
	memset(set, complement, QVX_MUNCH_SIZE);
	for (uint32_t i = 0; i < len; i++)
		set[bytes[i]] = (uint8_t)!complement;
	(void)qvc_lex_emit(pinfo, QVX_LEX_MUNCH, pinfo->munch.n - 1);
}

static void qvc_lex_tok(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *delim = qvc_att(atts, "pat");

	(void)el;
	if (delim == NULL)
		delim = qvc_att(atts, "delim");
	if (delim == NULL) {
		errf(pinfo, "missing delim set");
		return;
	}
	if (qvc_att(atts, "cont") == NULL && qvc_att(atts, "append") == NULL)
		(void)qvc_lex_emit(pinfo, QVX_LEX_TOKBUF_CTRL, 0);
	(void)qvc_lex_emit(pinfo, QVX_LEX_TOKEN, addprocstr(pinfo, delim));
}

static void qvc_lex_tokcmp(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *pat = qvc_att(atts, "pat");

	(void)el;
	if (pat == NULL) {
		errf(pinfo, "missing tokcmp pat");
		return;
	}
	(void)qvc_lex_emit(pinfo, QVX_LEX_TOKCMPI, addprocstr(pinfo, pat));
}

/* ---- numbers ---- */

static void qvc_lex_order(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)atts;
	pinfo->lexb.lb_order = (int)el->arg;
}

static void qvc_lex_bounds(struct qvc_parse *pinfo, const char **atts)
{
	const char *min = qvc_att(atts, "min"), *max = qvc_att(atts, "max");

	if (min != NULL && max != NULL && (uint32_t)intattr(max) < (uint32_t)intattr(min))
		errf(pinfo, "int constraint error min > max");
	if (min != NULL)
		(void)qvc_lex_emit(pinfo, QVX_LEX_MIN, (uint32_t)intattr(min));
	if (max != NULL)
		(void)qvc_lex_emit(pinfo, QVX_LEX_MAX, (uint32_t)intattr(max));
}

static void qvc_lex_byte(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)el;
	(void)qvc_lex_emit(pinfo, QVX_LEX_BYTE, 1);
	qvc_lex_bounds(pinfo, atts);
}

/* int and int4 (arg 4), int2 (arg 2) in the type's byte order. */
static void qvc_lex_int(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	int order = pinfo->lexb.lb_order, two = el->arg == 2;

	if (order == 0)
		errf(pinfo, "no preceeding default endian in type");
	else if (order == QVC_ORDER_LITTLE)
		(void)qvc_lex_emit(pinfo, two ? QVX_LEX_LILEND2 : QVX_LEX_LILEND4, 0);
	else
		(void)qvc_lex_emit(pinfo, two ? QVX_LEX_BIGEND2 : QVX_LEX_BIGEND4, 0);
	qvc_lex_bounds(pinfo, atts);
}

/* hex and dec carry their base; num reads it (default 10). */
static void qvc_lex_number(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *b = qvc_att(atts, "base");
	int32_t base = el->arg != 0 ? (int32_t)el->arg : b != NULL ? intattr(b) : 10;

	if (base < 2 || base > 16) {
		errf(pinfo, "unsupported base");
		return;
	}
	(void)qvc_lex_emit(pinfo, QVX_LEX_CLR, 0);
	(void)qvc_lex_emit(pinfo, QVX_LEX_NUMBER, (uint32_t)base);
}

/* Elements of one instruction with a fixed argument (peek, tokclr, t, f,
 * choice markers ...). */
static void qvc_lex_plain(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)atts;
	(void)qvc_lex_emit(pinfo, el->arg >> 8, el->arg & 0xffu);
}

#define QVC_PLAIN(type, arg) (((uint32_t)(type) << 8) | (arg))

/* An instruction whose argument is a number attribute (blob len, skip). */
static void qvc_lex_blob(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)el;
	(void)qvc_lex_emit(pinfo, QVX_LEX_BLOB, (uint32_t)intattr(qvc_att(atts, "len")));
}

/* ---- structures and steering ---- */

static void qvc_lex_struct(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *name = qvc_att(atts, "name");
	uint32_t idx = 0;

	(void)el;
	if (name == NULL)
		errf(pinfo, "missing <name> for type");
	else if (!qvc_type_find(pinfo, name, &idx))
		errf(pinfo, "struct name not found");
	(void)qvc_lex_emit(pinfo, QVX_LEX_STRUCT, idx);
}

static void qvc_lex_plug(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
#define QVC_PLUGROW(id, name, num) {name, num},
	static const struct {
		const char *name;
		uint32_t id;
	} plugs[] = {QVX_PLUG_LIST(QVC_PLUGROW)};
#undef QVC_PLUGROW
	const char *plug = qvc_att(atts, "plug");
	uint32_t id = 0;

	(void)el;
	if (plug == NULL) {
		errf(pinfo, "missing plugin name");
		return;
	}
	for (size_t i = 0; i < sizeof(plugs) / sizeof(plugs[0]); i++)
		if (strcmp(plug, plugs[i].name) == 0)
			id = plugs[i].id;
	/* An unknown plug is left out: the driver refuses a PLUG of no plug. */
	if (id == 0)
		notef(pinfo, "plug name '%s' not known", plug);
	else
		(void)qvc_lex_emit(pinfo, QVX_LEX_PLUG, id);
}

static void qvc_lex_dbg(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *dbg = qvc_att(atts, "dbg");

	(void)el;
	if (dbg == NULL) {
		errf(pinfo, "missing dbg name");
		return;
	}
	(void)qvc_lex_emit(pinfo, QVX_LEX_DBG, addstr_nt(pinfo, dbg));
}

/* ret: the type's NULL, with its name for the lexer's traces. */
static void qvc_lex_ret(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)atts;
	(void)el;
	(void)qvc_lex_emit(pinfo, QVX_LEX_NULL, pinfo->lexb.lb_name);
}

static void qvc_lex_onerror(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *h = qvc_att(atts, "handler");
	uint32_t idx = 0;

	(void)el;
	if (h == NULL)
		errf(pinfo, "missing handler= for <onerror>");
	else if (!qvc_type_find(pinfo, h, &idx))
		errf(pinfo, "handler struct name not found");
	(void)qvc_lex_emit(pinfo, QVX_LEX_ONERROR, idx);
}

static void qvc_lex_skip(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	uint32_t levels = (uint32_t)intattr(qvc_att(atts, "levels"));

	(void)el;
	(void)qvc_lex_emit(pinfo, QVX_LEX_TAG_PROCESS, levels);
	(void)qvc_lex_emit(pinfo, QVX_LEX_TAG_SKIP, levels);
}

/* process (arg 0) and scan (arg 1). */
static void qvc_lex_process(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)qvc_lex_emit(pinfo, qvc_att(atts, "break") != NULL ? QVX_LEX_TAG_RESET : QVX_LEX_TAG_PROCESS, 0);
	if (el->arg)
		(void)qvc_lex_emit(pinfo, QVX_LEX_TAG_SCAN, (uint32_t)intattr(qvc_att(atts, "tag")));
}

/* ---- choices and loops ---- */

static void qvc_lex_choice(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)atts;
	(void)el;
	if (pinfo->lexb.lb_choice != 0) {
		errf(pinfo, "choices can not be nested");
		return;
	}
	pinfo->lexb.lb_choice = qvc_lex_emit(pinfo, QVX_LEX_CHOICE, 0) + 1;
	pinfo->lexb.lb_choice_depth = pinfo->lexb.lb_depth;
	pinfo->lexb.lb_nbreaks = 0;
}

static void qvc_lex_case(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *val = qvc_att(atts, "val");

	(void)el;
	if (pinfo->lexb.lb_choice == 0) {
		errf(pinfo, "case can only be used inside a choice");
		return;
	}
	if (val == NULL && qvc_att(atts, "default") != NULL)
		(void)qvc_lex_emit(pinfo, QVX_LEX_CASE_DEFAULT, 0);
	else
		(void)qvc_lex_emit(pinfo, QVX_LEX_CASE, (uint32_t)intattr(val));
}

static void qvc_lex_loop(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	struct qvc_lexb *b = &pinfo->lexb;

	(void)atts;
	(void)el;
	if (b->lb_loop != 0) {
		errf(pinfo, "nested loop not allowed");
		return;
	}
	b->lb_loop = qvc_lex_emit(pinfo, QVX_LEX_LOOP, 0) + 1;
	b->lb_loop_depth = b->lb_depth;
	b->lb_loop_children = 0;
}

/* A loop element without children lasts until its rep. */
static void qvc_lex_rep(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	struct qvc_lexb *b = &pinfo->lexb;

	(void)atts;
	(void)el;
	if (b->lb_loop == 0) {
		errf(pinfo, "no loop start defined for rep");
		return;
	}
	(void)qvc_lex_emit(pinfo, QVX_LEX_REP, b->lb_loop - 1);
	if (!b->lb_loop_children)
		b->lb_loop = 0;
}

/* ---- scopes ---- */

static void qvc_lex_scope(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	const char *len = qvc_att(atts, "len");
	struct qvc_lexscope *s;

	switch (el->arg) {
	case QVC_LS_IF:
		qvc_lexscope_push(pinfo, QVC_LS_IF)->ls_flag = QVC_LSF_COND;
		break;
	case QVC_LS_WHILE:
		(void)qvc_lexscope_push(pinfo, QVC_LS_WHILE);
		break;
	case QVC_LS_LIMIT:
		if (len == NULL)
			errf(pinfo, "limit missing required len attribute");
		(void)qvc_lex_emit(pinfo, QVX_LEX_LIMIT, (uint32_t)intattr(len));
		(void)qvc_lexscope_push(pinfo, QVC_LS_LIMIT);
		break;
	case QVC_LS_TRY:
		s = qvc_lexscope_push(pinfo, QVC_LS_TRY);
		s->ls_patch = qvc_lex_emit(pinfo, QVX_LEX_TRY, 0) + 1;
		break;
	default:
		(void)qvc_lex_emit(pinfo, QVX_LEX_TOKBUF, 0);
		(void)qvc_lexscope_push(pinfo, QVC_LS_TOKBUF);
		break;
	}
}

/* The if scope directly around the element being read, or NULL. */
static struct qvc_lexscope *qvc_lex_parent_if(struct qvc_parse *pinfo)
{
	struct qvc_lexscope *s = qvc_lexscope_top(pinfo);

	return s != NULL && s->ls_kind == QVC_LS_IF && s->ls_depth + 1 == pinfo->lexb.lb_depth ? s : NULL;
}

static void qvc_lex_then(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	struct qvc_lexscope *s = qvc_lex_parent_if(pinfo);

	(void)atts;
	(void)el;
	if (s == NULL) {
		errf(pinfo, "<then/> not directly inside <if>");
		return;
	}
	if (!(s->ls_flag & QVC_LSF_COND)) {
		errf(pinfo, "misplaced <then/> clause");
		return;
	}
	s->ls_patch = qvc_lex_emit(pinfo, QVX_LEX_IF_THEN, 0) + 1;
	s->ls_flag = (uint8_t)((s->ls_flag & ~QVC_LSF_COND) | QVC_LSF_THEN);
}

/* else (arg 0) and elseif (arg 1). */
static void qvc_lex_else(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	struct qvc_lexscope *s = qvc_lex_parent_if(pinfo);

	(void)atts;
	if (s == NULL) {
		errf(pinfo, "else/elsif not directly inside <if>");
		return;
	}
	if (s->ls_flag & QVC_LSF_ELSE) {
		errf(pinfo, "extraneous else clause");
		return;
	}
	if ((s->ls_flag & QVC_LSF_COND) || s->ls_patch == 0) {
		errf(pinfo, "else without preceding <then> clause");
		return;
	}
	(void)qvc_lex_fixup(pinfo, s->ls_label);
	qvc_lex_patch(pinfo, s->ls_patch - 1, pinfo->lex.n);
	s->ls_patch = 0;
	s->ls_flag |= el->arg ? QVC_LSF_COND : QVC_LSF_ELSE;
}

static void qvc_lex_do(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	struct qvc_lexscope *s = qvc_lexscope_top(pinfo);

	(void)atts;
	(void)el;
	if (s == NULL || s->ls_kind != QVC_LS_WHILE || s->ls_patch != 0) {
		errf(pinfo, "do must be inside while loop");
		return;
	}
	s->ls_patch = qvc_lex_emit(pinfo, QVX_LEX_WHILE_DO, 0) + 1;
}

/* break (arg 0) and continue (arg 1): leave the limit, try and token
 * buffer scopes inside the innermost while, then jump. */
static void qvc_lex_break(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	struct qvc_lexb *b = &pinfo->lexb;
	uint32_t i = b->lb_nstk, pops = 0;

	(void)atts;
	for (; i > 0 && b->lb_stk[i - 1].ls_kind != QVC_LS_WHILE; i--) {
		switch (b->lb_stk[i - 1].ls_kind) {
		case QVC_LS_LIMIT:
		case QVC_LS_TRY:
		case QVC_LS_TOKBUF:
			pops++;
			break;
		case QVC_LS_IF:
			break;
		default:
			errf(pinfo, "internal error break/continue inside unexpected scope");
			return;
		}
	}
	if (i == 0) {
		errf(pinfo, "break/continue not within loop");
		return;
	}
	if (pops > 0)
		(void)qvc_lex_emit(pinfo, QVX_LEX_SCOPE_POP, pops);
	if (el->arg)
		(void)qvc_lex_emit(pinfo, QVX_LEX_JUMP, b->lb_stk[i - 1].ls_start);
	else
		(void)qvc_lex_fixup(pinfo, b->lb_stk[i - 1].ls_label);
}

void qvc_lexb_catch(struct qvc_parse *pinfo, struct qvc_lexscope *try_scope)
{
	(void)qvc_lex_fixup(pinfo, try_scope->ls_label);
	qvc_lex_patch(pinfo, try_scope->ls_patch - 1, qvc_lex_emit(pinfo, QVX_LEX_CATCH, 0));
	try_scope->ls_flag |= QVC_LSF_CATCH;
}

static void qvc_lex_catch(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	struct qvc_lexscope *s = qvc_lexscope_top(pinfo);

	(void)atts;
	(void)el;
	if (s == NULL || s->ls_kind != QVC_LS_TRY || s->ls_depth + 1 != pinfo->lexb.lb_depth ||
	    (s->ls_flag & QVC_LSF_CATCH)) {
		errf(pinfo, "catch must be at top level inside try block");
		return;
	}
	qvc_lexb_catch(pinfo, s);
}

static void qvc_lex_exec(struct qvc_parse *pinfo, const char **atts, const struct qvc_lexelem *el)
{
	(void)atts;
	(void)el;
	qvc_lexb_exec_open(pinfo);
}

/* Sorted by name. */
static const struct qvc_lexelem qvc_lexelems[] = {
	{"be", qvc_lex_order, QVC_ORDER_BIG},
	{"bigendian", qvc_lex_order, QVC_ORDER_BIG},
	{"blob", qvc_lex_blob, 0},
	{"break", qvc_lex_break, 0},
	{"byte", qvc_lex_byte, 0},
	{"bytescan", qvc_lex_bytescan, 0},
	{"case", qvc_lex_case, 0},
	{"catch", qvc_lex_catch, 0},
	{"choice", qvc_lex_choice, 0},
	{"continue", qvc_lex_break, 1},
	{"dbg", qvc_lex_dbg, 0},
	{"dec", qvc_lex_number, 10},
	{"do", qvc_lex_do, 0},
	{"dstring", qvc_lex_dstring, 0},
	{"else", qvc_lex_else, 0},
	{"elseif", qvc_lex_else, 1},
	{"exec", qvc_lex_exec, 0},
	{"f", qvc_lex_plain, QVC_PLAIN(QVX_LEX_FALSE, 0)},
	{"hex", qvc_lex_number, 16},
	{"if", qvc_lex_scope, QVC_LS_IF},
	{"int", qvc_lex_int, 4},
	{"int2", qvc_lex_int, 2},
	{"int4", qvc_lex_int, 4},
	{"istr", qvc_lex_string, 1},
	{"le", qvc_lex_order, QVC_ORDER_LITTLE},
	{"limit", qvc_lex_scope, QVC_LS_LIMIT},
	{"littleendian", qvc_lex_order, QVC_ORDER_LITTLE},
	{"loop", qvc_lex_loop, 0},
	{"munch", qvc_lex_munch, 0},
	{"num", qvc_lex_number, 0},
	{"onerror", qvc_lex_onerror, 0},
	{"peek", qvc_lex_plain, QVC_PLAIN(QVX_LEX_PEEK, 1)},
	{"plug", qvc_lex_plug, 0},
	{"process", qvc_lex_process, 0},
	{"regex", qvc_lex_regex, 0},
	{"rep", qvc_lex_rep, 0},
	{"ret", qvc_lex_ret, 0},
	{"scan", qvc_lex_process, 1},
	{"skip", qvc_lex_skip, 0},
	{"str", qvc_lex_string, 0},
	{"string", qvc_lex_string, 0},
	{"struct", qvc_lex_struct, 0},
	{"t", qvc_lex_plain, QVC_PLAIN(QVX_LEX_TRUE, 0)},
	{"then", qvc_lex_then, 0},
	{"tok", qvc_lex_tok, 0},
	{"tokbuf", qvc_lex_scope, QVC_LS_TOKBUF},
	{"tokclr", qvc_lex_plain, QVC_PLAIN(QVX_LEX_TOKBUF_CTRL, 0)},
	{"tokcmp", qvc_lex_tokcmp, 0},
	{"try", qvc_lex_scope, QVC_LS_TRY},
	{"while", qvc_lex_scope, QVC_LS_WHILE},
};

static int qvc_lexelem_cmp(const void *key, const void *ent)
{
	return strcmp(key, ((const struct qvc_lexelem *)ent)->name);
}

/* The element opens inside the scope (or loop) on top: it has children. */
static void qvc_lexb_mark_parent(struct qvc_parse *pinfo)
{
	struct qvc_lexb *b = &pinfo->lexb;
	struct qvc_lexscope *s = qvc_lexscope_top(pinfo);

	if (s != NULL && s->ls_depth + 1 == b->lb_depth)
		s->ls_children = 1;
	if (b->lb_loop != 0 && b->lb_loop_depth + 1 == b->lb_depth)
		b->lb_loop_children = 1;
}

void parseTypedef(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	const struct qvc_lexelem *el;
	uint32_t idx;

	if (pinfo->state != QVC_ST_TYPEDEF) {
		errf(pinfo, "not in type def");
		return;
	}
	qvc_lexb_flush_code(pinfo);
	pinfo->lexb.lb_depth++;
	qvc_lexb_mark_parent(pinfo);
	el = bsearch(name, qvc_lexelems, sizeof(qvc_lexelems) / sizeof(qvc_lexelems[0]), sizeof(qvc_lexelems[0]),
		     qvc_lexelem_cmp);
	if (el != NULL)
		el->fn(pinfo, atts, el);
	else if (qvc_type_find(pinfo, name, &idx))
		(void)qvc_lex_emit(pinfo, QVX_LEX_STRUCT, idx);
	else
		errf(pinfo, "unrecognised element");
}
