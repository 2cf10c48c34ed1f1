/*
 * The TCP connection state machine: the TCP data of a connection, its
 * initialisation from the first packet, the update by every later packet,
 * close and driver reset, the packet and key matchers, clean-up and the
 * dump entry. The machine is loose and window-free.
 *
 *   (new) SYN ------------------------> ESTBLING_1   conn_init_tcp
 *   (new) SYN-ACK --------------------> ESTBLING_2   conn_init_tcp
 *   (new) no SYN ---------------------> ESTD         conn_init_tcp
 *   ESTBLING_1 --SYN-ACK from peer----> ESTBLING_2   update_establishing1
 *   ESTBLING_2 --ACK from opener------> ESTD         update_establishing2
 *   any but CLSD/FWAIT --FIN----------> FWAIT        update_fin
 *   FWAIT --FIN from the other side---> LAST_ACK     state_update_finwait_tcp
 *   LAST_ACK --both FINs acked--------> CLSD         update_last_ack
 *   any but CLSD --outgoing RST-------> CLSD         qv_tcp_connection_close
 *   any --driver reset----------------> CLSD         reset_tcp_conn
 *   any --expiry----------------------> CLSD, dead   tcp_conn_timeout
 *
 * The update runs under the connection lock; the expiry rule writes CLSD
 * without it (atomically). Every move of the machine is checked against
 * this table, and the connection's state after an initialisation or an
 * update against the flags that state implies.
 */
#include "conntrack.h"
#include "core_pkt.h"
#include "ct_list.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define TCPOPT_WSCALE 3
#define TCPOPT_WAAS 33
#define TCPOPT_WAAS_VALUE_LEN 10 /* 12 bytes with kind and length */

static const char *const ct_tcp_state_names[8] = {
	"NO-INIT", "ESTBLING_1", "ESTBLING_2", "ESTD", "FWAIT", "LAST_ACK", "CWAIT", "CLSD",
};

const char *
ct_tcp_state_name(uint32_t state)
{
	return state < 8 ? ct_tcp_state_names[state] : "unk";
}

uint32_t
ct_tcp_state(const struct ct_tcp_data *d)
{
	return __atomic_load_n(&d->tcd_state, __ATOMIC_RELAXED);
}

void
ct_tcp_set_state(struct ct_tcp_data *d, uint32_t state)
{
	__atomic_store_n(&d->tcd_state, state, __ATOMIC_RELAXED);
}

#define CT_TCP_TO(s) (1u << (s))

/* By state left, the states the machine may enter from it. */
static const uint8_t ct_tcp_moves[8] = {
	[CT_TCP_NOINIT] = CT_TCP_TO(CT_TCP_ESTBLING_1) | CT_TCP_TO(CT_TCP_ESTBLING_2) |
	    CT_TCP_TO(CT_TCP_ESTD) | CT_TCP_TO(CT_TCP_FWAIT) | CT_TCP_TO(CT_TCP_CLSD),
	[CT_TCP_ESTBLING_1] = CT_TCP_TO(CT_TCP_ESTBLING_2) | CT_TCP_TO(CT_TCP_FWAIT) |
	    CT_TCP_TO(CT_TCP_CLSD),
	[CT_TCP_ESTBLING_2] = CT_TCP_TO(CT_TCP_ESTD) | CT_TCP_TO(CT_TCP_FWAIT) |
	    CT_TCP_TO(CT_TCP_CLSD),
	[CT_TCP_ESTD] = CT_TCP_TO(CT_TCP_FWAIT) | CT_TCP_TO(CT_TCP_CLSD),
	[CT_TCP_FWAIT] = CT_TCP_TO(CT_TCP_LAST_ACK) | CT_TCP_TO(CT_TCP_CLSD),
	[CT_TCP_LAST_ACK] = CT_TCP_TO(CT_TCP_FWAIT) | CT_TCP_TO(CT_TCP_CLSD),
	[CT_TCP_CWAIT] = CT_TCP_TO(CT_TCP_FWAIT) | CT_TCP_TO(CT_TCP_CLSD),
	[CT_TCP_CLSD] = CT_TCP_TO(CT_TCP_CLSD),
};

int
ct_tcp_check_transition(uint32_t from, uint32_t to)
{
	return !NEVER(from >= 8 || to >= 8 || !(ct_tcp_moves[from] & CT_TCP_TO(to)));
}

int
ct_tcp_check_state(const struct ct_tcp_data *d)
{
	uint32_t state = ct_tcp_state(d);
	uint32_t fins = (d->tcd_local.ep_flags & CT_EP_FIN) | (d->tcd_remote.ep_flags & CT_EP_FIN);
	int both_fins = (d->tcd_local.ep_flags & d->tcd_remote.ep_flags & CT_EP_FIN) != 0;

	switch (state) {
	case CT_TCP_ESTBLING_1:
	case CT_TCP_ESTBLING_2:
		return !NEVER(!(d->tcd_flags & CT_TCPD_SYN_OPENED));
	case CT_TCP_FWAIT:
		return !NEVER(fins == 0);
	case CT_TCP_LAST_ACK:
		return !NEVER(!both_fins);
	default:
		return !NEVER(state >= 8);
	}
}

/* A move of the machine. */
static void
tcp_enter(struct ct_tcp_data *d, uint32_t state)
{
	uint32_t from = __atomic_exchange_n(&d->tcd_state, state, __ATOMIC_RELAXED);

	(void)ct_tcp_check_transition(from, state);
}

static uint32_t
be32(const uint8_t *b)
{
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static uint16_t
be16(const uint8_t *b)
{
	return (uint16_t)(b[0] << 8 | b[1]);
}

struct ct_tcp_data *
qv_tcp_conn_tcpdata(struct conntrack_conn *c)
{
	if (c == NULL || c->ctc_proto != CT_PROTO_TCP ||
	    (c->ctc_family != CT_FAMILY_V4 && c->ctc_family != CT_FAMILY_V6))
		return NULL;
	return ct_pdata(c);
}

int
are_tcp_flags_valid(uint8_t flags)
{
	flags &= CT_TH_MASK;
	if (flags == 0)
		return 0;
	return (flags & (CT_TH_SYN | CT_TH_FIN)) != (CT_TH_SYN | CT_TH_FIN);
}

int
check_tcp_counts(struct core_pkt *pkt, struct conntrack_table *t)
{
	return t != NULL && __atomic_load_n(&t->ct_tcp_count, __ATOMIC_RELAXED) <
	    core_pkt_var(pkt, CT_VAR_TCP_HIGH);
}

static uint32_t
stlogerr(int line, const char *fn, uint32_t status)
{
	ZR_TRACE(2, "net.tcp", "dropping status %d in %s:%d", (int)status, fn, line);
	return status;
}

/* ---- Traces ---------------------------------------------------------------- */

static void
trace_pkt(const char *what, struct core_pkt *pkt, struct conntrack_conn *c, uint32_t state)
{
	const uint8_t *th = pkt->trans_hdr;
	uint8_t f = th[13];

	if (!ZR_TRACE_ON(2, "net.packet"))
		return;
	qva_do_trace(2, "net.packet", __FILE__, __LINE__, qva_trace_fmt_msg(
	    "TCP_CONN: %s %s: %s%s%s%s%s seq=%u + %d ack=%u conn: %p, hash: %x, sport: %d, "
	    "dport: %d state: %s", what, core_pkt_is_outgoing(pkt) ? "OUT" : "IN",
	    (f & CT_TH_ACK) ? "|ACK|" : " ", (f & CT_TH_PSH) ? "PSH|" : " ",
	    (f & CT_TH_RST) ? "RST|" : " ", (f & CT_TH_SYN) ? "SYN|" : " ",
	    (f & CT_TH_FIN) ? "FIN|" : " ", be32(th + 4), (int)pkt->payload_len, be32(th + 8),
	    (void *)c, c->ctc_hash, be16(th), be16(th + 2), ct_tcp_state_name(state)));
}

static void
trace_state(const char *what, struct ct_tcp_data *d)
{
	const struct ct_tcp_ep *l = &d->tcd_local, *r = &d->tcd_remote;

	ZR_TRACE(3, "net.packet", "%s state:%s local: start_seq:%u seq_data_sent:%u "
	    "last_seq_sent: %u highest_seq_sent:%u last_ack_sent:%u highest_ack_sent:%u "
	    "last_window: %u remote: start_seq:%u seq_data_sent:%u last_seq_sent: %u "
	    "highest_seq_sent:%u last_ack_sent:%u highest_ack_sent:%u last_window: %u", what,
	    ct_tcp_state_name(ct_tcp_state(d)), l->ep_start_seq, l->ep_seq_data_sent,
	    l->ep_last_seq_sent, l->ep_highest_seq_sent, l->ep_last_ack_sent,
	    l->ep_highest_ack_sent, l->ep_last_window, r->ep_start_seq, r->ep_seq_data_sent,
	    r->ep_last_seq_sent, r->ep_highest_seq_sent, r->ep_last_ack_sent,
	    r->ep_highest_ack_sent, r->ep_last_window);
}

/* ---- Endpoint records ------------------------------------------------------------ */

static uint8_t
pkt_wscale(struct core_pkt *pkt)
{
	uint8_t v = 0;

	if (pkt->trans_hlen <= 20 || pkt->raw_pkt == NULL ||
	    core_tcp_option_parse(pkt, TCPOPT_WSCALE, &v, 1) != 1)
		return CT_WSCALE_NONE;
	ZR_TRACE(3, "net", "window scaling option found in packet: %u", v);
	return v > 14 ? 14 : v;
}

static void
_set_ep_data_from_pkt_src(struct core_pkt *pkt, const uint8_t *th, uint8_t flags,
    struct ct_tcp_ep *ep)
{
	uint32_t seq = be32(th + 4), len = pkt->payload_len;

	if (len == 0 && (flags & CT_TH_SYN))
		len = 1;
	ep->ep_last_window = be16(th + 14);
	ep->ep_wscale = pkt_wscale(pkt);
	if (flags & CT_TH_ACK)
		ep->ep_last_ack_sent = ep->ep_highest_ack_sent = be32(th + 8);
	ep->ep_start_seq = ep->ep_last_seq_sent = ep->ep_highest_seq_sent = seq;
	ep->ep_seq_data_sent = seq + len;
}

static void
state_record_seq_ack(struct core_pkt *pkt, struct ct_tcp_ep *ep, const uint8_t *th,
    uint8_t flags)
{
	uint32_t seq = be32(th + 4), ack = be32(th + 8), end;

	if (flags & CT_TH_ACK) {
		ep->ep_last_ack_sent = ack;
		if (ct_seq_gt(ack, ep->ep_highest_ack_sent))
			ep->ep_highest_ack_sent = ack;
	}
	ep->ep_last_seq_sent = seq;
	end = seq + ((flags & (CT_TH_SYN | CT_TH_FIN)) ? 1u : 0u) + pkt->payload_len;
	if (ct_seq_gt(end, ep->ep_seq_data_sent))
		ep->ep_seq_data_sent = end;
	ep->ep_last_window = be16(th + 14);
}

/* The receiver of a packet seen first: what its acknowledgement implies. */
static void
set_receiver_from_ack(struct ct_tcp_ep *ep, uint32_t ack, uint32_t data_len)
{
	ep->ep_start_seq = ep->ep_last_seq_sent = ep->ep_highest_seq_sent = ack - 1;
	ep->ep_seq_data_sent = ep->ep_start_seq + data_len;
	ep->ep_last_window = 0xFFFF;
}

static void
wscale_rule(struct ct_tcp_data *d)
{
	if (d->tcd_local.ep_wscale == CT_WSCALE_NONE || d->tcd_remote.ep_wscale == CT_WSCALE_NONE)
		d->tcd_local.ep_wscale = d->tcd_remote.ep_wscale = 0;
}

static int
pkt_has_waas(struct core_pkt *pkt)
{
	uint8_t v[16];

	if (pkt->trans_hlen <= 20 || pkt->raw_pkt == NULL ||
	    core_tcp_option_parse(pkt, TCPOPT_WAAS, v, sizeof(v)) != TCPOPT_WAAS_VALUE_LEN)
		return 0;
	ZR_TRACE(3, "net", "WAAS option found in SYN packet: %u", 12u);
	return 1;
}

/* ---- Initialisation --------------------------------------------------------------- */

static void
init_synack(struct ct_tcp_data *d, struct core_pkt *pkt,
    const uint8_t *th, uint8_t f)
{
	int out = core_pkt_is_outgoing(pkt);
	struct ct_tcp_ep *snd = out ? &d->tcd_local : &d->tcd_remote;
	struct ct_tcp_ep *rcv = out ? &d->tcd_remote : &d->tcd_local;

	tcp_enter(d, CT_TCP_ESTBLING_2);
	d->tcd_flags |= CT_TCPD_SYN_OPENED;
	if (out) {
		d->tcd_local.ep_flags |= CT_EP_SYN;
	} else {
		d->tcd_remote.ep_flags |= CT_EP_SYN;
		d->tcd_flags |= CT_TCPD_LOCAL_OPENED;
	}
	_set_ep_data_from_pkt_src(pkt, th, f, snd);
	set_receiver_from_ack(rcv, be32(th + 8), pkt->payload_len != 0 ? pkt->payload_len : 1);
}

static void
init_syn(struct ct_tcp_data *d, struct core_pkt *pkt,
    const uint8_t *th, uint8_t f)
{
	int out = core_pkt_is_outgoing(pkt);
	struct ct_tcp_ep *snd = out ? &d->tcd_local : &d->tcd_remote;

	tcp_enter(d, CT_TCP_ESTBLING_1);
	d->tcd_flags |= CT_TCPD_SYN_OPENED;
	if (out) {
		d->tcd_flags |= CT_TCPD_LOCAL_OPENED;
		d->tcd_local.ep_flags |= CT_EP_SYN;
	} else {
		d->tcd_remote.ep_flags |= CT_EP_SYN;
	}
	_set_ep_data_from_pkt_src(pkt, th, f, snd);
	snd->ep_seq_data_sent += 1;
}

static void
init_midstream(struct ct_tcp_data *d, struct core_pkt *pkt,
    const uint8_t *th, uint8_t f)
{
	int out = core_pkt_is_outgoing(pkt);
	struct ct_tcp_ep *snd = out ? &d->tcd_local : &d->tcd_remote;
	struct ct_tcp_ep *rcv = out ? &d->tcd_remote : &d->tcd_local;

	tcp_enter(d, CT_TCP_ESTD);
	_set_ep_data_from_pkt_src(pkt, th, f, snd);
	set_receiver_from_ack(rcv, be32(th + 8), pkt->payload_len);
	wscale_rule(d);
}

int
conn_init_tcp(struct conntrack_conn *c, struct core_pkt *pkt, struct conntrack_table *t)
{
	const uint8_t *th = pkt->trans_hdr;
	struct ct_tcp_data *d;
	uint8_t f = th[13] & CT_TH_MASK;
	int rc;

	ZR_ASSERT(c != NULL && pkt != NULL && pkt->trans_hlen >= 20 && pkt->conn_hash != 0);
	if ((rc = conntrack_conn_common_init(c, pkt, pkt->ethertype, CT_PROTO_TCP)) != 0) {
		ZR_TRACE(1, "net.module", "conn common init failed: %d", rc);
		return rc;
	}
	d = qv_tcp_conn_tcpdata(c);
	if (core_pkt_is_outgoing(pkt)) {
		zr_memcpy(&d->tcd_local.ep_port, th, 2);
		zr_memcpy(&d->tcd_remote.ep_port, th + 2, 2);
	} else {
		zr_memcpy(&d->tcd_local.ep_port, th + 2, 2);
		zr_memcpy(&d->tcd_remote.ep_port, th, 2);
	}
	d->tcd_local.ep_wscale = d->tcd_remote.ep_wscale = CT_WSCALE_NONE;
	if ((f & (CT_TH_SYN | CT_TH_ACK)) == (CT_TH_SYN | CT_TH_ACK))
		init_synack(d, pkt, th, f);
	else if (f & CT_TH_SYN)
		init_syn(d, pkt, th, f);
	else
		init_midstream(d, pkt, th, f);
	if (f & CT_TH_SYN) {
		if (pkt_has_waas(pkt)) {
			d->tcd_local.ep_flags |= CT_EP_WAAS;
			d->tcd_remote.ep_flags |= CT_EP_WAAS;
		}
		trace_pkt((f & CT_TH_ACK) ? "SYN|ACK" : "SYN", pkt, c, ct_tcp_state(d));
	}
	(void)ct_tcp_check_state(d);
	/* into the bucket first, then onto its list: a connection that is on
	 * a list but in no bucket yet could be invalidated and freed while its
	 * insertion is still to come */
	conntrack_track_tcp_conn(c, t, pkt->conn_hash);
	if (ct_tcp_state(d) == CT_TCP_ESTD)
		conntrack_mark_establ(t, c);
	else
		conntrack_mark_otherl(t, c);
	CT_TRACE_CONN("new TCP", c);
	new_conn_event(CT_VAR_CONN_EVENTS_TCP, pkt);
	QVA_STAT_INC(QVA_STAT_CONN_NEW_TCP_CONNECTION);
	return 0;
}

/* ---- Update ---------------------------------------------------------------------- */

void
qv_tcp_connection_close(struct conntrack_table *t, struct conntrack_conn *c)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);

	if (NEVER(d == NULL))
		return;
	tcp_enter(d, CT_TCP_CLSD);
	conntrack_mark_otherl(t, c);
}

static void
mark_invalid(struct core_pkt *pkt, struct ct_tcp_data *d, const char *fn)
{
	conntrack_log_tcp_refusal(pkt, CT_REASON_INVALID_FLAGS);
	d->tcd_status = stlogerr(__LINE__, fn, CT_TCP_ST_INVALID);
}

static void
state_update_finwait_tcp(struct core_pkt *pkt, struct ct_tcp_data *d, const uint8_t *th)
{
	int out = core_pkt_is_outgoing(pkt);
	struct ct_tcp_ep *snd = out ? &d->tcd_local : &d->tcd_remote;
	struct ct_tcp_ep *rcv = out ? &d->tcd_remote : &d->tcd_local;
	uint8_t f = th[13] & CT_TH_MASK;

	if (f & CT_TH_FIN) {
		snd->ep_flags |= CT_EP_FIN;
		if (rcv->ep_flags & CT_EP_FIN)
			tcp_enter(d, CT_TCP_LAST_ACK);
	}
	state_record_seq_ack(pkt, snd, th, f);
}

static void
update_establishing1(struct core_pkt *pkt, struct ct_tcp_data *d, const uint8_t *th, uint8_t f)
{
	int local_opened = (d->tcd_flags & CT_TCPD_LOCAL_OPENED) != 0;
	int pure_syn = f == CT_TH_SYN, synack = (f & (CT_TH_SYN | CT_TH_ACK)) == (CT_TH_SYN | CT_TH_ACK);
	uint32_t seq = be32(th + 4);
	struct ct_tcp_ep *l = &d->tcd_local, *r = &d->tcd_remote;

	if (!core_pkt_is_outgoing(pkt)) {
		if (!local_opened) {
			if (pure_syn && (r->ep_flags & CT_EP_SYN) && seq == r->ep_start_seq)
				return;
			if (pure_syn) {
				ZR_TRACE(1, "net.tcp", "SYN invalid retransmit in(remote set=%d) ; "
				    "remote.start_seq %u != tcph seq %u", (int)(r->ep_flags & CT_EP_SYN),
				    r->ep_start_seq, seq);
				_set_ep_data_from_pkt_src(pkt, th, f, r);
			} else if (synack) {
				ZR_TRACE(1, "net.tcp", "SYN/ACK invalid in EST_1(local set=%d) ; "
				    "local.start_seq %u != tcph seq %u", (int)(l->ep_flags & CT_EP_SYN),
				    l->ep_start_seq, seq);
			} else {
				mark_invalid(pkt, d, "state_update_establishing1_pktin");
			}
			return;
		}
		if (synack) {
			_set_ep_data_from_pkt_src(pkt, th, f, r);
			r->ep_flags |= CT_EP_SYN;
			tcp_enter(d, CT_TCP_ESTBLING_2);
		} else if (pure_syn) {
			ZR_TRACE(1, "net.tcp", "SYN simultaneous unexpected(remote SYN=%d, local SYN=%d) ; "
			    "local.start_seq %u remote.start_seq %u != tcph seq %u",
			    (int)(r->ep_flags & CT_EP_SYN), (int)(l->ep_flags & CT_EP_SYN),
			    l->ep_start_seq, r->ep_start_seq, seq);
			d->tcd_flags |= CT_TCPD_SIMULTANEOUS;
			_set_ep_data_from_pkt_src(pkt, th, f, r);
		}
		return;
	}
	if (!local_opened) {
		if (pure_syn) {
			ZR_TRACE(1, "net.tcp", "SYN simultaneous unexpected(remote SYN=%d, local SYN=%d) ; "
			    "local.start_seq %u remote.start_seq %u != tcph seq %u",
			    (int)(r->ep_flags & CT_EP_SYN), (int)(l->ep_flags & CT_EP_SYN),
			    l->ep_start_seq, r->ep_start_seq, seq);
			d->tcd_flags |= CT_TCPD_SIMULTANEOUS;
			_set_ep_data_from_pkt_src(pkt, th, f, l);
		} else if (synack) {
			_set_ep_data_from_pkt_src(pkt, th, f, l);
			tcp_enter(d, CT_TCP_ESTBLING_2);
		}
		return;
	}
	if (pure_syn) {
		if (!(l->ep_flags & CT_EP_SYN) || seq != l->ep_start_seq)
			ZR_TRACE(1, "net.tcp", "SYN mismatch retransmit out(local set=%d) ; "
			    "local.start_seq %u != tcph seq %u", (int)(l->ep_flags & CT_EP_SYN),
			    l->ep_start_seq, seq);
		_set_ep_data_from_pkt_src(pkt, th, f, l);
		l->ep_flags |= CT_EP_SYN;
		return;
	}
	ZR_TRACE(1, "net.tcp", "Unexpected pkt out in establising_1 out(local set=%d) ; "
	    "local.start_seq %u != tcph seq %u", (int)(l->ep_flags & CT_EP_SYN), l->ep_start_seq, seq);
}

/* The handshake's last ACK from the opener (sender snd, peer rcv). */
static void
handshake_ack(struct conntrack_conn *c, struct ct_tcp_data *d, struct core_pkt *pkt,
    struct ct_tcp_ep *snd, struct ct_tcp_ep *rcv, const uint8_t *th, uint8_t f)
{
	uint32_t ack = be32(th + 8);

	if (ack == 0 || ct_seq_gt(rcv->ep_start_seq, ack)) {
		ZR_TRACE(core_pkt_is_outgoing(pkt) ? 1 : 3, "net.tcp",
		    core_pkt_is_outgoing(pkt) ? "Handshake out ACK oob: ack: %u remote_start: %u"
		    : "Handshake out ACK oob: ack: %u local_start: %u", ack, rcv->ep_start_seq);
		return;
	}
	wscale_rule(d);
	tcp_enter(d, CT_TCP_ESTD);
	snd->ep_last_ack_sent = snd->ep_highest_ack_sent = ack;
	state_record_seq_ack(pkt, snd, th, f);
	conntrack_mark_establ(c->ctc_table, c);
}

static void
update_establishing2(struct conntrack_conn *c, struct core_pkt *pkt, struct ct_tcp_data *d,
    const uint8_t *th, uint8_t f)
{
	int out = core_pkt_is_outgoing(pkt);
	int local_opened = (d->tcd_flags & CT_TCPD_LOCAL_OPENED) != 0;
	struct ct_tcp_ep *snd = out ? &d->tcd_local : &d->tcd_remote;
	struct ct_tcp_ep *rcv = out ? &d->tcd_remote : &d->tcd_local;

	if (!(f & CT_TH_ACK) || (f & CT_TH_SYN))
		return;
	/* the opener's ACK completes the handshake; the other side's
	 * segments are only recorded */
	if (out == local_opened)
		handshake_ack(c, d, pkt, snd, rcv, th, f);
	else
		state_record_seq_ack(pkt, snd, th, f);
}

/*
 * Both FINs have been seen: the segment is recorded on its sender, and the
 * connection closes on the ACK that acknowledges the receiver's data (its
 * FIN included) once the receiver has acknowledged the sender's. Each
 * comparison stays within one side's sequence space.
 */
static void
update_last_ack(struct conntrack_conn *c, struct core_pkt *pkt, struct ct_tcp_data *d,
    const uint8_t *th, uint8_t f)
{
	int out = core_pkt_is_outgoing(pkt);
	struct ct_tcp_ep *snd = out ? &d->tcd_local : &d->tcd_remote;
	struct ct_tcp_ep *rcv = out ? &d->tcd_remote : &d->tcd_local;

	state_record_seq_ack(pkt, snd, th, f);
	if ((f & CT_TH_ACK) && ct_seq_ge(be32(th + 8), rcv->ep_seq_data_sent) &&
	    ct_seq_ge(rcv->ep_highest_ack_sent, snd->ep_seq_data_sent))
		qv_tcp_connection_close(c->ctc_table, c);
}

static void
update_fin(struct conntrack_conn *c, struct core_pkt *pkt, struct ct_tcp_data *d,
    const uint8_t *th, uint8_t f)
{
	struct ct_tcp_ep *snd = core_pkt_is_outgoing(pkt) ? &d->tcd_local : &d->tcd_remote;

	if (ct_tcp_state(d) != CT_TCP_FWAIT) {
		tcp_enter(d, CT_TCP_FWAIT);
		snd->ep_flags |= CT_EP_FIN;
		state_record_seq_ack(pkt, snd, th, f);
	} else {
		state_update_finwait_tcp(pkt, d, th);
	}
	conntrack_mark_otherl(c->ctc_table, c);
}

static void
update_by_state(struct conntrack_conn *c, struct core_pkt *pkt, struct ct_tcp_data *d,
    const uint8_t *th, uint8_t f)
{
	struct ct_tcp_ep *snd = core_pkt_is_outgoing(pkt) ? &d->tcd_local : &d->tcd_remote;

	switch (ct_tcp_state(d)) {
	case CT_TCP_ESTBLING_1:
		update_establishing1(pkt, d, th, f);
		break;
	case CT_TCP_ESTBLING_2:
		update_establishing2(c, pkt, d, th, f);
		break;
	case CT_TCP_ESTD:
		state_record_seq_ack(pkt, snd, th, f);
		break;
	case CT_TCP_FWAIT:
		state_update_finwait_tcp(pkt, d, th);
		break;
	case CT_TCP_LAST_ACK:
		update_last_ack(c, pkt, d, th, f);
		break;
	default: /* NO-INIT, CWAIT */
		break;
	}
}

/* The update proper; the caller holds the connection lock. */
static void
tcp_update_locked(struct conntrack_conn *c, struct core_pkt *pkt, struct ct_tcp_data *d,
    const uint8_t *th)
{
	uint8_t f = th[13] & CT_TH_MASK;

	ZR_ASSERT(zr_spin_is_held(&c->ctc_lock));
	trace_pkt("update_tcpv6_conn", pkt, c, ct_tcp_state(d));
	if (ZR_TRACE_ON(3, "net.packet"))
		trace_state("update_tcpv6_conn", d);
	if (ct_tcp_state(d) == CT_TCP_CLSD) {
		uint32_t reset = (d->tcd_local.ep_flags | d->tcd_remote.ep_flags) & CT_EP_DRIVER_RST;

		d->tcd_status = stlogerr(__LINE__, "state_update_closed_tcp",
		    reset ? CT_TCP_ST_CLOSED_RESET : CT_TCP_ST_CLOSED);
		return;
	}
	d->tcd_status = CT_TCP_ST_OK;
	if (!are_tcp_flags_valid(f)) {
		mark_invalid(pkt, d, "stateful_tcp_conn_update");
		return;
	}
	if (f & CT_TH_RST) {
		if (core_pkt_is_outgoing(pkt)) {
			d->tcd_local.ep_flags |= CT_EP_RST;
			qv_tcp_connection_close(c->ctc_table, c);
		}
		return;
	}
	if (f & CT_TH_FIN) {
		update_fin(c, pkt, d, th, f);
		return;
	}
	update_by_state(c, pkt, d, th, f);
}

/* Runs the state machine on the segment under the connection lock and gives
 * back the status; when tracking is not NULL, also whether the segment
 * tracker is attached, read under the same lock so the caller need not take
 * it again only to find it unset. */
int
conntrack_tcp_update_status(struct core_pkt *pkt, const uint8_t *th, uint32_t *status,
    int *tracking)
{
	struct conntrack_conn *c = pkt->conn;
	struct ct_tcp_data *d;

	if (NEVER(c == NULL))
		return ZR_ERR_INVAL;
	d = qv_tcp_conn_tcpdata(c);
	if (NEVER(d == NULL))
		return ZR_ERR_INVAL;
	zr_spin_lock(&c->ctc_lock);
	tcp_update_locked(c, pkt, d, th);
	(void)ct_tcp_check_state(d);
	*status = d->tcd_status;
	if (tracking != NULL)
		*tracking = (d->tcd_flags & CT_TCPD_TRACKER) && d->tcd_tracker != NULL;
	zr_spin_unlock(&c->ctc_lock);
	return 0;
}

int
stateful_tcp_conn_update(struct core_pkt *pkt, struct conntrack_table *t, const uint8_t *th)
{
	uint32_t status;

	(void)t;
	return conntrack_tcp_update_status(pkt, th, &status, NULL);
}

/* ---- Driver reset ------------------------------------------------------------ */

static void
ep_seq_ack(const struct ct_tcp_ep *ep, uint32_t *seq, uint32_t *ack)
{
	*seq = ep->ep_seq_data_sent;
	*ack = ep->ep_last_ack_sent;
}

/*
 * Closes the connection and sends a RST to each end (the remote one unless
 * filter variable 43 is set). The caller must not hold the connection lock:
 * it is taken here, and released before the segments are injected.
 */
int
reset_tcp_conn(struct conntrack_conn *c, struct core_pkt *pkt)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);
	uint32_t ls, la, rs, ra, l_hack, r_hack, l_lack, r_lack;
	int out = core_pkt_is_outgoing(pkt), rc = 0;

	if (NEVER(d == NULL))
		return ZR_ERR_INVAL;
	zr_spin_lock(&c->ctc_lock);
	ep_seq_ack(&d->tcd_local, &ls, &la);
	ep_seq_ack(&d->tcd_remote, &rs, &ra);
	l_hack = d->tcd_local.ep_highest_ack_sent;
	r_hack = d->tcd_remote.ep_highest_ack_sent;
	l_lack = d->tcd_local.ep_last_ack_sent;
	r_lack = d->tcd_remote.ep_last_ack_sent;
	ZR_TRACE(1, "net.module", "TCP RST seq_local:%u ack_local:%u seq_remote:%u ack_remote: %u",
	    ls, la, rs, ra);
	qv_tcp_connection_close(c->ctc_table, c);
	zr_spin_unlock(&c->ctc_lock);

	if (pkt->conf == NULL || core_pkt_var(pkt, CT_VAR_TCP_SILENT_RST) == 0) {
		rc = conntrack_glue->send_tcp_ctl(pkt, c->ctc_peer_mac_len ? c->ctc_peer_mac : NULL,
		    r_hack, l_lack, 0, CT_TH_RST, NULL, 0, !out);
		if (rc != 0) {
			ZR_TRACE(1, "net.module", "TCP RST remote host error: %d", rc);
			return rc;
		}
		zr_spin_lock(&c->ctc_lock);
		d->tcd_remote.ep_flags |= CT_EP_DRIVER_RST;
		zr_spin_unlock(&c->ctc_lock);
	}
	rc = conntrack_glue->send_tcp_ctl(pkt, NULL, l_hack, r_lack, 0, CT_TH_RST, NULL, 0, out);
	if (rc != 0) {
		ZR_TRACE(1, "net.module", "TCP RST local host error: %d", rc);
	} else {
		zr_spin_lock(&c->ctc_lock);
		d->tcd_local.ep_flags |= CT_EP_DRIVER_RST;
		zr_spin_unlock(&c->ctc_lock);
	}
	ZR_TRACE(1, "net.module", "TCPv6 RST sent");
	return rc;
}

/* ---- Matchers, clean-up, dump ------------------------------------------------------ */

int
is_tcp_conn_pkt(struct conntrack_conn *c, const struct core_pkt *pkt)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);

	return d != NULL && conntrack_match_pkt(c, pkt, d->tcd_local.ep_port, d->tcd_remote.ep_port);
}

int
is_tcp_conn_key(struct conntrack_conn *c, const struct conntrack_key *key)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);

	return d != NULL && key->ck_bytes[CTK_PROTO] == CT_PROTO_TCP &&
	    conntrack_match_key(c, key, d->tcd_local.ep_port, d->tcd_remote.ep_port);
}

void
connection_cleanup_tcp(struct conntrack_conn *c)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);
	const struct ct_glue *g = conntrack_glue;

	if (NEVER(d == NULL))
		return;
	g->zrg_cleanup(&d->tcd_capture);
	g->urep_free(&d->tcd_urep);
	if (d->tcd_payload != NULL && d->tcd_payload->cs_ssl != NULL) {
		g->ssl_exit(d->tcd_payload->cs_ssl);
		d->tcd_payload->cs_ssl = NULL;
	}
	if (d->tcd_tracker != NULL)
		g->slim_free(d->tcd_tracker);
	d->tcd_flags &= (uint16_t)~CT_TCPD_TRACKER;
	d->tcd_tracker = NULL;
	d->tcd_payload = NULL;
}

void
copy_tcp_to_entry(struct qva_dump_conntrack_entry *e, struct conntrack_conn *c)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);

	if (d == NULL)
		return;
	e->de_family = c->ctc_family;
	zr_memcpy(e->de_local, ct_local_addr(c), ct_addr_len(c));
	zr_memcpy(e->de_remote, ct_remote_addr(c), ct_addr_len(c));
	e->de_lport = d->tcd_local.ep_port;
	e->de_rport = d->tcd_remote.ep_port;
	e->de_state = ct_tcp_state(d);
}
