/*
 * verifier_log: one type 1 event record for a packet refused by a sanity
 * check, with the headers its include bits ask for.
 */
#include "core_log.h"
#include "core_pkt.h"
#include "verifier.h"

#define RECORD_TYPE_DENY 1
#define NO_INTERFACE 0xFFFFFFFFu
#define TCP_HDR_COPY 20
#define SMALL_HDR_COPY 8

/* The transport header a record carries: a whole 20-byte TCP header, or
 * the 8 bytes of a UDP or ICMP header. */
static void
set_transport(struct qva_log_entry_s *rec, const struct core_pkt *pkt)
{
	uint32_t n;

	if (!core_pkt_has_ipv4_hdr(pkt) || pkt->trans_hlen == 0)
		return;
	if (pkt->proto == 6 && pkt->trans_hlen >= TCP_HDR_COPY)
		n = TCP_HDR_COPY;
	else if (pkt->proto == 17 || pkt->proto == 1)
		n = SMALL_HDR_COPY;
	else
		return;
	zr_memcpy(rec->trans_hdr, pkt->trans_hdr, n);
	rec->hdr_flags |= QVA_LOG_HF_TRANS;
}

static void
set_headers(struct qva_log_entry_s *rec, const struct core_pkt *pkt, const struct zrdev *dev,
    int include)
{
	if (dev != NULL && dev->lladdr != NULL && dev->lladdr_len <= sizeof(rec->if_addr)) {
		zr_memcpy(rec->if_addr, dev->lladdr, dev->lladdr_len);
		rec->if_addr_len = dev->lladdr_len;
		rec->hdr_flags |= QVA_LOG_HF_IFADDR;
	}
	if ((include & VERIFIER_INCLUDE_ETH) && pkt->link_len > 13) {
		zr_memcpy(rec->eth_hdr, pkt->link_hdr, sizeof(rec->eth_hdr));
		rec->hdr_flags |= QVA_LOG_HF_ETH;
	}
	if (include & VERIFIER_INCLUDE_IP)
		(void)zr_log_set_ip_hdr(rec, pkt);
	set_transport(rec, pkt);
}

int
verifier_log(struct core_pkt *pkt, struct zrdev *dev, int reason, int include, const char *note)
{
	struct qva_log_entry_s rec;
	zr_time now;

	if (NEVER(pkt == NULL))
		return ZR_ERR_INVAL;
	zr_memset(&rec, 0, sizeof(rec));
	rec.size = QVA_LOG_ENTRY_SIZE;
	rec.hdr_flags = QVA_LOG_HF_FWD;
	zr_get_utc_time(&now);
	rec.time_sec = now.sec;
	rec.type = RECORD_TYPE_DENY;
	rec.reason = (int16_t)reason;
	rec.frame_len = (uint32_t)pkt->link_len + pkt->dgram_len;
	if (core_pkt_is_outgoing(pkt))
		rec.hdr_flags |= QVA_LOG_HF_OUT;
	rec.if_id = dev != NULL ? dev->id : NO_INTERFACE;
	set_headers(&rec, pkt, dev, include);
	zr_log_set_note(&rec, note);
	return zr_log_add_for_packet_with_stateful_pdu(pkt, &rec);
}
