/*
 * qvc_aho_encode.c - compilepattern: the state numbering of a completed
 * trie and its encoding into the tag automaton record and arrays of the
 * image, the counter slots of the tag's initial and counting rules, and
 * the messages of each tag.
 *
 * Encodings (u32 each):
 *   full row entry      target << 2 | 2 target compressed | 1 target has rules
 *   compressed word     byte | 1 << 12 has rules | 1 << 13 compressed | target << 14,
 *                       each state's list in byte order, closed by 256
 *   failure link        target << 1 | 1 target compressed
 * Full states are numbered 0..F-1 in creation order, compressed states
 * from F on in creation order. A compressed word holds 18 bits of state,
 * so a tag with more states is refused.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

struct aho_enc {
	struct qvc_parse *pinfo;
	uint32_t tag;
	const struct qvc_trie *t;
	struct qvc_automaton *a;
	uint32_t nrec;              /* rule entries written, entry 0 included */
};

static uint32_t tword(const struct qvc_trie *t, uint32_t id)
{
	const struct qvc_trie_node *n = &t->node[id];

	return n->state << 2 | (n->full ? 0 : QVX_TW_COMPRESSED) | (n->nrules != 0 ? QVX_TW_ACCEPT : 0);
}

static void *enc_calloc(size_t n, size_t elsize)
{
	void *p = calloc(n ? n : 1, elsize);

	if (p == NULL)
		qvc_oom();
	return p;
}

/* Full states first, then compressed ones, each in creation order; the
 * "total" line. */
static uint32_t number_states(struct aho_enc *e, struct qvc_trie_node *node)
{
	const struct qvc_trie *t = e->t;
	uint32_t full = 0, comp = t->nfull, branches = 0;

	for (uint32_t i = 0; i < t->n; i++) {
		node[i].state = node[i].full ? full++ : comp++;
		if (!node[i].full)
			branches += node[i].nkids;
	}
	printf("total %d; simple tr: %d totbranch=%d\n", (int)t->n, (int)(t->n - t->nfull), (int)branches);
	if (e->pinfo->cfg.statsfp != NULL)
		for (uint32_t i = 0; i < t->n; i++)
			fprintf(e->pinfo->cfg.statsfp, "%d\t%d\t%d\t%s\n", (int)node[i].state, (int)node[i].depth,
				(int)node[i].nchild, node[i].nrules != 0 ? "*" : "");
	return t->n - t->nfull;
}

static void encode_row(struct aho_enc *e, uint32_t id)
{
	const struct qvc_trie *t = e->t;
	const uint32_t *from = t->rows + (size_t)t->node[id].row * 256;
	uint32_t *row = e->a->full + (size_t)t->node[id].state * 256;

	for (unsigned c = 0; c < 256; c++)
		row[c] = tword(t, from[c]);
	for (unsigned c = 'A'; c <= 'Z'; c++)
		row[c] = row[c - 'A' + 'a'];
}

static uint32_t encode_list(struct aho_enc *e, uint32_t id, uint32_t at)
{
	const struct qvc_trie *t = e->t;

	e->a->cidx[t->node[id].state] = at;
	for (uint32_t j = t->kstart[id]; j < t->kstart[id + 1]; j++) {
		uint32_t k = t->kids[j];
		e->a->ctrans[at++] = tword(t, k) << 12 | t->node[k].byte;
	}
	e->a->ctrans[at++] = QVX_CE_END;
	return at;
}

/* The next rule entry: a copy of rr with the given flags. */
static uint32_t rule_push(struct aho_enc *e, const uint8_t *rr, uint8_t flags)
{
	struct qvc_automaton *a = e->a;
	uint8_t *to;

	if (e->nrec == a->rules_cap) {
		uint32_t cap = a->rules_cap == 0 ? 64 : a->rules_cap * 2;
		uint8_t *p = realloc(a->rules, (size_t)cap * QVX_RR_SIZE);
		if (p == NULL || cap < a->rules_cap)
			qvc_oom();
		a->rules = p;
		a->rules_cap = cap;
	}
	to = a->rules + (size_t)e->nrec * QVX_RR_SIZE;
	if (rr != NULL)
		memcpy(to, rr, QVX_RR_SIZE);
	else
		memset(to, 0, QVX_RR_SIZE);
	to[QVX_RR_FLAGS] = flags;
	return e->nrec++;
}

static const uint8_t *tag_entry(const struct aho_enc *e, uint32_t i)
{
	return qvc_vec_at(&e->pinfo->tags[e->tag], i);
}

/* A state's match list: copies of its rule entries, the last one marked. */
static void encode_matches(struct aho_enc *e, uint32_t id)
{
	const struct qvc_trie_node *n = &e->t->node[id];

	if (n->nrules == 0)
		return;
	e->a->first[n->state] = e->nrec;
	for (uint32_t j = 0; j < n->nrules; j++) {
		const uint8_t *rr = tag_entry(e, n->rules[j]);
		uint8_t flags = rr[QVX_RR_FLAGS] & (uint8_t)~QVX_RRF_LAST;
		(void)rule_push(e, rr, j + 1 == n->nrules ? (uint8_t)(flags | QVX_RRF_LAST) : flags);
	}
}

static void encode_nodes(struct aho_enc *e, uint32_t ncomp)
{
	const struct qvc_trie *t = e->t;
	struct qvc_automaton *a = e->a;
	uint32_t ntrans = ncomp, at = 0;

	for (uint32_t i = 0; i < t->n; i++)
		if (!t->node[i].full)
			ntrans += t->node[i].nkids;
	a->full = enc_calloc((size_t)t->nfull * 256, sizeof(uint32_t));
	a->cidx = enc_calloc(t->n, sizeof(uint32_t));
	a->ctrans = enc_calloc(ntrans, sizeof(uint32_t));
	a->fail = enc_calloc(t->n, sizeof(uint32_t));
	a->first = enc_calloc(t->n, sizeof(uint32_t));
	(void)rule_push(e, NULL, 0);
	for (uint32_t i = 0; i < t->n; i++) {
		const struct qvc_trie_node *n = &t->node[i], *f = &t->node[n->fail];

		a->fail[n->state] = f->state << 1 | (f->full ? 0 : QVX_FL_COMPRESSED);
		encode_matches(e, i);
		if (n->full)
			encode_row(e, i);
		else
			at = encode_list(e, i, at);
	}
	qvx_put_u32(a->rec, QVX_TA_NCTRANS, ntrans);
	qvx_put_u32(a->rec, QVX_TA_NLISTRULES, e->nrec - 1);
}

/* The tag's entry that counter number c runs: its first entry with that
 * number that has no searched bytes (the counting rule), else its first
 * entry with that number. 0 when none has it. */
static const uint8_t *counter_entry(const struct aho_enc *e, uint32_t c)
{
	const struct qvc_vec *v = &e->pinfo->tags[e->tag];
	const uint8_t *any = NULL;

	for (uint32_t i = 0; i < v->n; i++) {
		const uint8_t *rr = qvc_vec_at(v, i);
		if (qvx_get_u16(rr, QVX_RR_COUNTER) != c)
			continue;
		if (rr[QVX_RR_PATLEN] <= rr[QVX_RR_NPREFIX] + rr[QVX_RR_NSUFFIX])
			return rr;
		if (any == NULL)
			any = rr;
	}
	return any;
}

/* Counter numbers given while reading: the tag's own count, and every
 * number its entries use (a suffix rule that takes a counter uses the next
 * one as well). */
static uint32_t read_counters(const struct aho_enc *e)
{
	const struct qvc_vec *v = &e->pinfo->tags[e->tag];
	uint32_t k = e->pinfo->tag_counter[e->tag];

	for (uint32_t i = 0; i < v->n; i++) {
		const uint8_t *rr = qvc_vec_at(v, i);
		uint32_t c = qvx_get_u16(rr, QVX_RR_COUNTER);
		if (c != 0 && rr[QVX_RR_NSUFFIX] != 0 && (rr[QVX_RR_FLAGS] & QVX_RRF_COUNTER))
			c++;
		if (c > k)
			k = c;
	}
	return k;
}

static void slot_copy(struct aho_enc *e, uint32_t *slot, uint32_t c)
{
	const uint8_t *rr = counter_entry(e, c);

	if (rr != NULL && slot[c] == 0)
		slot[c] = rule_push(e, rr, rr[QVX_RR_FLAGS] | QVX_RRF_LAST);
}

/*
 * Counter slots. Initial rules (marked in the reading tables, no counter
 * of their own) get the numbers after those given while reading, each
 * slot a new copy of the rule. Then every rule entry whose counter slot is
 * still empty: with a class suffix the slot is the entry itself, and when
 * it takes a counter the next number's slot a copy of that number's rule;
 * without one the slot is a copy of its number's rule.
 */
static void encode_counters(struct aho_enc *e)
{
	const struct qvc_vec *v = &e->pinfo->tags[e->tag];
	uint32_t last = read_counters(e), n = last, *slot;

	for (uint32_t i = 0; i < v->n; i++) {
		const uint8_t *rr = qvc_vec_at(v, i);
		n += (rr[QVX_RR_FLAGS] & QVX_RRF_LAST) && qvx_get_u16(rr, QVX_RR_COUNTER) == 0;
	}
	slot = enc_calloc((size_t)n + 2, sizeof(*slot));
	n = last;
	for (uint32_t i = 0; i < v->n; i++) {
		const uint8_t *rr = qvc_vec_at(v, i);
		uint32_t r;
		if (!(rr[QVX_RR_FLAGS] & QVX_RRF_LAST) || qvx_get_u16(rr, QVX_RR_COUNTER) != 0)
			continue;
		if (++n > QVC_MAX_INIT_COUNTER) {
			errf(e->pinfo, "too many counters");
			n--;
			break;
		}
		r = rule_push(e, rr, rr[QVX_RR_FLAGS]);
		qvx_put_u16(e->a->rules + (size_t)r * QVX_RR_SIZE, QVX_RR_COUNTER, (uint16_t)n);
		slot[n] = r;
	}
	for (uint32_t r = 1; r < e->nrec; r++) {
		const uint8_t *rr = e->a->rules + (size_t)r * QVX_RR_SIZE;
		uint32_t c = qvx_get_u16(rr, QVX_RR_COUNTER);
		int takes = (rr[QVX_RR_FLAGS] & QVX_RRF_COUNTER) != 0;

		if (c == 0 || c > n || slot[c] != 0)
			continue;
		if (rr[QVX_RR_NSUFFIX] == 0) {
			slot_copy(e, slot, c);
			continue;
		}
		slot[c] = r;
		if (!takes)
			continue;
		if (c > QVC_MAX_SUFFIX_COUNTER)
			errf(e->pinfo, "too many counters");
		else if (c + 1 <= n)
			slot_copy(e, slot, c + 1);
	}
	e->a->cntmap = slot;
	qvx_put_u32(e->a->rec, QVX_TA_NCOUNTERS, n);
	qvx_put_u32(e->a->rec, QVX_TA_LASTNONINIT, last);
	qvx_put_u32(e->a->rec, QVX_TA_NCNTRULES, e->nrec - 1 - qvx_get_u32(e->a->rec, QVX_TA_NLISTRULES));
}

static void tag_message(const struct aho_enc *e)
{
	const uint8_t *rec = e->a->rec;

	fprintf(stderr,
		"tag %d: rules=%d pattern chars=%d; orig states=%d, total states=%d; compressed states=%d "
		"firstoneway=%d; firstmatching=%d total accepting=%d; rulesize=%d\n",
		(int)e->tag, (int)e->pinfo->tags[e->tag].n, (int)e->t->chars, (int)e->t->n,
		(int)qvx_get_u32(rec, QVX_TA_NSTATES), (int)qvx_get_u32(rec, QVX_TA_NCIDX),
		(int)qvx_get_u32(rec, QVX_TA_NFULL_STAT1), (int)qvx_get_u32(rec, QVX_TA_NFULL_STAT2),
		(int)(qvx_get_u32(rec, QVX_TA_NSTATES) - qvx_get_u32(rec, QVX_TA_NFULL_STAT2)),
		(int)qvx_get_u32(rec, QVX_TA_NLISTRULES));
}

void compilepattern(struct qvc_parse *pinfo, uint32_t tag, struct qvc_trie *t, struct qvc_automaton *a)
{
	struct aho_enc e = {.pinfo = pinfo, .tag = tag, .t = t, .a = a};
	uint32_t ncomp;

	memset(a, 0, sizeof(*a));
	if (t->n > QVX_MAX_CSTATE) {
		errf(pinfo, "tag %d: automaton of %u states does not fit the encoding (at most %u)", (int)tag,
		     (unsigned)t->n, (unsigned)QVX_MAX_CSTATE);
		return;
	}
	ncomp = number_states(&e, t->node);
	encode_nodes(&e, ncomp);
	qvx_put_u32(a->rec, QVX_TA_NSTATES, t->n);
	qvx_put_u32(a->rec, QVX_TA_NCIDX, t->n);
	qvx_put_u32(a->rec, QVX_TA_NFULL_STAT1, t->nfull);
	qvx_put_u32(a->rec, QVX_TA_NFULL_STAT2, t->nfull);
	qvx_put_u32(a->rec, QVX_TA_NFULL, t->nfull);
	encode_counters(&e);
	tag_message(&e);
}

void qvc_automaton_free(struct qvc_automaton *a)
{
	free(a->full);
	free(a->cidx);
	free(a->ctrans);
	free(a->fail);
	free(a->first);
	free(a->cntmap);
	free(a->rules);
	memset(a, 0, sizeof(*a));
}
