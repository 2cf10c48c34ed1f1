/*
 * The rebuilt packet of a reassembly (ir_pkt_ops): the first fragment's
 * link header, its IP header with the length of the run handed out, its
 * transport header (TCP without options), then the data [scanned, locked).
 * Every operation answers only while a run is handed out (which needs the
 * first fragment). The hand-out has one reader: while it lasts, scanned and
 * locked do not change and the read state (read, read_flags) is the
 * reader's own, so only the walk of the fragment list takes the reassembly
 * lock; fragments of the same datagram may be joining the list meanwhile.
 *
 *   slot  operation
 *   0     ir_pkt_get_frame_header
 *   1     ir_pkt_get_length
 *   2     ir_pkt_read_start
 *   3     ir_pkt_read
 *   4     ir_pkt_read_end
 *   5     ir_pkt_get_valid_checksum
 *   7     ir_pkt_packet_event_notify
 *   8     ir_pkt_late_init
 *   10    ir_pkt_get_tunnel_depth: the tunnels around the fragments, so that
 *         the depth does not start again at 0 behind a reassembly
 */
#include "ipreassembly.h"

static int
handed_out(const struct ir_pkt *ir)
{
	return ir->scanned < ir->locked;
}

static uint32_t
run_length(const struct ir_pkt *ir)
{
	return (uint32_t)ir->ip_hlen + ir->trans_hlen + (uint32_t)(ir->locked - ir->scanned);
}

static int
ir_pkt_get_frame_header(struct zr_pkt *zp, uint8_t **hdr, uint32_t *len, uint16_t *etype)
{
	struct ir_pkt *ir = ir_pkt_from_zr_pkt(zp);

	if (!handed_out(ir))
		return ZR_ERR_NOSPACE;
	*hdr = ir->link_hdr;
	*len = ir->link_len;
	*etype = ir->ethertype;
	return 0;
}

static uint32_t
ir_pkt_get_length(struct zr_pkt *zp)
{
	struct ir_pkt *ir = ir_pkt_from_zr_pkt(zp);

	return handed_out(ir) ? run_length(ir) : 0;
}

static int
ir_pkt_read_start(struct zr_pkt *zp)
{
	struct ir_pkt *ir = ir_pkt_from_zr_pkt(zp);

	if (!handed_out(ir))
		return ZR_ERR_NOSPACE;
	if (ir->read_flags & IR_F_READING)
		return ZR_ERR_BUSY;
	ir->read = ir->scanned;
	ir->read_flags = IR_F_READING | IR_READ_IP;
	return 0;
}

static void
set_read_state(struct ir_pkt *ir, uint8_t state)
{
	ir->read_flags = (uint8_t)((ir->read_flags & ~IR_F_READ_STATE) | state);
}

/* The saved IP header with the length of the run. */
static int
read_ip_header(struct ir_pkt *ir, const uint8_t **data, uint32_t *len)
{
	uint32_t n;

	if (ir->ethertype == ETHERTYPE_IP) {
		n = run_length(ir);
	} else if (ir->ethertype == ETHERTYPE_IPV6) {
		n = run_length(ir) - ir->ip_hlen;
	} else {
		return ZR_ERR_BAD_IP;
	}
	ir->ip_hdr[ir->ethertype == ETHERTYPE_IP ? 2 : 4] = (uint8_t)(n >> 8);
	ir->ip_hdr[ir->ethertype == ETHERTYPE_IP ? 3 : 5] = (uint8_t)n;
	*data = ir->ip_hdr;
	*len = ir->ip_hlen;
	set_read_state(ir, ir->trans_hlen != 0 ? IR_READ_TRANS : IR_READ_DATA);
	return 0;
}

/* The rest of the fragment holding the read position. */
static int
read_data(struct ir_pkt *ir, const uint8_t **data, uint32_t *len)
{
	struct ir_frag *f;
	int rc = ZR_ERR_ITER_DONE;

	zr_spin_lock(&ir->lock);
	if (ir->read < ir->locked) {
		for (f = ir->head; f != NULL; f = f->next) {
			uint32_t end = ir_frag_end(f) < ir->locked ? ir_frag_end(f) : ir->locked;

			if (f->offset <= ir->read && ir->read < end) {
				*data = f->data + (ir->read - f->offset);
				*len = end - ir->read;
				ir->read = (uint16_t)end;
				rc = 0;
				break;
			}
		}
	}
	zr_spin_unlock(&ir->lock);
	return rc;
}

static int
ir_pkt_read(struct zr_pkt *zp, const uint8_t **data, uint32_t *len)
{
	struct ir_pkt *ir = ir_pkt_from_zr_pkt(zp);

	if (!handed_out(ir))
		return ZR_ERR_NOSPACE;
	if (!(ir->read_flags & IR_F_READING))
		return ZR_ERR_INVAL;
	switch (ir->read_flags & IR_F_READ_STATE) {
	case IR_READ_IP:
		return read_ip_header(ir, data, len);
	case IR_READ_TRANS:
		*data = ir->trans_hdr;
		*len = ir->trans_hlen;
		set_read_state(ir, IR_READ_DATA);
		return 0;
	default:
		return read_data(ir, data, len);
	}
}

static void
ir_pkt_read_end(struct zr_pkt *zp)
{
	struct ir_pkt *ir = ir_pkt_from_zr_pkt(zp);

	ir->read = 0;
	ir->read_flags = 0;
}

static uint32_t
ir_pkt_get_valid_checksum(struct zr_pkt *zp, int kind)
{
	(void)zp, (void)kind;
	return 0;
}

static void
ir_pkt_packet_event_notify(struct zr_pkt *zp, int event)
{
	(void)zp, (void)event;
}

static void
ir_pkt_late_init(struct zr_pkt *zp, struct core_pkt *cp)
{
	struct ir_pkt *ir = ir_pkt_from_zr_pkt(zp);

	cp->log_id = ir->log_id;
	cp->log_flags = ir->log_flags;
	cp->vport = ir->vport;
	cp->ifrec = NULL;
}

static uint32_t
ir_pkt_get_tunnel_depth(struct zr_pkt *zp, uint32_t *out)
{
	(void)out;
	return ir_pkt_from_zr_pkt(zp)->tunnel_depth;
}

const struct zr_pkt_ops ir_pkt_ops = {
	.get_frame_header = ir_pkt_get_frame_header,
	.get_length = ir_pkt_get_length,
	.read_start = ir_pkt_read_start,
	.read = ir_pkt_read,
	.read_end = ir_pkt_read_end,
	.get_valid_checksum = ir_pkt_get_valid_checksum,
	.packet_event_notify = ir_pkt_packet_event_notify,
	.late_init = ir_pkt_late_init,
	.get_tunnel_depth = ir_pkt_get_tunnel_depth,
};
