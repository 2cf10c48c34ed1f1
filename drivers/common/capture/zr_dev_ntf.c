/*
 * Device notifications: one header-only event record per interface event,
 * with the interface's id and link address.
 */
#include "zr_capture.h"

#include "core_log.h"
#include "zr_os.h"
#include "zr_trace.h"

static int16_t
ntf_reason(int kind)
{
	if (kind >= 0 && kind <= 2)
		return (int16_t)(ZR_DEV_NTF_REASON_BASE - kind);
	return 0;
}

int
zr_dev_ntf_dispatch(struct core_dom_sdh_object *dom, uint32_t id, const uint8_t *addr,
    uint32_t addr_len, int kind)
{
	struct qva_log_entry_s rec;
	zr_time now;

	zr_memset(&rec, 0, sizeof(rec));
	zr_get_utc_time(&now);
	rec.size = QVA_LOG_ENTRY_SIZE;
	rec.time_sec = now.sec;
	rec.data_flags = QVA_LOG_DF_HDRONLY;
	rec.reason = ntf_reason(kind);
	rec.if_id = id;
	if (addr != NULL && addr_len != 0) {
		uint32_t n = addr_len < sizeof(rec.if_addr) ? addr_len : (uint32_t)sizeof(rec.if_addr);

		zr_memcpy(rec.if_addr, addr, n);
		rec.if_addr_len = n;
		rec.hdr_flags = QVA_LOG_HF_IFADDR;
		ZR_TRACE(3, "n.eventlog",
		    "ntf=%d reason=%d id=%d mac=%02x:%02x:%02x:%02x:%02x:%02x mac_len=%d", kind,
		    rec.reason, (int)id, rec.if_addr[0], rec.if_addr[1], rec.if_addr[2],
		    rec.if_addr[3], rec.if_addr[4], rec.if_addr[5], (int)rec.if_addr_len);
	} else {
		ZR_TRACE(3, "n.eventlog", "ntf=%d reason=%d id=%d mac= mac_len=%d", kind, rec.reason,
		    (int)id, (int)rec.if_addr_len);
	}
	return zr_log_to_ring_buffer(dom, &rec, NULL, 0, QVA_LOG_DEFAULT_RATE, QVA_LOG_LIMIT);
}
