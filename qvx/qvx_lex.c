/*
 * The lex module's record and decoder: the loop that runs lexer
 * instructions over a module's data, stopping for want of data and
 * resuming at the stored instruction with the next chunk, and the raising
 * of lexer errors (801 and 802 may be caught by an armed handler).
 *
 * Everything the program names comes from the image: the instruction
 * index is checked against the program before each fetch, every index an
 * instruction carries against its vector where it is used, and a pass
 * that runs QVX_LEX_STALL instructions without reading a byte is taken as
 * a loop without progress.
 */
#include "qvx_lex.h"

#define QVX_LEX_STALL 65536

const struct qvx_lextype lex_typetab[QVX_LEX_NTYPES] = {
	[QVX_LEX_BYTE] = { "BYTE", lexop_byte },
	[QVX_LEX_LILEND2] = { "LILEND2", lexop_multibyte },
	[QVX_LEX_LILEND4] = { "LILEND4", lexop_multibyte },
	[QVX_LEX_BIGEND2] = { "BIGEND2", lexop_multibyte },
	[QVX_LEX_BIGEND4] = { "BIGEND4", lexop_multibyte },
	[QVX_LEX_BLOB] = { "BLOB", lexop_blob },
	[QVX_LEX_STRUCT] = { "STRUCT", lexop_struct },
	[QVX_LEX_STRING] = { "STRING", lexop_string },
	[QVX_LEX_STRING_HOLD] = { "STRING_HOLD", lexop_string },
	[QVX_LEX_STRING_INIT] = { "STRING_INIT", NULL },
	[QVX_LEX_DSTRING] = { "DSTRING", lexop_dstring },
	[QVX_LEX_DSTRING_NOCASE] = { "DSTRING_NOCASE", lexop_dstring },
	[QVX_LEX_DSTRING_FINI] = { "DSTRING_FINI", lexop_nop },
	[QVX_LEX_REGEX] = { "REGEX", lexop_regex },
	[QVX_LEX_BYTESCAN] = { "BYTESCAN", lexop_bytescan },
	[QVX_LEX_MUNCH] = { "MUNCH", lexop_munch },
	[QVX_LEX_TOKEN] = { "TOKEN", lexop_token },
	[QVX_LEX_PEEK] = { "PEEK", lexop_peek },
	[QVX_LEX_NUMBER] = { "NUMBER", lexop_number },
	[QVX_LEX_PSEUDO] = { "PSEUDO", lexop_nop },
	[QVX_LEX_CHOICE] = { "CHOICE", lexop_choice },
	[QVX_LEX_CHOICE_END] = { "CHOICE_END", NULL },
	[QVX_LEX_CASE] = { "CASE", NULL },
	[QVX_LEX_CASE_DEFAULT] = { "CASE_DEFAULT", NULL },
	[QVX_LEX_MIN] = { "MIN", lexop_minmax },
	[QVX_LEX_MAX] = { "MAX", lexop_minmax },
	[QVX_LEX_TAG_RESET] = { "TAG_RESET", lexop_tagprocess },
	[QVX_LEX_TAG_PROCESS] = { "TAG_PROCESS", lexop_tagprocess },
	[QVX_LEX_TAG_SKIP] = { "TAG_SKIP", lexop_tagskip },
	[QVX_LEX_TAG_SCAN] = { "TAG_SCAN", lexop_tagscan },
	[QVX_LEX_EXEC] = { "EXEC", lexop_exec },
	[QVX_LEX_LOOP] = { "LOOP", lexop_loop },
	[QVX_LEX_REP] = { "REP", lexop_rep },
	[QVX_LEX_BREAK] = { "BREAK", lexop_jump },
	[QVX_LEX_ONERROR] = { "ONERROR", lexop_nop },
	[QVX_LEX_FIXUP] = { "FIXUP", NULL },
	[QVX_LEX_JUMP] = { "JUMP", lexop_jump },
	[QVX_LEX_IF_THEN] = { "IF_THEN", lexop_ifthen },
	[QVX_LEX_WHILE_DO] = { "WHILE_DO", lexop_whiledo },
	[QVX_LEX_SCOPE_POP] = { "SCOPE_POP", lexop_scopepop },
	[QVX_LEX_LIMIT] = { "LIMIT", lexop_limit },
	[QVX_LEX_LIMIT_END] = { "LIMIT_END", lexop_limitend },
	[QVX_LEX_TRY] = { "TRY", lexop_try },
	[QVX_LEX_TRY_END] = { "TRY_END", lexop_tryend },
	[QVX_LEX_CATCH] = { "CATCH", lexop_catch },
	[QVX_LEX_CATCH_END] = { "CATCH_END", lexop_catchend },
	[QVX_LEX_TOKBUF] = { "TOKBUF", lexop_tokbuf },
	[QVX_LEX_TOKBUF_END] = { "TOKBUF_END", lexop_tokbufend },
	[QVX_LEX_TOKBUF_CTRL] = { "TOKBUF_CTRL", lexop_tokbufctrl },
	[QVX_LEX_TOKCMPI] = { "TOKCMPI", lexop_tokcmpi },
	[QVX_LEX_CLR] = { "CLR", lexop_clr },
	[QVX_LEX_PLUG] = { "PLUG", lexop_plug },
	[QVX_LEX_DBG] = { "DBG", lexop_dbg },
	[QVX_LEX_TRUE] = { "TRUE", lexop_cond },
	[QVX_LEX_FALSE] = { "FALSE", lexop_cond },
	[QVX_LEX_NULL] = { "NULL", lexop_null },
};

/* ---- the record ---- */

struct qvx_module *
create_lex(struct qvx_bag *bag)
{
	struct qvx_lexmod *lx = qvx_modalloc(bag, sizeof(*lx));

	if (lx == NULL)
		return NULL;
	lx->lx_head.qm_type = QVX_MOD_LEX;
	lx->lx_head.qm_process = lex_decode;
	/* the start instruction unless the insertion names one */
	lx->lx_next = bag->qb_regs != NULL ? bag->qb_regs->rb_r[3] : 0;
	lx->lx_guardpos = 0xFFFFFFFFu;
	return &lx->lx_head;
}

/*
 * A lexer removed while it bypasses modules above it: the removal linked
 * the module below it to the bypass target, so the bypassed modules are
 * put back between them.  At connection clean-up (no context) the
 * bypassed modules are destroyed here, since the clean-up walk goes on
 * from the lexer's next module, the target.
 */
static void
lex_unbypass(struct qvx_bag *bag, struct qvx_lexmod *lx)
{
	struct qvx_module *first = lx->lx_savednext, *target = lx->lx_head.qm_next, *last, *s, *next;

	lx->lx_savednext = NULL;
	if (first == NULL || target == NULL)
		return;
	if (bag == NULL) {
		for (s = first; s != NULL && s != target; s = next) {
			next = s->qm_next;
			qvx_mod_destroy(NULL, s);
		}
		return;
	}
	for (last = first; last->qm_next != NULL && last->qm_next != target; last = last->qm_next)
		;
	first->qm_prev = target->qm_prev;
	if (first->qm_prev != NULL)
		first->qm_prev->qm_next = first;
	else
		bag->qb_dir->qd_bottom = first;
	target->qm_prev = last;
}

int
destroy_lex(struct qvx_bag *bag, struct qvx_module *m)
{
	struct qvx_lexmod *lx = (struct qvx_lexmod *)m;

	ZR_ASSERT(m->qm_type == QVX_MOD_LEX);
	if (lx->lx_tokbuf != NULL)
		qvx_tagbuf_free(lx->lx_tokbuf);
	lx->lx_tokbuf = NULL;
	lx->lx_toklen = 0;
	lex_unbypass(bag, lx);
	qvx_cleanup(m);
	return 0;
}

/* ---- the decoder ---- */

int
lex_is_return(const uint8_t *prog, uint32_t nprog, uint32_t entry)
{
	return entry > 0 && entry - 1 < nprog && lex_insn_type(prog, entry - 1) == QVX_LEX_STRUCT;
}

/*
 * The name of the structure around instruction `at`: the string of the
 * nearest NULL instruction at or before it ("?" when none); *from is
 * that instruction's index.
 */
const char *
lex_struct_name(const uint8_t *fs, uint32_t at, uint32_t *from, int *len)
{
	const uint8_t *prog = qvx_fs_ptr(fs, QVX_FS_LEX), *s;
	uint32_t n = qvx_fs_u32(fs, QVX_FS_NLEX), i, l;

	*from = 0;
	*len = 1;
	if (prog == NULL || n == 0)
		return "?";
	for (i = (at < n ? at : n - 1) + 1; i-- > 0;) {
		if (lex_insn_type(prog, i) != QVX_LEX_NULL)
			continue;
		if (qvx_pool_str(fs, lex_insn_arg(prog, i), &s, &l) != 0)
			break;
		*from = i;
		*len = (int)l;
		return (const char *)s;
	}
	return "?";
}

/* An entry in the connection's debug event ring, when it records. */
void
lex_ring(struct qvx_bag *bag, uint32_t code, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
    uint32_t e, uint32_t f)
{
	struct qvx_capture *cc = bag->qb_cs->cs_capture;
	uint32_t *ev;

	if (cc == NULL || !cc->cc_recording)
		return;
	ev = cc->cc_audit[cc->cc_seq % 32];
	ev[0] = (cc->cc_seq << 20) | (code & 0xFFFFFu);
	ev[1] = a;
	ev[2] = b;
	ev[3] = c;
	ev[4] = d;
	ev[5] = e;
	ev[6] = f;
	ev[7] = 0;
	cc->cc_seq++;
}

static void
lex_trace(const struct qvx_lexrun *r, uint32_t ip, uint32_t type, uint32_t arg)
{
	const struct qvx_lexmod *lx = r->lr_lx;
	uint32_t from;
	int len;
	const char *name = lex_struct_name(r->lr_bag->qb_fs, ip, &from, &len);

	QVX_TRACE(3, "[%04u:%04u:%04u >%d] [%.*s] @ %d v=%d next is %s [%d]\n",
	    lex_off(r, r->lr_p), lex_off(r, r->lr_end), lex_off(r, r->lr_cend),
	    (int)lx->lx_limit, len, name, (int)ip, (int)lx->lx_value,
	    type < QVX_LEX_NTYPES ? lex_typetab[type].lt_name : "?", (int)arg);
}

/* The readable end: the chunk's end, or the active limit inside it. */
void
lex_set_end(struct qvx_lexrun *r)
{
	const struct qvx_lexmod *lx = r->lr_lx;
	uint32_t pos = lex_off(r, r->lr_p);

	r->lr_end = r->lr_cend;
	if (!(lx->lx_flags & QVX_LEXF_LIMIT))
		return;
	if (lx->lx_limit <= pos)
		r->lr_end = r->lr_p;
	else if (lx->lx_limit - pos < (uint32_t)(r->lr_cend - r->lr_p))
		r->lr_end = r->lr_p + (lx->lx_limit - pos);
}

/* An active limit ends at or before the chunk's end. */
int
lex_limit_cuts(const struct qvx_lexrun *r)
{
	return (r->lr_lx->lx_flags & QVX_LEXF_LIMIT) && r->lr_lx->lx_limit <= lex_off(r, r->lr_cend);
}

/* The readable data ends at an active limit. */
int
lex_limit_reached(const struct qvx_lexrun *r)
{
	return (r->lr_lx->lx_flags & QVX_LEXF_LIMIT) && r->lr_lx->lx_limit <= lex_off(r, r->lr_end);
}

/*
 * The running instruction has read everything readable and stays: with
 * a limit that ends inside the data it can never finish (the loop then
 * raises "lex-limit"), otherwise it waits for the next chunk.
 */
int
lex_stay(struct qvx_lexrun *r)
{
	r->lr_lx->lx_next = r->lr_ip;
	return lex_limit_cuts(r) ? QVX_LEXR_NEXT : QVX_LEXR_WAIT;
}

/* Where a structure entered at instruction i starts: a type's first
 * entry is the NULL that names it, passed over on entry (a NULL reached
 * any other way ends a structure). */
uint32_t
lex_entry(const uint8_t *prog, uint32_t nprog, uint32_t i)
{
	if (i + 1 < nprog && lex_insn_type(prog, i) == QVX_LEX_NULL)
		return i + 1;
	return i;
}

int
lex_goto(struct qvx_lexrun *r, uint32_t target)
{
	if (target >= r->lr_nprog)
		return lex_badindex(r, "instruction");
	r->lr_lx->lx_next = target;
	return QVX_LEXR_NEXT;
}

int
qvx_lex_err(int code, struct qvx_lexrun *r, uint32_t resume, const uint8_t *pos, const char *note)
{
	struct qvx_bag *bag = r->lr_bag;
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t rel = (uint32_t)(pos - r->lr_data);

	QVX_TRACE(3, "err %d ", code);
	if ((code == QVX_LEX_ELIMIT || code == QVX_LEX_ECHECK) && (lx->lx_flags & QVX_LEXF_TRY)) {
		if (lx->lx_handler != 0) {
			/* the handler runs disarmed until its CATCH_END */
			lx->lx_next = lx->lx_handler;
			lx->lx_value = lx->lx_caught = (uint32_t)code;
			lx->lx_flags &= (uint8_t)~(QVX_LEXF_TRY | QVX_LEXF_TOKEN);
			push_skip(lx);
			return 0;
		}
		QVX_STAT(RUNTIME_ERRS, 1);
	}
	lx->lx_next = resume;
	if (code > 0)
		code = -code;
	return qvx_log_err(bag, code, rel < QVX_LEX_RELMAX ? rel : (uint32_t)bag->qb_dir->qd_pos, NULL,
	    note);
}

/* A malformed program: counted as a run-time error, never caught. */
int
lex_fault(struct qvx_lexrun *r, int code, const char *note)
{
	QVX_STAT(RUNTIME_ERRS, 1);
	return qvx_lex_err(code, r, r->lr_ip, r->lr_p, note);
}

/* An index from the image outside its vector. */
int
lex_badindex(struct qvx_lexrun *r, const char *what)
{
	QVX_TRACE(1, "lex: %s index outside the image at instruction %u\n", what, r->lr_ip);
	QVX_STAT(RUNTIME_ERRS, 1);
	return qvx_lex_err(QVX_ERR_RUNTIME, r, r->lr_ip, r->lr_p, "runtime-err");
}

/* Stops for want of data: the pending data goes up to the next module. */
int
lex_stop(struct qvx_lexrun *r)
{
	struct qvx_bag *bag = r->lr_bag;
	struct qvx_module *m = &r->lr_lx->lx_head;
	const uint8_t *from = r->lr_data;

	/* what TAG_PROCESS (or a region operation) handed on is gone */
	if (m->qm_data >= r->lr_data && m->qm_data <= r->lr_cend)
		from = m->qm_data;
	bag->qb_cur = m;
	return qvx_pushup_async(bag, from, (uint32_t)(r->lr_cend - from));
}

void
lex_run_init(struct qvx_lexrun *r, struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_lexmod *lx = (struct qvx_lexmod *)bag->qb_cur;

	ZR_ASSERT(lx->lx_head.qm_type == QVX_MOD_LEX);
	r->lr_bag = bag;
	r->lr_lx = lx;
	r->lr_data = r->lr_p = data;
	r->lr_cend = data + len;
	r->lr_base = lx->lx_head.qm_start;
	r->lr_prog = qvx_fs_ptr(bag->qb_fs, QVX_FS_LEX);
	r->lr_nprog = r->lr_prog != NULL ? qvx_fs_u32(bag->qb_fs, QVX_FS_NLEX) : 0;
	r->lr_ip = lx->lx_next;
	r->lr_type = r->lr_arg = 0;
	r->lr_rc = 0;
	r->lr_ops = 0;
	lex_set_end(r);
	QVX_STAT(LEX_BYTES, len);
}

/* Types 0 to 18 read data; a blob of length 0 needs none. */
static int
lex_reads(uint32_t type, uint32_t arg, uint32_t value)
{
	if (type == QVX_LEX_BLOB)
		return (arg != 0 ? arg : value) != 0;
	return type <= QVX_LEX_NUMBER;
}

static int
lex_exec_one(struct qvx_lexrun *r, uint32_t ip)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t type = lex_insn_type(r->lr_prog, ip);
	uint32_t arg = lex_insn_arg(r->lr_prog, ip);
	qvx_lexop fn;

	if (ZR_TRACE_ON(3, QVX_AREA))
		lex_trace(r, ip, type, arg);
	lex_ring(r->lr_bag, QVX_LEX_RING_INSN + type, lex_off(r, r->lr_p), lex_off(r, r->lr_end),
	    lex_off(r, r->lr_cend), ip, lx->lx_value, arg);
	r->lr_ip = ip;
	r->lr_type = type;
	r->lr_arg = arg;
	if (r->lr_p == r->lr_end && lex_reads(type, arg, lx->lx_value)) {
		if (lex_limit_cuts(r))
			return qvx_lex_err(QVX_LEX_ELIMIT, r, ip, r->lr_p, "lex-limit");
		return QVX_LEXR_WAIT;
	}
	r->lr_ops++;
	lx->lx_next = ip + 1;
	fn = type < QVX_LEX_NTYPES ? lex_typetab[type].lt_fn : NULL;
	if (fn == NULL) {
		QVX_TRACE(3, "lex halt on unrecognised instruction\n");
		return lex_fault(r, QVX_LEX_EPROG, "lex-bad-tip");
	}
	return fn(r);
}

static int
lex_loop(struct qvx_lexrun *r)
{
	const uint8_t *moved = r->lr_p;
	uint32_t still = 0;

	for (;;) {
		uint32_t ip = r->lr_lx->lx_next;
		int rc;

		r->lr_ip = ip;
		if (ip >= r->lr_nprog)
			return lex_badindex(r, "instruction");
		if (r->lr_p != moved) {
			moved = r->lr_p;
			still = 0;
		} else if (++still > QVX_LEX_STALL) {
			QVX_TRACE(3, "in null loop saloon @ %d\n", (int)lex_off(r, r->lr_p));
			return qvx_lex_err(QVX_LEX_ELOOP, r, ip, r->lr_p, "jump-loop");
		}
		rc = lex_exec_one(r, ip);
		if (rc == QVX_LEXR_NEXT)
			continue;
		if (rc == QVX_LEXR_WAIT)
			return lex_stop(r);
		return rc == QVX_LEXR_DONE ? r->lr_rc : rc;
	}
}

int
lex_run(struct qvx_lexrun *r)
{
	int rc = lex_loop(r);

	QVX_STAT(LEX_OPS, r->lr_ops);
	r->lr_ops = 0;
	return rc;
}

int
lex_decode(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_lexmod *lx = (struct qvx_lexmod *)bag->qb_cur;
	struct qvx_lexrun r;

	if (!lx->lx_started) {
		const uint8_t *prog = qvx_fs_ptr(bag->qb_fs, QVX_FS_LEX);

		if (lx->lx_head.qm_arg != 0)
			lx->lx_next = lx->lx_head.qm_arg;
		if (prog != NULL)
			lx->lx_next = lex_entry(prog, qvx_fs_u32(bag->qb_fs, QVX_FS_NLEX), lx->lx_next);
		lx->lx_started = 1;
	}
	lex_run_init(&r, bag, data, len);
	return lex_run(&r);
}
