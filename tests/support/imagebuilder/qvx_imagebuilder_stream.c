/*
 * Small images of the engine tests and fuzz targets: one filter set with
 * its connection type, literals that single-word automata find, and the
 * stream modules' image whose forward stream starts with a uri or zed
 * module below a scan module.
 */
#include <string.h>

#include "qvx_imagebuilder.h"
#include "qvx_opcodes.h"

/* Longest word of qib_word_automaton. */
#define QIB_WORD_MAX 31

void
qib_one_set(struct qib *b, uint32_t nfilters)
{
	const uint32_t firstpf[2] = { 1, 1 }, npf[2] = { 0, nfilters }, words[2] = { 0, 0 };
	uint8_t *ct;

	for (int s = 0; s < 2; s++) {
		qib_add(b, QVX_TAG_SET_FIRSTPF, &firstpf[s]);
		qib_add(b, QVX_TAG_SET_NPF, &npf[s]);
		qib_add(b, QVX_TAG_SET_NWORDS, &words[s]);
		qib_add(b, QVX_TAG_GVARS, NULL);
		qib_add(b, QVX_TAG_DYNPORTS, NULL);
	}
	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 0);
	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 1);
	qvx_put_u32(qib_fset(b), QVX_FS_SET_CTYPE_AT(1), 1);
}

void
qib_word_automaton(struct qib *b, unsigned tag, const char *word, uint32_t insn)
{
	static uint32_t full[(QIB_WORD_MAX + 1) * 256];
	uint32_t zero[QIB_WORD_MAX + 1], first[QIB_WORD_MAX + 1], m = (uint32_t)strlen(word);
	static const uint32_t cntmap[1] = { 0 };
	uint8_t rules[2 * QVX_RR_SIZE], *r = rules + QVX_RR_SIZE;
	struct qib_automaton a;

	if (m > QIB_WORD_MAX)
		m = QIB_WORD_MAX;
	/* state s has matched s bytes of the word; on byte c it goes to the
	 * longest prefix of the word that ends the text matched so far + c */
	for (uint32_t s = 0; s <= m; s++) {
		for (unsigned c = 0; c < 256; c++) {
			uint32_t k = s < m ? s + 1 : m;

			for (; k > 0; k--) {
				uint32_t from = (s < m ? s : m) + 1 - k;

				if ((uint8_t)word[k - 1] == c &&
				    memcmp(word, word + from, k - 1) == 0)
					break;
			}
			full[s * 256 + c] = (k << 2) | (k == m ? QVX_TW_ACCEPT : 0);
		}
		zero[s] = 0;
		first[s] = s == m;
	}
	memset(rules, 0, sizeof(rules));
	r[QVX_RR_SETID] = 1;
	r[QVX_RR_PATLEN] = (uint8_t)m;
	qvx_put_u32(r, QVX_RR_PATTERN, qib_pool_str(b, word));
	qvx_put_u32(r, QVX_RR_INSN, insn);
	r[QVX_RR_R0REQ] = QVX_R0_ANY;
	r[QVX_RR_FLAGS] = QVX_RRF_LAST;
	memset(&a, 0, sizeof(a));
	a.nstates = a.nfull = m + 1;
	a.nlistrules = 1;
	a.full = full;
	a.cidx = zero;
	a.fail = zero;
	a.first = first;
	a.rules = rules;
	a.cntmap = cntmap;
	qib_set_automaton(b, tag, &a);
}

void
qib_stream_modules(struct qib *b, unsigned module, uint32_t r3)
{
	uint32_t init, drop;
	uint8_t *pf;

	qib_one_set(b, 1);
	pf = qib_add(b, QVX_TAG_PFILTERS, NULL);
	qvx_put_u32(pf, QVX_PF_ID, 701);
	qvx_put_u32(pf, QVX_PF_IFMASK, 0xffffffffu);
	pf[QVX_PF_FLAGS] = QVX_PFF_LOGDROPS;
	for (size_t at = QVX_PF_START_HOUR; at <= QVX_PF_END_WDAY; at += 2)
		qvx_put_u16(pf, at, QVX_SCHED_UNSET);
	qvx_put_u16(pf, QVX_PF_NEG, 0);

	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);  /* instruction 0: no program */
	/* the scan module first, so that the module below it is inserted
	 * under it */
	init = qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 0, 0);
	qib_insn(b, QVX_OP_LOADIMM, 3, (int32_t)r3, 0);
	qib_insn(b, QVX_OP_MODINSERT, (uint8_t)module, 0, 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
	drop = qib_insn(b, QVX_OP_DROP, 0, (int32_t)qib_pool_str(b, "found"), 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);

	qvx_put_u32(qib_elem(b, QVX_TAG_CTYPES, 1), QVX_CT_FWD, init);

	qib_word_automaton(b, 0, "secret", drop);
	qib_word_automaton(b, 2, "/admin/", drop);
	qib_word_automaton(b, 3, "cmd=", drop);
}
