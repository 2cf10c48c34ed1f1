/*
 * Error reports and logging decisions of the payload engine, and the
 * HTTP plug table.
 */
#include "qvx_int.h"

static int
qvx_err_wants_dump(const struct qvx_bag *bag, int code)
{
	const uint8_t *fs = bag->qb_fs;
	uint8_t dbg = fs[QVX_FS_DEBUG];

	if (bag->qb_cs != NULL && (bag->qb_cs->cs_flags & QVX_CSF_DEBUG))
		return 1;
	if (qvx_fs_u32(fs, QVX_FS_ERRCLASS) & QVX_ERRCLASS_DUMP)
		return 1;
	if (dbg & QVX_FSDBG_ALL)
		return 1;
	if ((dbg & QVX_FSDBG_FLAGGED) && (qvx_pf_flags(bag->qb_filter) & (QVX_PFF2_DEBUG << 8)))
		return 1;
	if (code < 0) {
		int k = -code / 100;

		if (k >= 1 && k <= 8 &&
		    (qvx_fs_u32(fs, QVX_FS_ERRCLASS + 4 * (size_t)k) & QVX_ERRCLASS_DUMP))
			return 1;
	}
	return 0;
}

int
qvx_log_err(struct qvx_bag *bag, int code, uint32_t pos, const struct qvx_insn *in,
    const char *note)
{
	(void)in;
	bag->qb_pos = pos;
	qvx_host->log_action(bag, code, QVX_ACT_DROP, qvx_pf_id(bag->qb_filter), pos, 0, note, 0);
	if (qvx_err_wants_dump(bag, code))
		qvx_dbgdump(bag, code, note);
	QVX_TRACE(3, "err %d at pos %d\n", code, (int)pos);
	return code;
}

/*
 * Logs `code` with the name of the program around instruction `in`: the
 * nearest BREAK before it with a non-zero operand (the pool offset of the
 * program's name, as the compiler marks a program's start).
 */
int
qvx_log_addr(struct qvx_bag *bag, int code, const uint8_t *filter, const struct qvx_insn *in)
{
	uint32_t n, i;
	const struct qvx_insn *v = qvx_insns(bag->qb_fs, &n);

	if (v == NULL || in < v || in >= v + n)
		return code;
	for (i = (uint32_t)(in - v) + 1; i-- > 0;) {
		const uint8_t *name;
		uint32_t len;

		if (v[i].qi_op != QVX_OP_BREAK || v[i].qi_op1 == 0)
			continue;
		if (qvx_pool_str(bag->qb_fs, (uint32_t)v[i].qi_op1, &name, &len) != 0)
			break;
		QVX_TRACE(3, "err at %.*s+%ld\n", (int)len, (const char *)name, (long)(in - &v[i]));
		qvx_host->log_action(bag, code, QVX_ACT_DUMP, qvx_pf_id(filter), bag->qb_pos, 0,
		    (const char *)name, (int)len);
		break;
	}
	return code;
}

/* Whether and how a payload filter logs an action. */
void
qvx_log_action_chk(struct qvx_bag *bag, int action, const uint8_t *filter, uint32_t pos,
    const char *note, int notelen)
{
	uint32_t f = qvx_pf_flags(filter);
	int data = 0;

	if (f & QVX_PFF_NOLOG)
		return;
	if (f & QVX_PFF_DATA) {
		data = 1;
	} else if ((f & (QVX_PFF2_DATAIVL << 8)) && filter != NULL) {
		uint32_t last = qvx_get_u32(filter, QVX_PF_LASTDATA);

		if (bag->qb_time - last >= qvx_get_u32(filter, QVX_PF_DATAIVL)) {
			data = 1;
			/* a run-time field of the installed image */
			qvx_put_u32((uint8_t *)(uintptr_t)filter, QVX_PF_LASTDATA, bag->qb_time);
		}
	}
	if (f & QVX_PFF_PASSIVE)
		action |= QVX_ACT_PASSIVE;
	qvx_host->log_action(bag, 0, action, qvx_pf_id(filter), pos, data, note, notelen);
}

/* ---- HTTP plugs ---- */

#define QVX_PLUG_ROW(id, name, num) { name, num, NULL },
struct qvx_plugrow qvx_plugtab[8] = {
	QVX_PLUG_LIST(QVX_PLUG_ROW)
	{ NULL, 0, NULL }
};
#undef QVX_PLUG_ROW

/* The handler of identifier n lives in row n (the name column is not
 * consulted); identifiers above 7 are ignored.  Written once at start. */
void
qvx_plug_reg(uint32_t id, qvx_plug_fn fn)
{
	if (id > 7)
		return;
	qvx_plugtab[id].pl_fn = fn;
}

int
qvx_plug_call(uint32_t id, struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	if (id > 7 || qvx_plugtab[id].pl_fn == NULL)
		return 0;
	return qvx_plugtab[id].pl_fn(cs, pkt, tok, len);
}
