/*
 * Connection and packet facts: the connection's addresses, ports and
 * protocol from its descriptor, the packet's from the facts connection
 * tracking hands over (none: a packet without headers); PACKET_DEBUG.
 */
#include "qvx_int.h"
#include "qvx_ops.h"

static uint32_t
qvx_pkt_fact(const struct qvx_bag *bag, unsigned op)
{
	const struct qvx_pktfacts *p = bag->qb_facts;

	switch (op) {
	case QVX_OP_PACKET_IP_PROTO:
		return p != NULL ? p->pk_proto : QVX_PROTO_NONE;
	case QVX_OP_PACKET_INTERFACE:
		return bag->qb_ifindex;
	case QVX_OP_PACKET_IP_HEADER_LEN:
		return p != NULL ? p->pk_iphlen : 0;
	case QVX_OP_PACKET_TRANSPORT_HEADER_LEN:
		return p != NULL ? p->pk_thlen : 0;
	default: /* PACKET_TRANSPORT_DATA_LEN */
		return p != NULL ? p->pk_datalen : 0;
	}
}

int
qvx_op_fact(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	const struct qvx_conndesc *d = &bag->qb_cs->cs_desc;
	uint32_t *rd = qvx_rd(bag, in);

	switch (op) {
	case QVX_OP_SOURCE_IP:   *rd = d->cd_saddr; break;
	case QVX_OP_DEST_IP:     *rd = d->cd_daddr; break;
	case QVX_OP_SOURCE_PORT: *rd = d->cd_sport; break;
	case QVX_OP_DEST_PORT:   *rd = d->cd_dport; break;
	case QVX_OP_CONN_PROTO:  *rd = d->cd_proto; break;
	default:                 *rd = qvx_pkt_fact(bag, op); break;
	}
	return QVX_ST_NEXT;
}

int
qvx_op_pktdebug(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)op;
	if (bag->qb_facts != NULL)
		bag->qb_facts->pk_debug = (uint8_t)(qvx_v(bag, in) & 1);
	return QVX_ST_NEXT;
}
