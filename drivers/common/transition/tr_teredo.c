/*
 * Teredo (IPv6 over UDP, RFC 4380): the scan of a UDP payload for the
 * origin indication, the authentication indicator and the IPv6 header, and
 * what the stage does with a Teredo packet. Teredo is not decapsulated by
 * the stage; the self-contained filter (not used by the dispatcher) can.
 *
 *   origin indication         00 00, port ^ 0xFFFF (2), address ^ all ones (4)
 *   authentication indicator  00 01, client id length (1), authentication
 *                             data length (1), id, data, nonce (8),
 *                             confirmation (1)
 */
#include "transition.h"
#include "zr_trace.h"

#define TEREDO_ORIGIN_LEN 8
#define TEREDO_AUTH_FIXED_LEN 13

static void
scan_reset(struct tr_teredo_scan *scan)
{
	zr_memset(scan, 0, sizeof(*scan));
	scan->origin_off = -1;
	scan->auth_off = -1;
	scan->ipv6_off = -1;
}

static int
not_teredo(const uint8_t *b, uint32_t ofs)
{
	ZR_TRACE(3, TR_TRACE, "TRNS: not Teredo: ofs=%u {%u,%u}", ofs, b[0], b[1]);
	return ZR_ERR_TUNNEL_ENCAP;
}

static void
record_origin(struct tr_teredo_scan *scan, const uint8_t *b, uint32_t ofs)
{
	uint32_t i;

	scan->origin_off = (int32_t)ofs;
	scan->origin_port = (uint16_t)~core_be16(b + 2);
	for (i = 0; i < 4; i++)
		scan->origin_addr[i] = (uint8_t)~b[4 + i];
	ZR_TRACE(3, TR_TRACE, "TRNS: Teredo: ORIG %d.%d.%d.%d:%d", scan->origin_addr[0],
	    scan->origin_addr[1], scan->origin_addr[2], scan->origin_addr[3], scan->origin_port);
}

int
transition_preparse_teredo(struct core_pkt *pkt, struct tr_teredo_scan *scan)
{
	uint8_t b[TR_IP6_HLEN];
	uint32_t ofs = 0;

	scan_reset(scan);
	for (;;) {
		if (pkt->payload_len < TR_IP6_HLEN || ofs > pkt->payload_len - TR_IP6_HLEN)
			return ZR_ERR_TUNNEL_ENCAP;
		if (tr_read_bytes(pkt, CORE_ITER_PAYLOAD, ofs, b, sizeof(b)) != 0)
			return ZR_ERR_TUNNEL_ENCAP;
		if (b[0] != 0) {
			if ((b[0] >> 4) != 6)
				return not_teredo(b, ofs);
			scan->ipv6_off = (int32_t)ofs;
			zr_memcpy(scan->ipv6, b, sizeof(scan->ipv6));
			return 0;
		}
		if (b[1] == 0) {
			record_origin(scan, b, ofs);
			ofs += TEREDO_ORIGIN_LEN;
		} else if (b[1] == 1) {
			scan->auth_off = (int32_t)ofs;
			ZR_TRACE(3, TR_TRACE, "TRNS: Teredo: AUTH cli_id_len=%d, auth_data_len=%d", b[2],
			    b[3]);
			ofs += TEREDO_AUTH_FIXED_LEN + (uint32_t)b[2] + b[3];
		} else {
			return not_teredo(b, ofs);
		}
	}
}

static void
trace_teredo(const struct tr_teredo_scan *scan, int with_offsets)
{
	const uint8_t *h = scan->ipv6;
	uint16_t a[16];
	int i;

	if (!ZR_TRACE_ON(3, TR_TRACE))
		return;
	for (i = 0; i < 16; i++)
		a[i] = (uint16_t)core_be16(h + 8 + 2 * i);
	if (with_offsets)
		ZR_TRACE(3, TR_TRACE, "TRNS: Teredo, IPv6: %hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx -> "
		    "%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx (type=%u, ofs=%d/%d)", a[0], a[1], a[2], a[3],
		    a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
		    h[6], scan->origin_off, scan->ipv6_off);
	else
		ZR_TRACE(3, TR_TRACE, "TRNS: Teredo, IPv6: %hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx -> "
		    "%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx (type=%u)", a[0], a[1], a[2], a[3], a[4], a[5],
		    a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15], h[6]);
}

/* The inner destination is a Teredo client address (2001:0000::/32). */
static int
to_teredo_client(const struct tr_teredo_scan *scan)
{
	static const uint8_t prefix[4] = {0x20, 0x01, 0x00, 0x00};

	return zr_memcmp(scan->ipv6 + 24, prefix, sizeof(prefix)) == 0;
}

/* A packet with an origin indication towards a Teredo client asks for a
 * Teredo connection, which the driver has no operation to add: the attempt
 * fails, and DROP_TEREDO_ANOMALIES decides whether that drops the packet. */
int
transition_handle_teredo(struct core_pkt *pkt)
{
	struct tr_teredo_scan scan;
	int rc = ZR_ERR_UNKNOWN_OP;

	if (transition_preparse_teredo(pkt, &scan) != 0)
		return 0;
	trace_teredo(&scan, 0);
	if (scan.origin_off < 0 || !to_teredo_client(&scan))
		return 0;
	if (core_pkt_var(pkt, TR_VAR_DROP_TEREDO_ANOMALIES) != 0)
		return rc;
	ZR_TRACE(3, TR_TRACE, "TRNS: ignoring failure to add Teredo UDP connection, rc=%d", rc);
	return 0;
}

int
zr_teredo_filter(struct core_pkt *pkt)
{
	struct tr_teredo_scan scan;
	struct tr_pkt *inner = NULL;

	if (transition_preparse_teredo(pkt, &scan) != 0)
		return core_pkt_var(pkt, TR_VAR_DROP_TEREDO_ANOMALIES) != 0 ? CORE_VERDICT_DROP : 0;
	trace_teredo(&scan, 1);
	if (transition_create(&inner, pkt, ETHERTYPE_IPV6,
	        (uint32_t)pkt->payload_off + (uint32_t)scan.ipv6_off, transition_header_copy_teredo) != 0)
		return CORE_VERDICT_DROP;
	return transition_reinject(pkt, inner, CORE_HOOK_MASK_ALL);
}
