/*
 * The bypass filter: the cheapest stage of the packet path. A packet that is
 * not a later fragment is looked up by its IP protocol and one port in the
 * bitmap of its interface; a set bit bypasses it (verdict 2: it passes and
 * no later stage sees it). It drops only packets it cannot place on an
 * interface.
 *
 * Micro filter table (16416 bytes, 4104 u32 words; bit b in word b / 32 at
 * position b % 32, least significant first):
 *
 *   words       bitmap       indexed by
 *   0-7         protocol     IP protocol number
 *   8-2055      TCP ports    TCP port
 *   2056-4103   UDP ports    UDP port
 *
 * Inbound tables are tested with the destination port, outbound tables with
 * the source port. The image header maps each interface id 0..31 to a table;
 * the image reader has already refused indices not below the table count.
 * Read-only over the loaded image, without locks.
 */
#include "core_pkt.h"
#include "qvx_image.h"
#include "zr_trace.h"

#define MICRO_IF_MAX 31
#define MICRO_FRAG_BITS 0x3FFF

static int
micro_bit(const uint8_t *table, size_t base, uint32_t bit)
{
	uint32_t word = qvx_get_u32(table, base + 4 * (size_t)(bit / 32));

	return (word >> (bit % 32)) & 1;
}

/* The table of the packet's interface and direction. */
static const uint8_t *
micro_table(const struct core_pkt *pkt, uint32_t ifid)
{
	const uint8_t *conf = pkt->conf;
	const uint8_t *tables = qvx_get_ptr(conf,
	    core_pkt_is_outgoing(pkt) ? QVX_HDR_MICRO_OUT : QVX_HDR_MICRO_IN);
	int32_t idx = qvx_get_i32(conf, QVX_HDR_MICRO_IDX + 4 * (size_t)ifid);

	return tables + (size_t)idx * QVX_MT_SIZE;
}

static int
has_transport(const struct core_pkt *pkt)
{
	return pkt->trans_hlen != 0 &&
	    (pkt->proto == 6 || pkt->proto == 17 || pkt->proto == 1);
}

static uint32_t
micro_port(const struct core_pkt *pkt)
{
	const uint8_t *p = pkt->trans_hdr + (core_pkt_is_outgoing(pkt) ? 0 : 2);

	return (uint32_t)p[0] << 8 | p[1];
}

/* The traces of one port bitmap. */
struct micro_port_traces {
	const char *checking, *out, *in, *bypassing;
};

static const struct micro_port_traces micro_tcp_traces = {
	"MICRO: checking TCP port ", "MICRO: [out] checking TCP sport %d",
	"MICRO: [in] checking TCP dport %d ", "MICRO: bypassing TCP port: %d ",
};

static const struct micro_port_traces micro_udp_traces = {
	"MICRO: checking UDP port ", "MICRO: [out] checking UDP sport %d ",
	"MICRO: [in] checking UDP dport %d ", "MICRO: bypassing UDP port: %d ",
};

/* The TCP or UDP port bit of the packet: 2 when set, else 0. */
static int
micro_check_port(const struct core_pkt *pkt, const uint8_t *table, size_t base,
    const struct micro_port_traces *tr)
{
	uint32_t port = micro_port(pkt);

	ZR_TRACE(3, "net", "%s", tr->checking);
	ZR_TRACE(3, "net", core_pkt_is_outgoing(pkt) ? tr->out : tr->in, (int)port);
	if (!micro_bit(table, base, port))
		return CORE_VERDICT_PASS;
	ZR_TRACE(3, "net", tr->bypassing, (int)port);
	return CORE_VERDICT_BYPASS;
}

int
micro_packet_hook_common(struct core_pkt *pkt)
{
	uint32_t frag = pkt->frag & MICRO_FRAG_BITS;
	const uint8_t *table;

	if (frag != 0 && frag != CORE_FRAG_MF) {
		ZR_TRACE(3, "net", "MICRO: fragmented, pass");
		return CORE_VERDICT_PASS;
	}
	if (!has_transport(pkt)) {
		ZR_TRACE(3, "net", "MICRO: no transport header, pass");
		return CORE_VERDICT_PASS;
	}
	if (pkt->zrdev == NULL) {
		ZR_TRACE(3, "net", "MICRO: no device for packet, drop");
		return CORE_VERDICT_DROP;
	}
	if (pkt->zrdev->id > MICRO_IF_MAX) {
		ZR_TRACE(2, "net.packet", "MICRO: interface ID %d is too high, drop",
		    (int)pkt->zrdev->id);
		return CORE_VERDICT_DROP;
	}
	table = micro_table(pkt, pkt->zrdev->id);
	if (micro_bit(table, QVX_MT_PROTO, pkt->proto)) {
		ZR_TRACE(3, "net", "MICRO: bypassing protocol: %d ", (int)pkt->proto);
		return CORE_VERDICT_BYPASS;
	}
	switch (pkt->proto) {
	case 6:
		return micro_check_port(pkt, table, QVX_MT_TCP, &micro_tcp_traces);
	case 17:
		return micro_check_port(pkt, table, QVX_MT_UDP, &micro_udp_traces);
	default:
		return CORE_VERDICT_PASS;
	}
}

int
micro_packet_hook_v4(struct core_pkt *pkt)
{
	return micro_packet_hook_common(pkt);
}

int
micro_packet_hook_v6(struct core_pkt *pkt)
{
	return micro_packet_hook_common(pkt);
}
