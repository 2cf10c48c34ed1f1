/*
 * UDP connections and the UDP filter: who may open a connection (table cap,
 * unsolicited incoming datagrams), the connection's set-up with its payload
 * state when connection types match, and the datagram's run through the
 * payload engine under the connection lock.
 *
 * A UDP connection is usable while its status is 0; once the payload engine
 * ends it (-10000) every later datagram is dropped until it expires.
 */
#include "conntrack.h"
#include "core_pkt.h"
#include "ct_list.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define DHCP_SERVER_PORT 67
#define DHCP_CLIENT_PORT 68

struct ct_udp_data *
qv_udp_conn_udpdata(struct conntrack_conn *c)
{
	if (c == NULL || c->ctc_proto != CT_PROTO_UDP ||
	    (c->ctc_family != CT_FAMILY_V4 && c->ctc_family != CT_FAMILY_V6))
		return NULL;
	return ct_pdata(c);
}

int
check_udp_counts(struct core_pkt *pkt, struct conntrack_table *t)
{
	return t != NULL && __atomic_load_n(&t->ct_udp_count, __ATOMIC_RELAXED) <
	    core_pkt_var(pkt, CT_VAR_UDP_HIGH);
}

static int
pllogerr(int line, const char *fn, int status)
{
	ZR_TRACE(2, "net.tcp", "dropping status %d in %s:%d", status, fn, line);
	return status;
}

int
is_udp_conn_pkt(struct conntrack_conn *c, const struct core_pkt *pkt)
{
	struct ct_udp_data *d = qv_udp_conn_udpdata(c);

	return d != NULL && conntrack_match_pkt(c, pkt, d->ucd_local_port, d->ucd_remote_port);
}

int
is_udp_conn_key(struct conntrack_conn *c, const struct conntrack_key *key)
{
	struct ct_udp_data *d = qv_udp_conn_udpdata(c);

	return d != NULL && key->ck_bytes[CTK_PROTO] == CT_PROTO_UDP &&
	    conntrack_match_key(c, key, d->ucd_local_port, d->ucd_remote_port);
}

void
connection_cleanup_udp(struct conntrack_conn *c)
{
	struct ct_udp_data *d = qv_udp_conn_udpdata(c);

	if (d == NULL)
		return;
	if (d->ucd_payload != NULL)
		conntrack_glue->constate_free(d->ucd_payload);
	d->ucd_payload = NULL;
	d->ucd_flags &= (uint16_t)~CT_UDPD_INSPECT;
}

void
copy_udp_to_entry(struct qva_dump_conntrack_entry *e, struct conntrack_conn *c)
{
	struct ct_udp_data *d = qv_udp_conn_udpdata(c);

	if (d == NULL)
		return;
	e->de_family = c->ctc_family;
	zr_memcpy(e->de_local, ct_local_addr(c), ct_addr_len(c));
	zr_memcpy(e->de_remote, ct_remote_addr(c), ct_addr_len(c));
	e->de_lport = d->ucd_local_port;
	e->de_rport = d->ucd_remote_port;
}

int
conn_init_udp(struct conntrack_conn *c, struct core_pkt *pkt)
{
	const uint8_t *uh = pkt->trans_hdr;
	struct ct_udp_data *d;
	int rc;

	if (pkt->trans_hlen < 8)
		return ZR_ERR_BAD_IP;
	c->ctc_proto = CT_PROTO_UDP;
	if ((rc = conntrack_conn_common_init(c, pkt, pkt->ethertype, CT_PROTO_UDP)) != 0) {
		ZR_TRACE(1, "net.module", "udp conn common init failed: %d", rc);
		return rc;
	}
	d = qv_udp_conn_udpdata(c);
	if (core_pkt_is_outgoing(pkt)) {
		zr_memcpy(&d->ucd_local_port, uh, 2);
		zr_memcpy(&d->ucd_remote_port, uh + 2, 2);
	} else {
		zr_memcpy(&d->ucd_local_port, uh + 2, 2);
		zr_memcpy(&d->ucd_remote_port, uh, 2);
	}
	d->ucd_status = 0;
	conntrack_track_udp_conn(c, c->ctc_table, pkt->conn_hash);
	CT_TRACE_CONN("new UDP", c);
	QVA_STAT_INC(QVA_STAT_CONN_NEW_UDP_CONNECTION);
	new_conn_event(CT_VAR_CONN_EVENTS_UDP, pkt);
	return 0;
}

/* ---- Creation -------------------------------------------------------------- */

static int
pkt_has_reason(const struct core_pkt *pkt)
{
	return (pkt->log_flags & CT_LOG_REASON) != 0;
}

/* The connection of the packet, with a payload state when types matched. */
static struct conntrack_conn *
udp_create(struct core_pkt *pkt, void *ctypes)
{
	struct conntrack_conn *c = conntrack_new_connection(pkt);
	struct ct_udp_data *d;

	if (c == NULL || (d = qv_udp_conn_udpdata(c)) == NULL)
		return NULL;
	zr_spin_lock(&c->ctc_lock);
	if (ctypes != NULL && d->ucd_payload == NULL) {
		d->ucd_flags |= CT_UDPD_INSPECT;
		d->ucd_payload = conntrack_glue->constate_alloc(ctypes);
		if (d->ucd_payload == NULL) {
			ZR_TRACE(1, "net.module", "udp constate alloc failed");
		} else {
			d->ucd_stream.sb_owner = c;
			d->ucd_payload->cs_stream = &d->ucd_stream;
			d->ucd_payload->cs_conn = c;
			if (c->ctc_family == CT_FAMILY_V6)
				d->ucd_payload->cs_flags |= 0x80;
			if (pkt->vport != 0)
				d->ucd_payload->cs_flags |= 0x10;
		}
	}
	zr_spin_unlock(&c->ctc_lock);
	pkt->conn = c;
	return c;
}

int
stateful_udp_new_incoming(struct core_pkt *pkt, void *ctypes)
{
	uint16_t sport, dport;

	sport = (uint16_t)(pkt->trans_hdr[0] << 8 | pkt->trans_hdr[1]);
	dport = (uint16_t)(pkt->trans_hdr[2] << 8 | pkt->trans_hdr[3]);
	if (!(pkt->log_flags & CT_LOG_FW_ACTION2) && conntrack_ifrec_u32(pkt, QVX_IFS_UDP) != 0 &&
	    pkt->vport == 0 && !(sport == DHCP_SERVER_PORT && dport == DHCP_CLIENT_PORT)) {
		pkt->log_id = CT_REASON_UNSOLICITED_UDP;
		pkt->log_flags |= CT_LOG_REASON;
		if (conntrack_ifrec_u32(pkt, QVX_IFS_UDPLOG) != 0)
			pkt->log_flags |= CT_LOG_STATEFUL;
		else
			pkt->log_flags &= (uint8_t)~CT_LOG_STATEFUL;
		ZR_TRACE(3, "net.udp", "Drop Unsolicited UDP");
		return 1;
	}
	if (udp_create(pkt, ctypes) != NULL)
		return 0;
	if (!pkt_has_reason(pkt)) {
		ZR_TRACE(1, "net.module", "memory alloc failed");
		conntrack_log_tcp_refusal(pkt, CT_REASON_NO_CONN);
	}
	return 1;
}

int
stateful_udp_new_outgoing(struct core_pkt *pkt, void *ctypes)
{
	if (udp_create(pkt, ctypes) != NULL)
		return 0;
	ZR_TRACE(1, "net.module", "memory alloc failed");
	conntrack_log_tcp_refusal(pkt, CT_REASON_NO_CONN);
	return 1;
}

int
stateful_udp_new(struct core_pkt *pkt)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);
	struct qvx_conndesc query;
	const void *fset = pkt->conf != NULL ? qvx_get_ptr(pkt->conf, QVX_HDR_FSET) : NULL;
	int n, inspect = conntrack_ifrec_u32(pkt, QVX_IFS_UDP) != 0;

	zr_memset(&query, 0, sizeof(query));
	n = conntrack_glue->ctypes_find(fset, pkt, pkt->vport, &query, 0);
	ZR_TRACE(3, "net.module", "lookup ctypes for dport=%d vport=%d -> %d ctypes",
	    pkt->trans_hdr[2] << 8 | pkt->trans_hdr[3], (int)pkt->vport, n);
	if (n <= 0 && !inspect)
		return 0;
	if (inspect && !check_udp_counts(pkt, t)) {
		ZR_TRACE(1, "net.module", "max udp connections reached: %d, rejecting hash_val:%x",
		    t != NULL ? (int)t->ct_udp_count : 0, pkt->conn_hash);
		ZR_TRACE(1, "net.module", "max UDP connections reached");
		conntrack_log_tcp_refusal(pkt, CT_REASON_UDP_FULL);
		QVA_STAT_INC(QVA_STAT_CONN_MAX_UDP_REACHED);
		return 1;
	}
	if (core_pkt_is_outgoing(pkt))
		return stateful_udp_new_outgoing(pkt, n > 0 ? &query : NULL);
	return stateful_udp_new_incoming(pkt, n > 0 ? &query : NULL);
}

/* ---- Datagrams ---------------------------------------------------------------------- */

int
stateful_udp_conn_update(struct core_pkt *pkt, struct conntrack_table *t)
{
	struct conntrack_conn *c = pkt->conn;
	struct ct_udp_data *d;
	int status;

	(void)t;
	if (c == NULL || (d = qv_udp_conn_udpdata(c)) == NULL)
		return ZR_ERR_INVAL;
	zr_spin_lock(&c->ctc_lock);
	/* an empty datagram is legal and ends nothing: the engine is not asked */
	if (d->ucd_status == 0 && d->ucd_payload != NULL && pkt->payload_len != 0) {
		int r = conntrack_glue->payload_packet(d->ucd_payload, pkt, 0);

		if (r < 0) {
			d->ucd_status = CT_UDP_ST_ENDED;
			pkt->payload_result = CT_UDP_ST_ENDED;
			QVA_STAT_INC(QVA_STAT_PAYLOAD2_UDP_CONN_RESET);
		} else if (r == 0) {
			d->ucd_status = CT_UDP_ST_ENDED;
		}
	}
	status = d->ucd_status;
	zr_spin_unlock(&c->ctc_lock);
	return status;
}

int
stateful_udp_filter(struct core_pkt *pkt)
{
	struct conntrack_table *t = conntrack_pkt_table(pkt);

	if (pkt->conn == NULL) {
		if (stateful_udp_new(pkt) != 0) {
			QVA_STAT_INC(QVA_STAT_PAYLOAD2_UDP_PKT_DROP);
			return CORE_VERDICT_DROP;
		}
		if (pkt->conn == NULL)
			return CORE_VERDICT_PASS;
	}
	if (stateful_udp_conn_update(pkt, t) != 0) {
		(void)pllogerr(__LINE__, "stateful_udp_filter", CT_UDP_ST_ENDED);
		QVA_STAT_INC(QVA_STAT_PAYLOAD2_UDP_PKT_DROP);
		return CORE_VERDICT_DROP;
	}
	return CORE_VERDICT_PASS;
}
