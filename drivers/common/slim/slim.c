/*
 * The segment tracker's life (set-up from the connection's first packet,
 * release with the connection), the jam of either side, the copy of a
 * segment's payload, drop records and the capture-group history.
 */
#include "qvx_engine.h"
#include "slim_int.h"
#include "zr_trace.h"

void *
qva_slim_init(const void *ctype, void **where, void *unused, struct core_pkt *pkt)
{
	struct qva_slim *t;
	uint32_t s = slim_pkt_seq(pkt) + 1;

	(void)unused;
	if ((t = zr_zalloc(sizeof(*t))) == NULL)
		return NULL;
	if ((t->cs = conntrack_glue->constate_alloc(ctype)) == NULL) {
		zr_free(t);
		return NULL;
	}
	t->cs->cs_flags |= QVX_CSF_TRACKER;
	t->cs->cs_stream = where;
	if (core_pkt_is_outgoing(pkt))
		t->snd_una = t->snd_anxt = t->snd_max = s;
	else
		t->rcv_nxt = t->rcv_high = s;
	return t;
}

struct qvx_constate *
qva_slim_constate(void *tracker)
{
	return ((struct qva_slim *)tracker)->cs;
}

void
qva_slim_free(void *tracker)
{
	struct qva_slim *t = tracker;

	if (t == NULL)
		return;
	conntrack_glue->constate_free(t->cs);
	slim_queue_free(&t->in_q);
	slim_queue_free(&t->out_q);
	zr_free(t);
}

void
qva_slim_jam(struct qva_slim *t, uint32_t seq, qva_slim_jam_hook hook)
{
	t->flags |= SLIM_F_RX_JAMMED;
	t->jam_seq = seq;
	t->jam_hook = hook;
}

void
qva_slim_jam_tx(struct qva_slim *t, qva_slim_jam_hook hook)
{
	t->flags |= SLIM_F_TX_JAMMED;
	t->jam_hook = hook;
}

void
qva_slim_unjam(struct qva_slim *t)
{
	t->flags &= (uint8_t)~(SLIM_F_RX_JAMMED | SLIM_F_TX_JAMMED);
	t->jam_hook = NULL;
}

int
slim_get_data(struct core_pkt *pkt, uint8_t *buf, uint32_t len)
{
	const uint8_t *chunk;
	uint32_t n, got = 0;
	int rc;

	if ((rc = core_pkt_iterate_start(pkt, CORE_ITER_PAYLOAD, 0)) != 0)
		return rc == ZR_ERR_ITER_DONE ? 0 : -1;
	while (got < len && (rc = core_pkt_iterate_read(pkt, &chunk, &n)) == 0) {
		if (n > len - got)
			n = len - got;
		zr_memcpy(buf + got, chunk, n);
		got += n;
	}
	core_pkt_iterate_end(pkt);
	return rc == 0 || rc == ZR_ERR_ITER_DONE ? 0 : -1;
}

uint8_t *
slim_copy_payload(struct core_pkt *pkt, int *failed)
{
	uint8_t *data;

	*failed = 0;
	if (pkt->payload_len == 0)
		return NULL;
	if ((data = zr_alloc(pkt->payload_len)) == NULL ||
	    slim_get_data(pkt, data, pkt->payload_len) != 0) {
		ZR_TRACE(2, "net.slim", "no copy of %u bytes at seq %u: passed uninspected",
		    pkt->payload_len, slim_pkt_seq(pkt));
		if (data != NULL)
			zr_free(data);
		*failed = 1;
		return NULL;
	}
	return data;
}

int
slim_drop(struct core_pkt *pkt, uint32_t reason, const char *note)
{
	ZR_TRACE(2, "net.slim", "dropping seq %u len %u: %s", slim_pkt_seq(pkt), pkt->payload_len,
	    note);
	(void)packet_log_note(pkt, 0, reason, 1, note);
	return -1;
}

void
slim_history(struct qva_slim *t, uint32_t id, int stamped, const uint32_t *v, int n, int tail)
{
	struct qvx_capture *cc = t->cs->cs_capture;
	uint32_t *e;
	int i;

	if (cc == NULL || !cc->cc_recording)
		return;
	e = cc->cc_audit[cc->cc_seq % 32];
	e[0] = stamped ? (cc->cc_seq & 0xFFFFu) << 20 | id : id;
	for (i = 0; i < n; i++)
		e[1 + i] = v[i];
	if (tail)
		e[6] = e[7] = 0;
	cc->cc_seq++;
}
