/*
 * Log policy keys: building a key field from an event record, matching it
 * against a policy's field, and writing a tree node's key back into a
 * record (the inverse of the build) when aggregated records are read.
 *
 * Key field, 24 bytes: u8 marks at 2, u8 kind at 3, the value from 8 (a
 * u32 range lo/hi at 8/12, a u64 range at 8/16 for kinds 16 and 17, the
 * raw bytes for kinds 2, 7, 13, 14, the frame identity for kind 1 with
 * its EtherType in network order as the image holds it). A
 * record's key has lo = hi. Policy fields of the list kinds hold list
 * indices into the packet engine record's vectors instead.
 */
#include "core_iplist.h"
#include "core_log_int.h"
#include "core_pkt.h"
#include "qvx_image.h"
#include "zr_trace.h"

enum {
	KIND_NONE = 0, KIND_FRAME = 1, KIND_IFACE = 2, KIND_DIR = 3, KIND_ACTION = 4,
	KIND_FILTER = 5, KIND_STATUS = 6, KIND_NOTE = 7, KIND_FLAGS = 8, KIND_DSTIP = 9,
	KIND_SRCIP = 10, KIND_DSTPORT = 11, KIND_SRCPORT = 12, KIND_DSTMAC = 13,
	KIND_SRCMAC = 14, KIND_SIZE = 15, KIND_TIME = 16, KIND_STREAM = 17
};

static void
put_range(uint8_t *f, uint32_t v)
{
	qvx_put_u32(f, QVX_KF_LO, v);
	qvx_put_u32(f, QVX_KF_HI, v);
}

static void
put_range64(uint8_t *f, uint64_t v)
{
	qvx_put_u64(f, QVX_KF_LO, v);
	qvx_put_u64(f, QVX_KF_HI64, v);
}

static uint32_t
flags_word(const struct qva_log_entry_s *r)
{
	uint32_t v;

	if (!(r->hdr_flags & QVA_LOG_HF_IPV4))
		return 0;
	v = core_be16(r->ip_hdr + 6);
	if (r->hdr_flags & QVA_LOG_HF_TRANS) {
		if (r->ip_hdr[9] == 6)
			v += (uint32_t)r->trans_hdr[13] << 16;
		else if (r->ip_hdr[9] == 1)
			v += (uint32_t)r->trans_hdr[0] << 24 | (uint32_t)r->trans_hdr[1] << 16;
	}
	return v;
}

void
core_log_key_build(const struct qva_log_entry_s *r, uint8_t kind, uint8_t *f)
{
	uint8_t hf = r->hdr_flags;

	f[QVX_KF_KIND] = kind;
	switch (kind) {
	case KIND_FRAME:
		qvx_put_u32(f, QVX_KF_FI_IFID, r->if_id);
		/* network order, as the compiler writes a policy's EtherType */
		zr_memcpy(f + QVX_KF_FI_ETHTYPE, r->eth_hdr + 12, 2);
		f[QVX_KF_FI_PROTO] = (hf & QVA_LOG_HF_IPV4) ? r->ip_hdr[9]
		    : (hf & QVA_LOG_HF_IPV6) ? r->ip_hdr[6] : 0;
		f[QVX_KF_FI_SELECT] = (uint8_t)(((hf >> 2) & 0x1F) | 0xE0);
		f[QVX_KF_FI_PRESENCE] = 0x01;
		break;
	case KIND_IFACE:
		zr_memcpy(f + 8, r->if_addr, 8);
		break;
	case KIND_DIR:
		put_range(f, ((hf & QVA_LOG_HF_OUT) ? 2u : 0u) + ((hf & QVA_LOG_HF_FWD) ? 1u : 0u));
		break;
	case KIND_ACTION:
		put_range(f, (uint32_t)(int32_t)r->type);
		break;
	case KIND_FILTER:
		put_range(f, r->rule_id);
		break;
	case KIND_STATUS:
		put_range(f, (uint32_t)(int32_t)r->reason);
		break;
	case KIND_NOTE:
		zr_memcpy(f + 8, r->note, 16);
		break;
	case KIND_FLAGS:
		put_range(f, flags_word(r));
		break;
	case KIND_DSTIP:
		put_range(f, (hf & QVA_LOG_HF_IPV4) ? core_be32(r->ip_hdr + 16) : 0);
		break;
	case KIND_SRCIP:
		put_range(f, (hf & QVA_LOG_HF_IPV4) ? core_be32(r->ip_hdr + 12) : 0);
		break;
	case KIND_DSTPORT:
		put_range(f, core_be16(r->trans_hdr + 2));
		break;
	case KIND_SRCPORT:
		put_range(f, core_be16(r->trans_hdr));
		break;
	case KIND_DSTMAC:
	case KIND_SRCMAC:
		zr_memset(f + 8, 0, 16);
		if (hf & QVA_LOG_HF_ETH)
			zr_memcpy(f + 8, r->eth_hdr + (kind == KIND_DSTMAC ? 0 : 6), 6);
		break;
	case KIND_SIZE:
		put_range(f, (r->if_addr_len << 24) + (((uint32_t)r->note_len << 16) & 0xFF0000) +
		    (r->frame_len & 0xFFFF));
		break;
	case KIND_TIME:
		put_range64(f, (uint64_t)r->time_sec << 32 | r->time_usec);
		break;
	case KIND_STREAM:
		put_range64(f, (uint64_t)r->stream_pos << 32 | r->pkt_pos);
		break;
	default:
		ZR_TRACE(2, "n.eventlog", "invalid log field=%d", kind);
		break;
	}
}

/* A vector of the packet engine record: its base and element count. */
static const uint8_t *
pe_vector(const uint8_t *pe, size_t vec, uint32_t *count)
{
	*count = pe != NULL ? qvx_get_u32(pe, QVX_PE_COUNT(vec)) : 0;
	return pe != NULL ? qvx_get_ptr(pe, vec) : NULL;
}

static int
mac_list_match(const uint8_t *pf, const uint8_t *mac, const uint8_t *pe)
{
	uint32_t first = qvx_get_u32(pf, 8), n = qvx_get_u32(pf, 12), total;
	const uint8_t *v = pe_vector(pe, QVX_PE_MAC, &total);

	if (n == 0)
		return 1;
	for (uint32_t i = first; v != NULL && i < total && i - first < n; i++)
		if (zr_memcmp(v + (size_t)i * 10 + 2, mac, 6) == 0)
			return 1;
	return 0;
}

/*
 * An IP kind against the policy's IP list. An IPv4 record's key holds its
 * address; an IPv6 record's key holds 0, so its address is taken from the
 * record and compared with the list's IPv6 entries only.
 */
static int
ip_list_match(const uint8_t *pf, const uint8_t *kf, const struct qva_log_entry_s *rec,
    const uint8_t *pe)
{
	struct core_iplist l = {
		qvx_get_u16(pf, QVX_KF_IP_MASK_FIRST), qvx_get_u16(pf, QVX_KF_IP_MASK_COUNT),
		qvx_get_u16(pf, QVX_KF_IP_RANGE_FIRST), qvx_get_u16(pf, QVX_KF_IP_RANGE_COUNT),
	};
	const uint8_t *v6 = NULL;

	if (l.mask_count == 0 && l.range_count == 0)
		return 1;
	if (rec != NULL && (rec->hdr_flags & QVA_LOG_HF_IPV6))
		v6 = rec->ip_hdr + (kf[QVX_KF_KIND] == KIND_DSTIP ? 24 : 8);
	return core_iplist_match(pe, &l, qvx_get_u32(kf, QVX_KF_LO), v6);
}

static int
port_list_match(const uint8_t *pf, uint32_t port, const uint8_t *pe)
{
	uint32_t first = qvx_get_u32(pf, 8), n = qvx_get_u32(pf, 12), total;
	const uint8_t *v = pe_vector(pe, QVX_PE_PORT, &total);

	if (n == 0)
		return 1;
	for (uint32_t i = first; v != NULL && i < total && i - first < n; i++)
		if (qvx_get_u16(v + (size_t)i * 4, 0) <= port && port <= qvx_get_u16(v + (size_t)i * 4, 2))
			return 1;
	return 0;
}

static int
frame_match(const uint8_t *pf, const uint8_t *kf)
{
	uint8_t sel = pf[QVX_KF_FI_SELECT];

	if ((sel & 0x20) && qvx_get_u32(pf, QVX_KF_FI_IFID) != qvx_get_u32(kf, QVX_KF_FI_IFID))
		return 0;
	if ((sel & 0x40) && qvx_get_u16(pf, QVX_KF_FI_ETHTYPE) != qvx_get_u16(kf, QVX_KF_FI_ETHTYPE))
		return 0;
	if ((sel & 0x80) && pf[QVX_KF_FI_PROTO] != kf[QVX_KF_FI_PROTO])
		return 0;
	if ((pf[QVX_KF_FI_PRESENCE] & 1) &&
	    ((pf[QVX_KF_FI_SELECT] ^ kf[QVX_KF_FI_SELECT]) & 0x1F) != 0)
		return 0;
	return 1;
}

int
core_log_key_match(const uint8_t *pf, const uint8_t *kf, const struct qva_log_entry_s *rec,
    const uint8_t *pe)
{
	switch (kf[QVX_KF_KIND]) {
	case KIND_FRAME:
		return frame_match(pf, kf);
	case KIND_IFACE:
	case KIND_DSTMAC:
	case KIND_SRCMAC:
		return mac_list_match(pf, kf + 8, pe);
	case KIND_NOTE:
		return 1;
	case KIND_DSTIP:
	case KIND_SRCIP:
		return ip_list_match(pf, kf, rec, pe);
	case KIND_DSTPORT:
	case KIND_SRCPORT:
		return port_list_match(pf, qvx_get_u32(kf, QVX_KF_LO), pe);
	case KIND_TIME:
	case KIND_STREAM:
		return qvx_get_u64(pf, QVX_KF_LO) <= qvx_get_u64(kf, QVX_KF_LO) &&
		    qvx_get_u64(kf, QVX_KF_HI64) <= qvx_get_u64(pf, QVX_KF_HI64);
	default:
		return qvx_get_u32(pf, QVX_KF_LO) <= qvx_get_u32(kf, QVX_KF_LO) &&
		    qvx_get_u32(kf, QVX_KF_HI) <= qvx_get_u32(pf, QVX_KF_HI);
	}
}

/* The record's IP protocol byte for the header kind it carries. */
static uint8_t *
proto_byte(struct qva_log_entry_s *r)
{
	return (r->hdr_flags & QVA_LOG_HF_IPV6) ? &r->ip_hdr[6] : &r->ip_hdr[9];
}

void
core_log_key_apply(struct qva_log_entry_s *r, const uint8_t *f, int enter)
{
	uint8_t zero[QVA_LOG_KEY_SIZE];
	uint32_t lo;
	uint64_t lo64, hi64;

	if (!enter) {
		zr_memset(zero, 0, sizeof(zero));
		zero[QVX_KF_KIND] = f[QVX_KF_KIND];
		f = zero;
	}
	lo = qvx_get_u32(f, QVX_KF_LO);
	lo64 = qvx_get_u64(f, QVX_KF_LO);
	hi64 = qvx_get_u64(f, QVX_KF_HI64);
	switch (f[QVX_KF_KIND]) {
	case KIND_NONE:
		break;
	case KIND_FRAME:
		r->hdr_flags = (uint8_t)((r->hdr_flags & ~0x7C) | ((f[QVX_KF_FI_SELECT] & 0x1F) << 2));
		zr_memcpy(r->eth_hdr + 12, f + QVX_KF_FI_ETHTYPE, 2);
		*proto_byte(r) = f[QVX_KF_FI_PROTO];
		r->if_id = qvx_get_u32(f, QVX_KF_FI_IFID);
		break;
	case KIND_IFACE:
		zr_memcpy(r->if_addr, f + 8, 8);
		break;
	case KIND_DIR:
		r->hdr_flags = (uint8_t)((r->hdr_flags & ~(QVA_LOG_HF_OUT | QVA_LOG_HF_FWD)) |
		    ((lo & 2) ? QVA_LOG_HF_OUT : 0) | ((lo & 1) ? QVA_LOG_HF_FWD : 0));
		break;
	case KIND_ACTION:
		r->type = (int16_t)lo;
		break;
	case KIND_FILTER:
		r->rule_id = lo;
		break;
	case KIND_STATUS:
		r->reason = (int16_t)lo;
		break;
	case KIND_NOTE:
		zr_memcpy(r->note, f + 8, 16);
		break;
	case KIND_FLAGS:
		core_put_be16(r->ip_hdr + 6, lo & 0xFFFF);
		if ((r->hdr_flags & QVA_LOG_HF_IPV4) && (r->hdr_flags & QVA_LOG_HF_TRANS)) {
			if (r->ip_hdr[9] == 6) {
				r->trans_hdr[13] = (uint8_t)(lo >> 16);
			} else if (r->ip_hdr[9] == 1) {
				r->trans_hdr[0] = (uint8_t)(lo >> 24);
				r->trans_hdr[1] = (uint8_t)(lo >> 16);
			}
		}
		break;
	case KIND_DSTIP:
		core_put_be32(r->ip_hdr + 16, lo);
		break;
	case KIND_SRCIP:
		core_put_be32(r->ip_hdr + 12, lo);
		break;
	case KIND_DSTPORT:
		core_put_be16(r->trans_hdr + 2, lo);
		break;
	case KIND_SRCPORT:
		core_put_be16(r->trans_hdr, lo);
		break;
	case KIND_DSTMAC:
		zr_memcpy(r->eth_hdr, f + 8, 6);
		break;
	case KIND_SRCMAC:
		zr_memcpy(r->eth_hdr + 6, f + 8, 6);
		break;
	case KIND_SIZE:
		r->frame_len = lo & 0xFFFF;
		r->note_len = (uint16_t)((lo >> 16) & 0xFF) > 16 ? 16 : (uint16_t)((lo >> 16) & 0xFF);
		r->if_addr_len = lo >> 24;
		break;
	case KIND_TIME:
		r->time_sec = (uint32_t)(lo64 >> 32);
		r->time_usec = (uint32_t)lo64;
		r->last_sec = (uint32_t)(hi64 >> 32);
		r->last_usec = (uint32_t)hi64;
		break;
	case KIND_STREAM:
		r->stream_pos = (uint32_t)(lo64 >> 32);
		r->pkt_pos = (uint16_t)lo64;
		break;
	default:
		ZR_TRACE(1, "n.eventlog", "QVA: BUG: invalid field=%d", f[QVX_KF_KIND]);
		break;
	}
}
