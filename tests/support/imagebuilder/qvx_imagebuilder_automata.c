/*
 * Small automata for one literal: "ab" with compressed states, and any
 * single word (at most QIB_WORD_MAX bytes) with full states.  Each has
 * one list rule record that runs one instruction for filter 0 of a set.
 */
#include "qvx_imagebuilder.h"

#include <string.h>

/* Longest word of qib_word_automaton. */
#define QIB_WORD_MAX 31

/* Rule records 0 (unused) and 1: `word` (its first `len` bytes) of filter
 * set `setid` runs instruction `insn`, whatever register 0 holds. */
static void
literal_rule(struct qib *b, uint8_t rules[2 * QVX_RR_SIZE], uint32_t setid, const char *word,
    uint32_t len, uint32_t insn)
{
	uint8_t *r = rules + QVX_RR_SIZE;

	memset(rules, 0, 2 * QVX_RR_SIZE);
	r[QVX_RR_SETID] = (uint8_t)setid;
	r[QVX_RR_PATLEN] = (uint8_t)len;
	qvx_put_u32(r, QVX_RR_PATTERN, qib_pool_str(b, word));
	qvx_put_u32(r, QVX_RR_INSN, insn);
	r[QVX_RR_R0REQ] = QVX_R0_ANY;
	r[QVX_RR_FLAGS] = QVX_RRF_LAST;
}

void
qib_ab_automaton(struct qib *b, const char *starts, uint32_t setid, uint32_t insn)
{
	static uint32_t full[256];
	static const uint32_t cidx[3] = { 0, 0, 2 }, fail[3] = { 0, 0, 0 };
	static const uint32_t first[3] = { 0, 0, 1 }, cntmap[1] = { 0 };
	uint32_t ctrans[3];
	uint8_t rules[2 * QVX_RR_SIZE];
	struct qib_automaton a;

	memset(full, 0, sizeof(full));
	for (; *starts != '\0'; starts++)
		full[(uint8_t)*starts] = (1u << 2) | QVX_TW_COMPRESSED;
	ctrans[0] = 'b' | (((2u << 2) | QVX_TW_COMPRESSED | QVX_TW_ACCEPT) << 12);
	ctrans[1] = ctrans[2] = QVX_CE_END;
	literal_rule(b, rules, setid, "ab", 2, insn);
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
qib_word_automaton(struct qib *b, unsigned tag, const char *word, uint32_t insn)
{
	static uint32_t full[(QIB_WORD_MAX + 1) * 256];
	uint32_t zero[QIB_WORD_MAX + 1], first[QIB_WORD_MAX + 1], m = (uint32_t)strlen(word);
	static const uint32_t cntmap[1] = { 0 };
	uint8_t rules[2 * QVX_RR_SIZE];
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
	literal_rule(b, rules, 1, word, m, insn);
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
