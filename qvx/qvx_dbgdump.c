/*
 * Debug dump: a 2048-byte text snapshot of a connection's engine state,
 * logged as action 518 with the text as the record's data.
 *
 * Each field is a label and a number (decimal, or 8 hexadecimal digits),
 * padded with spaces to the next multiple of 16 columns; a field that
 * does not fit writes its label only, and writing stops at the end.
 */
#include <stdio.h>

#include "qvx_int.h"
#include "qvx_lex.h"

#define QVX_DUMP_SIZE   2048
#define QVX_DUMP_DATA   128

struct qvx_dumpbuf {
	char *db_buf;
	size_t db_len;
	int db_full;
};

static void
qvx_dump_raw(struct qvx_dumpbuf *d, const char *s, size_t n)
{
	if (d->db_full)
		return;
	if (d->db_len + n > QVX_DUMP_SIZE) {
		n = QVX_DUMP_SIZE - d->db_len;
		d->db_full = 1;
	}
	memcpy(d->db_buf + d->db_len, s, n);
	d->db_len += n;
}

static void
qvx_dump_pad(struct qvx_dumpbuf *d)
{
	while (!d->db_full && d->db_len % 16 != 0) {
		if (d->db_len >= QVX_DUMP_SIZE) {
			d->db_full = 1;
			break;
		}
		d->db_buf[d->db_len++] = ' ';
	}
}

static void
qvx_dump_field(struct qvx_dumpbuf *d, const char *label, uint32_t v, int hex)
{
	char num[16];
	size_t ll = strlen(label), nl;

	nl = (size_t)snprintf(num, sizeof(num), hex ? "%08x" : "%u", v);
	qvx_dump_raw(d, label, ll);
	if (d->db_len + nl <= QVX_DUMP_SIZE)
		qvx_dump_raw(d, num, nl);
	qvx_dump_pad(d);
}

static void
qvx_dump_regs(struct qvx_dumpbuf *d, const struct qvx_bag *bag)
{
	char label[8];
	int i;

	qvx_dump_field(d, "filter=", qvx_pf_id(bag->qb_filter), 0);
	for (i = 0; i < 8; i++) {
		snprintf(label, sizeof(label), "r%d=", i);
		qvx_dump_field(d, label, bag->qb_regs->rb_r[i], 1);
	}
	for (i = 0; i < 8; i++) {
		snprintf(label, sizeof(label), "c%d=", i);
		qvx_dump_field(d, label, bag->qb_cs->cs_creg[i], 1);
	}
}

/* "name+offset" of the lexer program around instruction `at`. */
static void
qvx_dump_lexframe(struct qvx_dumpbuf *d, const struct qvx_bag *bag, uint32_t at)
{
	char num[16];
	uint32_t from;
	int len, nl;
	const char *name = lex_struct_name(bag->qb_fs, at, &from, &len);

	nl = snprintf(num, sizeof(num), "+%u", at - from);
	QVX_TRACE(3, " in %.*s+%d\n", len, name, (int)(at - from));
	qvx_dump_raw(d, name, (size_t)len);
	qvx_dump_raw(d, num, (size_t)nl);
	qvx_dump_pad(d);
}

/* A lexer's interpreter state and its call stack, innermost first. */
static void
qvx_dump_lex(struct qvx_dumpbuf *d, const struct qvx_bag *bag, const struct qvx_lexmod *lx)
{
	const uint8_t *prog = qvx_fs_ptr(bag->qb_fs, QVX_FS_LEX);
	uint32_t n = prog != NULL ? qvx_fs_u32(bag->qb_fs, QVX_FS_NLEX) : 0, i;

	qvx_dump_field(d, "tip=", lx->lx_next, 0);
	qvx_dump_field(d, "top=", lx->lx_depth, 0);
	qvx_dump_field(d, "lim=", lx->lx_limit, 0);
	qvx_dump_field(d, "val=", lx->lx_value, 0);
	qvx_dump_field(d, "try=", lx->lx_handler, 0);
	qvx_dump_lexframe(d, bag, lx->lx_next);
	for (i = lx->lx_depth; i-- > 0;)
		if (lex_is_return(prog, n, lx->lx_stack[i]))
			qvx_dump_lexframe(d, bag, lx->lx_stack[i] - 1);
}

static void
qvx_dump_dir(struct qvx_dumpbuf *d, const struct qvx_bag *bag, const struct qvx_dirstate *dir,
    const char *label)
{
	const struct qvx_module *m;

	qvx_dump_raw(d, label, strlen(label));
	qvx_dump_pad(d);
	qvx_dump_field(d, "pos0=", (uint32_t)dir->qd_pos, 0);
	qvx_dump_field(d, "skip=", (uint32_t)dir->qd_skipuntil, 0);
	qvx_dump_field(d, "open=", dir->qd_regtype, 0);
	qvx_dump_field(d, "flags=", dir->qd_regparam, 1);
	qvx_dump_field(d, "region0=", dir->qd_regstart, 0);
	qvx_dump_field(d, "region#=", (uint32_t)dir->qd_taglen, 0);
	for (m = dir->qd_bottom; m != NULL && m->qm_next != NULL; m = m->qm_next) {
		char mark[5] = { ':', '-', '-', '-', 0 };

		qvx_dump_field(d, m->qm_type < QVX_MOD_NTYPES ? qvx_mod_names[m->qm_type] : "?",
		    m->qm_pos, 0);
		if (m == bag->qb_cur) {
			qvx_dump_raw(d, "[current]", 9);
			qvx_dump_pad(d);
		}
		qvx_dump_field(d, "pos0=", m->qm_start, 0);
		qvx_dump_field(d, "posE=", m->qm_end, 0);
		if (m->qm_flags & QVX_MODF_COLLECT)
			mark[1] = 'B';
		if (m->qm_flags & QVX_MODF_OWNER)
			mark[2] = 'O';
		if (m->qm_flags & QVX_MODF_REMOVED)
			mark[3] = 'D';
		qvx_dump_raw(d, mark, 4);
		qvx_dump_pad(d);
		if (m->qm_type == QVX_MOD_LEX)
			qvx_dump_lex(d, bag, (const struct qvx_lexmod *)m);
		if (!(bag->qb_flags & QVX_BAGF_NODATA) && m->qm_data != NULL) {
			qvx_dump_raw(d, (const char *)m->qm_data,
			    m->qm_len < QVX_DUMP_DATA ? m->qm_len : QVX_DUMP_DATA);
			qvx_dump_pad(d);
		}
	}
}

void
qvx_dbgdump(struct qvx_bag *bag, int code, const char *note)
{
	struct qvx_constate *cs = bag->qb_cs;
	struct qvx_dumpbuf d;
	const uint8_t *logdata = bag->qb_logdata;
	uint32_t loglen = bag->qb_loglen;

	d.db_buf = zr_alloc(QVX_DUMP_SIZE);
	if (d.db_buf == NULL)
		return;
	d.db_len = 0;
	d.db_full = 0;
	if (cs != NULL && cs->cs_capture != NULL && cs->cs_capture->cc_group != NULL)
		qvx_host->zrg_flush(cs->cs_capture->cc_dom, cs->cs_capture->cc_group);
	qvx_dump_field(&d, "pos=", bag->qb_pos, 0);
	qvx_dump_field(&d, "isFwd=", bag->qb_dirflag, 0);
	qvx_dump_field(&d, "cond_drop=", bag->qb_pact, 0);
	qvx_dump_field(&d, "drule=", bag->qb_pact, 0);
	qvx_dump_field(&d, "op=", 0, 0);
	qvx_dump_field(&d, "passive=", bag->qb_passive, 0);
	qvx_dump_field(&d, "passive_edit=", bag->qb_passive, 0);
	if (cs != NULL) {
		if (bag->qb_filter == NULL) {
			bag->qb_filter = qvx_pfilter(bag->qb_fs, 0);
			if (cs->cs_regs != NULL)
				bag->qb_regs = &cs->cs_regs[0];
		}
		if (bag->qb_regs != NULL)
			qvx_dump_regs(&d, bag);
		qvx_dump_dir(&d, bag, &cs->cs_fwd, ":fwd");
		qvx_dump_dir(&d, bag, &cs->cs_bwd, ":bwd");
	}
	bag->qb_logdata = (const uint8_t *)d.db_buf;
	bag->qb_loglen = (uint32_t)d.db_len;
	qvx_host->log_action(bag, code ? code : QVX_ERR_DUMP, QVX_ACT_DUMP,
	    qvx_pf_id(bag->qb_filter), bag->qb_pos, 1, note, 0);
	bag->qb_logdata = logdata;
	bag->qb_loglen = loglen;
	zr_free(d.db_buf);
}
