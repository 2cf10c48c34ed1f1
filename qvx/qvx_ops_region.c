/*
 * Regions: OPEN, CLOSE, CANCEL, FLUSH, IFOPEN; gathering a region's bytes
 * (qvx_fixbuf), processing it (qvx_process_region) and the region
 * handlers (`processfn`, by region type).
 *
 * A region is the stretch of a direction's stream from the byte after
 * OPEN to the position of CLOSE.  Its bytes are held back from the
 * modules above the owner (which collects them into the direction's tag
 * buffer when the region spans chunks) until it is processed as a whole:
 * handed to a handler, edited, or handed up unchanged.  A secondary-scan
 * region (type above 7) instead gets a scan module of its own, directly
 * above the owner, that searches the region with the automaton of its
 * type's tag.
 *
 *   closed --OPEN--> open --CLOSE--> closing --processed--> closed
 *   DROP, DROPQ and a secondary module's CLOSE close it as well.
 */
#include "qvx_chartab.h"
#include "qvx_int.h"
#include "qvx_ops.h"

#define QVX_REGION_TYPES  16
#define QVX_REGION_COUNT  4     /* the count region */
#define QVX_REGION_URI    2

void
qvx_mod_advance(struct qvx_module *m, uint64_t at)
{
	uint64_t skip;

	if (at <= m->qm_start || m->qm_data == NULL)
		return;
	skip = at - m->qm_start;
	if (skip > m->qm_len)
		skip = m->qm_len;
	m->qm_data += skip;
	m->qm_len -= (uint32_t)skip;
	m->qm_start += (uint32_t)skip;
}

/* Bytes of module m's window through stream position pos. */
static uint32_t
qvx_window_through(const struct qvx_module *m, uint32_t pos)
{
	int64_t n = (int64_t)pos + 1 - (int64_t)m->qm_start;

	if (m->qm_data == NULL || n <= 0)
		return 0;
	return n > (int64_t)m->qm_len ? m->qm_len : (uint32_t)n;
}

/* Bytes of the current module's window through the current position. */
static uint32_t
qvx_window_through_pos(const struct qvx_bag *bag)
{
	return qvx_window_through(bag->qb_cur, bag->qb_pos);
}

int
qvx_handup_through(struct qvx_bag *bag, uint32_t pos, uint32_t *sent)
{
	struct qvx_module *m = bag->qb_cur;
	uint32_t n = qvx_window_through(m, pos);
	int rc = qvx_pushup(bag, m->qm_data, n);

	bag->qb_cur = m;
	*sent = 0;
	if (rc != 0)
		return rc;
	qvx_mod_advance(m, (uint64_t)m->qm_start + n);
	*sent = n;
	return 0;
}

static void
qvx_region_release(struct qvx_dirstate *dir)
{
	if (dir->qd_tagbuf != NULL)
		qvx_tagbuf_free(dir->qd_tagbuf);
	dir->qd_tagbuf = NULL;
	dir->qd_taglen = 0;
}

int
qvx_fixbuf(struct qvx_bag *bag, const uint8_t **bytes, uint32_t *len)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *m = bag->qb_cur;
	uint32_t n;

	*bytes = NULL;
	*len = 0;
	if (!(dir->qd_regflags & QVX_REGF_OPEN) || m == NULL) {
		QVX_STAT(RUNTIME_ERRS, 1);
		return -1;
	}
	if (dir->qd_tagbuf == NULL) {
		int64_t off = (int64_t)dir->qd_regstart - (int64_t)m->qm_start;
		int64_t have = (int64_t)bag->qb_pos + 1 - (int64_t)dir->qd_regstart;

		if (off < 0 || m->qm_data == NULL || have <= 0) {
			*bytes = m->qm_data;
			return 0;
		}
		if (off + have > (int64_t)m->qm_len)
			have = (int64_t)m->qm_len - off;
		if (have > QVX_REGION_MAX) {
			qvx_log_err(bag, QVX_ERR_FULL, bag->qb_pos + 1, NULL, "fixbuf-full");
			return -1;
		}
		*bytes = m->qm_data + off;
		*len = have > 0 ? (uint32_t)have : 0;
		return 0;
	}
	n = qvx_window_through_pos(bag);
	if ((uint64_t)dir->qd_taglen + n > QVX_REGION_MAX) {
		qvx_log_err(bag, QVX_ERR_FULL, bag->qb_pos + 1, NULL, "fixbuf-full");
		return -1;
	}
	memcpy(dir->qd_tagbuf + dir->qd_taglen, m->qm_data, n);
	dir->qd_taglen += (int32_t)n;
	/* the gathered bytes now live in the tag buffer only */
	qvx_mod_advance(m, (uint64_t)m->qm_start + n);
	*bytes = dir->qd_tagbuf;
	*len = (uint32_t)dir->qd_taglen;
	return 0;
}

/* Hands region bytes to the module above the current one, past its own
 * collecting. */
static int
qvx_region_handup(struct qvx_bag *bag, const uint8_t *bytes, uint32_t len)
{
	struct qvx_module *m = bag->qb_cur;
	uint8_t collect = m->qm_flags & QVX_MODF_COLLECT;
	int rc;

	m->qm_flags &= (uint8_t)~QVX_MODF_COLLECT;
	rc = qvx_pushup(bag, bytes, len);
	m->qm_flags |= collect;
	bag->qb_cur = m;
	return rc;
}

/* The count region: r3 becomes the decimal number at its start. */
static int
setcount(struct qvx_bag *bag, const uint8_t *bytes, uint32_t len, uint32_t type)
{
	uint32_t i = 0, digits = 0, v = 0;

	(void)type;
	while (i < len && (qvx_chclass[bytes[i]] & QVX_CC_SPACE))
		i++;
	for (; i < len && bytes[i] >= '0' && bytes[i] <= '9'; i++, digits++)
		v = v * 10 + (uint32_t)(bytes[i] - '0');
	bag->qb_regs->rb_r[3] = digits < 10 ? v : 0;
	return qvx_region_handup(bag, bytes, len);
}

typedef int (*qvx_regionfn)(struct qvx_bag *, const uint8_t *, uint32_t, uint32_t);

/* Region handlers by region type (the URI handler is the uri module's). */
static const struct {
	qvx_regionfn rf_fn;
	void *rf_reserved;
} processfn[QVX_REGION_TYPES] = {
	[QVX_REGION_URI] = { qvx_uriprocfn, NULL },
	[QVX_REGION_COUNT] = { setcount, NULL },
};

static int
qvx_region_edit(struct qvx_bag *bag, const uint8_t *bytes, uint32_t len)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	uint32_t size = qvx_edited_length(dir->qd_edits, dir->qd_nedits, dir->qd_regstart, len);
	uint32_t produced = 0;
	uint64_t copied = dir->qd_regstart;
	uint8_t *out, *src;
	int applied;

	if (size > QVX_TAGBUF_SIZE)
		return qvx_log_err(bag, QVX_ERR_EDBUF_FULL, bag->qb_pos + 1, NULL, "edbuf-full");
	out = qvx_tagbuf_alloc(bag);
	if (out == NULL)
		return qvx_log_err(bag, QVX_ERR_NOMEM, bag->qb_pos + 1, NULL, "edbuf-alloc");
	/* replacements write into the source: a copy when it is stream data */
	src = (uint8_t *)(uintptr_t)bytes;
	if (bytes != dir->qd_tagbuf) {
		src = qvx_tagbuf_alloc(bag);
		if (src == NULL) {
			qvx_tagbuf_free(out);
			return qvx_log_err(bag, QVX_ERR_NOMEM, bag->qb_pos + 1, NULL, "edbuf-alloc");
		}
		memcpy(src, bytes, len);
	}
	applied = qvx_processeditq(bag, dir->qd_edits, dir->qd_nedits, dir->qd_regstart, src, len,
	    out, &produced, &copied);
	dir->qd_nedits = 0;
	dir->qd_editdelta = 0;
	if (src != dir->qd_tagbuf && src != bytes)
		qvx_tagbuf_free(src);
	if (applied == 0) {
		qvx_tagbuf_free(out);
		return qvx_region_handup(bag, bytes, len);
	}
	qvx_region_release(dir);
	dir->qd_tagbuf = out;
	dir->qd_taglen = (int32_t)produced;
	return qvx_region_handup(bag, out, produced);
}

int
qvx_process_region(struct qvx_bag *bag)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	const uint8_t *bytes;
	uint32_t len, type = dir->qd_regtype;

	if (qvx_fixbuf(bag, &bytes, &len) != 0)
		return QVX_ERR_FULL;
	if (type != 1 && type < QVX_REGION_TYPES && processfn[type].rf_fn != NULL) {
		int rc = processfn[type].rf_fn(bag, bytes, len, type);

		if (rc == 0)
			dir->qd_nedits = 0;
		return rc;
	}
	if (dir->qd_nedits > 0)
		return qvx_region_edit(bag, bytes, len);
	return qvx_region_handup(bag, bytes, len);
}

/* Seeds a secondary scan module's look-back with the bytes of the
 * current data before the region (at most 64). */
static void
qvx_seed_lookback(struct qvx_scanmod *sm, const uint8_t *data, uint32_t before)
{
	uint32_t n = before < QVX_LOOKBACK ? before : QVX_LOOKBACK;

	memcpy(sm->sm_lookback, data + before - n, n);
	sm->sm_lbcount = n;
}

static int
qvx_open_secondary(struct qvx_bag *bag, const uint8_t *data, uint32_t before)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *cur = bag->qb_cur, *sec;
	unsigned type = dir->qd_regtype == QVX_REGION_URI ? QVX_MOD_URI : QVX_MOD_SCAN;
	int rc = qvx_modinsert(bag, type, 1);

	if (rc != 0) {
		dir->qd_regflags &= (uint8_t)~QVX_REGF_OPEN;
		cur->qm_flags &= (uint8_t)~(QVX_MODF_COLLECT | QVX_MODF_OWNER);
		return rc == QVX_ERR_NOMEM ? rc : qvx_rterr(bag);
	}
	sec = cur->qm_next;
	if (type == QVX_MOD_SCAN) {
		struct qvx_scanmod *sm = (struct qvx_scanmod *)sec;

		if (data != NULL)
			qvx_seed_lookback(sm, data, before);
		sm->sm_tag = dir->qd_regtype;
	}
	sec->qm_start = sec->qm_end = cur->qm_start;
	cur->qm_flags &= (uint8_t)~QVX_MODF_COLLECT;
	return 0;
}

static int
qvx_op_open(struct qvx_bag *bag, const struct qvx_insn *in, uint32_t v)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *cur = bag->qb_cur;
	const uint8_t *data;
	uint32_t *r3 = &bag->qb_regs->rb_r[3], before;
	int rc;

	if (dir->qd_regflags & QVX_REGF_OPEN) {
		QVX_TRACE(3, "ignored open %d when already open %d\n", (int)v, (int)dir->qd_regtype);
		return QVX_ST_NEXT;
	}
	if (v >= QVX_REGION_TYPES || cur == NULL)
		return qvx_rterr(bag);
	dir->qd_openinsn = in;
	dir->qd_regstart = bag->qb_pos + 1;
	dir->qd_regflags = QVX_REGF_OPEN;
	QVX_TRACE(3, "flush on open -> %d\n", (int)dir->qd_regstart);
	data = cur->qm_data;
	before = qvx_window_through_pos(bag);
	rc = qvx_pushup(bag, data, before);
	bag->qb_cur = cur;
	if (rc != 0) {
		bag->qb_openinsn = in;
		bag->qb_openpos = bag->qb_pos;
		return rc;
	}
	cur->qm_flags |= QVX_MODF_COLLECT | QVX_MODF_OWNER;
	qvx_mod_advance(cur, dir->qd_regstart);
	qvx_region_release(dir);
	dir->qd_nedits = 0;
	dir->qd_editdelta = 0;
	if (v == QVX_REGION_COUNT)
		*r3 = 0;
	dir->qd_regparam = *r3 | (v > 7 ? QVX_REGP_SECONDARY : 0);
	dir->qd_regtype = v;
	if (dir->qd_regparam & QVX_REGP_SECONDARY)
		return qvx_open_secondary(bag, data, before);
	return QVX_ST_NEXT;
}

/* Whether a CLOSE or CANCEL is ignored (traced), or 0 when it goes on. */
static int
qvx_close_ignored(const struct qvx_bag *bag, uint32_t v)
{
	const struct qvx_dirstate *dir = bag->qb_dir;
	const struct qvx_module *m = bag->qb_cur;
	int secondary = (dir->qd_regparam & QVX_REGP_SECONDARY) != 0;

	if (!(dir->qd_regflags & QVX_REGF_OPEN)) {
		QVX_TRACE(3, "close when not region not open ignored\n");
		return 1;
	}
	if (v != dir->qd_regtype) {
		QVX_TRACE(3, "close %d not matching open region %d ignored\n", (int)v,
		    (int)dir->qd_regtype);
		return 1;
	}
	if (dir->qd_regflags & QVX_REGF_CLOSING) {
		QVX_TRACE(3, "close when already closing ignored\n");
		return 1;
	}
	if (m == NULL || (!(m->qm_flags & QVX_MODF_OWNER) &&
	    !(secondary && m->qm_prev != NULL && (m->qm_prev->qm_flags & QVX_MODF_OWNER)))) {
		QVX_TRACE(3, "close from wrong module\n");
		return 1;
	}
	return 0;
}

static void
qvx_region_closed(struct qvx_dirstate *dir, struct qvx_module *owner)
{
	owner->qm_flags &= (uint8_t)~(QVX_MODF_COLLECT | QVX_MODF_OWNER);
	dir->qd_regflags &= (uint8_t)~(QVX_REGF_OPEN | QVX_REGF_CLOSING);
}

/* A secondary region closes: from its own scan module (which goes) or
 * from the owner (which hands its data up and removes the module). */
static int
qvx_close_secondary(struct qvx_bag *bag)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *m = bag->qb_cur;
	uint32_t n;
	int rc;

	if (!(m->qm_flags & QVX_MODF_OWNER)) {
		struct qvx_module *owner = m->qm_prev;

		/* what the secondary module still holds goes on up */
		rc = qvx_pushup(bag, m->qm_data, m->qm_data ? m->qm_len : 0);
		bag->qb_cur = m;
		qvx_mod_advance(m, (uint64_t)m->qm_start + m->qm_len);
		qvx_modremove(bag, 0);
		qvx_region_closed(dir, owner);
		QVX_TRACE(3, "secondary module closes region\n");
		return rc != 0 ? rc : QVX_ST_STOPRULES;
	}
	rc = qvx_handup_through(bag, bag->qb_pos, &n);
	if (rc != 0)
		return rc;
	qvx_modremove(bag, 1);
	qvx_region_closed(dir, m);
	QVX_TRACE(3, "done tagged processing\n");
	return QVX_ST_NEXT;
}

static int
qvx_op_close(struct qvx_bag *bag, uint32_t v, unsigned op)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *m = bag->qb_cur;
	int rc;

	if (qvx_close_ignored(bag, v))
		return QVX_ST_NEXT;
	if (op == QVX_OP_CANCEL) {
		dir->qd_nedits = 0;
		dir->qd_editdelta = 0;
		dir->qd_regtype = 0;
	}
	if (v > 1)
		dir->qd_regtype = v;
	dir->qd_regflags |= QVX_REGF_CLOSING;
	bag->qb_regs->rb_r[2] = dir->qd_regstart;
	if (dir->qd_regparam & QVX_REGP_SECONDARY) {
		m->qm_flags &= (uint8_t)~QVX_MODF_COLLECT;
		return qvx_close_secondary(bag);
	}
	rc = qvx_process_region(bag);
	m->qm_flags &= (uint8_t)~QVX_MODF_COLLECT;
	bag->qb_cur = m;
	if (rc != 0) {
		dir->qd_regflags &= (uint8_t)~QVX_REGF_CLOSING;
		return rc;
	}
	qvx_mod_advance(m, (uint64_t)bag->qb_pos + 1);
	qvx_region_release(dir);
	qvx_region_closed(dir, m);
	QVX_TRACE(3, "done tagged processing\n");
	return QVX_ST_NEXT;
}

/*
 * FLUSH hands the region so far up (after moving the position by V
 * within the module's data, as OFFSET does) and keeps it open from the
 * next byte on.
 */
static int
qvx_op_flush(struct qvx_bag *bag, const struct qvx_insn *in, uint32_t v)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *m = bag->qb_cur;
	int rc;

	if (m == NULL || !(m->qm_flags & QVX_MODF_COLLECT) || !(dir->qd_regflags & QVX_REGF_OPEN)) {
		QVX_STAT(RUNTIME_ERRS, 1);
		return QVX_ST_NEXT;
	}
	bag->qb_regs->rb_r[2] = dir->qd_regstart;
	qvx_move_pos(bag, (int16_t)(v & 0xffffu));
	rc = qvx_process_region(bag);
	bag->qb_cur = m;
	QVX_TRACE(3, "done flush\n");
	if (rc != 0)
		return qvx_log_err(bag, rc, bag->qb_pos, in, "op-flush");
	qvx_mod_advance(m, (uint64_t)bag->qb_pos + 1);
	qvx_region_release(dir);
	dir->qd_regstart = bag->qb_pos + 1;
	return QVX_ST_NEXT;
}

int
qvx_op_region(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t v = qvx_v(bag, in);
	const struct qvx_dirstate *dir = bag->qb_dir;
	int open;

	switch (op) {
	case QVX_OP_OPEN:
		return qvx_op_open(bag, in, v);
	case QVX_OP_CLOSE:
	case QVX_OP_CANCEL:
		return qvx_op_close(bag, v, op);
	case QVX_OP_FLUSH:
		return qvx_op_flush(bag, in, v);
	default: /* IFOPEN, !IFOPEN */
		open = (dir->qd_regflags & QVX_REGF_OPEN) && dir->qd_regtype == v;
		if (op & QVX_OP_NEGATE)
			open = !open;
		return open ? QVX_ST_NEXT : QVX_ST_SKIP;
	}
}
