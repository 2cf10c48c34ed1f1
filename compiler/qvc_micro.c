/*
 * qvc_micro.c - the packet engine's last steps: the rules that keep the
 * agent's and the manager's ports open, the evaluation order of the packet
 * rules and log policies, and the micro filter tables that let the driver
 * bypass traffic before any other filtering.
 *
 * Micro table 0 serves every interface; a bypass rule for single
 * interfaces gets a table of its own per interface (created on first use,
 * both directions at once) that also carries every bit of table 0.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

#define QVC_TCP 6
#define QVC_UDP 17

/* Sets every protocol and TCP port bit of a micro table (all bypass). */
static void qvc_micro_all(uint8_t *t)
{
	memset(t + QVX_MT_PROTO, 0xff, 32);
	memset(t + QVX_MT_TCP, 0xff, 2048 * 4);
}

/* A generated rule for one TCP port: type 1, id 0, TCP over IPv4, every
 * interface, action 2 (force allow), priority 4, any TCP flags, no log,
 * marked as generated. */
static uint8_t *qvc_gen_rule(struct qvc_parse *pinfo, uint32_t port_rec, int port_in_dst, int incoming)
{
	uint8_t *r = qvc_vec_push(&pinfo->prules);
	uint8_t *part = r + (port_in_dst ? QVX_PR_DST : QVX_PR_SRC);

	qvx_put_u32(r, QVX_PR_TYPE, 1);
	qvx_put_u16(r, QVX_PR_PROTO, QVC_TCP);
	qvx_put_u32(r, QVX_PR_IFMASK, 0xffffffffu);
	qvx_put_u16(r, QVX_PR_FRAMETYPE, QVX_PR_FT_IP);
	qvx_put_u32(r, QVX_PR_ACTION, QVX_PRA_FORCE_ALLOW);
	qvx_put_u16(r, QVX_PR_PRIO, 4);
	r[QVX_PR_FLAGS] = (uint8_t)(QVX_PRF_ACTIVE | QVX_PRF_ANYFLAGS | (incoming ? QVX_PRF_INCOMING : 0));
	r[QVX_PR_LOGOPT] = QVX_PRL_AGENT;
	qvx_put_u32(part, QVX_PRP_PORT_FIRST, port_rec);
	qvx_put_u32(part, QVX_PRP_PORT_COUNT, 1);
	return r;
}

/* Adds the rule pair of each port of a comma-separated list. */
static void qvc_gen_port_rules(struct qvc_parse *pinfo, const char *list, int manager)
{
	const char *p = list;
	uint16_t port;
	int rc;

	while ((rc = qvc_port_setting_next(&p, &port)) > 0) {
		uint8_t *rec = qvc_vec_push(&pinfo->portrange);
		uint32_t at = pinfo->portrange.n - 1;

		qvx_put_u16(rec, QVX_PORT_LO, port);
		qvx_put_u16(rec, QVX_PORT_HI, port);
		if (!manager) {
			(void)qvc_gen_rule(pinfo, at, 1, 1);          /* to the agent's port */
			(void)qvc_gen_rule(pinfo, at, 0, 0);          /* and back */
		} else {
			uint8_t *back;
			(void)qvc_gen_rule(pinfo, at, 1, 0);          /* to the manager */
			back = qvc_gen_rule(pinfo, at, 0, 1);         /* replies, never a new SYN */
			qvx_put_u16(back, QVX_PR_TCPFLAGS, 2);
			back[QVX_PR_FLAGS] = (uint8_t)((back[QVX_PR_FLAGS] & ~QVX_PRF_ANYFLAGS) | QVX_PRF_NOT);
		}
	}
	if (rc < 0)
		qvc_errf_late(pinfo, "error in qvm port list");
}

/*
 * The rules that keep the agent's and the manager's ports open, unless a
 * document rule already does (agent_covered, manager_covered). Without the
 * agentPort setting that is reported; a document with neither connection
 * types nor packet rules bypasses everything in micro table 0 instead of
 * getting agent rules.
 */
void qvc_port_rules(struct qvc_parse *pinfo)
{
	if (!pinfo->agent_covered) {
		if (pinfo->agent_port == NULL)
			qvc_errf_late(pinfo, "agent port not defined");
		else if (pinfo->contypes.n == 0 && pinfo->prules.n == 0) {
			qvc_micro_all(pinfo->micro_in);
			qvc_micro_all(pinfo->micro_out);
		} else {
			qvc_gen_port_rules(pinfo, pinfo->agent_port, 0);
		}
	}
	if (pinfo->manager_port != NULL && !pinfo->manager_covered)
		qvc_gen_port_rules(pinfo, pinfo->manager_port, 1);
}

/* ---- order ---- */

/* A record and its place before the sort: equal keys keep that order, so
 * the same document always gives the same image. */
struct qvc_sortent {
	const uint8_t *rec;
	uint32_t pos;
};

/* Packet rules by priority, then action, highest first. */
static int cmp_pfrule(const void *a, const void *b)
{
	const struct qvc_sortent *x = a, *y = b;
	uint16_t pa = qvx_get_u16(x->rec, QVX_PR_PRIO), pb = qvx_get_u16(y->rec, QVX_PR_PRIO);
	uint32_t xa = qvx_get_u32(x->rec, QVX_PR_ACTION), xb = qvx_get_u32(y->rec, QVX_PR_ACTION);

	if (pa != pb)
		return pa > pb ? -1 : 1;
	if (xa != xb)
		return xa > xb ? -1 : 1;
	return x->pos < y->pos ? -1 : (x->pos > y->pos);
}

/* Log policies by priority, highest first. */
static int cmp_logrule(const void *a, const void *b)
{
	const struct qvc_sortent *x = a, *y = b;
	uint16_t pa = qvx_get_u16(x->rec, QVX_LP_PRIO), pb = qvx_get_u16(y->rec, QVX_LP_PRIO);

	if (pa != pb)
		return pa > pb ? -1 : 1;
	return x->pos < y->pos ? -1 : (x->pos > y->pos);
}

static void qvc_sort_records(struct qvc_vec *v, int (*cmp)(const void *, const void *))
{
	struct qvc_sortent *ents;
	unsigned char *sorted;

	if (v->n < 2)
		return;
	ents = qvc_xmalloc((size_t)v->n * sizeof(*ents));
	sorted = qvc_xmalloc((size_t)v->n * v->elsize);
	for (uint32_t i = 0; i < v->n; i++) {
		ents[i].rec = qvc_vec_at(v, i);
		ents[i].pos = i;
	}
	qsort(ents, v->n, sizeof(*ents), cmp);
	for (uint32_t i = 0; i < v->n; i++)
		memcpy(sorted + (size_t)i * v->elsize, ents[i].rec, v->elsize);
	memcpy(v->v, sorted, (size_t)v->n * v->elsize);
	free(sorted);
	free(ents);
}

/* ---- micro tables ---- */

static void qvc_bit(uint8_t *set, uint32_t n)
{
	uint8_t *w = set + 4 * (size_t)(n / 32);

	qvx_put_u32(w, 0, qvx_get_u32(w, 0) | 1u << (n % 32));
}

/* Bits lo..hi of a set, whole words at a time. */
static void qvc_bits(uint8_t *set, uint32_t lo, uint32_t hi)
{
	while (lo <= hi) {
		uint8_t *w = set + 4 * (size_t)(lo / 32);
		uint32_t end = lo | 31u, bits;

		if (end > hi)
			end = hi;
		bits = (end - lo == 31) ? 0xffffffffu : ((1u << (end - lo + 1)) - 1) << (lo % 32);
		qvx_put_u32(w, 0, qvx_get_u32(w, 0) | bits);
		lo = end + 1;
	}
}

static int qvc_part_has_ip_or_mac(const uint8_t *part)
{
	return qvx_get_u32(part, QVX_PRP_MASK_COUNT) != 0 || qvx_get_u32(part, QVX_PRP_RANGE_COUNT) != 0 ||
	       qvx_get_u32(part, QVX_PRP_MAC_COUNT) != 0 || (part[QVX_PRP_NEG] & (QVX_PRN_ADDR | QVX_PRN_MAC));
}

/* The rule tests TCP flags or ICMP types (which a table cannot). */
static int qvc_rule_tests_flags(const uint8_t *r)
{
	uint16_t p1 = qvx_get_u16(r, QVX_PR_PROTO), p2 = qvx_get_u16(r, QVX_PR_PROTO2);

	if (r[QVX_PR_FLAGS] & QVX_PRF_ANYFLAGS)
		return 0;
	for (int i = 0; i < 2; i++) {
		uint16_t p = i == 0 ? p1 : p2;
		if (p == 1 || p == QVC_TCP || p == 58)
			return 1;
	}
	return 0;
}

/* A bypass rule the tables can stand for: active, IPv4/IPv6 frames, no
 * schedule or context, no negation of protocol or frame type, no flags
 * test, no addresses or MACs, no far-side ports, no near-side negation. */
static int qvc_micro_candidate(const uint8_t *r, const uint8_t *near, const uint8_t *far)
{
	return (r[QVX_PR_FLAGS] & QVX_PRF_ACTIVE) && qvx_get_u16(r, QVX_PR_FRAMETYPE) == QVX_PR_FT_IP &&
	       qvx_get_u32(r, QVX_PR_SCHED) == 0 && qvx_get_u32(r, QVX_PR_CONTEXT) == 0 &&
	       !(r[QVX_PR_FLAGS] & (QVX_PRF_PROTONOT | QVX_PRF_FRAMENOT)) && !qvc_rule_tests_flags(r) &&
	       !qvc_part_has_ip_or_mac(near) && !qvc_part_has_ip_or_mac(far) &&
	       qvx_get_u32(far, QVX_PRP_PORT_COUNT) == 0 && (far[QVX_PRP_NEG] & QVX_PRN_PORT) == 0 &&
	       (near[QVX_PRP_NEG] & QVX_PRN_PORT) == 0;
}

/* Sets the rule's bits in one table. */
static void qvc_micro_set(struct qvc_parse *pinfo, uint8_t *t, const uint8_t *r, const uint8_t *near)
{
	uint16_t protos[2] = {qvx_get_u16(r, QVX_PR_PROTO), qvx_get_u16(r, QVX_PR_PROTO2)};
	uint32_t first = qvx_get_u32(near, QVX_PRP_PORT_FIRST), n = qvx_get_u32(near, QVX_PRP_PORT_COUNT);

	for (int k = 0; k < 2; k++) {
		uint8_t *set = protos[k] == QVC_TCP ? t + QVX_MT_TCP : protos[k] == QVC_UDP ? t + QVX_MT_UDP : NULL;
		if (n == 0) {
			if (protos[k] != 0)
				qvc_bit(t + QVX_MT_PROTO, protos[k] & 0xff);
			continue;
		}
		for (uint32_t i = first; set != NULL && i < first + n && i < pinfo->portrange.n; i++) {
			const uint8_t *pr = qvc_vec_at(&pinfo->portrange, i);
			qvc_bits(set, qvx_get_u16(pr, QVX_PORT_LO), qvx_get_u16(pr, QVX_PORT_HI));
		}
	}
}

/* The table pair of an interface, made on first use. */
static uint32_t qvc_micro_table_of(struct qvc_parse *pinfo, uint32_t ifindex)
{
	if (pinfo->ifmap[ifindex] == 0) {
		pinfo->ifmap[ifindex] = pinfo->micro_count++;
	}
	return pinfo->ifmap[ifindex];
}

static void qvc_micro_rule(struct qvc_parse *pinfo, const uint8_t *r)
{
	int incoming = (r[QVX_PR_FLAGS] & QVX_PRF_INCOMING) != 0;
	const uint8_t *near = r + (incoming ? QVX_PR_DST : QVX_PR_SRC), *far = r + (incoming ? QVX_PR_SRC : QVX_PR_DST);
	uint8_t *tables = incoming ? pinfo->micro_in : pinfo->micro_out;
	uint16_t p1 = qvx_get_u16(r, QVX_PR_PROTO), p2 = qvx_get_u16(r, QVX_PR_PROTO2);
	uint32_t ifmask = qvx_get_u32(r, QVX_PR_IFMASK), id = qvx_get_u32(r, QVX_PR_ID);

	/* Bit 0 stands for driver interface index 32, whose packets the bypass
	 * stage hands on to the later stages before it looks at any table:
	 * there is no table to set for it, and a rule for it alone stays with
	 * the firewall. */
	if (!qvc_micro_candidate(r, near, far) || ifmask == 1)
		return;
	if (qvx_get_u32(near, QVX_PRP_PORT_COUNT) != 0) {
		if (p1 != QVC_TCP && p1 != QVC_UDP && p2 != QVC_TCP && p2 != QVC_UDP) {
			qvc_errf_late(pinfo, "invalid proto for bypass rule");
			return;
		}
		fprintf(stderr, "note: bypass rule %d will be handled by micro packet filter as port bypass\n", (int)id);
	} else if (p1 != 0) {
		fprintf(stderr, "note: bypass rule %d will be handled by micro packet filter as ip bypass\n", (int)id);
	} else {
		return;
	}
	if (ifmask == 0xffffffffu) {
		qvc_micro_set(pinfo, tables, r, near);
		return;
	}
	for (uint32_t b = 1; b < 32; b++)
		if (ifmask & (1u << b))
			qvc_micro_set(pinfo, tables + (size_t)qvc_micro_table_of(pinfo, b) * QVX_MT_SIZE, r, near);
}

/* Walks the leading bypass rules (priority 4, action 4), then gives every
 * interface table the bits of table 0 of its direction. */
void build_microtables(struct qvc_parse *pinfo)
{
	for (uint32_t i = 0; i < pinfo->prules.n; i++) {
		const uint8_t *r = qvc_vec_at(&pinfo->prules, i);
		if (qvx_get_u16(r, QVX_PR_PRIO) != 4 || qvx_get_u32(r, QVX_PR_ACTION) != QVX_PRA_BYPASS)
			break;
		qvc_micro_rule(pinfo, r);
	}
	for (uint32_t t = 1; t < pinfo->micro_count; t++) {
		for (size_t off = 0; off < QVX_MT_SIZE; off += 4) {
			uint8_t *in = pinfo->micro_in + (size_t)t * QVX_MT_SIZE + off;
			uint8_t *out = pinfo->micro_out + (size_t)t * QVX_MT_SIZE + off;
			qvx_put_u32(in, 0, qvx_get_u32(in, 0) | qvx_get_u32(pinfo->micro_in, off));
			qvx_put_u32(out, 0, qvx_get_u32(out, 0) | qvx_get_u32(pinfo->micro_out, off));
		}
	}
}

/* Sorts the packet rules and the log policies, then builds the micro tables
 * from the leading bypass rules. */
void qvc_packet_final(struct qvc_parse *pinfo)
{
	qvc_sort_records(&pinfo->prules, cmp_pfrule);
	qvc_sort_records(&pinfo->logpol, cmp_logrule);
	build_microtables(pinfo);
}
