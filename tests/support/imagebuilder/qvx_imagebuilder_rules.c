/*
 * Packet rules: in bulk for the benchmarks, deny rules over MAC, IP and
 * port lists that the benchmarks' frames never match; and one deny rule
 * for a destination port.
 */
#include "qvx_imagebuilder.h"

#include <string.h>

/* Rule flags byte: active, logged, any TCP flags; bit 5 incoming. */
#define RULE_ACTIVE   0x80u
#define RULE_LOG      0x40u
#define RULE_INCOMING 0x20u
#define RULE_ANYFLAGS 0x02u

static void
mac_list(struct qib *b, uint8_t *part, uint32_t i)
{
	uint32_t first = qib_count(b, QVX_TAG_MAC);

	for (uint32_t k = 0; k < 2; k++) {
		uint8_t *m = qib_add(b, QVX_TAG_MAC, NULL);
		const uint8_t addr[6] = {0x02, 0xee, (uint8_t)k, (uint8_t)(i >> 16), (uint8_t)(i >> 8),
		    (uint8_t)i};
		qvx_put_u16(m, QVX_MAC_LEN, 6);
		for (int j = 0; j < 6; j++)
			m[QVX_MAC_ADDR + j] = addr[j];
	}
	qvx_put_u32(part, QVX_PRP_MAC_FIRST, first);
	qvx_put_u32(part, QVX_PRP_MAC_COUNT, 2);
}

/* 198.18.0.0/15 (benchmark addresses): one host mask, one /24 range. */
static void
ip_list(struct qib *b, uint8_t *part, uint32_t i)
{
	uint32_t mask_first = qib_count(b, QVX_TAG_IPMASK);
	uint32_t range_first = qib_count(b, QVX_TAG_IPRANGE);
	uint8_t *m = qib_add(b, QVX_TAG_IPMASK, NULL);
	uint8_t *r = qib_add(b, QVX_TAG_IPRANGE, NULL);

	qvx_put_u32(m, QVX_IPM_ADDR, 0xC6120000u + (i & 0xFFFFu));
	qvx_put_u32(m, QVX_IPM_MASK, 0xFFFFFFFFu);
	qvx_put_u32(r, QVX_IPR_FIRST, 0xC6130000u + ((i & 0xFFu) << 8));
	qvx_put_u32(r, QVX_IPR_LAST, 0xC61300FFu + ((i & 0xFFu) << 8));
	qvx_put_u32(part, QVX_PRP_MASK_FIRST, mask_first);
	qvx_put_u32(part, QVX_PRP_MASK_COUNT, 1);
	qvx_put_u32(part, QVX_PRP_RANGE_FIRST, range_first);
	qvx_put_u32(part, QVX_PRP_RANGE_COUNT, 1);
}

/* Ports 60000 and up. */
static void
port_list(struct qib *b, uint8_t *part, uint32_t i)
{
	uint32_t first = qib_count(b, QVX_TAG_PORT);

	for (uint32_t k = 0; k < 2; k++) {
		uint8_t *p = qib_add(b, QVX_TAG_PORT, NULL);
		uint16_t lo = (uint16_t)(60000u + (i * 2u + k) % 5000u);
		qvx_put_u16(p, QVX_PORT_LO, lo);
		qvx_put_u16(p, QVX_PORT_HI, lo);
	}
	qvx_put_u32(part, QVX_PRP_PORT_FIRST, first);
	qvx_put_u32(part, QVX_PRP_PORT_COUNT, 2);
}

void
qib_add_rule_mix(struct qib *b, unsigned n, uint32_t first_id, int incoming)
{
	for (uint32_t i = 0; i < n; i++) {
		uint8_t part[QVX_PRP_SIZE] = {0};
		uint8_t *r;

		/* The lists first: an element pointer lasts only until the next add. */
		if (i % 3 == 0)
			mac_list(b, part, i);
		else if (i % 3 == 1)
			ip_list(b, part, i);
		else
			port_list(b, part, i);
		r = qib_add(b, QVX_TAG_PKTRULES, NULL);
		memcpy(r + (i % 3 == 2 ? QVX_PR_DST : QVX_PR_SRC), part, sizeof(part));
		qvx_put_u32(r, QVX_PR_TYPE, 1);
		qvx_put_u32(r, QVX_PR_ID, first_id + i);
		qvx_put_u32(r, QVX_PR_IFMASK, 0xFFFFFFFFu);
		qvx_put_u16(r, QVX_PR_FRAMETYPE, 0x0800);
		qvx_put_u32(r, QVX_PR_ACTION, 1);
		qvx_put_u16(r, QVX_PR_PRIO, 2);
		if (i % 3 == 2)
			qvx_put_u16(r, QVX_PR_PROTO, 17);
		r[QVX_PR_FLAGS] = (uint8_t)(RULE_ACTIVE | RULE_LOG | RULE_ANYFLAGS | (incoming ? RULE_INCOMING : 0));
	}
}

void
qib_add_port_deny(struct qib *b, uint32_t id, uint16_t proto, uint16_t port, int incoming)
{
	uint32_t first = qib_count(b, QVX_TAG_PORT);
	uint8_t *p = qib_add(b, QVX_TAG_PORT, NULL), *r;

	qvx_put_u16(p, QVX_PORT_LO, port);
	qvx_put_u16(p, QVX_PORT_HI, port);
	r = qib_add(b, QVX_TAG_PKTRULES, NULL);
	qvx_put_u32(r, QVX_PR_DST + QVX_PRP_PORT_FIRST, first);
	qvx_put_u32(r, QVX_PR_DST + QVX_PRP_PORT_COUNT, 1);
	qvx_put_u32(r, QVX_PR_TYPE, 1);
	qvx_put_u32(r, QVX_PR_ID, id);
	qvx_put_u32(r, QVX_PR_IFMASK, 0xFFFFFFFFu);
	qvx_put_u16(r, QVX_PR_FRAMETYPE, 0x0800);
	qvx_put_u32(r, QVX_PR_ACTION, QVX_PRA_DENY);
	qvx_put_u16(r, QVX_PR_PRIO, 2);
	qvx_put_u16(r, QVX_PR_PROTO, proto);
	r[QVX_PR_FLAGS] = (uint8_t)(RULE_ACTIVE | RULE_LOG | RULE_ANYFLAGS | (incoming ? RULE_INCOMING : 0));
}
