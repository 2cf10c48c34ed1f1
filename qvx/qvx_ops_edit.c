/*
 * Edits of an open region: EDREPLACE, EDREPLACEFILL, EDINSERT, EDDELETE
 * queue an edit (at most 32, in order of stream position), EDCOPY copies
 * region bytes into a string register.  The queue is applied in one pass
 * when the region is processed (qvx_processeditq), from the region bytes
 * into a new tag buffer.
 *
 * The size of the edited region is taken from the same walk that applies
 * the queue (qvx_edited_length), so deletes count with the length they
 * are clipped to; and every write is bounded by the tag buffer anyway.
 */
#include "qvx_int.h"
#include "qvx_ops.h"

#define QVX_EDF_LOG     0x01
#define QVX_EDF_PASSIVE 0x02

static int
qvx_edit_action(uint16_t op)
{
	switch (op) {
	case QVX_OP_EDINSERT: return QVX_ACT_EDINSERT;
	case QVX_OP_EDDELETE: return QVX_ACT_EDDELETE;
	default:              return QVX_ACT_EDREPLACE;
	}
}

struct qvx_editwalk {
	struct qvx_bag *ew_bag;         /* NULL: only count the output */
	const uint8_t *ew_src;
	uint8_t *ew_wsrc;               /* the source, writable when applying */
	uint8_t *ew_dst;
	uint32_t ew_out;
	uint64_t ew_start, ew_end;      /* the region in the stream */
	uint64_t ew_cp;                 /* copy position */
};

static void
qvx_ew_put(struct qvx_editwalk *w, const uint8_t *p, uint32_t n)
{
	if (w->ew_dst != NULL) {
		uint32_t room = QVX_TAGBUF_SIZE - (w->ew_out < QVX_TAGBUF_SIZE ? w->ew_out : QVX_TAGBUF_SIZE);

		memcpy(w->ew_dst + w->ew_out, p, n < room ? n : room);
		if (n > room)
			n = room;
	}
	w->ew_out += n;
}

/* Copies the unchanged source bytes from the copy position up to `to`
 * (not beyond the region end). */
static void
qvx_ew_copy(struct qvx_editwalk *w, uint64_t to)
{
	if (to > w->ew_end)
		to = w->ew_end;
	if (to <= w->ew_cp)
		return;
	qvx_ew_put(w, w->ew_src + (w->ew_cp - w->ew_start), (uint32_t)(to - w->ew_cp));
	w->ew_cp = to;
}

/* Logs an entry; inserts and replacements carry (the used part of) their
 * text. */
static void
qvx_ew_log(struct qvx_editwalk *w, const struct qvx_edit *e, int passive, uint32_t len)
{
	int act = qvx_edit_action(e->ed_op) | (passive ? QVX_ACT_PASSIVE : 0);
	int text = e->ed_op == QVX_OP_EDINSERT || e->ed_op == QVX_OP_EDREPLACE;

	if (!text || e->ed_data == NULL)
		len = 0;
	else if (len > e->ed_len)
		len = e->ed_len;
	qvx_log_action_chk(w->ew_bag, act, e->ed_filter, (uint32_t)e->ed_pos,
	    len ? (const char *)e->ed_data : NULL, (int)len);
}

/* One entry; 1 when it was applied. */
static int
qvx_ew_entry(struct qvx_editwalk *w, struct qvx_edit *e)
{
	int passive = (e->ed_flags & QVX_EDF_PASSIVE) != 0, logit = (e->ed_flags & QVX_EDF_LOG) != 0;
	uint64_t room;
	uint32_t len = e->ed_len;

	qvx_ew_copy(w, e->ed_pos);
	if (e->ed_pos > w->ew_end) {
		passive = logit = 1;
		if (w->ew_bag != NULL)
			e->ed_flags |= QVX_EDF_PASSIVE;
	}
	room = e->ed_pos < w->ew_end ? w->ew_end - e->ed_pos : 0;
	if (!passive) {
		size_t at = (size_t)(e->ed_pos - w->ew_start);

		switch (e->ed_op) {
		case QVX_OP_EDINSERT:
			qvx_ew_put(w, e->ed_data, len);
			break;
		case QVX_OP_EDDELETE:
			if (len > room)
				len = (uint32_t)room;
			if (e->ed_pos + len > w->ew_cp)
				w->ew_cp = e->ed_pos + len;
			break;
		case QVX_OP_EDREPLACE:
			if (len > room) {
				len = (uint32_t)room;
				logit = 1;  /* a clipped replacement is logged */
			}
			if (w->ew_bag != NULL)
				memcpy(w->ew_wsrc + at, e->ed_data, len);
			break;
		default: /* EDREPLACEFILL: to the region end */
			len = (uint32_t)room;
			if (w->ew_bag != NULL)
				memset(w->ew_wsrc + at, e->ed_fill, len);
			break;
		}
	}
	if (w->ew_bag == NULL)
		return !passive;
	QVX_TRACE(3, "edit %d filter %d pos %d len %d [passive=%d;log=%d]\n",
	    qvx_edit_action(e->ed_op), (int)qvx_pf_id(e->ed_filter), (int)e->ed_pos, (int)len,
	    passive, logit);
	if (logit)
		qvx_ew_log(w, e, passive, len);
	return !passive;
}

static int
qvx_editwalk(struct qvx_editwalk *w, struct qvx_edit *q, int n)
{
	int i, applied = 0;

	for (i = 0; i < n; i++)
		applied += qvx_ew_entry(w, &q[i]);
	qvx_ew_copy(w, w->ew_end);
	return applied;
}

uint32_t
qvx_edited_length(const struct qvx_edit *q, int n, uint64_t regstart, uint32_t srclen)
{
	struct qvx_editwalk w = { NULL, NULL, NULL, NULL, 0, regstart, regstart + srclen, regstart };

	qvx_editwalk(&w, (struct qvx_edit *)(uintptr_t)q, n);
	return w.ew_out;
}

int
qvx_processeditq(struct qvx_bag *bag, struct qvx_edit *q, int n, uint64_t regstart,
    uint8_t *src, uint32_t srclen, uint8_t *dst, uint32_t *produced, uint64_t *copied)
{
	struct qvx_editwalk w = { bag, src, src, dst, 0, regstart, regstart + srclen, *copied };
	int applied = qvx_editwalk(&w, q, n);

	if (applied > 0)
		bag->qb_changed = 1;
	*produced = w.ew_out;
	*copied = w.ew_cp;
	QVX_STAT(EDIT_OPS, applied);
	return applied;
}

/* Queues `e` in order of position (behind equal positions); a full
 * queue or a position before the region logs it as not applied. */
static void
qvx_edit_queue(struct qvx_bag *bag, const struct qvx_edit *e)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	int i;

	if (dir->qd_nedits >= QVX_NEDITS || e->ed_pos < dir->qd_regstart) {
		qvx_log_action_chk(bag, qvx_edit_action(e->ed_op) | QVX_ACT_PASSIVE, e->ed_filter,
		    (uint32_t)e->ed_pos, e->ed_len ? (const char *)e->ed_data : NULL,
		    e->ed_data ? e->ed_len : 0);
		return;
	}
	for (i = dir->qd_nedits; i > 0 && dir->qd_edits[i - 1].ed_pos > e->ed_pos; i--)
		dir->qd_edits[i] = dir->qd_edits[i - 1];
	dir->qd_edits[i] = *e;
	dir->qd_nedits++;
	if (e->ed_op == QVX_OP_EDINSERT)
		dir->qd_editdelta += e->ed_len;
	else if (e->ed_op == QVX_OP_EDDELETE)
		dir->qd_editdelta -= e->ed_len;
}

int
qvx_op_edit(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t v = qvx_v(bag, in), f = qvx_pf_flags(bag->qb_filter);
	int16_t hi = (int16_t)(v >> 16), lo = (int16_t)(v & 0xffffu);
	struct qvx_edit e;

	if (!(bag->qb_dir->qd_regflags & QVX_REGF_OPEN))
		return QVX_ST_NEXT;
	memset(&e, 0, sizeof(e));
	e.ed_op = (uint16_t)op;
	e.ed_filter = bag->qb_filter;
	e.ed_pos = (uint64_t)bag->qb_regs->rb_r[1] + 1 + hi;
	if ((int64_t)bag->qb_regs->rb_r[1] + 1 + hi < 0)
		return qvx_rterr(bag);
	if (op == QVX_OP_EDINSERT || op == QVX_OP_EDREPLACE) {
		uint32_t base = bag->qb_filter ? qvx_get_u32(bag->qb_filter, QVX_PF_STRBASE) : 0, len;
		const uint8_t *s;

		if (qvx_pool_str(bag->qb_fs, base + (uint32_t)(int32_t)lo, &s, &len) != 0)
			return qvx_rterr(bag);
		e.ed_data = s;
		e.ed_len = (uint16_t)len;
	} else if (op == QVX_OP_EDDELETE) {
		if (lo < 0)
			return qvx_rterr(bag);  /* a negative length is no delete */
		e.ed_len = (uint16_t)lo;
	} else {
		e.ed_fill = (uint8_t)lo;
	}
	if (f & QVX_PFF_LOGEDITS)
		e.ed_flags |= QVX_EDF_LOG;
	if ((f & QVX_PFF_PASSIVE) || bag->qb_passive || bag->qb_depth > 0)
		e.ed_flags |= QVX_EDF_PASSIVE;
	qvx_edit_queue(bag, &e);
	return QVX_ST_NEXT;
}

int
qvx_op_edcopy(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t v = qvx_v(bag, in), len;
	int32_t start = (int16_t)(v >> 16), count = (int16_t)(v & 0xffffu);
	const uint8_t *bytes;
	struct qvx_strslot *s;
	int invalid;

	(void)op;
	if (qvx_fixbuf(bag, &bytes, &len) != 0 || start < 0 || (uint32_t)start >= len)
		return QVX_ST_NEXT;
	if (count <= 0 || (uint32_t)start + (uint32_t)count > len)
		count = (int32_t)(len - (uint32_t)start);
	s = qvx_str_slot(bag, *qvx_rd(bag, in), &invalid);
	if (s != NULL)
		qvx_str_append(s, bytes + start, (uint32_t)count);
	return QVX_ST_NEXT;
}
