/*
 * Component "core:log" and the ring: 256 record slots, a 64 KiB data area
 * and a token-bucket rate limit (burst 256, rate from the configuration).
 * The rate limiter works in 64 bits and refuses at a count of 0 or below,
 * so no rate can overflow it.
 */
#include "core_dom.h"
#include "core_log_int.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "zr_trace.h"

static struct core_log_state core_log_dom_state;

struct core_log_state *
core_log_state_of(struct core_dom_sdh_object *dom)
{
	if (dom == NULL || dom->id != QVA_DOMAIN_ID || !core_log_dom_state.ready)
		return NULL;
	return &core_log_dom_state;
}

int
dom_log_init(struct core_dom_sdh_object *dom)
{
	struct core_log_state *st = &core_log_dom_state;
	int rc;

	if (dom == NULL)
		return ZR_ERR_INVAL;
	zr_memset(st, 0, sizeof(*st));
	st->tokens = QVA_LOG_BURST;
	if ((rc = zr_event_init(&st->ev)) != 0)
		return rc;
	if ((rc = zr_spinlock_init(&st->ring_lock, 0)) != 0)
		goto fail_ev;
	if ((rc = zr_spinlock_init(&st->tree_lock, 0)) != 0)
		goto fail_ring;
	if ((rc = zr_spinlock_init(&st->read_lock, 0)) != 0)
		goto fail_tree;
	st->node_cache = zr_cached_allocator_new(sizeof(struct core_log_node), "log_field", NULL, 0,
	    ZR_CACHE_ZERO, ZR_CLASS_LOG_FIELD);
	if (st->node_cache == NULL) {
		rc = ZR_ERR_NOMEM;
		goto fail_read;
	}
	st->ready = 1;
	return 0;
fail_read:
	zr_spinlock_clear(&st->read_lock);
fail_tree:
	zr_spinlock_clear(&st->tree_lock);
fail_ring:
	zr_spinlock_clear(&st->ring_lock);
fail_ev:
	zr_event_destroy(&st->ev);
	return rc;
}

void
dom_log_exit(struct core_dom_sdh_object *dom)
{
	struct core_log_state *st = &core_log_dom_state;

	(void)dom;
	if (!st->ready)
		return;
	st->ready = 0;
	core_log_free_trees(st);
	zr_cached_allocator_delete(st->node_cache);
	st->node_cache = NULL;
	zr_spinlock_clear(&st->read_lock);
	zr_spinlock_clear(&st->tree_lock);
	zr_spinlock_clear(&st->ring_lock);
	zr_event_destroy(&st->ev);
}

int
core_log_build_config(void *policies, uint32_t count)
{
	uint8_t *p = policies;

	for (uint32_t i = 0; p != NULL && i < count; i++) {
		uint8_t *pol = p + (size_t)i * QVX_LP_SIZE;

		qvx_put_u32(pol, QVX_LP_CLEARED, 0);
		qvx_put_u32(pol, QVX_LP_INUSE, 0);
		ZR_TRACE(3, "n.eventlog", "init policy [%d] sz=%d id=%d", (int)i,
		    (int)qvx_get_u32(pol, QVX_LP_NFIELDS), (int)qvx_get_u16(pol, QVX_LP_ID));
	}
	return 0;
}

int
core_log_free_config(void *policies, uint32_t count)
{
	(void)policies, (void)count;
	return 0;
}

void
core_log_set_ready_callback(struct core_dom_sdh_object *dom, void (*fn)(void *), void *arg)
{
	struct core_log_state *st = core_log_state_of(dom);

	if (st == NULL)
		return;
	st->ready_arg = arg;
	__atomic_store_n(&st->ready_fn, fn, __ATOMIC_RELEASE);
}

static void
notify_readers(struct core_log_state *st)
{
	void (*fn)(void *) = __atomic_load_n(&st->ready_fn, __ATOMIC_ACQUIRE);

	zr_event_wake_up(&st->ev);
	if (fn != NULL)
		fn(st->ready_arg);
}

/* Step 3: the token bucket; 0 when a token was taken (ring_lock held). */
static int
take_token(struct core_log_state *st, uint32_t now, uint32_t rate)
{
	uint32_t diff;

	ZR_ASSERT(zr_spin_is_held(&st->ring_lock));
	diff = now - st->last_sec;
	if (diff <= 65534)
		st->tokens += (int64_t)diff * rate; /* < 2^48: no overflow */
	else
		st->tokens = QVA_LOG_BURST;
	if (st->tokens > QVA_LOG_BURST)
		st->tokens = QVA_LOG_BURST;
	st->last_sec = now;
	if (st->tokens <= 0)
		return -1;
	st->tokens--;
	return 0;
}

/* Step 6: the data part; the record's sequence (ring_lock held). */
static int
store_data(struct core_log_state *st, struct qva_log_entry_s *slot, const void *data,
    uint32_t len)
{
	uint32_t space;

	ZR_ASSERT(zr_spin_is_held(&st->ring_lock));
	if (len > QVA_LOG_DATA_MAX) {
		slot->data_flags |= QVA_LOG_DF_TRUNC;
		QVA_STAT_INC(QVA_STAT_LOG_TRUNCATED);
		len = QVA_LOG_DATA_MAX;
	}
	if (st->dwr >= st->drd) {
		space = QVA_LOG_DATA_SIZE - st->dwr;
		if (space < len && st->drd > 0) {
			st->dwr = 0;
			space = st->drd - 1;
		}
	} else {
		space = st->drd - st->dwr - 1;
	}
	if (space < len) {
		len = space;
		slot->data_flags |= QVA_LOG_DF_TRUNC;
		QVA_STAT_INC(QVA_STAT_LOG_TRUNCATED);
	}
	slot->data_off = st->dwr;
	slot->data_len = (uint16_t)len;
	slot->data_flags = (uint8_t)((slot->data_flags | QVA_LOG_DF_DATA) & ~QVA_LOG_DF_EARLIER);
	if (++st->seq == 0)
		st->seq = 1;
	slot->data_seq = st->seq;
	zr_memcpy(st->data + st->dwr, data, len);
	st->dwr += len;
	return st->seq;
}

static int
ring_store(struct core_log_state *st, struct qva_log_entry_s *rec, const void *data,
    uint32_t len, uint32_t rate, uint32_t limit)
{
	struct qva_log_entry_s *slot;
	uint32_t used;
	int was_empty, rc = 0;

	rec->data_flags &= (uint8_t)~QVA_LOG_DF_CLEARED;
	rec->repeat = 1;
	zr_spin_lock(&st->ring_lock);
	used = (st->widx - st->ridx) & (QVA_LOG_SLOTS - 1);
	if (((st->widx + 1) & (QVA_LOG_SLOTS - 1)) == st->ridx || used + 1 >= limit ||
	    take_token(st, rec->time_sec, rate) != 0) {
		zr_spin_unlock(&st->ring_lock);
		QVA_STAT_INC(QVA_STAT_LOG_OVERFLOW);
		return ZR_ERR_LOG_FULL;
	}
	was_empty = used == 0;
	slot = &st->slots[st->widx];
	zr_memcpy(slot, rec, sizeof(*slot));
	if (data != NULL) {
		rc = store_data(st, slot, data, len);
	} else {
		slot->data_len = 0;
		slot->data_flags &= (uint8_t)~(len == 0 ? (QVA_LOG_DF_DATA | QVA_LOG_DF_EARLIER)
		    : QVA_LOG_DF_DATA);
	}
	__atomic_store_n(&st->widx, (st->widx + 1) & (QVA_LOG_SLOTS - 1), __ATOMIC_RELEASE);
	zr_spin_unlock(&st->ring_lock);
	if (was_empty)
		notify_readers(st);
	return rc;
}

int
zr_log_to_ring_buffer(struct core_dom_sdh_object *dom, struct qva_log_entry_s *rec,
    const void *data, uint32_t len, uint32_t rate, uint32_t limit)
{
	struct core_log_state *st = core_log_state_of(dom);

	if (st == NULL) {
		QVA_STAT_INC(QVA_STAT_LOG_NO_POLICY);
		return ZR_ERR_NO_DOM;
	}
	return ring_store(st, rec, data, len, rate, limit);
}

int
core_log_event(struct core_dom_sdh_object *dom, int reason)
{
	struct qva_log_entry_s rec;
	zr_time now;

	zr_memset(&rec, 0, sizeof(rec));
	zr_get_utc_time(&now);
	rec.size = QVA_LOG_ENTRY_SIZE;
	rec.time_sec = now.sec;
	rec.hdr_flags = QVA_LOG_HF_OUT | QVA_LOG_HF_FWD;
	rec.data_flags = QVA_LOG_DF_HDRONLY;
	rec.reason = (int16_t)reason;
	return zr_log_to_ring_buffer(dom, &rec, NULL, 0, QVA_LOG_DEFAULT_RATE, QVA_LOG_LIMIT);
}

int
qva_flush_logs(struct core_dom_sdh_object *dom)
{
	struct core_log_state *st = core_log_state_of(dom);

	ZR_TRACE(3, "n.eventlog", "log flush requested");
	if (st == NULL)
		return 0;
	__atomic_store_n(&st->flush, 1, __ATOMIC_RELEASE);
	notify_readers(st);
	return 0;
}

static int
ring_has_records(struct core_log_state *st)
{
	return __atomic_load_n(&st->widx, __ATOMIC_ACQUIRE) !=
	    __atomic_load_n(&st->ridx, __ATOMIC_ACQUIRE);
}

int
zr_log_is_empty(struct core_dom_sdh_object *dom)
{
	struct core_log_state *st = core_log_state_of(dom);

	if (st == NULL)
		return 1;
	return !ring_has_records(st) && !core_log_drain_ready(st);
}

int
zr_log_has_data(struct core_dom_sdh_object *dom)
{
	struct core_log_state *st = core_log_state_of(dom);

	return st != NULL && (ring_has_records(st) || !zr_log_is_empty(dom));
}

static int
log_wait_cond(zr_event *ev, void *arg)
{
	(void)ev;
	return zr_log_has_data(arg);
}

int
zr_log_wait_for_data(struct core_dom_sdh_object *dom, uint32_t flags, zr_time_interval *timeout)
{
	struct core_log_state *st = core_log_state_of(dom);

	if (st == NULL)
		return ZR_ERR_NO_DOM;
	return zr_event_wait_for(&st->ev, flags, timeout, log_wait_cond, dom);
}
