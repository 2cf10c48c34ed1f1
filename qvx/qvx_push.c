/*
 * Hand-over of data up a direction's module stack, the hand-up of data a
 * module decoded, and the top record that collects what comes out into
 * the output chain.
 *
 * A module is run when it holds pending data (qm_data set, qm_len not 0)
 * and is not muted; its result ends the loop when non-zero.  A module that leaves
 * data for later puts itself on the context's pending list, which is
 * drained after each climb.
 */
#include "qvx_int.h"

/*
 * A hand-over entry in the capture context's ring: {(sequence << 20) |
 * module type, position in the stack, start, end, length, 0, 0, 0}.  The
 * instruction audit shares the ring and its sequence and stores opcode +
 * 4096 in the low bits, so a type below 4096 marks a hand-over.
 */
static void
qvx_capture_handover(struct qvx_capture *cc, const struct qvx_module *m)
{
	uint32_t *e = cc->cc_audit[cc->cc_seq % 32];

	e[0] = (cc->cc_seq << 20) | m->qm_type;
	e[1] = m->qm_pos;
	e[2] = m->qm_start;
	e[3] = m->qm_end;
	e[4] = m->qm_len;
	e[5] = e[6] = e[7] = 0;
	cc->cc_seq++;
}

/* Hands the data of each module from the current one up, then from each
 * module in the pending list; the hand-ups made in *pushed. */
static int
qvx_push_all(struct qvx_bag *bag, uint32_t *pushed)
{
	struct qvx_module *m = bag->qb_cur;
	struct qvx_capture *cc = bag->qb_cs->cs_capture;

	for (;;) {
		while (m != NULL && m->qm_data != NULL && m->qm_len != 0 &&
		    !(m->qm_flags & QVX_MODF_MUTED)) {
			int rc;

			m->qm_start = m->qm_end;
			m->qm_end = m->qm_start + m->qm_len;
			QVX_TRACE(2, "pushup[%s@%d] pos=%d-%d #%d: \n",
			    m->qm_type < QVX_MOD_NTYPES ? qvx_mod_names[m->qm_type] : "?",
			    (int)m->qm_pos, (int)m->qm_start, (int)m->qm_end, (int)m->qm_len);
			if (cc != NULL && cc->cc_recording)
				qvx_capture_handover(cc, m);
			(*pushed)++;
			bag->qb_cur = m;
			rc = m->qm_process(bag, m->qm_data, m->qm_len);
			if (rc != 0)
				return rc;
			if (bag->qb_pending != m) {
				m->qm_data = NULL;
				m->qm_len = 0;
			}
			m = m->qm_next;
		}
		m = bag->qb_pending;
		if (m == NULL)
			return 0;
		bag->qb_pending = m->qm_pendlink;
		m->qm_pendlink = NULL;
	}
}

/* The hand-ups go to the call's tally (an addition to the stats costs
 * about as much as a hand-up). */
int
qvx_push_sync(struct qvx_bag *bag)
{
	struct qvx_tally own = { 0 }, *tally = qvx_bag_tally(bag, &own);
	uint32_t pushed = 0;
	int rc = qvx_push_all(bag, &pushed);

	tally->tl_pushups += pushed;
	if (tally == &own)
		qvx_tally_flush(&own);
	return rc;
}

int
qvx_pushup(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_module *cur = bag->qb_cur, *up, *pending;
	int rc;

	if (len == 0 || cur == NULL || cur->qm_next == NULL)
		return 0;
	if (cur->qm_flags & QVX_MODF_COLLECT)
		return qvx_tagbuf_append(bag, data, len);
	up = cur->qm_next;
	pending = bag->qb_pending;
	bag->qb_pending = NULL;
	up->qm_data = data;
	up->qm_len = len;
	bag->qb_cur = up;
	rc = qvx_push_sync(bag);
	bag->qb_cur = cur;
	bag->qb_pending = pending;
	up->qm_data = NULL;
	up->qm_len = 0;
	return rc;
}

int
qvx_pushup_async(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_module *cur = bag->qb_cur, *up;

	if (cur == NULL || (cur->qm_flags & QVX_MODF_MUTED) || len == 0)
		return 0;
	if (cur->qm_flags & QVX_MODF_COLLECT)
		return qvx_tagbuf_append(bag, data, len);
	up = cur->qm_next;
	if (NEVER(up == NULL || up->qm_data != NULL))
		return QVX_ERR_RUNTIME_OP;
	up->qm_data = data;
	up->qm_len = len;
	return 0;
}

int
qvx_pushup_more(struct qvx_bag *bag, uint32_t len)
{
	struct qvx_module *cur = bag->qb_cur;
	const uint8_t *data = cur->qm_data;

	if (NEVER(len > cur->qm_len))
		len = cur->qm_len;
	cur->qm_data += len;
	cur->qm_len -= len;
	cur->qm_start += len;
	cur->qm_end = cur->qm_start;  /* the rest is run from here */
	if (cur->qm_len != 0) {
		cur->qm_pendlink = bag->qb_pending;
		bag->qb_pending = cur;
	}
	return qvx_pushup_async(bag, data, len);
}

void
qvx_sink_top(struct qvx_bag *bag, struct qvx_topsave *save)
{
	struct qvx_module *top = &bag->qb_dir->qd_top;

	save->ts_process = top->qm_process;
	save->ts_start = top->qm_start;
	save->ts_end = top->qm_end;
	bag->qb_depth++;
	top->qm_process = fnsink;
}

void
qvx_unsink_top(struct qvx_bag *bag, const struct qvx_topsave *save)
{
	struct qvx_module *top = &bag->qb_dir->qd_top;

	top->qm_process = save->ts_process;
	top->qm_start = save->ts_start;
	top->qm_end = save->ts_end;
	bag->qb_depth--;
}

int
qvx_top_raw(struct qvx_bag *bag, const struct qvx_topsave *save, const uint8_t *raw,
    uint32_t rawlen)
{
	struct qvx_module *top = &bag->qb_dir->qd_top;

	top->qm_start = save->ts_end;
	top->qm_end = save->ts_end + rawlen;
	return save->ts_process(bag, raw, rawlen);
}

/*
 * Hands `dec`, what the current module decoded from `raw`, up the stack
 * while the top record sinks it, then gives `raw` to the top record: the
 * modules above see decoded data, the top (and with it regions and edits)
 * the stream bytes as they arrived.
 */
int
qvx_pushup_decoded(struct qvx_bag *bag, const uint8_t *dec, uint32_t declen, const uint8_t *raw,
    uint32_t rawlen)
{
	struct qvx_module *cur = bag->qb_cur;
	struct qvx_topsave save;
	int rc;

	qvx_sink_top(bag, &save);
	rc = qvx_pushup(bag, dec, declen);
	qvx_unsink_top(bag, &save);
	bag->qb_cur = cur;
	if (rc != 0)
		return rc;
	return qvx_top_raw(bag, &save, raw, rawlen);
}

/* A top record's process operation that takes everything and keeps nothing. */
int
fnsink(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	(void)bag, (void)data, (void)len;
	return 0;
}

int
qvx_fntop(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_outrange *tail = bag->qb_outtail, *r;

	QVX_TRACE(2, "pushdown[%d@%d]:\n", (int)len, (int)bag->qb_cur->qm_start);
	if (len == 0)
		return 0;
	bag->qb_outbytes += len;
	if (tail != NULL && tail->or_data + tail->or_len == data) {
		tail->or_len += len;
		return 0;
	}
	if (data != bag->qb_chunk || !(bag->qb_flags & QVX_BAGF_NEWCHUNK))
		bag->qb_changed = 1;
	bag->qb_flags &= (uint8_t)~QVX_BAGF_NEWCHUNK;
	r = zr_alloc(sizeof(*r));
	if (r == NULL)
		return qvx_log_err(bag, QVX_ERR_NOMEM, bag->qb_cur->qm_start, NULL, "outbuf-alloc");
	r->or_next = NULL;
	r->or_len = len;
	r->or_data = data;
	if (tail != NULL)
		tail->or_next = r;
	else
		bag->qb_outhead = r;
	bag->qb_outtail = r;
	return 0;
}

int
qvx_tagbuf_append(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	const struct qvx_module *cur = bag->qb_cur;

	QVX_TRACE(2, "pushtobuf[%d/%d]:\n", cur ? (int)cur->qm_type : -1, cur ? (int)cur->qm_pos : -1);
	if (dir->qd_tagbuf == NULL) {
		dir->qd_tagbuf = qvx_tagbuf_alloc(bag);
		if (dir->qd_tagbuf == NULL) {
			dir->qd_regflags &= (uint8_t)~QVX_REGF_OPEN;
			return qvx_log_err(bag, QVX_ERR_NOMEM, bag->qb_pos, NULL, "tagbuf-alloc");
		}
		dir->qd_taglen = 0;
	}
	if ((uint64_t)dir->qd_taglen + len > QVX_REGION_MAX)
		return qvx_log_err(bag, QVX_ERR_FULL, dir->qd_regstart, NULL, "tagbuf-full");
	memcpy(dir->qd_tagbuf + dir->qd_taglen, data, len);
	dir->qd_taglen += (int32_t)len;
	return 0;
}
