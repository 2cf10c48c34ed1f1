/*
 * qvc_asm_ops.c - the mnemonic table of the instruction assembler and the
 * operand encodings; the context mask (`opbar`) and the opcode check.
 *
 * Every line starts from the same form: when the first token is a
 * register it is the destination (bits 0-3 of the flags) and the second
 * token the source, else the destination is register 0 and the first
 * token the source. A register source sets flag 0x10 and gives its
 * number as operand 1, any other source its value. The mnemonic's
 * encoding then changes what it needs (table below). The call-form
 * mnemonics (`parsetab`) have fixed arguments instead.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

enum qvc_enc {
	QVC_E_DS,          /* destination and source */
	QVC_E_STATE,       /* destination 0, operand 1 the state number */
	QVC_E_LOADLE,      /* width 2 or 4, then an optional offset */
	QVC_E_LOADBE,
	QVC_E_VAR,         /* filter or connection variable */
	QVC_E_GVAR,        /* global variable */
	QVC_E_PG,          /* the filter's next pattern group */
	QVC_E_CONST,       /* operand 1 = the row's constant */
	QVC_E_EDIT,        /* position and an edit string */
	QVC_E_FILLDEL,     /* first value + 65536 x second, flag when second is a register */
	QVC_E_COPY,        /* first value + 65536 x second */
	QVC_E_STARTCOUNT,
	QVC_E_SRC,         /* without a source the destination is the source */
	QVC_E_TAG,         /* a pattern tag */
	QVC_E_CALL,
	QVC_E_JUMP,
	QVC_E_LEXTYPE,     /* a type's index */
	QVC_E_LEXREGION,
	QVC_E_MODINSERT,
	QVC_E_STRSET,      /* index x 256 + value */
	QVC_E_DRULE_ALLOC,
	QVC_E_PROTO,
	QVC_E_BOOL,
	QVC_E_SIGNAL,
};

#define QVC_M_FILTER 0x01  /* recognised in payload filters only */

struct qvc_mnem {
	const char *name;
	uint16_t op;
	uint8_t enc;
	uint8_t flags;
	int32_t arg;
};

/* Sorted by name (checked by qvc_opinit_check). */
static const struct qvc_mnem qvc_mnems[] = {
	{"add", 11, QVC_E_DS, 0, 0},
	{"and", 4, QVC_E_DS, 0, 0},
	{"break", 1, QVC_E_CONST, 0, 0},
	{"call", 63, QVC_E_CALL, 0, 0},
	{"cancel", 59, QVC_E_DS, 0, 0},
	{"close", 58, QVC_E_TAG, 0, 0},
	{"clrcount", 50, QVC_E_DS, 0, 0},
	{"clrdrop", 54, QVC_E_CONST, 0, 0},
	{"connection_dest_ip", 100, QVC_E_DS, 0, 0},
	{"connection_dest_port", 98, QVC_E_DS, 0, 0},
	{"connection_proto", 101, QVC_E_DS, 0, 0},
	{"connection_source_ip", 99, QVC_E_DS, 0, 0},
	{"connection_source_port", 97, QVC_E_DS, 0, 0},
	{"copy", 46, QVC_E_COPY, 0, 0},
	{"counter", 69, QVC_E_DS, 0, 0},
	{"debug", 111, QVC_E_DS, 0, 0},
	{"delete", 45, QVC_E_FILLDEL, QVC_M_FILTER, 0},
	{"div", 16, QVC_E_DS, 0, 0},
	{"drop", 51, QVC_E_DS, 0, 0},
	{"dropq", 52, QVC_E_DS, 0, 0},
	{"drule_add", 96, QVC_E_DS, 0, 0},
	{"drule_alloc", 86, QVC_E_DRULE_ALLOC, 0, 0},
	{"drule_dest_ip", 89, QVC_E_DS, 0, 0},
	{"drule_dest_ip_mask", 90, QVC_E_DS, 0, 0},
	{"drule_dest_ports", 92, QVC_E_DS, 0, 0},
	{"drule_incoming", 95, QVC_E_BOOL, 0, 0},
	{"drule_proto", 93, QVC_E_PROTO, 0, 0},
	{"drule_source_ip", 87, QVC_E_DS, 0, 0},
	{"drule_source_ip_mask", 88, QVC_E_DS, 0, 0},
	{"drule_source_ports", 91, QVC_E_DS, 0, 0},
	{"drule_timeout", 94, QVC_E_DS, 0, 0},
	{"dump", 112, QVC_E_DS, 0, 0},
	{"eq", 2, QVC_E_DS, 0, 0},
	{"fill", 43, QVC_E_FILLDEL, QVC_M_FILTER, 0},
	{"flush", 60, QVC_E_DS, 0, 0},
	{"gadd", 32, QVC_E_GVAR, 0, 0},
	{"gloadvar", 30, QVC_E_GVAR, 0, 0},
	{"gstorevar", 31, QVC_E_GVAR, 0, 0},
	{"gt", 5, QVC_E_DS, 0, 0},
	{"ifopen", 61, QVC_E_TAG, 0, 0},
	{"insert", 44, QVC_E_EDIT, QVC_M_FILTER, 0},
	{"jump", 64, QVC_E_JUMP, 0, 0},
	{"land", 121, QVC_E_DS, QVC_M_FILTER, 0},
	{"lex", 67, QVC_E_LEXTYPE, 0, 0},
	{"lexregion", 68, QVC_E_LEXREGION, 0, 0},
	{"lnot", 122, QVC_E_DS, QVC_M_FILTER, 0},
	{"load", 21, QVC_E_DS, 0, 0},
	{"load1", 23, QVC_E_DS, 0, 0},
	{"loadbe", 24, QVC_E_LOADBE, 0, 0},
	{"loadimm", 21, QVC_E_DS, 0, 0},
	{"loadimmh", 22, QVC_E_DS, 0, 0},
	{"loadle", 25, QVC_E_LOADLE, 0, 0},
	{"loadvar", 28, QVC_E_VAR, 0, 0},
	{"log", 55, QVC_E_DS, 0, 0},
	{"logr", 56, QVC_E_DS, 0, 0},
	{"lor", 120, QVC_E_DS, QVC_M_FILTER, 0},
	{"lt", 6, QVC_E_DS, 0, 0},
	{"mask", 3, QVC_E_DS, 0, 0},
	{"mgt", 9, QVC_E_DS, 0, 0},
	{"mlt", 10, QVC_E_DS, 0, 0},
	{"mod", 17, QVC_E_DS, 0, 0},
	{"modinsert", 70, QVC_E_MODINSERT, 0, 0},
	{"modremove", 71, QVC_E_DS, 0, 0},
	{"modscope", 72, QVC_E_DS, 0, 0},
	{"mul", 15, QVC_E_DS, 0, 0},
	{"offset", 113, QVC_E_DS, 0, 0},
	{"open", 57, QVC_E_TAG, 0, 0},
	{"or", 14, QVC_E_DS, 0, 0},
	{"packet_interface", 103, QVC_E_DS, 0, 0},
	{"packet_ip_header_len", 104, QVC_E_DS, 0, 0},
	{"packet_ip_header_lex", 108, QVC_E_LEXTYPE, 0, 0},
	{"packet_ip_proto", 102, QVC_E_DS, 0, 0},
	{"packet_transport_data_len", 106, QVC_E_DS, 0, 0},
	{"packet_transport_header_len", 105, QVC_E_DS, 0, 0},
	{"packet_transport_header_lex", 107, QVC_E_LEXTYPE, 0, 0},
	{"pg", 33, QVC_E_PG, 0, 0},
	{"pgall", 37, QVC_E_CONST, 0, 255},
	{"pgany", 165, QVC_E_CONST, 0, 0},
	{"pgclr", 34, QVC_E_DS, 0, 0},
	{"pgcnteq", 37, QVC_E_DS, 0, 0},
	{"pgcnteqx", 38, QVC_E_DS, 0, 0},
	{"pgcntne", 165, QVC_E_DS, 0, 0},
	{"pgnone", 37, QVC_E_CONST, 0, 0},
	{"pgnotall", 165, QVC_E_CONST, 0, 255},
	{"pgreset", 36, QVC_E_DS, 0, 0},
	{"pgset", 33, QVC_E_DS, 0, 0},
	{"pgtest", 35, QVC_E_DS, 0, 0},
	{"replace", 42, QVC_E_EDIT, QVC_M_FILTER, 0},
	{"setdrop", 53, QVC_E_DS, 0, 0},
	{"setstate", 21, QVC_E_STATE, 0, 0},
	{"shiftl", 18, QVC_E_DS, 0, 0},
	{"shiftr", 19, QVC_E_DS, 0, 0},
	{"signal", 110, QVC_E_SIGNAL, 0, 0},
	{"skip", 62, QVC_E_SRC, 0, 0},
	{"startcount", 49, QVC_E_STARTCOUNT, 0, 0},
	{"stateset", 21, QVC_E_STATE, 0, 0},
	{"storevar", 29, QVC_E_VAR, 0, 0},
	{"stralloc", 73, QVC_E_DS, 0, 0},
	{"strcat", 75, QVC_E_DS, 0, 0},
	{"strfmtd", 80, QVC_E_DS, 0, 0},
	{"strfmtx", 79, QVC_E_DS, 0, 0},
	{"strfree", 74, QVC_E_DS, 0, 0},
	{"strget", 81, QVC_E_DS, 0, 0},
	{"strlen", 83, QVC_E_DS, 0, 0},
	{"strload", 76, QVC_E_DS, 0, 0},
	{"strset", 82, QVC_E_STRSET, 0, 0},
	{"strsubstr", 85, QVC_E_STRSET, 0, 0},
	{"strtod", 77, QVC_E_DS, 0, 0},
	{"strtox", 78, QVC_E_DS, 0, 0},
	{"strtrunk", 84, QVC_E_DS, 0, 0},
	{"sub", 13, QVC_E_DS, 0, 0},
	{"tokcmp", 0, QVC_E_DS, QVC_M_FILTER, 0},
	{"ugt", 7, QVC_E_DS, 0, 0},
	{"ult", 8, QVC_E_DS, 0, 0},
	{"xor", 12, QVC_E_DS, 0, 0},
};

/* The call-form mnemonics: fixed arity, a kind mask per argument. */
struct qvc_callform {
	const char *name;
	uint16_t op;
	int nargs;
	int kinds[3];
};

static const struct qvc_callform parsetab[] = {
	{"table_set", 0x73, 3, {QVC_TK_TREG, QVC_TK_STR | QVC_TK_REG, QVC_TK_NUM | QVC_TK_REG}},
	{"table_get", 0x72, 3, {QVC_TK_TREG, QVC_TK_STR | QVC_TK_REG, QVC_TK_REG}},
	{"table_find", 0x74, 3, {QVC_TK_TREG, QVC_TK_STR | QVC_TK_REG, QVC_TK_TREG}},
	{"packet_debug", 0x6d, 1, {QVC_TK_NUM | QVC_TK_REG, 0, 0}},
	{"table_first", 0x75, 3, {QVC_TK_TREG, QVC_TK_TREG, QVC_TK_REG}},
	{"table_next", 0x76, 3, {QVC_TK_TREG, QVC_TK_TREG, QVC_TK_REG}},
};

#define QVC_N(a) (sizeof(a) / sizeof((a)[0]))

/* Modules that modinsert names (the engine's module numbers). */
static const struct {
	const char *name;
	int num;
} qvc_modules[] = {{"scan", 1}, {"lex", 2}, {"base64", 3}, {"uri", 4}, {"zed", 5}};

/* The encoder's view of a line. */
struct qvc_enc_ctx {
	const struct qvc_asm_line *ln;
	const struct qvc_tok *v;     /* the values after the destination */
	int nv;
	struct qvx_insn in;
};

struct qvx_insn *qvc_asm_emit(struct qvc_parse *pinfo, uint16_t op, uint8_t flags, int32_t op1, int32_t op2)
{
	struct qvx_insn *in = growops(pinfo);

	in->qi_op = op;
	in->qi_flags = flags;
	in->qi_op1 = op1;
	in->qi_op2 = op2;
	return in;
}

static int qvc_mnem_cmp(const void *key, const void *ent)
{
	return strcmp(key, ((const struct qvc_mnem *)ent)->name);
}

static const struct qvc_mnem *qvc_mnem_find(const char *name)
{
	return bsearch(name, qvc_mnems, QVC_N(qvc_mnems), sizeof(qvc_mnems[0]), qvc_mnem_cmp);
}

/* Opcodes that only payload filters (reader state 3) may use. */
static int opbar(unsigned op, enum qvc_state state)
{
	switch (op & 0x7f) {
	case QVX_OP_LOG:
	case QVX_OP_LOGR:
	case QVX_OP_DROP:
	case QVX_OP_STARTCOUNT:
	case QVX_OP_EDREPLACE:
	case QVX_OP_EDREPLACEFILL:
	case QVX_OP_EDINSERT:
	case QVX_OP_EDDELETE:
		return state != QVC_ST_FILTER;
	default:
		return 0;
	}
}

/* Appends the encoded instruction after the checks of the context and of
 * the instruction set; one that fails them is kept as a NOP, so that the
 * indices stay as they are and the run fails at the end. */
static void qvc_asm_put(struct qvc_parse *pinfo, const char *mnem, struct qvx_insn in)
{
	if (opbar(in.qi_op, pinfo->state)) {
		errf(pinfo, "instruction not allowed in this context");
		memset(&in, 0, sizeof(in));
	} else if (!qvx_opcode_known(in.qi_op)) {
		errf(pinfo, "internal op table check failed, instruction %s", mnem);
		memset(&in, 0, sizeof(in));
	}
	*growops(pinfo) = in;
}

/* ---- call form ---- */

static const struct qvc_callform *qvc_callform_find(const char *name)
{
	for (size_t i = 0; i < QVC_N(parsetab); i++)
		if (strcmp(parsetab[i].name, name) == 0)
			return &parsetab[i];
	return NULL;
}

static void qvc_asm_callform(struct qvc_parse *pinfo, const struct qvc_asm_line *ln, const struct qvc_callform *c)
{
	struct qvx_insn in = {.qi_op = c->op};

	if (ln->ntok != c->nargs) {
		errf(pinfo, "incorrect %d args for %s (requires %d)", ln->ntok, c->name, c->nargs);
		return;
	}
	for (int i = 0; i < c->nargs; i++)
		if (!(ln->tok[i].kind & c->kinds[i]))
			errf(pinfo, "invalid arg %d type for %s", i + 1, c->name);
	if (!(ln->tok[0].kind & (QVC_TK_REG | QVC_TK_TREG)))
		errf(pinfo, "dst not reg");
	in.qi_flags = (uint8_t)(ln->tok[0].val & QVX_INSN_RD_MASK);
	if (c->nargs > 1) {
		in.qi_op1 = ln->tok[1].val;
		if (ln->tok[1].kind == QVC_TK_REG)
			in.qi_flags |= QVX_INSN_OP1_REG;
		in.qi_op2 = ln->tok[2].val;
		if (ln->tok[2].kind == QVC_TK_REG)
			in.qi_flags |= QVX_INSN_OP2_REG;
	}
	qvc_asm_put(pinfo, c->name, in);
}

/* ---- encodings beyond destination and source ---- */

static const char *qvc_src_text(const struct qvc_enc_ctx *e)
{
	return e->nv > 0 ? e->v[0].text : "";
}

static void qvc_set_op1(struct qvc_enc_ctx *e, int32_t v)
{
	e->in.qi_op1 = v;
	e->in.qi_flags &= (uint8_t)~QVX_INSN_OP1_REG;
}

static void qvc_enc_load(struct qvc_parse *pinfo, struct qvc_enc_ctx *e, int little)
{
	int width = e->nv > 0 ? e->v[0].val : 0;

	if (width == 2)
		e->in.qi_op = little ? QVX_OP_LOAD2LE : QVX_OP_LOAD2BE;
	else if (width == 4)
		e->in.qi_op = little ? QVX_OP_LOAD4LE : QVX_OP_LOAD4BE;
	else
		errf(pinfo, "invalid load size");
	qvc_set_op1(e, 0);
	if (e->nv > 1) {
		e->in.qi_op1 = e->v[1].val;
		if (e->v[1].kind == QVC_TK_REG)
			e->in.qi_flags |= QVX_INSN_OP1_REG;
	}
}

/* The record of the payload filter being read, NULL outside one (in
 * contexts, subs and init blocks). */
static const uint8_t *qvc_open_pfilter(const struct qvc_parse *pinfo)
{
	if (pinfo->state != QVC_ST_FILTER || pinfo->pf.index == 0)
		return NULL;
	return qvc_vec_at(&pinfo->pfilters, pinfo->pf.index);
}

/* A per-connection variable: the name unchanged (a connection type's),
 * then as "<filter id>:<name>" (the filter's own). */
static void qvc_enc_var(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	const char *name = qvc_src_text(e);
	const uint8_t *pf = qvc_open_pfilter(pinfo);
	int64_t v = 0;
	int found = smap_find(&pinfo->var_words, name, &v);

	if (!found && pf != NULL) {
		size_t n = strlen(name) + 16;
		char *scoped = qvc_xmalloc(n);
		(void)snprintf(scoped, n, "%u:%s", qvx_get_u32(pf, QVX_PF_ID), name);
		found = smap_find(&pinfo->var_words, scoped, &v);
		free(scoped);
	}
	if (!found)
		errf(pinfo, "undefined variable name %s", name);
	qvc_set_op1(e, (int32_t)v);
}

static void qvc_enc_gvar(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	int64_t v = 0;

	if (!smap_find(&pinfo->var_globals, qvc_src_text(e), &v))
		errf(pinfo, "undefined variable name %s", qvc_src_text(e));
	qvc_set_op1(e, (int32_t)v);
}

/* The filter's pattern groups are numbered in reading order; the filter's
 * end tag writes their count into its record. */
static void qvc_enc_pg(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	if (qvc_open_pfilter(pinfo) == NULL) {
		errf(pinfo, "can't use 'pg' in sub, use explicit pgset instead");
		return;
	}
	qvc_set_op1(e, (int32_t)pinfo->pf.pgroups++);
}

/* replace/insert <position> "<text>": the text's offset from the filter's
 * first string in the low half, the position in the high half. */
static void qvc_enc_edit(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	const uint8_t *pf = qvc_open_pfilter(pinfo);
	const struct qvc_tok *s = e->nv > 0 ? &e->v[e->nv - 1] : NULL;
	int32_t pos = e->nv > 1 ? e->v[e->nv - 2].val : 0;
	uint32_t rel;

	if (s == NULL || s->kind != QVC_TK_STR) {
		errf(pinfo, "missing edit string for %s", e->ln->mnem);
		return;
	}
	rel = (uint32_t)s->val - (pf != NULL ? qvx_get_u32(pf, QVX_PF_STRBASE) : 0);
	if (rel > 255)
		errf(pinfo, "per filter string data limit exceeded");
	qvc_set_op1(e, (int32_t)((rel & 0xffffu) + 65536u * (uint32_t)pos));
}

static int32_t qvc_pair(const struct qvc_enc_ctx *e)
{
	uint32_t lo = e->nv > 0 ? (uint32_t)e->v[0].val & 0xffffu : 0;
	uint32_t hi = e->nv > 1 ? (uint32_t)e->v[1].val : 0;

	return (int32_t)(lo + 65536u * hi);
}

/* The rule entry whose code is being read: the last entry of its tag
 * (its pattern's last part); NULL outside a pattern rule. */
static uint8_t *qvc_open_rule(struct qvc_parse *pinfo)
{
	const struct qvc_vec *t = &pinfo->tags[pinfo->code.tag];

	if (pinfo->state != QVC_ST_FILTER || pinfo->code.kind != QVC_CODE_RULE || pinfo->code.event_rule || t->n == 0)
		return NULL;
	return qvc_vec_at(t, t->n - 1);
}

/* The rule gets the tag's next counter number; the rule's end makes the
 * filter's next rule element its counter. */
static void qvc_enc_startcount(struct qvc_parse *pinfo)
{
	uint8_t *rule = qvc_open_rule(pinfo);
	uint32_t tag = pinfo->code.tag;

	if (rule == NULL) {
		errf(pinfo, "cannot use startcount in sub");
		return;
	}
	if (rule[QVX_RR_FLAGS] & QVX_RRF_COUNTER) {
		errf(pinfo, "internal error on suffix counter");
	} else if (pinfo->tag_counter[tag] >= QVC_MAX_SUFFIX_COUNTER) {
		errf(pinfo, "too many counters");
	} else {
		qvx_put_u16(rule, QVX_RR_COUNTER, (uint16_t)++pinfo->tag_counter[tag]);
		rule[QVX_RR_FLAGS] |= QVX_RRF_COUNTER;
	}
}

static void qvc_enc_src(struct qvc_enc_ctx *e)
{
	if (e->nv == 0) {
		e->in.qi_op1 = e->in.qi_flags & QVX_INSN_RD_MASK;
		e->in.qi_flags |= QVX_INSN_OP1_REG;
	}
}

static void qvc_enc_type(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	uint32_t idx = 0;

	if (!qvc_type_find(pinfo, qvc_src_text(e), &idx))
		errf(pinfo, "lex type not defined");
	qvc_set_op1(e, (int32_t)idx);
}

/* The first token names a module, or a type for a lexer. */
static void qvc_enc_modinsert(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	const struct qvc_asm_line *ln = e->ln;
	const char *name = ln->ntok > 0 ? ln->tok[0].text : "";
	uint32_t idx = 0;
	int module = -1;

	for (size_t i = 0; i < QVC_N(qvc_modules); i++)
		if (strcmp(name, qvc_modules[i].name) == 0)
			module = qvc_modules[i].num;
	e->in.qi_op2 = 0;
	if (module < 0) {
		if (qvc_type_find(pinfo, name, &idx)) {
			module = QVX_MOD_LEX;
			e->in.qi_op2 = (int32_t)idx;
		} else {
			errf(pinfo, "unrecognised module/type name");
			module = 0;
		}
	}
	e->in.qi_flags = (uint8_t)module;
	e->in.qi_op1 = ln->ntok > 1 ? ln->tok[1].val : 0;
}

static void qvc_enc_signal(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	int64_t num = 0;

	if (pinfo->code.kind == QVC_CODE_RULE && pinfo->code.event_rule)
		errf(pinfo, "cannot signal another event from inside an event rule");
	else if (!smap_find(&pinfo->event_names, qvc_src_text(e), &num))
		errf(pinfo, "event name '%s' not defined", qvc_src_text(e));
	qvc_set_op1(e, (int32_t)num);
}

static void qvc_enc_jump(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	int32_t n = e->nv > 0 ? e->v[0].val : 0;

	if (n == 0)
		errf(pinfo, "invalid jump 0: it targets itself");
	else if (n < 0)
		notef(pinfo, "invalid non forward jump");
	qvc_set_op1(e, (int32_t)pinfo->insn.n + n);
}

static void qvc_enc_sub(struct qvc_parse *pinfo, struct qvc_enc_ctx *e)
{
	int64_t at = 0;

	if (!smap_find(&pinfo->subs, qvc_src_text(e), &at))
		errf(pinfo, "sub name not found");
	qvc_set_op1(e, (int32_t)at);
}

/* Encodings that look things up or add instructions. */
static void qvc_enc_special(struct qvc_parse *pinfo, const struct qvc_mnem *m, struct qvc_enc_ctx *e)
{
	switch (m->enc) {
	case QVC_E_STATE:
		e->in.qi_flags = 0;
		qvc_set_op1(e, get_state(qvc_src_text(e)));
		break;
	case QVC_E_LOADLE:
	case QVC_E_LOADBE:
		qvc_enc_load(pinfo, e, m->enc == QVC_E_LOADLE);
		break;
	case QVC_E_VAR:
		qvc_enc_var(pinfo, e);
		break;
	case QVC_E_GVAR:
		qvc_enc_gvar(pinfo, e);
		break;
	case QVC_E_PG:
		qvc_enc_pg(pinfo, e);
		break;
	case QVC_E_EDIT:
		qvc_enc_edit(pinfo, e);
		break;
	case QVC_E_STARTCOUNT:
		qvc_enc_startcount(pinfo);
		qvc_enc_src(e);
		break;
	case QVC_E_TAG:
		qvc_set_op1(e, e->nv > 0 ? get_tag(pinfo, qvc_src_text(e)) : 0);
		break;
	case QVC_E_CALL:
		qvc_enc_sub(pinfo, e);
		break;
	case QVC_E_JUMP:
		qvc_enc_jump(pinfo, e);
		break;
	case QVC_E_LEXTYPE:
	case QVC_E_LEXREGION:
		qvc_enc_type(pinfo, e);
		break;
	case QVC_E_MODINSERT:
		qvc_enc_modinsert(pinfo, e);
		break;
	case QVC_E_DRULE_ALLOC:
		qvc_set_op1(e, (int32_t)qvc_dport_reference(pinfo, qvc_src_text(e)));
		break;
	case QVC_E_SIGNAL:
		qvc_enc_signal(pinfo, e);
		break;
	default:
		break;
	}
}

/* Encodings of the operand values alone. */
static void qvc_enc_values(const struct qvc_mnem *m, struct qvc_enc_ctx *e)
{
	const char *src = qvc_src_text(e);

	switch (m->enc) {
	case QVC_E_CONST:
		qvc_set_op1(e, m->arg);
		break;
	case QVC_E_FILLDEL:
		qvc_set_op1(e, qvc_pair(e));
		if (e->nv > 1 && e->v[1].kind == QVC_TK_REG)
			e->in.qi_flags |= QVX_INSN_OP1_REG;
		break;
	case QVC_E_COPY:
		qvc_set_op1(e, qvc_pair(e));
		break;
	case QVC_E_SRC:
		qvc_enc_src(e);
		break;
	case QVC_E_STRSET:
		qvc_set_op1(e, (int32_t)((uint32_t)(e->nv > 0 ? e->v[0].val : 0) * 256u +
					 (uint32_t)(e->nv > 1 ? e->v[1].val : 0)));
		break;
	case QVC_E_PROTO:
		qvc_set_op1(e, strcmp(src, "tcp") == 0 ? 6 : strcmp(src, "udp") == 0 ? 17 : e->in.qi_op1);
		break;
	case QVC_E_BOOL:
		qvc_set_op1(e, boolattr(src));
		break;
	default:
		break;
	}
}

/* Destination and source (the common form). */
static void qvc_enc_start(const struct qvc_asm_line *ln, struct qvc_enc_ctx *e, uint16_t op)
{
	int dst = ln->ntok > 0 && ln->tok[0].kind == QVC_TK_REG;

	memset(e, 0, sizeof(*e));
	e->ln = ln;
	e->v = ln->tok + dst;
	e->nv = ln->ntok - dst;
	e->in.qi_op = op;
	if (dst)
		e->in.qi_flags = (uint8_t)(ln->tok[0].val & QVX_INSN_RD_MASK);
	if (e->nv > 0) {
		e->in.qi_op1 = e->v[0].val;
		if (e->v[0].kind == QVC_TK_REG)
			e->in.qi_flags |= QVX_INSN_OP1_REG;
	}
}

void qvc_asm_encode(struct qvc_parse *pinfo, const struct qvc_asm_line *ln)
{
	const struct qvc_callform *c = qvc_callform_find(ln->mnem);
	const struct qvc_mnem *m;
	struct qvc_enc_ctx e;

	if (c != NULL) {
		qvc_asm_callform(pinfo, ln, c);
		return;
	}
	m = qvc_mnem_find(ln->mnem);
	if (m == NULL || ((m->flags & QVC_M_FILTER) && pinfo->state != QVC_ST_FILTER)) {
		errf(pinfo, "unrecognised instruction");
		return;
	}
	qvc_enc_start(ln, &e, m->op);
	qvc_enc_special(pinfo, m, &e);
	qvc_enc_values(m, &e);
	if (ln->neg)
		e.in.qi_op = (uint16_t)((e.in.qi_op & 0xffu) + QVX_OP_NEGATE);
	qvc_asm_put(pinfo, ln->mnem, e.in);
	if (m->enc == QVC_E_LEXREGION) {
		qvc_asm_put(pinfo, ln->mnem, (struct qvx_insn){.qi_op = QVX_OP_CLOSE});
		qvc_asm_put(pinfo, ln->mnem, (struct qvx_insn){.qi_op = QVX_OP_MODREMOVE, .qi_op1 = 1});
	}
}

/* Set-up check of the instruction set table (numbers at most 250, no
 * repeats) and of the mnemonic tables (sorted, names unique). */
void qvc_opinit_check(struct qvc_parse *pinfo)
{
#define QVC_OPNUM(id, mn, num) num,
	static const int ops[] = {QVX_OPCODE_LIST(QVC_OPNUM)};
#undef QVC_OPNUM
	unsigned char seen[256] = {0};

	for (size_t i = 0; i < QVC_N(ops); i++) {
		if (ops[i] < 0 || ops[i] > 250) {
			errf(pinfo, "internal error in optable, invalid op");
			continue;
		}
		if (seen[ops[i]]++)
			errf(pinfo, "internal error in optable, repeat entry");
	}
	for (size_t i = 1; i < QVC_N(qvc_mnems); i++)
		if (strcmp(qvc_mnems[i - 1].name, qvc_mnems[i].name) >= 0)
			errf(pinfo, "internal error in optable, repeat entry");
	for (size_t i = 0; i < QVC_N(parsetab); i++)
		if (qvc_mnem_find(parsetab[i].name) != NULL)
			errf(pinfo, "internal error in optable, repeat entry");
}
