/*
 * Hand-over of data up a direction's module stack, and the top record
 * that collects what comes out into the output chain.
 *
 * A module is run when it holds pending data (qm_data set, qm_len not 0)
 * and is not muted; its result ends the loop when non-zero.  A module that leaves
 * data for later puts itself on the context's pending list, which is
 * drained after each climb.
 */
#include "qvx_int.h"

int
qvx_push_sync(struct qvx_bag *bag)
{
	struct qvx_module *m = bag->qb_cur;

	for (;;) {
		while (m != NULL && m->qm_data != NULL && m->qm_len != 0 &&
		    !(m->qm_flags & QVX_MODF_MUTED)) {
			int rc;

			m->qm_start = m->qm_end;
			m->qm_end = m->qm_start + m->qm_len;
			QVX_TRACE(2, "pushup[%s@%d] pos=%d-%d #%d: \n",
			    m->qm_type < QVX_MOD_NTYPES ? qvx_mod_names[m->qm_type] : "?",
			    (int)m->qm_pos, (int)m->qm_start, (int)m->qm_end, (int)m->qm_len);
			/* no capture entry is recorded per hand-over: this
			 * driver records no captures */
			QVX_STAT(PUSHUPS, 1);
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
