/*
 * The stateful stage: dispatch by transport protocol and the TCP filter
 * (checksum, who may open a connection, set-up with the segment tracker,
 * the state machine's status as a verdict, the tracker's verdict).
 * ICMP and ICMPv6 pass untracked. Verdicts: 0 pass, 1 drop; refusals leave
 * their reason and log flags in the packet for the dispatcher's record.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "ct_list.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define CSF_VPORT 0x10
#define CSF_IPV6 0x80

static int
pllogerr(int line, const char *fn, int status)
{
	ZR_TRACE(2, "net.tcp", "dropping status %d in %s:%d", status, fn, line);
	return status;
}

static int
tcp_inspection(const struct core_pkt *pkt)
{
	return conntrack_ifrec_u32(pkt, QVX_IFS_TCP) != 0;
}

int
stateful_icmp_filter(struct core_pkt *pkt)
{
	(void)pkt;
	return CORE_VERDICT_PASS;
}

int
stateful_icmpv6_filter(struct core_pkt *pkt)
{
	(void)pkt;
	return CORE_VERDICT_PASS;
}

int
stateful_process(struct core_pkt *pkt)
{
	if (!conntrack_pkt_has_transport(pkt))
		return CORE_VERDICT_PASS;
	switch (pkt->proto) {
	case CT_PROTO_TCP:
		return stateful_tcp_filter(pkt);
	case CT_PROTO_UDP:
		return stateful_udp_filter(pkt);
	case CT_PROTO_ICMP:
		return stateful_icmp_filter(pkt);
	case CT_PROTO_ICMPV6:
		return stateful_icmpv6_filter(pkt);
	default:
		return CORE_VERDICT_PASS;
	}
}

/* ---- Packets without a connection --------------------------------------------- */

int
stateful_tcp_without_conn(struct core_pkt *pkt, struct conntrack_table *t)
{
	uint8_t f = pkt->trans_hdr[13] & CT_TH_MASK;
	int inspect = tcp_inspection(pkt), out = core_pkt_is_outgoing(pkt);
	int cold = t != NULL && qva_is_in_coldstart(t->ct_dom);
	int synack = (f & (CT_TH_SYN | CT_TH_ACK)) == (CT_TH_SYN | CT_TH_ACK);

	if (f & (CT_TH_FIN | CT_TH_RST)) {
		(void)pllogerr(__LINE__, "stateful_tcp_without_conn", (int)CT_TCP_ST_INVALID);
		return ZR_ERR_INIT;
	}
	if (f == 0) {
		if (inspect)
			conntrack_log_tcp_refusal(pkt, CT_REASON_INVALID_FLAGS);
		return ZR_ERR_INIT;
	}
	if (f == CT_TH_SYN || out || (cold && f != CT_TH_ACK && !synack)) {
		if (!inspect || check_tcp_counts(pkt, t))
			return 0;
		ZR_TRACE(1, "net.tcp", "max connections reached: %d, rejecting hash_val:%x",
		    t != NULL ? (int)t->ct_tcp_count : 0, pkt->conn_hash);
		QVA_STAT_INC(QVA_STAT_CONN_MAX_TCP_REACHED);
		return ZR_ERR_NO_MORE;
	}
	QVA_STAT_INC(QVA_STAT_CONN_OUT_OF_CONNECTION);
	if (inspect)
		conntrack_log_tcp_refusal(pkt, CT_REASON_OUT_OF_CONN);
	return ZR_ERR_INIT;
}

/* The connection just made cannot be inspected: it goes to the dead list at
 * once, so that the retransmitted SYN finds no connection and repeats the
 * set-up instead of passing uninspected. */
static void
drop_new_conn(struct core_pkt *pkt, struct conntrack_conn *c)
{
	conntrack_mark_state(c->ctc_table, c, CT_LIST_DEAD);
	pkt->conn = NULL;
}

static int
attach_tracker(struct core_pkt *pkt, struct conntrack_conn *c, struct ct_tcp_data *d,
    const void *ctypes)
{
	const struct ct_glue *g = conntrack_glue;
	const struct qvx_conndesc *q = ctypes;
	struct qvx_constate *cs;
	uint32_t ssl_key;
	void *tracker;

	ZR_ASSERT(zr_spin_is_held(&c->ctc_lock));
	d->tcd_flags |= CT_TCPD_TRACKER;
	tracker = g->slim_init(ctypes, &d->tcd_tracker, NULL, pkt);
	if (tracker == NULL) {
		d->tcd_flags &= (uint16_t)~CT_TCPD_TRACKER;
		pkt->log_id = (uint32_t)CT_REASON_TRACKER;
		pkt->log_flags |= CT_LOG_REASON | CT_LOG_STATEFUL;
		return ZR_ERR_NOMEM;
	}
	d->tcd_tracker = tracker;
	d->tcd_payload = cs = g->slim_constate(tracker);
	if (cs == NULL)
		return 0;
	ssl_key = q->cd_ssl;
	if (ssl_key != 0) {
		struct core_dom_sdh_object *dom = c->ctc_table->ct_dom;

		cs->cs_ssl = g->ssl_init(ssl_key, c, dom != NULL ? dom->id : 0);
	}
	cs->cs_conn = c;
	if (c->ctc_family == CT_FAMILY_V6)
		cs->cs_flags |= CSF_IPV6;
	if (pkt->vport != 0)
		cs->cs_flags |= CSF_VPORT;
	return 0;
}

int
setup_new_tcp_conn(struct core_pkt *pkt, void *ctypes, int n)
{
	struct conntrack_conn *c = conntrack_new_connection(pkt);
	struct ct_tcp_data *d;
	int rc = 0;

	if (c == NULL) {
		if (!(pkt->log_flags & CT_LOG_REASON)) {
			pkt->log_id = CT_REASON_NO_CONN;
			pkt->log_flags |= CT_LOG_REASON;
		}
		pkt->log_flags |= CT_LOG_STATEFUL;
		return ZR_ERR_NOMEM;
	}
	if ((d = qv_tcp_conn_tcpdata(c)) == NULL) {
		ZR_TRACE(1, "net.tcp", "tcp data init failed");
		return ZR_ERR_INIT;
	}
	if (n > 0 && (d->tcd_flags & CT_TCPD_SYN_OPENED)) {
		zr_spin_lock(&c->ctc_lock);
		rc = attach_tracker(pkt, c, d, ctypes);
		zr_spin_unlock(&c->ctc_lock);
		if (rc != 0) {
			drop_new_conn(pkt, c);
			return rc;
		}
	}
	pkt->conn = c;
	return 0;
}

/* ---- The TCP filter ------------------------------------------------------------------ */

/* Step 1: the checksum of an incoming segment, while variable 71 asks. */
static int
checksum_bad(struct core_pkt *pkt)
{
	uint32_t hw, sum, field = (uint32_t)(pkt->trans_hdr[16] << 8 | pkt->trans_hdr[17]);

	if (core_pkt_is_outgoing(pkt) || pkt->conf == NULL ||
	    core_pkt_var(pkt, CT_VAR_VERIFY_TCP_CKSUM) == 0)
		return 0;
	hw = pkt->raw_pkt != NULL && pkt->raw_pkt->ops.get_valid_checksum != NULL
	    ? pkt->raw_pkt->ops.get_valid_checksum(pkt->raw_pkt, 2) : ZR_PKT_NO_CHECKSUM;
	if (hw != ZR_PKT_NO_CHECKSUM) {
		ZR_TRACE(3, "net.tcp", "hw cksum verify %x == %x\n", hw, field);
		sum = hw;
	} else {
		sum = core_pkt_tcp_swcksum(pkt);
		ZR_TRACE(3, "net.tcp", "do s/w cksum %x == %x", sum, field);
	}
	return sum != field;
}

static int
tcp_without_conn(struct core_pkt *pkt, struct conntrack_table *t)
{
	uint8_t f = pkt->trans_hdr[13] & CT_TH_MASK;
	struct qvx_conndesc query;
	int inspect = tcp_inspection(pkt), n = 0;
	const void *fset;

	if (stateful_tcp_without_conn(pkt, t) != 0 && inspect)
		return CORE_VERDICT_DROP;
	zr_memset(&query, 0, sizeof(query));
	if (f == CT_TH_SYN || (f & (CT_TH_SYN | CT_TH_ACK)) == (CT_TH_SYN | CT_TH_ACK)) {
		fset = pkt->conf != NULL ? qvx_get_ptr(pkt->conf, QVX_HDR_FSET) : NULL;
		n = conntrack_glue->ctypes_find(fset, pkt, pkt->vport, &query, (f & CT_TH_ACK) != 0);
		ZR_TRACE(3, "net.tcp", "lookup ctypes for dport=%d vport=%d -> %d ctypes",
		    pkt->trans_hdr[2] << 8 | pkt->trans_hdr[3], (int)pkt->vport, n);
	}
	if (!inspect && n <= 0)
		return CORE_VERDICT_PASS;
	if (setup_new_tcp_conn(pkt, &query, n) != 0)
		return CORE_VERDICT_DROP;
	return CORE_VERDICT_PASS;
}

/* Step 6: the segment tracker's verdict. The connection lock is released
 * before a reset, which takes it itself. */
static int
feed_tracker(struct core_pkt *pkt, struct conntrack_conn *c, struct ct_tcp_data *d)
{
	const struct ct_glue *g = conntrack_glue;
	int rc;

	zr_spin_lock(&c->ctc_lock);
	if (!(d->tcd_flags & CT_TCPD_TRACKER) || d->tcd_tracker == NULL) {
		zr_spin_unlock(&c->ctc_lock);
		return CORE_VERDICT_PASS;
	}
	if (d->tcd_flags & CT_TCPD_BLOCK_PAGE) {
		zr_spin_unlock(&c->ctc_lock);
		return CORE_VERDICT_DROP;
	}
	rc = core_pkt_is_outgoing(pkt) ? g->slim_output(d->tcd_tracker, pkt)
	    : g->slim_input(d->tcd_tracker, pkt);
	if (rc < 0 && rc != -1 && rc != ZR_ERR_CONN_RESET)
		g->zrg_flush(c->ctc_table->ct_dom, &d->tcd_capture);
	zr_spin_unlock(&c->ctc_lock);
	if (rc == -1)
		return CORE_VERDICT_DROP;
	if (rc == ZR_ERR_CONN_RESET) {
		(void)reset_tcp_conn(c, pkt);
		QVA_STAT_INC(QVA_STAT_PAYLOAD2_TCP_CONN_RESET);
		zr_spin_lock(&c->ctc_lock);
		d->tcd_status = CT_TCP_ST_RESET_BY_FILTER;
		zr_spin_unlock(&c->ctc_lock);
		return CORE_VERDICT_DROP;
	}
	return CORE_VERDICT_PASS;
}

int
stateful_tcp_filter(struct core_pkt *pkt)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);
	struct conntrack_conn *c;
	struct ct_tcp_data *d;
	uint32_t status;
	int tracking = 0;

	if (checksum_bad(pkt)) {
		conntrack_log_tcp_refusal(pkt, CT_REASON_BAD_CHECKSUM);
		QVA_STAT_INC(QVA_STAT_CONN_CHECKSUM_DROP);
		return CORE_VERDICT_DROP;
	}
	if (pkt->conn == NULL)
		return tcp_without_conn(pkt, t);
	c = pkt->conn;
	if (conntrack_tcp_update_status(pkt, pkt->trans_hdr, &status, &tracking) != 0 ||
	    (d = qv_tcp_conn_tcpdata(c)) == NULL) {
		QVA_STAT_INC(QVA_STAT_PAYLOAD2_TCP_PKT_DROP);
		return CORE_VERDICT_DROP;
	}
	if (__atomic_load_n(&c->ctc_flags, __ATOMIC_ACQUIRE) & CT_CONN_SSL_BUSY) {
		ZR_TRACE(3, "net.tcp", "SSL    conn=%p is busy, dropping packet", (void *)c);
		(void)conntrack_glue->ssl_packet_on_busy(c, pkt);
		QVA_STAT_INC(QVA_STAT_SSL_PACKET_ON_BUSY);
		return CORE_VERDICT_DROP;
	}
	switch (status) {
	case CT_TCP_ST_OK:
		/* The tracker is only ever detached once attached: when it was
		 * not there under the update's lock, there is nothing to feed. */
		return tracking ? feed_tracker(pkt, c, d) : CORE_VERDICT_PASS;
	case CT_TCP_ST_INVALID:
		conntrack_log_tcp_refusal(pkt, CT_REASON_INVALID_FLAGS);
		return CORE_VERDICT_DROP;
	case CT_TCP_ST_CLOSED_RESET:
		conntrack_log_tcp_refusal(pkt, CT_REASON_RESET_CONN);
		return CORE_VERDICT_DROP;
	default:
		(void)pllogerr(__LINE__, "stateful_tcp_filter", (int)status);
		return CORE_VERDICT_DROP;
	}
}
