/*
 * A payload image for the driver's payload tests and benchmarks: filter
 * set 1 scans both directions for "ab"; the rule of its one payload filter
 * stores 7 under "seen" in the root run-time table and drops (logged, the
 * note "ab seen"); and connection type records for a port range.
 */
#include "qvx_imagebuilder.h"
#include "qvx_opcodes.h"

#include <string.h>

/* Tag 0: the pattern "ab" (root full; 'a' and "ab" compressed), its rule
 * record running `insn` for filter 0 of set 1. */
static void
literal_ab(struct qib *b, uint32_t insn)
{
	static uint32_t full[256];
	static const uint32_t cidx[3] = { 0, 0, 2 }, fail[3] = { 0, 0, 0 };
	static const uint32_t first[3] = { 0, 0, 1 }, cntmap[1] = { 0 };
	uint32_t ctrans[3];
	uint8_t rules[2 * QVX_RR_SIZE];
	uint8_t *r = rules + QVX_RR_SIZE;
	struct qib_automaton a;

	memset(full, 0, sizeof(full));
	full['a'] = (1u << 2) | QVX_TW_COMPRESSED;
	ctrans[0] = 'b' | (((2u << 2) | QVX_TW_COMPRESSED | QVX_TW_ACCEPT) << 12);
	ctrans[1] = ctrans[2] = QVX_CE_END;
	memset(rules, 0, sizeof(rules));
	r[QVX_RR_SETID] = 1;
	r[QVX_RR_PATLEN] = 2;
	qvx_put_u32(r, QVX_RR_PATTERN, qib_pool_str(b, "ab"));
	qvx_put_u32(r, QVX_RR_INSN, insn);
	r[QVX_RR_R0REQ] = QVX_R0_ANY;
	r[QVX_RR_FLAGS] = QVX_RRF_LAST;
	memset(&a, 0, sizeof(a));
	a.nstates = 3;
	a.nfull = 1;
	a.nctrans = 3;
	a.nlistrules = 1;
	a.full = full;
	a.cidx = cidx;
	a.ctrans = ctrans;
	a.fail = fail;
	a.first = first;
	a.rules = rules;
	a.cntmap = cntmap;
	qib_set_automaton(b, 0, &a);
}

void
qib_payload_ab(struct qib *b, uint32_t filter_id)
{
	static const uint32_t first[2] = { 1, 1 }, npf[2] = { 0, 1 }, words[2] = { 0, 0 };
	uint32_t init, rule;
	uint8_t *pf, *ct;

	for (int s = 0; s < 2; s++) {
		qib_add(b, QVX_TAG_SET_FIRSTPF, &first[s]);
		qib_add(b, QVX_TAG_SET_NPF, &npf[s]);
		qib_add(b, QVX_TAG_SET_NWORDS, &words[s]);
		qib_add(b, QVX_TAG_GVARS, NULL);
		qib_add(b, QVX_TAG_DYNPORTS, NULL);
	}
	pf = qib_add(b, QVX_TAG_PFILTERS, NULL);
	qvx_put_u32(pf, QVX_PF_ID, filter_id);
	qvx_put_u32(pf, QVX_PF_IFMASK, 0xffffffffu);
	pf[QVX_PF_FLAGS] = QVX_PFF_LOGDROPS;
	for (size_t at = QVX_PF_START_HOUR; at <= QVX_PF_END_WDAY; at += 2)
		qvx_put_u16(pf, at, QVX_SCHED_UNSET);

	qib_insn(b, QVX_OP_BREAK, 0, 0, 0); /* instruction 0: no program */
	init = qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 0, 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
	rule = qib_insn(b, QVX_OP_TABLE_SET, 0, (int32_t)qib_pool_str(b, "seen"), 7);
	qib_insn(b, QVX_OP_DROP, 0, (int32_t)qib_pool_str(b, "ab seen"), 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);

	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 0);
	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 1);
	qvx_put_u32(ct, QVX_CT_FWD, init);
	qvx_put_u32(ct, QVX_CT_BWD, init);
	qvx_put_u32(qib_fset(b), QVX_FS_SET_CTYPE_AT(1), 1);
	literal_ab(b, rule);
}

void
qib_ctype_ports(struct qib *b, uint32_t set, uint32_t lo, uint32_t hi, uint8_t flags)
{
	uint8_t *ct = qib_add(b, QVX_TAG_CTYPES, NULL);

	qvx_put_u32(ct, QVX_CT_LOPORT, lo);
	qvx_put_u32(ct, QVX_CT_HIPORT, hi);
	qvx_put_u32(ct, QVX_CT_IFMASK, 0xffffffffu);
	ct[QVX_CT_FLAGS] = flags;
	qvx_put_u32(ct, QVX_CT_SETID, set);
}
