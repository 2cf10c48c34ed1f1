/*
 * qvc_steps.c - the assembly steps that belong to the payload filter, packet
 * engine, instruction assembler, lexer builder and automaton builder
 * compilation, in the form this build has.
 *
 * This build reads no payload filters, packet engine lists or rules, type
 * definitions or pattern rules (the reader refuses those elements with an
 * error, so no document that has them compiles). Each step below therefore
 * produces the form it has for a document without them; each says so.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

/* Set-up check of the instruction table: numbers at most 250, no repeats.
 * (The mnemonic map of the assembler has no entries in this build.) */
void qvc_opinit_check(struct qvc_parse *pinfo)
{
#define QVC_OPNUM(id, mn, num) num,
	static const int ops[] = {QVX_OPCODE_LIST(QVC_OPNUM)};
#undef QVC_OPNUM
	unsigned char seen[256] = {0};

	for (size_t i = 0; i < sizeof(ops) / sizeof(ops[0]); i++) {
		if (ops[i] < 0 || ops[i] > 250) {
			errf(pinfo, "internal error in optable, invalid op");
			continue;
		}
		if (seen[ops[i]]++)
			errf(pinfo, "internal error in optable, repeat entry");
	}
}

void qvc_element_unsupported(struct qvc_parse *pinfo, const char *name)
{
	errf(pinfo, "element %s is not supported by this compiler build", name);
}

/* Pragmas only steer the pattern tags of payload filters, which this build
 * does not read: every pragma is unrecognised. */
void qvc_pragma_text(struct qvc_parse *pinfo, const char *s)
{
	(void)pinfo;
	fprintf(stderr, "note: unrecognised pragma %.*s\n", QVC_MSG_LEN - 32, s);
}

/* Lexer fix-ups: no type definitions, nothing to resolve. */
void qvc_lexer_fixups(struct qvc_parse *pinfo)
{
	(void)pinfo;
}

static int qvc_cmp_pf(const void *a, const void *b)
{
	uint16_t ta = qvx_get_u16(a, QVX_PF_CTYPE), tb = qvx_get_u16(b, QVX_PF_CTYPE);
	uint16_t sa = qvx_get_u16(a, QVX_PF_SEQ), sb = qvx_get_u16(b, QVX_PF_SEQ);

	if (ta != tb)
		return ta < tb ? -1 : 1;
	return sa < sb ? -1 : (sa > sb);
}

/* Payload filters from entry 1 sorted by connection type, then sequence
 * number; per type the first index and the count. (Only entry 0 exists in
 * this build, so every type gets first 0, count 0.) */
void qvc_sort_pfilters(struct qvc_parse *pinfo)
{
	uint32_t n = pinfo->pfilters.n;

	if (n > 2)
		qsort(qvc_vec_at(&pinfo->pfilters, 1), n - 1, QVX_PF_SIZE, qvc_cmp_pf);
	memset(pinfo->ct_first_filter, 0, sizeof(pinfo->ct_first_filter));
	memset(pinfo->ct_filter_count, 0, sizeof(pinfo->ct_filter_count));
	for (uint32_t i = n; i-- > 1;) {
		uint16_t t = qvx_get_u16(qvc_vec_at(&pinfo->pfilters, i), QVX_PF_CTYPE);
		if (t >= QVC_MAX_CTYPES)
			continue;
		pinfo->ct_first_filter[t] = i;
		pinfo->ct_filter_count[t]++;
	}
}

/* Event index: no event names in this build; the table holds only the
 * closing record, whose event number is the number of names. */
void qvc_event_index(struct qvc_parse *pinfo)
{
	uint8_t *rec = qvc_vec_push(&pinfo->events);

	qvx_put_u32(rec, QVX_RR_SIGNAL, pinfo->event_index.n);
}

/* Tag automata: no patterns, so no tag is in use and no automaton data. */
void qvc_build_automata(struct qvc_parse *pinfo)
{
	pinfo->tag_count = 0;
}

/* Sets every protocol and TCP port bit of a micro table (all bypass). */
static void qvc_micro_all(uint8_t *t)
{
	memset(t + QVX_MT_PROTO, 0xff, 32);
	memset(t + QVX_MT_TCP, 0xff, 2048 * 4);
}

/* A generated rule for one TCP port: type 1, id 0, TCP over IPv4, every
 * interface, action 2, priority 4, no log, marked as generated. */
static uint8_t *qvc_gen_rule(struct qvc_parse *pinfo, uint32_t port_rec, int port_in_dst, int incoming)
{
	uint8_t *r = qvc_vec_push(&pinfo->prules);
	uint8_t *part = r + (port_in_dst ? QVX_PR_DST : QVX_PR_SRC);

	qvx_put_u32(r, QVX_PR_TYPE, 1);
	qvx_put_u16(r, QVX_PR_PROTO, 6);
	qvx_put_u32(r, QVX_PR_IFMASK, 0xffffffffu);
	qvx_put_u16(r, QVX_PR_FRAMETYPE, 0x800);
	qvx_put_u32(r, QVX_PR_ACTION, 2);
	qvx_put_u16(r, QVX_PR_PRIO, 4);
	r[QVX_PR_FLAGS] = (uint8_t)(0x80 | 0x02 | (incoming ? 0x20 : 0));
	r[QVX_PR_LOGOPT] = 0x10;
	qvx_put_u32(part, QVX_PRP_PORT_FIRST, port_rec);
	qvx_put_u32(part, QVX_PRP_PORT_COUNT, 1);
	return r;
}

/* Adds the rule pair of each port of a comma-separated list. */
static void qvc_gen_port_rules(struct qvc_parse *pinfo, const char *list, int manager)
{
	const char *p = list;

	while (*p != '\0') {
		char *e;
		unsigned long port = strtoul(p, &e, 10);
		uint8_t *rec;
		uint32_t at;

		while (*e == ' ')
			e++;
		if (e == p || (*e != ',' && *e != '\0') || port > 65535) {
			qvc_errf_late(pinfo, "error in qvm port list");
			return;
		}
		rec = qvc_vec_push(&pinfo->portrange);
		qvx_put_u16(rec, QVX_PORT_LO, (uint16_t)port);
		qvx_put_u16(rec, QVX_PORT_HI, (uint16_t)port);
		at = pinfo->portrange.n - 1;
		if (!manager) {
			(void)qvc_gen_rule(pinfo, at, 1, 1);          /* to the agent's port */
			(void)qvc_gen_rule(pinfo, at, 0, 0);          /* and back */
		} else {
			uint8_t *back;
			(void)qvc_gen_rule(pinfo, at, 1, 0);          /* to the manager */
			back = qvc_gen_rule(pinfo, at, 0, 1);         /* replies, never a new SYN */
			qvx_put_u16(back, QVX_PR_TCPFLAGS, 2);
			back[QVX_PR_FLAGS] = (uint8_t)((back[QVX_PR_FLAGS] & ~0x02) | 0x01);
		}
		p = *e == ',' ? e + 1 : e;
	}
}

/*
 * The rules that keep the agent's and the manager's ports open. No document
 * rule covers those ports in this build (it reads no packet rules), so both
 * lists always get their generated rules. Without the agentPort setting
 * that is reported; a document with neither connection types nor packet
 * rules bypasses everything in micro table 0 instead of getting agent rules.
 */
void qvc_port_rules(struct qvc_parse *pinfo)
{
	if (pinfo->agent_port == NULL) {
		qvc_errf_late(pinfo, "agent port not defined");
	} else if (pinfo->contypes.n == 0 && pinfo->prules.n == 0) {
		qvc_micro_all(pinfo->micro_in);
		qvc_micro_all(pinfo->micro_out);
	} else {
		qvc_gen_port_rules(pinfo, pinfo->agent_port, 0);
	}
	if (pinfo->manager_port != NULL)
		qvc_gen_port_rules(pinfo, pinfo->manager_port, 1);
}

/* Instruction fix-ups: no labels or symbols to resolve without rule code. */
void qvc_qvx_fixups(struct qvc_parse *pinfo)
{
	(void)pinfo;
}

/* Packet rules by priority, then action, highest first (not stable). */
static int cmp_pfrule(const void *a, const void *b)
{
	uint16_t pa = qvx_get_u16(a, QVX_PR_PRIO), pb = qvx_get_u16(b, QVX_PR_PRIO);
	uint32_t xa = qvx_get_u32(a, QVX_PR_ACTION), xb = qvx_get_u32(b, QVX_PR_ACTION);

	if (pa != pb)
		return pa > pb ? -1 : 1;
	return xa > xb ? -1 : (xa < xb);
}

/* Log policies by priority, highest first. */
static int cmp_logrule(const void *a, const void *b)
{
	uint16_t pa = qvx_get_u16(a, QVX_LP_PRIO), pb = qvx_get_u16(b, QVX_LP_PRIO);
	return pa > pb ? -1 : (pa < pb);
}

/*
 * Sort the packet rules and the log policies, and build the micro tables
 * from the leading bypass rules (priority 4, action 4). The only rules of
 * this build are the generated port rules (action 2), so the micro table
 * walk ends at the first rule and the tables stay as step 13 left them.
 */
void qvc_packet_final(struct qvc_parse *pinfo)
{
	if (pinfo->prules.n > 1)
		qsort(pinfo->prules.v, pinfo->prules.n, QVX_PR_SIZE, cmp_pfrule);
	if (pinfo->logpol.n > 1)
		qsort(pinfo->logpol.v, pinfo->logpol.n, QVX_LP_SIZE, cmp_logrule);
}

/* End of PacketEngine: the preset and ignore log policies are added by the
 * packet engine compilation, which this build does not have. */
void qvc_packet_engine_end(struct qvc_parse *pinfo)
{
	(void)pinfo;
}
