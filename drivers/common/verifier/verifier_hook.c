/*
 * The verification sequences by address family. Each check that refuses a
 * packet traces why (level 2, area "net.packet"), writes a verifier record
 * with its reason and gives 1; a packet that meets none gives 0.
 *
 *   v4:     link header, EtherType, IPv4 header, datagram length, the
 *           common part, null and equal addresses, lengths again
 *   v6:     link header, EtherType, IPv6 header, BLOCK_IPV6, the common
 *           part, equal addresses, small non-last fragments, the address
 *           classes, a multicast source, the payload length
 *   common: an empty packet (a Teredo bubble excepted), TCP CWR/ECE and
 *           fragments against the interface record, fragment limits,
 *           transport header lengths
 */
#include "packet/packet.h"
#include "qvx_image.h"
#include "verifier.h"
#include "zr_trace.h"

#define INCLUDE_NONE 0
#define INCLUDE_HDRS (VERIFIER_INCLUDE_ETH | VERIFIER_INCLUDE_IP)
#define LINK_MIN 14
#define TCP_FLAGS_ECN_CWR 0x3F /* a flags byte above it has CWR or ECE */
#define FRAG_WORD_MASK 0x3FFF
#define FRAG_LIMIT 65535u
#define IPV6_NO_NEXT_HEADER 59
#define IPV6_MIN_MTU 1280

static int
refuse(struct core_pkt *pkt, int reason, int include)
{
	(void)verifier_log(pkt, pkt->zrdev, reason, include, NULL);
	return 1;
}

static uint32_t
transport_bytes(const struct core_pkt *pkt)
{
	return (uint32_t)pkt->trans_hlen + pkt->payload_len;
}

/* 2001:0000::/32 */
static int
is_teredo_addr(const uint8_t *a)
{
	return a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0;
}

static int
is_teredo_bubble(const struct core_pkt *pkt)
{
	return core_pkt_has_ipv6_hdr(pkt) && pkt->proto == IPV6_NO_NEXT_HEADER &&
	    (is_teredo_addr(pkt->ip_hdr + 8) || is_teredo_addr(pkt->ip_hdr + 24));
}

static uint32_t
ifrec_flag(struct core_pkt *pkt, size_t field)
{
	const uint8_t *ifrec = packet_ifrec(pkt);

	return ifrec != NULL ? qvx_get_u32(ifrec, field) : 0;
}

/* -1: go on to the transport checks; else the verdict. */
static int
check_fragment(struct core_pkt *pkt, int include)
{
	uint32_t offset = (uint32_t)(pkt->frag & CORE_FRAG_OFFSET_MASK) * 8;
	uint32_t min_offset = core_pkt_var(pkt, PACKET_VAR_FRAG_MIN_OFFSET);
	uint32_t min_size = core_pkt_var(pkt, PACKET_VAR_FRAG_MIN_SIZE);
	uint32_t len = transport_bytes(pkt);

	if ((pkt->frag & FRAG_WORD_MASK) == 0)
		return -1;
	if (ifrec_flag(pkt, QVX_IFS_DENYFRAG) != 0) {
		ZR_TRACE(2, "net.packet", " deny fragmented packets interface config\n");
		return refuse(pkt, VERIFIER_REASON_FRAG_DENIED, include);
	}
	if (offset + len > FRAG_LIMIT) {
		ZR_TRACE(2, "net.packet", " IP fragment out of boundary\n");
		return refuse(pkt, VERIFIER_REASON_FRAG_BOUNDS, include);
	}
	if (offset != 0 && min_offset != 0 && offset < min_offset) {
		ZR_TRACE(2, "net.packet",
		    " IP fragment offset too small (possible overlapping offset)\n");
		return refuse(pkt, VERIFIER_REASON_FRAG_OFFSET, include);
	}
	if (offset == 0 && min_size != 0 && len < min_size) {
		ZR_TRACE(2, "net.packet", " first fragment too small\n");
		return refuse(pkt, VERIFIER_REASON_FRAG_SMALL, include);
	}
	return offset != 0 ? 0 : -1;
}

static int
check_transport_hlen(struct core_pkt *pkt, int include)
{
	int hlen = pkt->trans_hlen;

	switch (pkt->proto) {
	case 6:
		if (hlen >= 20)
			return 0;
		ZR_TRACE(2, "net.packet", "Invalid TCP header length: %d \n", hlen);
		return refuse(pkt, VERIFIER_REASON_TCP_HLEN, include);
	case 17:
		if (hlen > 7)
			return 0;
		ZR_TRACE(2, "net.packet", "Invalid UDP header length: %d \n", hlen);
		return refuse(pkt, VERIFIER_REASON_UDP_ICMP_HLEN, include);
	case 1:
	case 58:
		if (hlen > 7)
			return 0;
		ZR_TRACE(2, "net.packet", "Invalid ICMP header length: %d \n", hlen);
		return refuse(pkt, VERIFIER_REASON_UDP_ICMP_HLEN, include);
	default:
		return 0;
	}
}

int
verifier_packet_hook_common(struct core_pkt *pkt, int include)
{
	int v;

	if (core_pkt_var(pkt, PACKET_VAR_DROP_IP_ZERO_PAYLOAD) == 1 && transport_bytes(pkt) == 0) {
		if (!is_teredo_bubble(pkt)) {
			ZR_TRACE(2, "net.packet", " deny IPv6 packets with no payload\n");
			return refuse(pkt, VERIFIER_REASON_NO_PAYLOAD, include);
		}
		ZR_TRACE(2, "net.packet", "detected Teredo bubble, letting through");
	}
	if (pkt->proto == 6 && pkt->trans_hlen != 0 && pkt->trans_hdr[13] > TCP_FLAGS_ECN_CWR &&
	    ifrec_flag(pkt, QVX_IFS_DENYECN) != 0) {
		ZR_TRACE(2, "net.packet", " deny Tcp CWR/ECE flags interface config");
		return refuse(pkt, VERIFIER_REASON_TCP_ECN, include);
	}
	if ((v = check_fragment(pkt, include)) >= 0)
		return v;
	return check_transport_hlen(pkt, include);
}

static int
incoming_same_addr(const struct core_pkt *pkt, size_t src, size_t dst, size_t n)
{
	return core_pkt_var(pkt, PACKET_VAR_BLOCK_SAME_SRCDST_IP) == 1 &&
	    !core_pkt_is_outgoing(pkt) && zr_memcmp(pkt->ip_hdr + src, pkt->ip_hdr + dst, n) == 0;
}

/* The IPv4 total length; 0 stands for the whole packet where the platform
 * packet says so (large send). */
static uint32_t
ipv4_total_len(const struct core_pkt *pkt)
{
	uint32_t total = core_be16(pkt->ip_hdr + 2);
	struct zr_pkt *raw = pkt->raw_pkt;

	if (total == 0 && raw != NULL && raw->ops.zero_length != NULL && raw->ops.zero_length(raw))
		total = pkt->dgram_len;
	return total;
}

/* The link header: -1 when it carries the family to check, 0 when the packet passes (an
 * EtherType the sequence does not check), else 1 (refused). */
static int
check_link(struct core_pkt *pkt, int v4)
{
	if (pkt->link_len < LINK_MIN) {
		ZR_TRACE(2, "net.packet", "eth header unreadable. Drop packet\n");
		return refuse(pkt, VERIFIER_REASON_NO_LINK_HDR, INCLUDE_NONE);
	}
	if (v4 && pkt->ethertype == ETHERTYPE_IPV6) {
		ZR_TRACE(2, "net.packet", " IPv4 hook received an IPv6 packet\n");
		return refuse(pkt, VERIFIER_REASON_OTHER_FAMILY, VERIFIER_INCLUDE_ETH);
	}
	if (v4)
		return pkt->ethertype == ETHERTYPE_IP ? -1 : 0;
	if (pkt->ethertype != ETHERTYPE_IPV6) {
		ZR_TRACE(2, "net.packet", " IPv6 hook received a non-IPv6 packet\n");
		return refuse(pkt, VERIFIER_REASON_OTHER_FAMILY, VERIFIER_INCLUDE_ETH);
	}
	return -1;
}

int
verifier_packet_hook_v4(struct core_pkt *pkt)
{
	static const uint8_t zero[4];
	uint32_t total, hlen = pkt->ip_hlen, len = pkt->dgram_len;
	int v;

	if ((v = check_link(pkt, 1)) >= 0)
		return v;
	if (hlen < 20 || (pkt->ip_hdr[0] >> 4) != 4) {
		ZR_TRACE(2, "net.packet", " IPv4 header missing from IPv4 packet\n");
		return refuse(pkt, VERIFIER_REASON_NO_IP_HDR, VERIFIER_INCLUDE_ETH);
	}
	total = ipv4_total_len(pkt);
	if (total < hlen || total > len) {
		ZR_TRACE(2, "net.packet", "invalid_ip_datagram_len: %d < %d || %d > %d", (int)total,
		    (int)hlen, (int)total, (int)len);
		ZR_TRACE(2, "net.packet", " Invalid IPv4 datagram length\n");
		return refuse(pkt, VERIFIER_REASON_DGRAM_LEN, VERIFIER_INCLUDE_ETH);
	}
	if ((v = verifier_packet_hook_common(pkt, INCLUDE_HDRS)) != 0)
		return v;
	if (core_pkt_var(pkt, PACKET_VAR_PASS_NULL_IP) == 0 &&
	    (zr_memcmp(pkt->ip_hdr + 12, zero, 4) == 0 || zr_memcmp(pkt->ip_hdr + 16, zero, 4) == 0)) {
		ZR_TRACE(2, "net.packet", " Null IP not allowed\n");
		return refuse(pkt, VERIFIER_REASON_NULL_ADDR, INCLUDE_HDRS);
	}
	if (incoming_same_addr(pkt, 12, 16, 4)) {
		ZR_TRACE(2, "net.packet", " Incoming Src == Dst IP not allowed\n");
		return refuse(pkt, VERIFIER_REASON_SAME_ADDR, INCLUDE_HDRS);
	}
	if (hlen + pkt->trans_hlen > total || total > len) {
		ZR_TRACE(2, "net.packet", " Invalid IP datagram length\n");
		return refuse(pkt, VERIFIER_REASON_DGRAM_LEN, INCLUDE_HDRS);
	}
	return 0;
}

/* Steps after the headers: the family's own refusals and the address
 * classes, then the payload length. */
static int
check_ipv6_body(struct core_pkt *pkt)
{
	uint32_t plen = core_be16(pkt->ip_hdr + 4), len = pkt->dgram_len;
	const uint8_t *src = pkt->ip_hdr + 8, *dst = pkt->ip_hdr + 24;
	int v;

	if (incoming_same_addr(pkt, 8, 24, 16)) {
		ZR_TRACE(2, "net.packet", " Incoming Src == Dst IPv6 not allowed\n");
		return refuse(pkt, VERIFIER_REASON_SAME_ADDR, INCLUDE_HDRS);
	}
	if (core_pkt_var(pkt, PACKET_VAR_DROP_IPV6_MIN_MTU) == 1 && (pkt->frag & CORE_FRAG_MF) &&
	    (uint32_t)pkt->link_len + len < IPV6_MIN_MTU) {
		ZR_TRACE(2, "net.packet", "non-last IPv6 fragment < 1280\n");
		return refuse(pkt, VERIFIER_REASON_SMALL_FRAG6, INCLUDE_HDRS);
	}
	if ((v = verifier_check_ipv6_addr(pkt, src, INCLUDE_HDRS)) != 0 ||
	    (v = verifier_check_ipv6_addr(pkt, dst, INCLUDE_HDRS)) != 0)
		return v;
	if (src[0] == 0xFF) {
		ZR_TRACE(2, "net.packet", "Src IPv6 multicast FF00://8 not allowed\n");
		return refuse(pkt, VERIFIER_REASON_MULTICAST_SRC, INCLUDE_HDRS);
	}
	if (40 + plen > len || pkt->trans_hlen > plen) {
		ZR_TRACE(2, "net.packet", "invalid_ip_datagram_len: %d > %d || %d > %d",
		    (int)(40 + plen), (int)len, (int)pkt->trans_hlen, (int)plen);
		return refuse(pkt, VERIFIER_REASON_DGRAM_LEN, INCLUDE_HDRS);
	}
	return 0;
}

int
verifier_packet_hook_v6(struct core_pkt *pkt)
{
	int v;

	if ((v = check_link(pkt, 0)) >= 0)
		return v;
	if (pkt->ip_hlen < 40 || (pkt->ip_hdr[0] >> 4) != 6) {
		ZR_TRACE(2, "net.packet", " IPv6 header missing from IPv6 packet\n");
		return refuse(pkt, VERIFIER_REASON_NO_IP_HDR, VERIFIER_INCLUDE_ETH);
	}
	if (pkt->ip_hlen != 40) {
		ZR_TRACE(2, "net.packet", " Invalid IPv6 header length\n");
		return refuse(pkt, VERIFIER_REASON_IP_HLEN, VERIFIER_INCLUDE_ETH);
	}
	if (core_pkt_var(pkt, PACKET_VAR_BLOCK_IPV6) != 0) {
		ZR_TRACE(2, "net.packet", "Blocking IPv6");
		return refuse(pkt, VERIFIER_REASON_IPV6_BLOCKED, INCLUDE_HDRS);
	}
	if ((v = verifier_packet_hook_common(pkt, INCLUDE_HDRS)) != 0)
		return v;
	return check_ipv6_body(pkt);
}
