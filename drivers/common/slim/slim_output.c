/*
 * Outgoing segments: in-order data to the engine in place, the new part of
 * a partial retransmission in place past what was seen, data ahead of the
 * next expected byte copied into the output queue and released once the
 * gap is filled. A SYN and a FIN count one in the length; a FIN has no
 * byte to queue.
 *
 * A segment that reaches the next expected byte while the queue holds data
 * goes through the queue, as on the input side: its overlap with the
 * queued copies is checked, and the queued data behind it is released with
 * it instead of waiting for a later segment.
 */
#include "qva_stats.h"
#include "slim_int.h"

static int
out_in_order(struct qva_slim *t, struct core_pkt *pkt, uint32_t seq, uint32_t len)
{
	QVA_STAT_INC(QVA_STAT_SLIM_TX_INORDER);
	if (conntrack_glue->payload_packet(t->cs, pkt, len) < 0)
		return slim_reset(pkt);
	t->snd_anxt = seq + len;
	return (t->flags & SLIM_F_TX_JAMMED) ? -1 : 0;
}

static int
out_queue(struct qva_slim *t, struct core_pkt *pkt, uint32_t seq)
{
	int failed;
	uint8_t *data = slim_copy_payload(pkt, &failed);

	if (failed)
		return 0;
	if (queueseg(t, &t->out_q, pkt, seq, data, pkt->payload_len) != 0)
		return -1;
	slim_skip_gap(&t->out_q, &t->snd_anxt, "output");
	return slim_release(t, &t->out_q, &t->snd_anxt, pkt);
}

/* Seen in part or whole before: only the new part goes to the engine. */
static int
out_retransmission(struct qva_slim *t, struct core_pkt *pkt, uint32_t seq, uint32_t len)
{
	QVA_STAT_INC(QVA_STAT_SLIM_TX_RTR);
	if (!ct_seq_gt(seq + len, t->snd_anxt)) {
		slim_history(t, SLIM_EV_OUT_RTR, 1,
		    (uint32_t[]){ t->snd_anxt, seq, seq - t->snd_anxt }, 3, 0);
		return slim_release(t, &t->out_q, &t->snd_anxt, pkt);
	}
	if (t->out_q.count != 0)
		return out_queue(t, pkt, seq);
	if (conntrack_glue->payload_packet_gen(t->cs, pkt, len, t->snd_anxt - seq) < 0)
		return slim_reset(pkt);
	t->snd_anxt = seq + len;
	return 0;
}

int
qva_slim_output(void *tracker, struct core_pkt *pkt)
{
	struct qva_slim *t = tracker;
	uint32_t seq = slim_pkt_seq(pkt), ack = slim_pkt_ack(pkt);
	uint8_t f = slim_pkt_flags(pkt);
	uint32_t len = pkt->payload_len + ((f & CT_TH_FIN) ? 1u : 0u);

	slim_assert_locked(t);
	if (f & CT_TH_SYN) {
		len = 1;
		t->snd_una = t->snd_anxt = t->snd_max = seq + 1;
	}
	if (!(t->flags & SLIM_F_ACKED_INIT)) {
		t->rcv_acked = ack;
		t->flags |= SLIM_F_ACKED_INIT;
	}
	slim_history(t, SLIM_EV_OUT_SEG, 1,
	    (uint32_t[]){ seq, len, seq - t->snd_una, ack, ack - t->rcv_acked }, 5, 1);
	if (ct_seq_gt(seq + len, t->snd_max))
		t->snd_max = seq + len;
	if (ct_seq_gt(ack, t->rcv_acked))
		t->rcv_acked = ack;
	if (len == 0)
		return 0;
	if (seq == t->snd_anxt && t->out_q.count == 0)
		return out_in_order(t, pkt, seq, len);
	if (t->flags & SLIM_F_TX_JAMMED) {
		if (t->jam_hook != NULL)
			(void)t->jam_hook(t, pkt);
		if (t->flags & SLIM_F_TX_JAMMED)
			return -1;
	}
	if (ct_seq_gt(t->snd_anxt, seq))
		return out_retransmission(t, pkt, seq, len);
	QVA_STAT_INC(QVA_STAT_SLIM_TX_OOO);
	slim_history(t, SLIM_EV_OUT_OOO, 1, (uint32_t[]){ t->snd_anxt, seq, seq - t->snd_anxt }, 3,
	    0);
	return out_queue(t, pkt, seq);
}
