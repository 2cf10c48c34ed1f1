/*
 * Dynamic rules: DRULE_ALLOC starts a record (struct qvx_drule), the
 * setters fill its fields, DRULE_ADD hands it to the host's drule_add.
 * At most one record is pending; the block runner releases a record still
 * pending when the block ends.
 *
 * The defaults admit any destination: a program that fills the ports or
 * addresses from stream data decides what the rule lets in, so the
 * compiler's programs pin the destination.
 */
#include <stddef.h>

#include "qvx_int.h"
#include "qvx_ops.h"

QVX_STATIC_ASSERT(sizeof(struct qvx_drule) == QVX_DRULE_SIZE, "dynamic rule record is 96 bytes");
QVX_STATIC_ASSERT(offsetof(struct qvx_drule, dr_proto) == 8, "protocol at 8");
QVX_STATIC_ASSERT(offsetof(struct qvx_drule, dr_ifmask) == 12, "interface mask at 12");
QVX_STATIC_ASSERT(offsetof(struct qvx_drule, dr_saddr) == 16, "source address at 16");
QVX_STATIC_ASSERT(offsetof(struct qvx_drule, dr_dmask) == 64, "destination mask at 64");
QVX_STATIC_ASSERT(offsetof(struct qvx_drule, dr_sport_lo) == 80, "ports at 80");
QVX_STATIC_ASSERT(offsetof(struct qvx_drule, dr_vport) == 88, "virtual port at 88");
QVX_STATIC_ASSERT(offsetof(struct qvx_drule, dr_flags) == 92, "flags at 92");

#define QVX_DRULE_LIFETIME 60

static int
qvx_drule_alloc(struct qvx_bag *bag, uint32_t vport)
{
	const struct qvx_conndesc *d = &bag->qb_cs->cs_desc;
	struct qvx_drule *r;

	zr_free(bag->qb_drule);
	bag->qb_drule = r = zr_zalloc(sizeof(*r));
	if (r == NULL)
		return QVX_ERR_NOMEM;
	r->dr_lifetime = QVX_DRULE_LIFETIME;
	r->dr_proto = d->cd_proto;
	r->dr_ifmask = 0xffffffffu;
	r->dr_saddr[0] = d->cd_saddr;
	r->dr_smask[0] = 0xffffffffu;
	r->dr_sport_lo = 0;
	r->dr_sport_hi = 0xffff;
	r->dr_vport = vport;
	r->dr_flags = d->cd_incoming & QVX_DRF_INCOMING;
	QVX_TRACE(3, "alloc dynamic rule virtual port id %d\n", (int)vport);
	return QVX_ST_NEXT;
}

static int
qvx_drule_add(struct qvx_bag *bag)
{
	struct qvx_drule *r = bag->qb_drule;
	uint32_t vport;

	if (r == NULL)
		return qvx_rterr(bag);
	vport = r->dr_vport;
	if (vport != 0)
		qvx_host->drule_add(r, bag->qb_pkt);
	zr_free(r);
	bag->qb_drule = NULL;
	QVX_TRACE(3, "added dynamic rule virtual port id %d\n", (int)vport);
	return QVX_ST_NEXT;
}

int
qvx_op_drule(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_drule *r = bag->qb_drule;
	uint32_t v = qvx_v(bag, in);

	if (op == QVX_OP_DRULE_ALLOC)
		return qvx_drule_alloc(bag, v);
	if (op == QVX_OP_DRULE_ADD)
		return qvx_drule_add(bag);
	if (r == NULL)
		return QVX_ST_NEXT;
	switch (op) {
	case QVX_OP_DRULE_SOURCE_IP:      r->dr_saddr[0] = v; break;
	case QVX_OP_DRULE_SOURCE_IP_MASK: r->dr_smask[0] = v; break;
	case QVX_OP_DRULE_DEST_IP:        r->dr_daddr[0] = v; break;
	case QVX_OP_DRULE_DEST_IP_MASK:   r->dr_dmask[0] = v; break;
	case QVX_OP_DRULE_PROTO:          r->dr_proto = (uint16_t)v; break;
	case QVX_OP_DRULE_TIMEOUT:        r->dr_lifetime = v; break;
	case QVX_OP_DRULE_SOURCE_PORTS:
		r->dr_sport_lo = (uint16_t)v;
		r->dr_sport_hi = v == 0 ? 0xffff : (uint16_t)v;
		break;
	case QVX_OP_DRULE_DEST_PORTS:
		r->dr_dport_lo = r->dr_dport_hi = (uint16_t)v;
		break;
	case QVX_OP_DRULE_INCOMING:
		r->dr_flags = (uint8_t)((r->dr_flags & ~QVX_DRF_INCOMING) | (v & QVX_DRF_INCOMING));
		break;
	default:
		return qvx_rterr(bag);
	}
	return QVX_ST_NEXT;
}
