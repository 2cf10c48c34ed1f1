/*
 * Whole-frame copies for event data and capture: the link header, then the
 * datagram read through the iterator. The link header comes from the
 * packet while its platform packet is there (headers longer than the
 * object's 32-byte copy included); otherwise from the copy, never more
 * than the copy holds.
 */
#include "core_pkt.h"
#include "zr_trace.h"

void
core_pkt_copy_link_header(struct core_pkt *pkt, uint8_t *buf, uint32_t limit)
{
	uint8_t *hdr = NULL;
	uint32_t len = 0, want = pkt->link_len < limit ? pkt->link_len : limit;
	uint16_t etype = 0;

	if (pkt->raw_pkt != NULL &&
	    pkt->raw_pkt->ops.get_frame_header(pkt->raw_pkt, &hdr, &len, &etype) == 0 &&
	    hdr != NULL && len == pkt->link_len) {
		zr_memcpy(buf, hdr, want);
		return;
	}
	len = want < CORE_PKT_LINK_COPY ? want : CORE_PKT_LINK_COPY;
	zr_memcpy(buf, pkt->link_hdr, len);
	zr_memset(buf + len, 0, want - len);
}

/* The first `length` bytes of the frame (at most the whole frame). */
uint8_t *
zr_get_packet_data(struct core_pkt *pkt, uint32_t length)
{
	uint32_t total = (uint32_t)pkt->link_len + pkt->dgram_len, at = pkt->link_len;
	const uint8_t *d;
	uint32_t n;
	uint8_t *buf;
	int rc;

	if (length < total)
		total = length;
	if (total == 0 || (buf = zr_alloc(total)) == NULL)
		return NULL;
	zr_memset(buf, 0, total);
	if (pkt->link_len != 0 && pkt->link_len < (uint32_t)pkt->link_len + pkt->dgram_len)
		core_pkt_copy_link_header(pkt, buf, total);
	if (at >= total)
		return buf;
	if ((rc = core_pkt_iterate_start(pkt, CORE_ITER_IP, 0)) != 0) {
		if (rc == ZR_ERR_ITER_DONE)
			return buf;
		zr_free(buf);
		return NULL;
	}
	while (at < total && (rc = core_pkt_iterate_read(pkt, &d, &n)) == 0) {
		if (n > total - at)
			n = total - at;
		zr_memcpy(buf + at, d, n);
		at += n;
	}
	core_pkt_iterate_end(pkt);
	if (at < total && rc != ZR_ERR_ITER_DONE) {
		zr_free(buf);
		return NULL;
	}
	return buf;
}

uint8_t *
zr_record_whole_packet(struct core_pkt *pkt, int type, const zr_time *time, int headers_only,
    uint32_t *out_len)
{
	struct qva_log_entry_s *r = &pkt->log_rec;
	uint32_t n;

	(void)zr_log_set(pkt, r);
	r->time_sec = time != NULL ? time->sec : 0;
	r->time_usec = time != NULL ? time->usec : 0;
	r->type = QVA_LOG_TYPE_WHOLE;
	r->reason = (int16_t)type;
	r->rule_id = pkt->seq;
	if (pkt->zrdev != NULL)
		r->if_id = pkt->zrdev->id;
	r->frame_len = (uint32_t)pkt->link_len + pkt->dgram_len;
	r->hdr_flags &= (uint8_t)~(QVA_LOG_HF_OUT | QVA_LOG_HF_FWD);
	if (core_pkt_is_outgoing(pkt))
		r->hdr_flags |= QVA_LOG_HF_OUT | QVA_LOG_HF_FWD;
	r->hdr_flags |= QVA_LOG_HF_FRAME;
	n = (uint32_t)pkt->link_len + pkt->ip_hlen + pkt->trans_hlen;
	if (!headers_only)
		n += pkt->payload_len;
	if (out_len != NULL)
		*out_len = n;
	return zr_get_packet_data(pkt, n);
}

int
zr_log_whole_packet(struct core_pkt *pkt, int type, const zr_time *time, int headers_only)
{
	uint32_t n = 0;
	uint8_t *copy = zr_record_whole_packet(pkt, type, time, headers_only, &n);
	int rc = zr_log_add_for_packet(pkt, &pkt->log_rec, copy, copy != NULL ? n : 0);

	if (copy != NULL)
		zr_free(copy);
	ZR_TRACE(3, "n.eventlog", "zr_log_add returns: %d", rc);
	return rc;
}
