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
void qvc_opinit_check(void)
{
#define QVC_OPNUM(id, mn, num) num,
	static const int ops[] = {QVX_OPCODE_LIST(QVC_OPNUM)};
#undef QVC_OPNUM
	unsigned char seen[256] = {0};

	for (size_t i = 0; i < sizeof(ops) / sizeof(ops[0]); i++) {
		if (ops[i] < 0 || ops[i] > 250) {
			errf("internal error in optable, invalid op");
			continue;
		}
		if (seen[ops[i]]++)
			errf("internal error in optable, repeat entry");
	}
}

void qvc_element_unsupported(const char *name)
{
	errf("element %s is not supported by this compiler build", name);
}

/* Pragmas only steer the pattern tags of payload filters, which this build
 * does not read: every pragma is unrecognised. */
void qvc_pragma_text(const char *s)
{
	fprintf(stderr, "note: unrecognised pragma %.*s\n", QVC_MSG_LEN - 32, s);
}

/* Lexer fix-ups: no type definitions, nothing to resolve. */
void qvc_lexer_fixups(void)
{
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
void qvc_sort_pfilters(void)
{
	uint32_t n = pinfo.pfilters.n;

	if (n > 2)
		qsort(vec_at(&pinfo.pfilters, 1), n - 1, QVX_PF_SIZE, qvc_cmp_pf);
	memset(pinfo.ct_first_filter, 0, sizeof(pinfo.ct_first_filter));
	memset(pinfo.ct_filter_count, 0, sizeof(pinfo.ct_filter_count));
	for (uint32_t i = n; i-- > 1;) {
		uint16_t t = qvx_get_u16(vec_at(&pinfo.pfilters, i), QVX_PF_CTYPE);
		if (t >= QVC_MAX_CTYPES)
			continue;
		pinfo.ct_first_filter[t] = i;
		pinfo.ct_filter_count[t]++;
	}
}

/* Event index: no event names in this build; the table holds only the
 * closing record, whose event number is the number of names. */
void qvc_event_index(void)
{
	uint8_t *rec = vec_push(&pinfo.events);

	qvx_put_u32(rec, QVX_RR_SIGNAL, pinfo.event_index.n);
}

/* Tag automata: no patterns, so no tag is in use and no automaton data. */
void qvc_build_automata(void)
{
	pinfo.tag_count = 0;
}

/* Sets every protocol and TCP port bit of a micro table (all bypass). */
static void qvc_micro_all(uint8_t *t)
{
	memset(t + QVX_MT_PROTO, 0xff, 32);
	memset(t + QVX_MT_TCP, 0xff, 2048 * 4);
}

/*
 * The rules that keep the agent's and the manager's ports open. No document
 * rule covers them in this build (there are no packet rules). Without the
 * agentPort setting that is reported; a document with neither connection
 * types nor packet rules bypasses everything in micro table 0 instead of
 * getting agent rules. Generated rules for documents with connection types
 * come with the packet engine compilation.
 */
void qvc_port_rules(void)
{
	if (pinfo.agent_port == NULL) {
		errf_late("agent port not defined");
		return;
	}
	if (pinfo.contypes.n == 0 && pinfo.prules.n == 0) {
		qvc_micro_all(pinfo.micro_in);
		qvc_micro_all(pinfo.micro_out);
	}
}

/* Instruction fix-ups: no labels or symbols to resolve without rule code. */
void qvc_qvx_fixups(void)
{
}

/* Sort the packet rules, build the micro tables, store and sort the log
 * policies: no rules or policies in this build. */
void qvc_packet_final(void)
{
}

/* End of PacketEngine: the preset and ignore log policies are added by the
 * packet engine compilation, which this build does not have. */
void qvc_packet_engine_end(void)
{
}
