/*
 * The per-packet execution context of the payload engine (qvx_bag), built
 * from a packet and its connection's payload state.
 *
 * Direction: 1 when the packet travels the way the connection's opener
 * sent its first packet, read from the orientation word of the
 * classification record (cd_incoming, bit 0 set when the opener's packet
 * came in): an outgoing packet of a connection opened from here, or an
 * incoming one of a connection opened from outside. Direction 1 uses the
 * payload state's first stream record (cs_fwd), direction 0 the second.
 */
#include "conntrack.h"
#include "core_pkt.h"
#include "packet/packet.h"
#include "payload.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "zr_trace.h"

static uint32_t
bag_direction(const struct qvx_constate *cs, const struct core_pkt *pkt)
{
	int outgoing = core_pkt_is_outgoing(pkt);

	return cs->cs_desc.cd_incoming == 0 ? (uint32_t)outgoing : (uint32_t)!outgoing;
}

/*
 * A connection that meets a newer configuration is classified again for
 * it. Its filter arrays belong to the old classification: they are
 * released here and the engine builds them for the new one on its next
 * chunk. The new generation is recorded, so that only the first packet
 * under a configuration pays for this.
 */
static void
bag_types_changed(struct qvx_constate *cs, const uint8_t *fs, uint32_t ifindex)
{
	uint32_t gen = qvx_get_u32(fs, QVX_FS_GEN);

	if (cs->cs_gen == 0 || cs->cs_gen == gen)
		return;
	ZR_TRACE(3, "net.qvx", "configuration %u -> %u: connection types recomputed",
	    (unsigned)cs->cs_gen, (unsigned)gen);
	(void)payload_ops_table()->recompute(fs, ifindex, &cs->cs_desc);
	if (cs->cs_built)
		qvx_constate_cleanup(cs);
	cs->cs_built = 0;
	cs->cs_gen = gen;
}

void
qvx_setup_bag_for_packet(struct qvx_bag *bag, struct qvx_constate *cs, struct core_pkt *pkt)
{
	const uint8_t *fs = qvx_get_ptr(pkt->conf, QVX_HDR_FSET);

	ZR_ASSERT(fs != NULL);
	QVA_STAT_INC(QVA_STAT_PAYLOAD_PKT_FILTERED);
	zr_memset(bag, 0, sizeof(*bag));
	bag->qb_cs = cs;
	cs->cs_flags &= (uint8_t)~QVX_CSF_LOGGED;
	bag->qb_fs = fs;
	bag->qb_dirflag = bag_direction(cs, pkt);
	bag->qb_dir = bag->qb_dirflag ? &cs->cs_fwd : &cs->cs_bwd;
	bag->qb_time = pkt->time.sec;
	bag->qb_ifindex = packet_ifindex(pkt);
	bag->qb_tzadj = zr_get_tz_adjust_sec();
	bag->qb_passive = core_pkt_var(pkt, PAYLOAD_VAR_PASSIVE);
	/* data of a tracked stream is not the packet's own: edits stay passive */
	bag->qb_depth = (cs->cs_flags & QVX_CSF_TRACKER) ? 1 : 0;
	if (core_pkt_var(pkt, PAYLOAD_VAR_DEBUG_MODE) & 1)
		cs->cs_flags |= QVX_CSF_DEBUG;
	else
		cs->cs_flags &= (uint8_t)~QVX_CSF_DEBUG;
	bag->qb_pkt = pkt;
	bag->qb_pktpos = bag->qb_dir->qd_pos;
	bag_types_changed(cs, fs, bag->qb_ifindex);
	if (cs->cs_ssl != NULL && core_pkt_var(pkt, PAYLOAD_VAR_LOG_SSL_DATA) == 0)
		bag->qb_flags |= QVX_BAGF_NODATA;
}
