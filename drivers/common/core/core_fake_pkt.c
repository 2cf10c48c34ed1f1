/*
 * Fake devices and fake packets: a device object that carries its own
 * interface row, and a zr_pkt over a plain frame buffer that the packet
 * hook reads like any other (the user injection command runs frames through
 * it). A held copy keeps a parsed packet's frame and parsed pointers for the
 * SSL engine, which turns it into a fake packet later.
 */
#include "core_inject.h"

int
fake_zrdev_new_from_id(struct zrdev **out, struct core_dom_sdh_object *dom, uint32_t id)
{
	struct fake_zrdev *fd;
	int rc;

	*out = NULL;
	if ((fd = zr_zalloc(sizeof(*fd))) == NULL)
		return ZR_ERR_NOMEM;
	if ((rc = zr_dev_get_info_for_id(&fd->info, dom, id)) != 0) {
		zr_free(fd);
		return rc;
	}
	fd->info.name[sizeof(fd->info.name) - 1] = '\0';
	fd->dev.dom = dom;
	fd->dev.id = fd->info.id;
	fd->dev.name = fd->info.name;
	fd->dev.mtu = fd->info.mtu;
	fd->dev.lladdr = fd->info.lladdr;
	fd->dev.lladdr_len = fd->info.lladdr_len;
	*out = &fd->dev;
	return 0;
}

void
fake_zrdev_delete(struct zrdev *dev)
{
	if (dev != NULL)
		zr_free((struct fake_zrdev *)(void *)dev);
}

static struct fake_pkt *
fake_of(struct zr_pkt *zp)
{
	return (struct fake_pkt *)(void *)zp;
}

static int
fake_get_frame_header(struct zr_pkt *zp, uint8_t **hdr, uint32_t *len, uint16_t *etype)
{
	struct fake_pkt *fp = fake_of(zp);
	int has = fp->net != NULL;

	*hdr = has ? fp->frame : NULL;
	*len = has ? fp->link_len : 0;
	*etype = has ? fp->ethertype : 0;
	return 0;
}

static uint32_t
fake_get_length(struct zr_pkt *zp)
{
	return fake_of(zp)->net_len;
}

static int
fake_read_start(struct zr_pkt *zp)
{
	struct fake_pkt *fp = fake_of(zp);

	if (fp->cursor != NULL)
		return ZR_ERR_BUSY;
	if (fp->net == NULL)
		return ZR_ERR_HDR_SUM;
	fp->cursor = fp->net;
	return 0;
}

/* The rest of the frame in one chunk, then the end. */
static int
fake_read(struct zr_pkt *zp, const uint8_t **data, uint32_t *len)
{
	struct fake_pkt *fp = fake_of(zp);
	const uint8_t *end = fp->frame + fp->frame_len;

	if (fp->cursor == NULL || fp->cursor >= end)
		return ZR_ERR_ITER_DONE;
	*data = fp->cursor;
	*len = (uint32_t)(end - fp->cursor);
	fp->cursor = end;
	return 0;
}

static void
fake_read_end(struct zr_pkt *zp)
{
	fake_of(zp)->cursor = NULL;
}

static uint32_t
fake_get_valid_checksum(struct zr_pkt *zp, int kind)
{
	(void)zp, (void)kind;
	return ZR_PKT_NO_CHECKSUM;
}

const struct zr_pkt_ops fake_pkt_ops = {
	.get_frame_header = fake_get_frame_header,
	.get_length = fake_get_length,
	.read_start = fake_read_start,
	.read = fake_read,
	.read_end = fake_read_end,
	.get_valid_checksum = fake_get_valid_checksum,
};

uint32_t
fake_pkt_link_header(const uint8_t *frame, uint32_t len, uint16_t *etype)
{
	uint32_t type = len >= CORE_ETH_HLEN ? core_be16(frame + 12) : 0;

	*etype = 0;
	if (type >= 0x0601 && type != ETHERTYPE_VLAN) {
		*etype = (uint16_t)type;
		return CORE_ETH_HLEN;
	}
	if (type == ETHERTYPE_VLAN && len >= CORE_VLAN_HLEN && core_be16(frame + 16) > 0x05DB) {
		*etype = (uint16_t)core_be16(frame + 16);
		return CORE_VLAN_HLEN;
	}
	return 0;
}

static void
find_network_header(struct fake_pkt *fp)
{
	fp->link_len = fake_pkt_link_header(fp->frame, fp->frame_len, &fp->ethertype);
	if (fp->link_len == 0)
		return;
	fp->net = fp->frame + fp->link_len;
	fp->net_len = fp->frame_len - fp->link_len;
}

int
fake_pkt_new_from_buffer(struct fake_pkt **out, uint8_t *frame, uint32_t len, uint32_t id,
    int outgoing, int copy)
{
	size_t size = sizeof(struct fake_pkt) + (copy ? (size_t)len + 16 : 0);
	struct fake_pkt *fp;

	*out = NULL;
	if ((fp = zr_zalloc(size)) == NULL)
		return ZR_ERR_NOMEM;
	fp->zp.ops = fake_pkt_ops;
	fp->id = id;
	fp->flags = outgoing ? FAKE_PKT_OUTGOING : 0;
	fp->frame = copy ? (uint8_t *)(fp + 1) : frame;
	if (copy)
		zr_memcpy(fp->frame, frame, len);
	fp->frame_len = len;
	find_network_header(fp);
	*out = fp;
	return 0;
}

/* The datagram through the packet's iterator into buf (space bytes). */
static int
copy_datagram(struct core_pkt *pkt, uint8_t *buf, uint32_t space)
{
	uint32_t at = 0, n;
	const uint8_t *d;
	int rc;

	if ((rc = core_pkt_iterate_start(pkt, CORE_ITER_IP, 0)) != 0)
		return rc == ZR_ERR_ITER_DONE ? 0 : rc;
	while ((rc = core_pkt_iterate_read(pkt, &d, &n)) == 0) {
		if (n > space - at) {
			rc = ZR_ERR_NOSPACE;
			break;
		}
		zr_memcpy(buf + at, d, n);
		at += n;
	}
	core_pkt_iterate_end(pkt);
	return rc == ZR_ERR_ITER_DONE ? 0 : rc;
}

/* The held copy's parsed pointers and recomputed checksums. */
static void
record_parse(struct fake_pkt *fp, const struct core_pkt *pkt)
{
	uint8_t *ip = fp->net;

	fp->net_len = pkt->ip_hlen;
	fp->trans = pkt->trans_hlen != 0 ? ip + pkt->trans_off : NULL;
	fp->trans_len = pkt->trans_hlen;
	fp->payload = ip + pkt->payload_off;
	fp->payload_len = pkt->payload_len;
	if (pkt->ethertype == ETHERTYPE_IP && pkt->ip_hlen >= 20)
		zr_set_ip_xsum(ip);
	if (pkt->proto != 6 || fp->trans_len < 20)
		return;
	if (pkt->ethertype == ETHERTYPE_IP)
		zr_set_tcp_full_xsum(ip, fp->trans, fp->payload, fp->payload_len);
	else
		zr_set_tcp6_full_xsum(ip + 8, ip + 24, fp->trans, fp->payload, fp->payload_len);
}

int
fake_pkt_new_copy_from_core_pkt(struct fake_pkt **out, struct core_pkt *pkt, int unused)
{
	uint32_t link = pkt->link_len, total = link + pkt->dgram_len;
	struct fake_pkt *fp;
	int rc;

	(void)unused;
	*out = NULL;
	if ((fp = zr_zalloc(sizeof(*fp) + total)) == NULL)
		return ZR_ERR_NOMEM;
	fp->frame = (uint8_t *)(fp + 1);
	fp->frame_len = total;
	core_pkt_copy_link_header(pkt, fp->frame, link);
	if ((rc = copy_datagram(pkt, fp->frame + link, pkt->dgram_len)) != 0) {
		zr_free(fp);
		return rc;
	}
	fp->id = pkt->zrdev != NULL ? pkt->zrdev->id : 0xFFFFFFFFu;
	fp->flags = core_pkt_is_outgoing(pkt) ? FAKE_PKT_OUTGOING : 0;
	fp->link_len = link;
	fp->ethertype = pkt->ethertype;
	fp->net = fp->frame + link;
	record_parse(fp, pkt);
	*out = fp;
	return 0;
}

void
fake_pkt_delete(struct fake_pkt *pkt)
{
	if (pkt != NULL)
		zr_free(pkt);
}

void
fake_pkt_inject(struct fake_pkt *pkt)
{
	(void)pkt;
}
