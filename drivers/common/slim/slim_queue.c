/*
 * The queue of one direction: out-of-order segment copies sorted by
 * sequence number, never overlapping. A new copy that overlaps queued data
 * must carry the same bytes in the overlap; the overlap is then kept once
 * (the previous element is shortened, following elements it covers are
 * replaced, the new copy is shortened before a following element it only
 * reaches into).
 *
 * Every overlap is checked before the queue changes: a segment refused for
 * differing bytes leaves the queue as it was, so that no queued data (which
 * the receiver may already hold) is lost to inspection by a refusal.
 *
 *     prev                new                 next
 *   [--------)       [-------------------)  [------)[------)
 *            <- ov ->                    <-ov->
 *   prev shortened by its overlap; next elements covered entirely are
 *   freed; the new copy ends where a partly covered next begins.
 */
#include "qva_stats.h"
#include "slim_int.h"
#include "zr_trace.h"

/* What the new copy must do about its neighbours, found by slim_check. */
struct slim_fit {
	struct slim_seg *prev;      /* insert after it; NULL: at the head */
	uint32_t prev_cut;          /* bytes to cut from prev's end */
	struct slim_seg *last_full; /* last following element covered entirely */
	uint32_t len;               /* the new copy's kept length */
	int duplicate;              /* inside prev with equal bytes */
};

static void
seg_free(struct slim_seg *e)
{
	if (e->data != NULL)
		zr_free(e->data);
	zr_free(e);
}

static void
seg_unlink(struct slim_queue *q, struct slim_seg *e)
{
	if (e->prev != NULL)
		e->prev->next = e->next;
	else
		q->first = e->next;
	if (e->next != NULL)
		e->next->prev = e->prev;
	else
		q->last = e->prev;
	q->count--;
}

static void
seg_insert_after(struct slim_queue *q, struct slim_seg *prev, struct slim_seg *e)
{
	e->prev = prev;
	e->next = prev != NULL ? prev->next : q->first;
	if (e->next != NULL)
		e->next->prev = e;
	else
		q->last = e;
	if (prev != NULL)
		prev->next = e;
	else
		q->first = e;
	q->count++;
}

/* The last element that starts at or before seq, or NULL. */
static struct slim_seg *
seg_find_prev(struct slim_queue *q, uint32_t seq)
{
	struct slim_seg *e, *prev = NULL;

	if (q->last != NULL && ct_seq_gt(seq, q->last->seq))
		return q->last;
	for (e = q->first; e != NULL && ct_seq_ge(seq, e->seq); e = e->next)
		prev = e;
	return prev;
}

/* The overlap with the previous element: 0 fits (fit->prev_cut or
 * fit->duplicate set), -1 different bytes. */
static int
check_prev(struct qva_slim *t, struct slim_fit *fit, uint32_t seq, const uint8_t *data)
{
	struct slim_seg *p = fit->prev;
	int32_t ov = p != NULL ? (int32_t)(p->seq + p->len - seq) : 0;

	if (ov <= 0)
		return 0;
	slim_history(t, SLIM_EV_OVL_PREV, 1, (uint32_t[]){ p->seq, p->len, (uint32_t)ov }, 3, 0);
	if ((uint32_t)ov < fit->len) {
		QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_PREV_PART);
		if (zr_memcmp(data, p->data + p->len - (uint32_t)ov, (uint32_t)ov) != 0) {
			QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_MISMATCH_PREV_PART);
			return -1;
		}
		fit->prev_cut = (uint32_t)ov;
		return 0;
	}
	QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_PREV_FULL);
	if (zr_memcmp(data, p->data + (seq - p->seq), fit->len) != 0) {
		QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_MISMATCH_PREV_FULL);
		return -1;
	}
	fit->duplicate = 1;
	return 0;
}

/* The overlaps with the following elements: 0 fits (fit->last_full and
 * fit->len set), else the note of the first difference. */
static const char *
check_next(struct qva_slim *t, struct slim_fit *fit, struct slim_seg *n, uint32_t seq,
    const uint8_t *data)
{
	for (; n != NULL && ct_seq_gt(seq + fit->len, n->seq); n = n->next) {
		uint32_t at = n->seq - seq, ov = fit->len - at;

		slim_history(t, SLIM_EV_OVL_NEXT, 1, (uint32_t[]){ n->seq, ov, n->len }, 3, 0);
		if (ov >= n->len) {
			QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_NXT_FULL);
			if (zr_memcmp(data + at, n->data, n->len) != 0) {
				QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_FULL);
				return "next-full";
			}
			fit->last_full = n;
			continue;
		}
		QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_NXT_PART);
		if (zr_memcmp(data + at, n->data, ov) != 0) {
			QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_MISMATCH_NXT_PART);
			return "next-part";
		}
		fit->len = at;
		break;
	}
	return NULL;
}

/* Applies a checked fit: prev shortened (and dropped when nothing of it
 * is left), covered elements freed. Returns the element to insert after. */
static struct slim_seg *
apply_fit(struct slim_queue *q, const struct slim_fit *fit)
{
	struct slim_seg *prev = fit->prev, *n, *next, *stop;

	if (fit->last_full != NULL) {
		stop = fit->last_full->next;
		for (n = prev != NULL ? prev->next : q->first; n != stop; n = next) {
			next = n->next;
			seg_unlink(q, n);
			seg_free(n);
		}
	}
	if (prev != NULL && fit->prev_cut != 0 && (prev->len -= fit->prev_cut) == 0) {
		n = prev;
		prev = prev->prev;
		seg_unlink(q, n);
		seg_free(n);
	}
	return prev;
}

int
queueseg(struct qva_slim *t, struct slim_queue *q, struct core_pkt *pkt, uint32_t seq,
    uint8_t *data, uint32_t len)
{
	struct slim_fit fit = { NULL, 0, NULL, len, 0 };
	struct slim_seg *e;
	const char *note;

	if ((e = zr_alloc(sizeof(*e))) == NULL) {
		if (data != NULL)
			zr_free(data);
		return slim_drop(pkt, SLIM_REASON_QUEUE, "queueseg-alloc");
	}
	e->data = data;
	if (data == NULL || len == 0) {
		seg_free(e);
		return slim_drop(pkt, SLIM_REASON_QUEUE, "queueseg-empty-data");
	}
	fit.prev = seg_find_prev(q, seq);
	if (check_prev(t, &fit, seq, data) != 0)
		note = "prev-full";
	else if (fit.duplicate) {
		seg_free(e);
		return 0;
	} else
		note = check_next(t, &fit, fit.prev != NULL ? fit.prev->next : q->first, seq, data);
	if (note != NULL) {
		seg_free(e);
		return slim_drop(pkt, SLIM_REASON_EVASION, note);
	}
	e->seq = seq;
	e->len = fit.len;
	seg_insert_after(q, apply_fit(q, &fit), e);
	QVA_STAT_INC(QVA_STAT_SLIM_SEGQ_ENQ);
	slim_history(t, SLIM_EV_QUEUED, 1, (uint32_t[]){ seq, fit.len }, 2, 0);
	return 0;
}

void
slim_skip_gap(struct slim_queue *q, uint32_t *nxt, const char *side)
{
	if (q->count < max_buf_segs || !ct_seq_gt(q->first->seq, *nxt))
		return;
	ZR_TRACE(1, "net.slim", "%s: %u segments queued, %u bytes at seq %u skipped uninspected",
	    side, q->count, q->first->seq - *nxt, *nxt);
	QVA_STAT_INC(QVA_STAT_SLIM_RX_OOO_MAXBUF);
	*nxt = q->first->seq;
}

int
slim_release(struct qva_slim *t, struct slim_queue *q, uint32_t *nxt, struct core_pkt *pkt)
{
	struct slim_seg *e;

	while ((e = q->first) != NULL && ct_seq_ge(*nxt, e->seq)) {
		uint32_t done = *nxt - e->seq, n = e->len > done ? e->len - done : 0;
		uint8_t *buf = e->data + done;
		int rc = 0;

		QVA_STAT_INC(QVA_STAT_SLIM_RX_OOO_DQ);
		slim_history(t, SLIM_EV_DEQUEUE, 1, (uint32_t[]){ e->seq, e->len }, 2, 0);
		if (n != 0)
			rc = conntrack_glue->payload_buffer(t->cs, &buf, n, pkt);
		seg_unlink(q, e);
		seg_free(e);
		if (rc < 0)
			return slim_reset(pkt);
		*nxt += n;
	}
	return 0;
}

void
slim_queue_free(struct slim_queue *q)
{
	struct slim_seg *e;

	while ((e = q->first) != NULL) {
		seg_unlink(q, e);
		seg_free(e);
	}
}
