/*
 * A sample image that fills every section and uses every cross-reference
 * the reader checks, so that corruption tests have something to break.
 */
#include "qvx_imagebuilder.h"
#include "qvx_opcodes.h"

#include <string.h>

static void
sample_packet_engine(struct qib *b)
{
	uint8_t *r;
	uint8_t *lp;

	qib_add_ifstates(b, 2, QIB_TRACK_TCP);
	qvx_put_u32(qib_elem(b, QVX_TAG_IFSTATE, 1), QVX_IFS_INLIMIT, 5);
	qib_add(b, QVX_TAG_SCHED, NULL);            /* entry 0 unused */
	memset(qib_add(b, QVX_TAG_SCHED, NULL), 0xff, 21);
	qvx_put_u16(qib_add(b, QVX_TAG_MAC, NULL), QVX_MAC_LEN, 6);
	qvx_put_u32(qib_add(b, QVX_TAG_PORT, NULL), 0, 80u | (80u << 16));
	qib_add(b, QVX_TAG_IPRANGE, NULL);
	qib_add(b, QVX_TAG_IPMASK, NULL);
	r = qib_add(b, QVX_TAG_PKTRULES, NULL);
	qvx_put_u32(r, QVX_PR_TYPE, 1);
	qvx_put_u32(r, QVX_PR_SCHED, 1);
	qvx_put_u32(r, QVX_PR_CONTEXT, 1);
	qvx_put_u32(r, QVX_PR_SRC + QVX_PRP_MASK_COUNT, 1);
	qvx_put_u32(r, QVX_PR_SRC + QVX_PRP_RANGE_COUNT, 1);
	qvx_put_u32(r, QVX_PR_DST + QVX_PRP_PORT_COUNT, 1);
	qvx_put_u32(r, QVX_PR_DST + QVX_PRP_MAC_COUNT, 1);
	lp = qib_add(b, QVX_TAG_LOGPOL, NULL);
	qvx_put_u16(lp, QVX_LP_ID, 7);
	qvx_put_u32(lp, QVX_LP_MAXNODES, 100);
	lp[QVX_LP_FIELD(0) + QVX_KF_KIND] = QVX_LK_FRAME;
	lp[QVX_LP_FIELD(1) + QVX_KF_KIND] = QVX_LK_DESTPORT;
	qvx_put_u32(lp, QVX_LP_FIELD(1) + QVX_KF_HI, 1);
	lp[QVX_LP_FIELD(2) + QVX_KF_KIND] = QVX_LK_SOURCEIP;
	qvx_put_u16(lp, QVX_LP_FIELD(2) + QVX_KF_IP_MASK_COUNT, 1);
	qvx_put_u16(lp, QVX_LP_FIELD(2) + QVX_KF_IP_RANGE_COUNT, 1);
	qvx_put_u32(lp, QVX_LP_NFIELDS, 3);
}

static void
sample_sets(struct qib *b)
{
	static const uint32_t first[2] = { 1, 2 }, npf[2] = { 1, 1 },
	    words[2] = { 2, 0 };
	uint8_t *ct, *pf;

	for (int s = 0; s < 2; s++) {
		qib_add(b, QVX_TAG_SET_FIRSTPF, &first[s]);
		qib_add(b, QVX_TAG_SET_NPF, &npf[s]);
		qib_add(b, QVX_TAG_SET_NWORDS, &words[s]);
	}
	qib_add(b, QVX_TAG_GVARS, NULL);
	qib_add(b, QVX_TAG_GVARS, NULL);
	qib_add(b, QVX_TAG_DYNPORTS, NULL);
	qib_add(b, QVX_TAG_DYNPORTS, NULL);
	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 0);
	qvx_put_u32(ct, QVX_CT_FWD, 1);
	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 1);
	qvx_put_u32(qib_fset(b), QVX_FS_SET_CTYPE_AT(1), 1);
	pf = qib_add(b, QVX_TAG_PFILTERS, NULL);
	qvx_put_u32(pf, QVX_PF_ID, 1001);
	qvx_put_u32(pf, QVX_PF_CONTEXT, 1);
	qvx_put_u32(pf, QVX_PF_IFMASK, 0xffffffffu);
	pf = qib_add(b, QVX_TAG_PFILTERS, NULL);
	qvx_put_u32(pf, QVX_PF_ID, 1002);
	qvx_put_u16(pf, QVX_PF_CTYPE, 1);
}

static void
sample_programs(struct qib *b)
{
	uint32_t note = qib_pool_str(b, "note");
	uint32_t key = qib_pool_str(b, "k");
	uint32_t tbl = qib_pool_str(b, "tbl");
	uint8_t *cx, ev[QVX_RR_SIZE];
	uint8_t hs[QVX_HS_SIZE];
	uint32_t get = qib_pool_str(b, "GET");

	qib_insn(b, QVX_OP_NOP, 0, 0, 0);                          /* 0 */
	qib_insn(b, QVX_OP_LOADIMM, 0, 1, 0);                      /* 1 */
	qib_insn(b, QVX_OP_LOADVAR, 1, (0 << 16) | 1, 0);          /* 2 */
	qib_insn(b, QVX_OP_GLOADVAR, 2, 1, 0);                     /* 3 */
	qib_insn(b, QVX_OP_IFTHEN, 0, 6, 0);                       /* 4 */
	qib_insn(b, QVX_OP_LOG, 0, (int32_t)note, 0);              /* 5 */
	qib_insn(b, QVX_OP_SIGNAL, 0, 0, 0);                       /* 6 */
	qib_insn(b, QVX_OP_LEX, 0, 0, 0);                          /* 7 */
	qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_LEX, 1, 0);          /* 8 */
	qib_insn(b, QVX_OP_TABLE_GET, QVX_INSN_OP2_REG, (int32_t)key, 3); /* 9 */
	qib_insn(b, QVX_OP_OPEN, 0, 9, 0);                         /* 10 */
	qib_insn(b, QVX_OP_CALL, 0, 13, 0);                        /* 11 */
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);                        /* 12 */
	qib_insn(b, QVX_OP_JUMP, 0, 14, 0);                        /* 13 */
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);                        /* 14 */

	qib_lex(b, QVX_LEX_STRUCT, 2);
	qib_lex(b, QVX_LEX_NULL, qib_pool_str(b, "msg"));
	qib_lex(b, QVX_LEX_TOKEN, qib_pool_str(b, "tok"));
	qib_lex(b, QVX_LEX_STRING, 0);
	qib_lex(b, QVX_LEX_MUNCH, 0);
	qib_lex(b, QVX_LEX_PLUG, QVX_PLUG_HTTP_URI);
	qib_lex(b, QVX_LEX_EXEC, 1);
	qib_lex(b, QVX_LEX_NULL, qib_pool_str(b, "top"));
	memset(qib_add(b, QVX_TAG_MUNCH, NULL), 1, 10);
	qib_add(b, QVX_TAG_BPREG, NULL);
	memset(hs, 0, sizeof(hs));
	for (int c = 0; c < 256; c++)
		qvx_put_u32(hs, QVX_HS_SHIFT + 4 * (size_t)c, 3);
	qvx_put_u32(hs, QVX_HS_SHIFT + 4 * 'G', 2);
	qvx_put_u32(hs, QVX_HS_SHIFT + 4 * 'E', 1);
	qvx_put_u32(hs, QVX_HS_M, 3);
	qvx_put_u32(hs, QVX_HS_POOLPOS, get);
	qib_add(b, QVX_TAG_HORSPOOL, hs);

	qib_add(b, QVX_TAG_CONTEXTS, NULL);           /* entry 0 unused */
	cx = qib_add(b, QVX_TAG_CONTEXTS, NULL);
	qvx_put_u32(cx, QVX_CX_TABLE, tbl);
	qvx_put_u32(cx, QVX_CX_KEY, key);
	qvx_put_u32(cx, QVX_CX_INSN, 1);

	/* one event "ev" with one record, then the closing record */
	qib_clear(b, QVX_TAG_EVRULES);
	qib_pool_str(b, "ev");
	qvx_put_u32(qib_add(b, QVX_TAG_EVINDEX, NULL), 0, 0);
	memset(ev, 0, sizeof(ev));
	qvx_put_u32(ev, QVX_RR_SIGNAL, 0);
	qvx_put_u32(ev, QVX_RR_INSN, 1);
	qib_add(b, QVX_TAG_EVRULES, ev);
	qvx_put_u32(ev, QVX_RR_SIGNAL, 1);
	qvx_put_u32(ev, QVX_RR_INSN, 0);
	qib_add(b, QVX_TAG_EVRULES, ev);
}

/* Tag 2: one full state and one initial counter whose rule is record 1. */
static void
sample_automaton_counter(struct qib *b)
{
	static uint32_t full[256];
	static const uint32_t zero[1] = { 0 };
	static const uint32_t cntmap[2] = { 0, 1 };
	uint8_t rules[2 * QVX_RR_SIZE];
	struct qib_automaton a;
	uint8_t *r = rules + QVX_RR_SIZE;

	memset(rules, 0, sizeof(rules));
	r[QVX_RR_SETID] = 1;
	qvx_put_u32(r, QVX_RR_INSN, 1);
	qvx_put_u16(r, QVX_RR_COUNTER, 1);
	r[QVX_RR_FLAGS] = QVX_RRF_LAST;
	memset(&a, 0, sizeof(a));
	a.nstates = 1;
	a.nfull = 1;
	a.ncounters = 1;
	a.ncntrules = 1;
	a.lastnoninit = 0;
	a.full = full;
	a.cidx = zero;
	a.fail = zero;
	a.first = zero;
	a.rules = rules;
	a.cntmap = cntmap;
	qib_set_automaton(b, 2, &a);
}

void
qib_sample(struct qib *b)
{
	qib_set_var(b, QVX_VAR_MSEC_TIMEOUT_BOOTSTART, 60000);
	qib_set_var(b, QVX_VAR_MSEC_TIMEOUT_COLDSTART, 30000);
	qib_set_var(b, QVX_VAR_PERIODIC_CLEANUP_MSECS, 1000);
	sample_packet_engine(b);
	sample_sets(b);
	sample_programs(b);
	qib_ab_automaton(b, "aA", 0, 1);
	sample_automaton_counter(b);
}
