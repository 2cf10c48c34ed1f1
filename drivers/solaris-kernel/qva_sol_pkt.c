/*
 * The Solaris message packet: a zr_pkt over a STREAMS message whose IP
 * header lies inside one of its M_DATA blocks. Nothing is copied; reads
 * walk the data blocks and skip blocks of other types.
 */
#include "qva_sol_pkt.h"
#include "ulk/sdt.h"
#include "zr_trace.h"

const uint8_t sol_zero_eth[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00};

static int
sol_get_frame_header(struct zr_pkt *zp, uint8_t **hdr, uint32_t *len, uint16_t *etype)
{
	struct sol_pkt *p = sol_pkt_from_zr_pkt(zp);

	if (p->mp != NULL && DB_BASE(p->mp) + 14 <= p->ip) {
		uint8_t *h = p->ip - 14;
		uint16_t t = (uint16_t)(h[12] << 8 | h[13]);

		if (t == ETHERTYPE_IP || t == ETHERTYPE_ARP || t == ETHERTYPE_IPV6) {
			*hdr = h;
			*len = 14;
			*etype = t;
			return 0;
		}
	}
	*hdr = (uint8_t *)sol_zero_eth;
	*len = 14;
	*etype = ETHERTYPE_IP;
	return 0;
}

static uint32_t
sol_get_length(struct zr_pkt *zp)
{
	return sol_pkt_from_zr_pkt(zp)->total;
}

static int
sol_read_start(struct zr_pkt *zp)
{
	struct sol_pkt *p = sol_pkt_from_zr_pkt(zp);

	if (p->rd_open)
		return ZR_ERR_BUSY;
	ZR_TRACE(4, "net.packet", "start");
	p->rd_open = 1;
	p->rd_mp = p->mp;
	p->rd_ptr = p->ip;
	return 0;
}

static int
sol_read(struct zr_pkt *zp, const uint8_t **data, uint32_t *len)
{
	struct sol_pkt *p = sol_pkt_from_zr_pkt(zp);
	mblk_t *b = p->rd_mp;

	if (!p->rd_open || b == NULL)
		return ZR_ERR_ITER_DONE;
	*data = p->rd_ptr;
	*len = (uint32_t)(b->b_wptr - p->rd_ptr);
	ZR_TRACE(4, "net.packet", "read data=%p length=%u", (const void *)*data, *len);
	for (b = b->b_cont; b != NULL && DB_TYPE(b) != M_DATA; b = b->b_cont)
		;
	p->rd_mp = b; /* NULL: nothing left */
	p->rd_ptr = b != NULL ? b->b_rptr : NULL;
	return 0;
}

static void
sol_read_end(struct zr_pkt *zp)
{
	struct sol_pkt *p = sol_pkt_from_zr_pkt(zp);

	ZR_TRACE(4, "net.packet", "end");
	p->rd_open = 0;
	p->rd_mp = NULL;
	p->rd_ptr = NULL;
}

static uint32_t
sol_get_valid_checksum(struct zr_pkt *zp, int kind)
{
	(void)zp, (void)kind;
	return ZR_PKT_NO_CHECKSUM;
}

const struct zr_pkt_ops sol_pkt_ops = {
	.get_frame_header = sol_get_frame_header,
	.get_length = sol_get_length,
	.read_start = sol_read_start,
	.read = sol_read,
	.read_end = sol_read_end,
	.get_valid_checksum = sol_get_valid_checksum,
};

struct sol_pkt *
sol_pkt_from_zr_pkt(struct zr_pkt *pkt)
{
	return (struct sol_pkt *)pkt;
}

void
sol_pkt_init(struct sol_pkt *pkt, mblk_t *mp, uint8_t *ip)
{
	mblk_t *b;

	zr_memset(pkt, 0, sizeof(*pkt));
	pkt->zp.ops = sol_pkt_ops;
	pkt->mp = mp;
	pkt->ip = ip;
	for (b = mp; b != NULL; b = b->b_cont) {
		if (DB_TYPE(b) == M_DATA && DB_BASE(b) <= ip && b->b_wptr >= ip) {
			pkt->mp = b;
			break;
		}
	}
	if (pkt->mp == NULL)
		return;
	pkt->total = (uint32_t)(pkt->mp->b_wptr - ip);
	DTRACE_PROBE3(qv_mblk_first, mblk_t *, pkt->mp, uint32_t, pkt->total, uint32_t, pkt->total);
	for (b = pkt->mp->b_cont; b != NULL; b = b->b_cont) {
		if (DB_TYPE(b) != M_DATA)
			continue;
		pkt->total += (uint32_t)MBLKL(b);
		DTRACE_PROBE3(qv_mblk_more, mblk_t *, b, uint32_t, pkt->total, uint32_t,
		    (uint32_t)MBLKL(b));
	}
	ZR_TRACE(4, "net.packet", "initpkt: total length=%u", pkt->total);
	ZR_TRACE(4, "net.packet", "ip=%p r=%p base=%p", (void *)ip, (void *)pkt->mp->b_rptr,
	    (void *)DB_BASE(pkt->mp));
}
