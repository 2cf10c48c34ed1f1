/*
 * Incoming segments: acknowledgement bookkeeping against what was sent,
 * in-order data to the engine in place, old retransmissions passed (or
 * dropped while dropEvasiveRetransmit is set), new data out of order copied
 * into the input queue and released once the gap before it is filled. A
 * FIN does not count in the length here.
 */
#include "qva_stats.h"
#include "slim_int.h"

static void
in_ack(struct qva_slim *t, uint32_t ack)
{
	if (ct_seq_gt(t->snd_una, ack)) {
		QVA_STAT_INC(QVA_STAT_SLIM_RX_DUPACK);
	} else if (ct_seq_ge(t->snd_max, ack)) {
		t->snd_una = ack;
		QVA_STAT_INC(QVA_STAT_SLIM_RX_OKACK);
	} else {
		QVA_STAT_INC(QVA_STAT_SLIM_RX_BADACK);
	}
}

static void
grow_high(struct qva_slim *t, uint32_t end)
{
	if (ct_seq_gt(end, t->rcv_high))
		t->rcv_high = end;
}

static int
in_order(struct qva_slim *t, struct core_pkt *pkt, uint32_t len)
{
	if (conntrack_glue->payload_packet(t->cs, pkt, len) < 0)
		return slim_reset(pkt);
	t->rcv_nxt += len;
	grow_high(t, t->rcv_nxt);
	slim_history(t, SLIM_EV_IN_ORDER, 1, &t->rcv_nxt, 1, 0);
	QVA_STAT_INC(QVA_STAT_SLIM_RX_INORDER);
	return (t->flags & SLIM_F_RX_JAMMED) ? -1 : 0;
}

/* Data the engine has seen already. Held response data (at or after the
 * jam sequence) goes through once the jam is lifted. */
static int
in_old_retransmission(struct qva_slim *t, struct core_pkt *pkt, uint32_t seq)
{
	QVA_STAT_INC(QVA_STAT_SLIM_RX_RTR_OLD);
	slim_history(t, SLIM_EV_IN_OLD_RTR, 1, &t->rcv_nxt, 1, 0);
	if (t->jam_seq != 0 && ct_seq_ge(seq, t->jam_seq))
		return 0;
	if (core_pkt_var(pkt, SLIM_VAR_DROP_EVASIVE_RTR) != 0)
		return slim_drop(pkt, SLIM_REASON_EVASION, "prev-retransmit");
	return 0;
}

static int
in_out_of_order(struct qva_slim *t, struct core_pkt *pkt, uint32_t seq, uint32_t len)
{
	int failed, queued, rc;
	uint8_t *data = slim_copy_payload(pkt, &failed);

	if (data == NULL)
		return 0;
	queued = queueseg(t, &t->in_q, pkt, seq, data, len);
	grow_high(t, seq + len);
	slim_skip_gap(&t->in_q, &t->rcv_nxt, "input");
	if ((rc = slim_release(t, &t->in_q, &t->rcv_nxt, pkt)) != 0)
		return rc;
	return queued;
}

int
qva_slim_input(void *tracker, struct core_pkt *pkt)
{
	struct qva_slim *t = tracker;
	uint32_t seq = slim_pkt_seq(pkt), ack = slim_pkt_ack(pkt), len = pkt->payload_len;

	slim_assert_locked(t);
	if (slim_pkt_flags(pkt) & CT_TH_SYN) {
		t->rcv_nxt = t->rcv_high = seq + 1;
		return 0;
	}
	slim_history(t, SLIM_EV_IN_SEG, 1,
	    (uint32_t[]){ seq, len, seq - t->rcv_nxt, ack, ack - t->snd_una }, 5, 1);
	in_ack(t, ack);
	if (len == 0) {
		QVA_STAT_INC(QVA_STAT_SLIM_RX_PUREACK);
		return 0;
	}
	if (seq == t->rcv_nxt && t->in_q.count == 0)
		return in_order(t, pkt, len);
	slim_history(t, SLIM_EV_IN_OOO, 0, NULL, 0, 0);
	if (t->flags & SLIM_F_RX_JAMMED) {
		if (t->jam_hook != NULL)
			(void)t->jam_hook(t, pkt);
		if (t->flags & SLIM_F_RX_JAMMED)
			return slim_drop(pkt, SLIM_REASON_EVASION, "rxjammed");
	}
	if (ct_seq_gt(t->rcv_acked, seq + len))
		slim_history(t, SLIM_EV_IN_PART_RTR, 1, &t->rcv_acked, 1, 0);
	if (!ct_seq_gt(seq + len, t->rcv_nxt))
		return in_old_retransmission(t, pkt, seq);
	return in_out_of_order(t, pkt, seq, len);
}
