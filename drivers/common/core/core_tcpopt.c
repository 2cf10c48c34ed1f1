/*
 * The TCP option parser: walks the options of a parsed TCP packet, read in
 * place from the first piece behind the fixed header.
 */
#include "core_pkt.h"
#include "zr_trace.h"

#define TCPOPT_EOL 0
#define TCPOPT_NOP 1
#define TCPOPT_SACK 5

int
core_pkt_tcp_opt_parser_start(struct core_tcp_opt_parser *p, struct core_pkt *pkt)
{
	uint32_t hlen = (uint32_t)(pkt->trans_hdr[12] >> 4) * 4, n = 0;
	const uint8_t *d = NULL;
	int rc;

	zr_memset(p, 0, sizeof(*p));
	p->pkt = pkt;
	if (hlen <= 20)
		return 0;
	if ((rc = core_pkt_iterate_start(pkt, CORE_ITER_TRANS, 20)) != 0)
		return rc;
	p->started = 1;
	if ((rc = core_pkt_iterate_read(pkt, &d, &n)) != 0) {
		core_pkt_tcp_opt_parser_end(p);
		return rc == ZR_ERR_ITER_DONE ? ZR_ERR_UNKNOWN : rc;
	}
	p->opts = d;
	p->len = n < hlen - 20 ? n : hlen - 20;
	return 0;
}

int
core_pkt_tcp_opt_parser_next(struct core_tcp_opt_parser *p, const uint8_t **value, uint8_t *len)
{
	while (p->pos < p->len) {
		uint8_t kind = p->opts[p->pos], l;

		if (kind == TCPOPT_EOL)
			break;
		if (kind == TCPOPT_NOP) {
			p->pos++;
			continue;
		}
		if (p->pos + 1 >= p->len || (l = p->opts[p->pos + 1]) < 2 || p->pos + l > p->len) {
			ZR_TRACE(2, "net", "Invalid Option Length");
			break;
		}
		*value = p->opts + p->pos + 2;
		*len = (uint8_t)(l - 2);
		p->pos += l;
		return kind;
	}
	p->pos = p->len;
	return 0;
}

void
core_pkt_tcp_opt_parser_end(struct core_tcp_opt_parser *p)
{
	if (p->started)
		core_pkt_iterate_end(p->pkt);
	p->started = 0;
}

int
core_tcp_option_parse(struct core_pkt *pkt, int kind, void *buf, uint32_t size)
{
	struct core_tcp_opt_parser p;
	const uint8_t *v = NULL;
	uint8_t l = 0;
	int k, rc;

	if ((rc = core_pkt_tcp_opt_parser_start(&p, pkt)) != 0)
		return rc;
	while ((k = core_pkt_tcp_opt_parser_next(&p, &v, &l)) != 0) {
		if (k == kind) {
			uint32_t n = l < size ? l : size;

			zr_memcpy(buf, v, n);
			core_pkt_tcp_opt_parser_end(&p);
			return (int)n;
		}
	}
	core_pkt_tcp_opt_parser_end(&p);
	return ZR_ERR_UNAVAIL;
}

static uint32_t
be32(const uint8_t *b)
{
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

uint32_t
core_pkt_tcp_parse_sack_option_max(struct core_pkt *pkt)
{
	struct core_tcp_opt_parser p;
	uint32_t ack = be32(pkt->trans_hdr + 8), best = 0;
	const uint8_t *v = NULL;
	uint8_t l = 0;
	int k, have = 0;

	if (core_pkt_tcp_opt_parser_start(&p, pkt) != 0)
		return 0;
	while ((k = core_pkt_tcp_opt_parser_next(&p, &v, &l)) != 0) {
		if (k != TCPOPT_SACK)
			continue;
		for (uint32_t i = 0; i + 8 <= l; i += 8) {
			uint32_t right = be32(v + i + 4);

			if ((int32_t)(right - ack) > 0 && (!have || (int32_t)(right - best) > 0)) {
				best = right;
				have = 1;
			}
		}
	}
	core_pkt_tcp_opt_parser_end(&p);
	return have ? best : 0;
}
