/*
 * Payload event records: one qva_log_entry_s per action of the payload
 * engine or error of the glue, written into the packet's embedded record
 * and added to the driver's log.
 *
 *   field        value
 *   type         the action without the force-data bit (0x200); bit 0x80
 *                in passive mode
 *   reason       the status; 0 is stored as -1
 *   rule_id      the payload filter id; 0 for an error (status not 0)
 *   stream_pos   the absolute stream position (low 32 bits)
 *   hdr_flags    0x02 for direction 1 of the context, 0x01 outgoing
 *   pkt_pos      the position from the packet's first data byte (the
 *                absolute one when it is not past that byte), 16 bits
 *   if_id        the context's interface id
 *   note         at most 16 bytes
 *
 * Data sharing: the records of one packet that carry data carry it once.
 * The first one is added with the context's log data and its log id is
 * kept in the context (qb_firstlogid); later ones are added without the
 * bytes, flagged QVA_LOG_DF_EARLIER with that log id in data_seq.
 */
#include "conntrack.h"
#include "core_log.h"
#include "core_pkt.h"
#include "payload.h"
#include "qvx_image.h"

#define NOTE_MAX 16

/* Whether a negative status's error class asks for the data: word 0 of the
 * filter set's error classes, or word (-status) / 100 when that is one of
 * the nine. */
static int
error_wants_data(const uint8_t *fs, int status)
{
	uint32_t k = (uint32_t)(-(int64_t)status / 100);

	if (qvx_get_u32(fs, QVX_FS_ERRCLASS) & QVX_ERRCLASS_DATA)
		return 1;
	return k < QVX_FS_NERRCLASS &&
	    (qvx_get_u32(fs, QVX_FS_ERRCLASS + 4 * (size_t)k) & QVX_ERRCLASS_DATA) != 0;
}

static void
set_note(struct qva_log_entry_s *rec, const char *note, int notelen)
{
	if (notelen > 0) {
		uint16_t n = notelen < NOTE_MAX ? (uint16_t)notelen : NOTE_MAX;

		zr_memcpy(rec->note, note, n);
		rec->note_len = n;
	} else if (note != NULL) {
		zr_log_set_note(rec, note);
	} else {
		rec->note_len = (uint16_t)notelen;
	}
}

static void
fill_record(struct qva_log_entry_s *rec, const struct qvx_bag *bag, struct core_pkt *pkt,
    int status, int action, uint32_t filter_id, uint64_t pos)
{
	(void)zr_log_set(pkt, rec);
	rec->type = (int16_t)action;
	rec->reason = (int16_t)(status != 0 ? status : -1);
	rec->rule_id = filter_id;
	rec->stream_pos = (uint32_t)pos;
	if (bag->qb_dirflag)
		rec->hdr_flags |= QVA_LOG_HF_FWD;
	else
		rec->hdr_flags &= (uint8_t)~QVA_LOG_HF_FWD;
	rec->time_sec = pkt->time.sec;
	rec->time_usec = pkt->time.usec;
	if (core_pkt_is_outgoing(pkt))
		rec->hdr_flags |= QVA_LOG_HF_OUT;
	rec->pkt_pos = (uint16_t)(pos > bag->qb_pktpos ? pos - bag->qb_pktpos : pos);
	rec->if_id = bag->qb_ifindex;
}

/* Adds the record with the context's log data, or refers to the record of
 * this packet that already carries it. */
static int
add_with_data(struct qvx_bag *bag, struct core_pkt *pkt, struct qva_log_entry_s *rec)
{
	int rc;

	if (bag->qb_firstlogid != 0) {
		rec->data_flags |= QVA_LOG_DF_EARLIER;
		rec->data_seq = (uint16_t)bag->qb_firstlogid;
		return zr_log_add_for_packet(pkt, rec, NULL, bag->qb_loglen);
	}
	rc = zr_log_add_for_packet(pkt, rec, bag->qb_logdata, bag->qb_loglen);
	if (rc > 0)
		bag->qb_firstlogid = (uint32_t)rc & 0xFFFFu;
	return rc;
}

int
qvx_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id, uint64_t pos,
    int withdata, const char *note, int notelen)
{
	struct qvx_constate *cs = bag->qb_cs;
	struct core_pkt *pkt = bag->qb_pkt;
	struct qva_log_entry_s *rec;
	int force = (action & PAYLOAD_ACT_FORCE_DATA) != 0;

	/* every record describes a packet; the engine runs only for one */
	if (pkt == NULL)
		return ZR_ERR_INVAL;
	rec = &pkt->log_rec;
	action &= ~PAYLOAD_ACT_FORCE_DATA;
	if (status != 0) {
		if (cs != NULL)
			cs->cs_flags |= QVX_CSF_LOGGED;
		filter_id = 0;
		if (status < 0 && !withdata && bag->qb_fs != NULL)
			withdata = error_wants_data(bag->qb_fs, status);
	}
	if (action == QVX_ACT_DROP && cs != NULL)
		cs->cs_flags |= QVX_CSF_ENDED;
	if (bag->qb_passive)
		action |= QVX_ACT_PASSIVE;
	fill_record(rec, bag, pkt, status, action, filter_id, pos);
	set_note(rec, note, notelen);
	if ((bag->qb_flags & QVX_BAGF_NODATA) && !force)
		return zr_log_add_for_packet(pkt, rec, NULL, 0);
	if (withdata && bag->qb_logdata != NULL && bag->qb_loglen != 0)
		return add_with_data(bag, pkt, rec);
	return zr_log_add_for_packet(pkt, rec, NULL, 0);
}
