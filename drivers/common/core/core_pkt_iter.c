/*
 * Reading a packet's data through its platform read operations: the
 * header fetch used while parsing, and the chunk iterator of the stages
 * (mode 1 from the IP header, 2 from the transport header, 3 the payload).
 * The data are never copied, except by the header fetch.
 */
#include "core_pkt.h"

void
core_pkt_cursor_init(struct core_pkt_cursor *cur, struct zr_pkt *raw)
{
	cur->raw = raw;
	cur->chunk = NULL;
	cur->chunk_off = 0;
	cur->chunk_len = 0;
	cur->done = 0;
}

/* Moves to the next chunk; 0, or the read's error (the cursor is done). */
static int
cursor_next(struct core_pkt_cursor *cur)
{
	const uint8_t *data = NULL;
	uint32_t len = 0;
	int rc;

	if (cur->done)
		return ZR_ERR_ITER_DONE;
	rc = cur->raw->ops.read(cur->raw, &data, &len);
	if (rc != 0) {
		cur->done = 1;
		return rc;
	}
	if (cur->chunk != NULL)
		cur->chunk_off += cur->chunk_len;
	cur->chunk = data;
	cur->chunk_len = len;
	return 0;
}

uint32_t
core_pkt_fetch_header(struct core_pkt_cursor *cur, void *dst, uint32_t offset,
    uint32_t needed, uint32_t maximum)
{
	uint8_t *out = dst;
	uint32_t got = 0;

	ZR_ASSERT(needed <= maximum);
	if (cur->chunk == NULL && cursor_next(cur) != 0)
		return 0;
	if (offset < cur->chunk_off)
		return 0; /* never back before the cursor */
	while (got < maximum) {
		uint32_t at = offset + got, end = cur->chunk_off + cur->chunk_len, n;

		if (at >= end) {
			if (cursor_next(cur) != 0)
				return 0;
			continue;
		}
		n = end - at;
		if (n > maximum - got)
			n = maximum - got;
		zr_memcpy(out + got, cur->chunk + (at - cur->chunk_off), n);
		got += n;
		if (got >= needed)
			break;
	}
	return got >= needed ? got : 0;
}

int
core_pkt_iterate_start(struct core_pkt *pkt, int mode, uint32_t offset)
{
	struct core_pkt_iter *it = &pkt->iter;
	int rc;

	ZR_ASSERT(pkt->raw_pkt != NULL);
	if ((rc = pkt->raw_pkt->ops.read_start(pkt->raw_pkt)) != 0)
		return rc;
	it->end = 0;
	switch (mode) {
	case CORE_ITER_IP:
		it->start = offset;
		break;
	case CORE_ITER_TRANS:
		if (pkt->trans_hlen != 0)
			it->start = (uint32_t)pkt->trans_off + offset;
		else if (pkt->ip_hlen != 0)
			it->start = (uint32_t)pkt->payload_off + offset;
		else
			rc = ZR_ERR_BAD_IP;
		break;
	case CORE_ITER_PAYLOAD:
		if (pkt->trans_hlen == 0) {
			rc = ZR_ERR_BAD_TCP;
			break;
		}
		it->start = (uint32_t)pkt->payload_off + offset;
		it->end = (uint32_t)pkt->payload_off + pkt->payload_len;
		break;
	default:
		rc = ZR_ERR_INVAL;
		break;
	}
	if (rc == 0 && it->start >= pkt->dgram_len)
		rc = ZR_ERR_ITER_DONE;
	if (rc != 0) {
		pkt->raw_pkt->ops.read_end(pkt->raw_pkt);
		return rc;
	}
	it->pos = it->start;
	core_pkt_cursor_init(&it->cur, pkt->raw_pkt);
	it->open = 1;
	return 0;
}

int
core_pkt_iterate_read(struct core_pkt *pkt, const uint8_t **data, uint32_t *len)
{
	struct core_pkt_iter *it = &pkt->iter;
	struct core_pkt_cursor *cur = &it->cur;

	if (!it->open)
		return ZR_ERR_INVAL;
	for (;;) {
		uint32_t end, n;
		int rc;

		if (it->end != 0 && it->pos >= it->end)
			return ZR_ERR_ITER_DONE;
		end = cur->chunk_off + cur->chunk_len;
		if (cur->chunk == NULL || it->pos >= end) {
			if ((rc = cursor_next(cur)) != 0)
				return rc;
			continue;
		}
		if (it->pos < cur->chunk_off)
			it->pos = cur->chunk_off; /* cannot happen: chunks are contiguous */
		n = end - it->pos;
		if (it->end != 0 && n > it->end - it->pos)
			n = it->end - it->pos;
		*data = cur->chunk + (it->pos - cur->chunk_off);
		*len = n;
		it->pos += n;
		return 0;
	}
}

void
core_pkt_iterate_end(struct core_pkt *pkt)
{
	if (pkt->iter.open && pkt->raw_pkt != NULL)
		pkt->raw_pkt->ops.read_end(pkt->raw_pkt);
	pkt->iter.open = 0;
}
