/*
 * Adding event records: filling a record from a packet, routing it by the
 * image's log policies to the ring or the aggregation tree, and the
 * stateful-PDU rules that decide how much of the packet is attached.
 */
#include "core_dom.h"
#include "core_log_int.h"
#include "core_pkt.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "zr_trace.h"

int
zr_log_set_ip_hdr(struct qva_log_entry_s *rec, const struct core_pkt *pkt)
{
	if (core_pkt_has_ipv4_hdr(pkt)) {
		zr_memcpy(rec->ip_hdr, pkt->ip_hdr, 20);
		rec->hdr_flags |= QVA_LOG_HF_IPV4;
	} else if (core_pkt_has_ipv6_hdr(pkt)) {
		zr_memcpy(rec->ip_hdr, pkt->ip_hdr, 40);
		rec->hdr_flags |= QVA_LOG_HF_IPV6;
	} else {
		return 0;
	}
	return 1;
}

int
zr_log_set(struct core_pkt *pkt, struct qva_log_entry_s *rec)
{
	zr_memset(rec, 0, sizeof(*rec));
	rec->hdr_flags = QVA_LOG_HF_FWD;
	rec->size = QVA_LOG_ENTRY_SIZE;
	if (pkt == NULL)
		return 0;
	rec->frame_len = (uint32_t)pkt->link_len + pkt->dgram_len;
	if (pkt->zrdev != NULL && pkt->zrdev->lladdr_len <= 8) {
		zr_memcpy(rec->if_addr, pkt->zrdev->lladdr, pkt->zrdev->lladdr_len);
		rec->if_addr_len = pkt->zrdev->lladdr_len;
		rec->hdr_flags |= QVA_LOG_HF_IFADDR;
	}
	if (pkt->link_len == 14) {
		zr_memcpy(rec->eth_hdr, pkt->link_hdr, 14);
		rec->hdr_flags |= QVA_LOG_HF_ETH;
	}
	if (!zr_log_set_ip_hdr(rec, pkt))
		return 0;
	if (pkt->trans_hlen != 0 && (pkt->proto == 1 || pkt->proto == 6 || pkt->proto == 17)) {
		/* bytes past the fetched ones are zero in the packet's copy */
		zr_memcpy(rec->trans_hdr, pkt->trans_hdr, sizeof(rec->trans_hdr));
		rec->hdr_flags |= QVA_LOG_HF_TRANS;
	}
	return 0;
}

void
zr_log_set_note(struct qva_log_entry_s *rec, const char *note)
{
	uint16_t n = 0;

	if (note == NULL)
		return;
	while (n < sizeof(rec->note) && note[n] != '\0')
		n++;
	zr_memcpy(rec->note, note, n < sizeof(rec->note) ? (size_t)n + 1 : n);
	rec->note_len = n;
}

/* B.5: the first policy whose key fields all match, its key in keybuf. */
static uint8_t *
match_policy(uint8_t *conf, const struct qva_log_entry_s *rec, uint8_t *keybuf,
    uint32_t *nfields)
{
	uint8_t *pols = qvx_get_ptr(conf, QVX_HDR_LOGPOL);
	const uint8_t *pe = qvx_get_ptr(conf, QVX_HDR_PKTENG);
	uint32_t npol = qvx_get_u32(conf, QVX_HDR_NLOGPOL);

	for (uint32_t p = 0; pols != NULL && p < npol; p++) {
		uint8_t *pol = pols + (size_t)p * QVX_LP_SIZE;
		uint32_t n = qvx_get_u32(pol, QVX_LP_NFIELDS), i;

		if (n > QVA_LOG_KEY_FIELDS)
			n = QVA_LOG_KEY_FIELDS;
		zr_memset(keybuf, 0, (size_t)n * QVA_LOG_KEY_SIZE);
		for (i = 0; i < n; i++) {
			const uint8_t *pf = pol + QVX_LP_FIELD(i);
			uint8_t *kf = keybuf + (size_t)i * QVA_LOG_KEY_SIZE;

			core_log_key_build(rec, pf[QVX_KF_KIND], kf);
			if (!core_log_key_match(pf, kf, rec, pe))
				break;
		}
		if (i == n) {
			*nfields = n;
			return pol;
		}
	}
	return NULL;
}

static int
is_unrouted_reason(int16_t reason)
{
	return reason == -10000 || reason == -19999 || reason == 10000 || reason == 10001;
}

/*
 * A record's data: given by the caller, or the first `len` bytes of a
 * packet, copied only once the record is known to keep its data.
 */
struct log_data {
	const void *data;
	uint32_t len;
	struct core_pkt *pkt; /* copy from this packet when non-NULL */
	uint8_t *copy;        /* the copy made, the caller frees it */
};

static void
log_data_fetch(struct log_data *ld, struct qva_log_entry_s *rec)
{
	if (ld->pkt == NULL || ld->len == 0 || ld->copy != NULL)
		return;
	if ((ld->copy = zr_get_packet_data(ld->pkt, ld->len)) != NULL) {
		rec->hdr_flags |= QVA_LOG_HF_FRAME;
		ld->data = ld->copy;
	} else {
		ld->len = 0;
	}
}

/* B.6: a record routed by a policy. */
static int
route_by_policy(struct core_log_state *st, uint8_t *conf, uint8_t *pol,
    struct qva_log_entry_s *rec, struct log_data *ld, uint8_t *keybuf,
    uint32_t nfields, uint32_t rate)
{
	uint32_t limit = core_conf_var(conf, QVA_VAR_MAX_LOG_NODES);
	uint8_t flags = pol[QVX_LP_FLAGS];
	const void *data;
	uint32_t len;
	int rc, found;

	rec->policy_id = qvx_get_u16(pol, QVX_LP_ID);
	if (flags & QVX_LPF_HDRONLY) {
		rec->data_flags |= QVA_LOG_DF_HDRONLY;
		/* The record keeps the frame flag its data would have given it,
		 * as readers expect; only the copy that would be dropped is
		 * skipped. */
		if (ld->pkt != NULL && ld->len > 0)
			rec->hdr_flags |= QVA_LOG_HF_FRAME;
		return zr_log_to_ring_buffer(conf != NULL ? qvx_get_ptr(conf, QVX_HDR_DOM) : NULL, rec,
		    NULL, 0, rate, QVA_LOG_LIMIT_NOPOL);
	}
	log_data_fetch(ld, rec);
	data = ld->data;
	len = ld->len;
	if (flags & QVX_LPF_RINGFIRST) {
		rc = zr_log_to_ring_buffer(qvx_get_ptr(conf, QVX_HDR_DOM), rec, data, len, rate,
		    QVA_LOG_LIMIT);
		if (rc == ZR_ERR_LOG_FULL)
			log_to_tree(st, rec, pol, keybuf, nfields, limit, 1);
		return rc == ZR_ERR_LOG_FULL ? 0 : rc;
	}
	if (rec->hdr_flags & QVA_LOG_HF_IPV6)
		return zr_log_to_ring_buffer(qvx_get_ptr(conf, QVX_HDR_DOM), rec, data, len, rate,
		    QVA_LOG_LIMIT_V6);
	if (len == 0 || data == NULL) {
		log_to_tree(st, rec, pol, keybuf, nfields, limit, 1);
		return 0;
	}
	zr_spin_lock(&st->tree_lock);
	found = core_log_tree_find(st, keybuf, nfields);
	zr_spin_unlock(&st->tree_lock);
	if (found) {
		log_to_tree(st, rec, pol, keybuf, nfields, limit, 1);
		return 0;
	}
	rc = zr_log_to_ring_buffer(qvx_get_ptr(conf, QVX_HDR_DOM), rec, data, len, rate,
	    QVA_LOG_LIMIT);
	log_to_tree(st, rec, pol, keybuf, nfields, limit, rc == ZR_ERR_LOG_FULL ? 1 : 0);
	return rc == ZR_ERR_LOG_FULL ? 0 : rc;
}

static int
log_add(struct core_dom_sdh_object *dom, struct qva_log_entry_s *rec, struct log_data *ld,
    uint8_t *keybuf)
{
	struct core_log_state *st = core_log_state_of(dom);
	uint32_t rate, nfields = 0;
	uint8_t *conf, *pol;

	if (st == NULL) {
		QVA_STAT_INC(QVA_STAT_LOG_NO_POLICY);
		return ZR_ERR_NO_DOM;
	}
	if ((conf = qva_get_filter_config(dom)) == NULL) {
		log_data_fetch(ld, rec);
		return zr_log_to_ring_buffer(dom, rec, ld->data, ld->len, QVA_LOG_DEFAULT_RATE,
		    QVA_LOG_LIMIT);
	}
	rate = core_conf_var(conf, QVA_VAR_MAX_LOGS_PER_SEC);
	if (core_conf_var(conf, CORE_VAR_HOST_DETECT_MODE) != 0 && rec->type != QVA_LOG_TYPE_WHOLE)
		rec->type = (int16_t)(rec->type | QVA_LOG_TAP_BIT);
	if (qvx_get_u32(conf, QVX_HDR_NLOGPOL) == 0 || is_unrouted_reason(rec->reason)) {
		log_data_fetch(ld, rec);
		return zr_log_to_ring_buffer(dom, rec, ld->data, ld->len, rate, QVA_LOG_LIMIT_NOPOL);
	}
	if ((pol = match_policy(conf, rec, keybuf, &nfields)) == NULL) {
		QVA_STAT_INC(QVA_STAT_LOG_NO_POLICY);
		return ZR_ERR_NO_CONFIG;
	}
	return route_by_policy(st, conf, pol, rec, ld, keybuf, nfields, rate);
}

int
__zr_log_add(struct core_dom_sdh_object *dom, struct qva_log_entry_s *rec, const void *data,
    uint32_t len, uint8_t *keybuf)
{
	struct log_data ld = { data, len, NULL, NULL };

	return log_add(dom, rec, &ld, keybuf);
}

int
zr_log_add(struct core_dom_sdh_object *dom, struct qva_log_entry_s *rec, const void *data,
    uint32_t len)
{
	uint8_t keybuf[QVA_LOG_KEYBUF_SIZE];

	return __zr_log_add(dom, rec, data, len, keybuf);
}

int
zr_log_add_for_packet(struct core_pkt *pkt, struct qva_log_entry_s *rec, const void *data,
    uint32_t len)
{
	struct core_dom_sdh_object *dom = NULL;

	if (rec == NULL)
		rec = &pkt->log_rec;
	if (pkt->conf != NULL)
		dom = qvx_get_ptr(pkt->conf, QVX_HDR_DOM);
	return __zr_log_add(dom, rec, data, len, pkt->keybuf);
}

/* F.2: whether the payload goes with the headers (ring_lock guards the
 * per-reason timestamps). */
static int
attach_payload(struct core_pkt *pkt, struct qva_log_entry_s *rec)
{
	struct core_log_state *st;
	uint32_t slot, period;
	int attach = 0;

	if (rec->reason == 0)
		return (pkt->log_flags & 0x04) != 0; /* the firewall's "attach data" mark */
	if (core_pkt_var(pkt, QVA_VAR_PDU_STATEFUL) != 0)
		return 1;
	if (core_pkt_var(pkt, QVA_VAR_PDU_STATEFUL_FIRST) == 0)
		return 0;
	st = core_log_state_of(qvx_get_ptr(pkt->conf, QVX_HDR_DOM));
	if (st == NULL)
		return 0;
	slot = rec->reason >= 100 && rec->reason <= 150 ? (uint32_t)rec->reason - 100
	    : CORE_LOG_PDU_SLOTS - 1;
	period = core_pkt_var(pkt, QVA_VAR_PDU_STATEFUL_PERIOD);
	zr_spin_lock(&st->ring_lock);
	if (rec->time_sec - st->pdu_time[slot] >= period) {
		st->pdu_time[slot] = rec->time_sec;
		attach = 1;
	}
	zr_spin_unlock(&st->ring_lock);
	return attach;
}

int
zr_log_add_for_packet_with_stateful_pdu(struct core_pkt *pkt, struct qva_log_entry_s *rec)
{
	uint32_t n = (uint32_t)pkt->link_len + pkt->ip_hlen + pkt->trans_hlen, snap;
	struct log_data ld = { NULL, 0, pkt, NULL };
	int rc;

	if (rec == NULL)
		rec = &pkt->log_rec;
	if (pkt->conf == NULL)
		return zr_log_add_for_packet(pkt, rec, NULL, 0);
	if (attach_payload(pkt, rec)) {
		rec->data_flags |= QVA_LOG_DF_PDU;
		n += pkt->payload_len;
	}
	snap = core_pkt_var(pkt, QVA_VAR_PDU_SNAP_LENGTH);
	if (n > snap) {
		rec->data_flags |= QVA_LOG_DF_TRUNC;
		n = snap;
	}
	/* the frame is copied only when the record keeps data (not header-only) */
	ld.len = n;
	rc = log_add(qvx_get_ptr(pkt->conf, QVX_HDR_DOM), rec, &ld, pkt->keybuf);
	if (ld.copy != NULL)
		zr_free(ld.copy);
	return rc;
}
