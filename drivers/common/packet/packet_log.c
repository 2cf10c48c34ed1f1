/*
 * The firewall's event records, and whether a record of a rule gets the
 * packet's data (the PACKET_LOG_DATA mark that the event log reads for
 * records without a reason).
 */
#include "core_log.h"
#include "packet.h"
#include "qvx_image.h"

void
checkandsetlogdata(struct core_pkt *pkt, uint8_t *rule)
{
	uint8_t opts = rule[QVX_PR_LOGOPT];
	uint32_t period = qvx_get_u32(rule, QVX_PR_PDUPERIOD), now = pkt->time.sec;

	if (opts & QVX_PRL_DATA) {
		pkt->log_flags |= PACKET_LOG_DATA;
		return;
	}
	if ((opts & QVX_PRL_PDUFIRST) && period != 0 &&
	    now - packet_scratch_get(rule, QVX_PR_DATALOG) >= period) {
		pkt->log_flags |= PACKET_LOG_DATA;
		packet_scratch_put(rule, QVX_PR_DATALOG, now);
	}
}

int
packet_log_note(struct core_pkt *pkt, uint32_t rule_id, uint32_t reason, uint32_t type,
    const char *note)
{
	struct qva_log_entry_s *rec = &pkt->log_rec;

	ZR_ASSERT(pkt->conf != NULL && qvx_get_ptr(pkt->conf, QVX_HDR_DOM) != NULL);
	(void)zr_log_set(pkt, rec);
	rec->time_sec = pkt->time.sec;
	rec->time_usec = pkt->time.usec;
	rec->type = (int16_t)type;
	rec->reason = (int16_t)reason;
	rec->rule_id = rule_id;
	if (core_pkt_is_outgoing(pkt))
		rec->hdr_flags |= QVA_LOG_HF_OUT;
	rec->if_id = packet_ifindex(pkt);
	zr_log_set_note(rec, note);
	return zr_log_add_for_packet_with_stateful_pdu(pkt, rec);
}

int
packet_log(struct core_pkt *pkt, uint32_t rule_id, uint32_t reason, uint32_t type)
{
	return packet_log_note(pkt, rule_id, reason, type, NULL);
}
