/*
 * The read side of the event log (read() of minor 0): ring records with
 * their data, then, after a flush, the aggregated records. Records are
 * never split across reads. One reader at a time (read_lock): two readers
 * would otherwise hand out the same ring record twice, skip one, or walk
 * and free the drain tree together.
 */
#include "core_dom.h"
#include "core_log_int.h"
#include "zr_trace.h"

/* G.2: ring records while they fit; the status (-10013 nothing, -10002
 * the next does not fit, or a copy error). */
static int
read_ring(struct core_log_state *st, uint8_t *buf, uint32_t len, uint32_t *used, int mode)
{
	int status = ZR_ERR_UNAVAIL;

	ZR_ASSERT(zr_spin_is_held(&st->read_lock));
	while (__atomic_load_n(&st->widx, __ATOMIC_ACQUIRE) != st->ridx) {
		struct qva_log_entry_s *r = &st->slots[st->ridx];
		int has_data = (r->data_flags & QVA_LOG_DF_DATA) != 0;
		uint32_t full = QVA_LOG_ENTRY_SIZE + (has_data ? r->data_len : 0);
		int rc;

		r->wire_len = r->frame_len + QVA_LOG_HDR_LEN;
		r->cap_len = QVA_LOG_HDR_LEN + (has_data ? r->data_len : 0);
		if (full > len - *used)
			return ZR_ERR_NOSPACE;
		if ((rc = zr_copy_mode(buf + *used, r, QVA_LOG_ENTRY_SIZE, mode)) != 0) {
			ZR_TRACE(1, "n.eventlog", "failed to copy log entry @%p to user buffer @%p, len=%ld, stat=%ld",
			    (void *)r, (void *)(buf + *used), (long)QVA_LOG_ENTRY_SIZE, (long)rc);
			return rc;
		}
		if (has_data && (uint32_t)r->data_off + r->data_len <= QVA_LOG_DATA_SIZE &&
		    (rc = zr_copy_mode(buf + *used + QVA_LOG_ENTRY_SIZE, st->data + r->data_off,
		    r->data_len, mode)) != 0) {
			ZR_TRACE(1, "n.eventlog", "failed to copy log data @%p to user buffer @%p, len=%u, stat=%lu",
			    (void *)(st->data + r->data_off), (void *)(buf + *used + QVA_LOG_ENTRY_SIZE),
			    (unsigned)r->data_len, (unsigned long)(long)rc);
			return rc;
		}
		*used += full;
		status = 0;
		zr_spin_lock(&st->ring_lock);
		if (has_data)
			st->drd = r->data_off + r->data_len;
		__atomic_store_n(&st->ridx, (st->ridx + 1) & (QVA_LOG_SLOTS - 1), __ATOMIC_RELEASE);
		zr_spin_unlock(&st->ring_lock);
	}
	return status;
}

int
zr_log_get(struct core_dom_sdh_object *dom, void *buf, uint32_t len, uint32_t *used, int mode)
{
	struct core_log_state *st = core_log_state_of(dom);
	uint32_t got = 0;
	int status, rc;

	if (used != NULL)
		*used = 0;
	if (st == NULL)
		return ZR_ERR_NO_DOM;
	if (buf == NULL || used == NULL || len < QVA_LOG_ENTRY_SIZE)
		return ZR_ERR_NOSPACE;
	if (mode != ZR_COPY_KERNEL && mode != ZR_COPY_OUT && mode != ZR_COPY_IN)
		return ZR_ERR_INVAL;
	zr_spin_lock(&st->read_lock);
	status = read_ring(st, buf, len, &got, mode);
	if (got > 0)
		ZR_TRACE(3, "n.eventlog", "pulled logs from ring buffer");
	if (status == 0 || status == ZR_ERR_UNAVAIL || status == ZR_ERR_NOSPACE) {
		core_log_flush_tree(st, qva_get_filter_config(dom));
		rc = core_log_drain_emit(st, buf, len, &got, mode);
		if (rc == ZR_ERR_NOSPACE && status == ZR_ERR_UNAVAIL)
			status = rc;
		else if (rc != 0 && rc != ZR_ERR_NOSPACE)
			status = rc; /* a copy error */
	}
	zr_spin_unlock(&st->read_lock);
	*used = got;
	if (got > 0)
		return 0;
	if (status == 0) {
		zr_warn("qva: BUG in zr_log_get(), stat=%d, used=%d\n", status, (int)got);
		return ZR_ERR_UNKNOWN;
	}
	return status;
}
