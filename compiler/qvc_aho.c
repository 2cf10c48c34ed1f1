/*
 * qvc_aho.c - the trie of a pattern tag's automaton: insertion of the
 * searched bytes, failure links with the rule lists merged along them, and
 * the completion of the full states; and qvc_build_automata, which runs
 * this and the encoding (qvc_aho_encode.c) for every tag with rule entries.
 *
 * The automaton is case-insensitive for the ASCII letters: every byte is
 * folded to lower case before it labels an edge.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

#define TRIE_HASH_FIRST 1024u

static void trie_oom(void)
{
	fputs("addpatern: memory allocation failed\n", stderr);
	exit(1);
}

static void *trie_alloc(void *p, size_t n, size_t elsize)
{
	if (n != 0 && elsize > SIZE_MAX / n)
		trie_oom();
	p = realloc(p, n != 0 ? n * elsize : 1);
	if (p == NULL)
		trie_oom();
	return p;
}

static uint32_t hash_slot(const uint64_t *keys, const uint32_t *vals, uint32_t mask, uint64_t key)
{
	uint32_t i = (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;

	while (vals[i] != 0 && keys[i] != key)
		i = (i + 1) & mask;
	return i;
}

static void hash_grow(struct qvc_trie *t)
{
	uint32_t size = (t->hmask + 1) * 2, mask = size - 1;
	uint64_t *keys = trie_alloc(NULL, size, sizeof(*keys));
	uint32_t *vals = calloc(size, sizeof(*vals));

	if (vals == NULL || size == 0)
		trie_oom();
	for (uint32_t i = 0; i <= t->hmask; i++) {
		if (t->hval[i] == 0)
			continue;
		uint32_t j = hash_slot(keys, vals, mask, t->hkey[i]);
		keys[j] = t->hkey[i];
		vals[j] = t->hval[i];
	}
	free(t->hkey);
	free(t->hval);
	t->hkey = keys;
	t->hval = vals;
	t->hmask = mask;
}

uint32_t qvc_trie_child(const struct qvc_trie *t, uint32_t p, uint8_t c)
{
	uint64_t key = (uint64_t)p << 8 | c;

	return t->hval[hash_slot(t->hkey, t->hval, t->hmask, key)];
}

static void child_put(struct qvc_trie *t, uint32_t p, uint8_t c, uint32_t child)
{
	uint64_t key = (uint64_t)p << 8 | c;
	uint32_t i;

	if ((t->hused + 1) * 2 > t->hmask + 1)
		hash_grow(t);
	i = hash_slot(t->hkey, t->hval, t->hmask, key);
	t->hkey[i] = key;
	t->hval[i] = child;
	t->hused++;
}

/* A new node under p on byte c; the node table grows by half. */
static uint32_t trie_node(struct qvc_trie *t, uint32_t p, uint8_t c, uint32_t entry)
{
	struct qvc_trie_node *n;

	if (t->n == t->cap) {
		uint32_t cap = t->cap == 0 ? 4 : t->cap + t->cap / 2;
		if (cap < t->cap)
			trie_oom();
		t->node = trie_alloc(t->node, cap, sizeof(*t->node));
		t->cap = cap;
	}
	n = &t->node[t->n];
	memset(n, 0, sizeof(*n));
	n->entry = entry;
	n->row = QVC_TRIE_NONE;
	if (t->n != 0) {
		n->parent = p;
		n->byte = c;
		n->depth = (uint16_t)(t->node[p].depth + 1);
	}
	return t->n++;
}

void qvc_trie_init(struct qvc_trie *t)
{
	memset(t, 0, sizeof(*t));
	t->hmask = TRIE_HASH_FIRST - 1;
	t->hkey = trie_alloc(NULL, TRIE_HASH_FIRST, sizeof(*t->hkey));
	t->hval = calloc(TRIE_HASH_FIRST, sizeof(*t->hval));
	if (t->hval == NULL)
		trie_oom();
	(void)trie_node(t, 0, 0, 0);
}

void qvc_trie_free(struct qvc_trie *t)
{
	for (uint32_t i = 0; i < t->n; i++)
		free(t->node[i].rules);
	free(t->node);
	free(t->hkey);
	free(t->hval);
	free(t->order);
	free(t->kstart);
	free(t->kids);
	free(t->rows);
	memset(t, 0, sizeof(*t));
}

/* Adds rule r to a node's list, kept ascending and without repeats. */
static void insertrule1(struct qvc_trie_node *n, uint32_t r)
{
	uint32_t at = n->nrules;

	while (at > 0 && n->rules[at - 1] > r)
		at--;
	if (at > 0 && n->rules[at - 1] == r)
		return;
	if (n->nrules == n->caprules) {
		n->caprules = n->caprules == 0 ? 2 : n->caprules * 2;
		n->rules = trie_alloc(n->rules, n->caprules, sizeof(*n->rules));
	}
	memmove(n->rules + at + 1, n->rules + at, (n->nrules - at) * sizeof(*n->rules));
	n->rules[at] = r;
	n->nrules++;
}

/* The walk from the root, creating the missing nodes; the node reached. */
static uint32_t addpattern1_sub(struct qvc_trie *t, const uint8_t *bytes, uint32_t len, uint32_t entry)
{
	uint32_t s = 0;

	for (uint32_t i = 0; i < len; i++) {
		uint8_t c = trlower[bytes[i]];
		uint32_t k = qvc_trie_child(t, s, c);

		if (k == 0) {
			k = trie_node(t, s, c, entry);
			child_put(t, s, c, k);
			t->node[s].nkids++;
		}
		s = k;
	}
	return s;
}

void addpattern1(struct qvc_trie *t, const uint8_t *bytes, uint32_t len, uint32_t entry)
{
	uint32_t s = addpattern1_sub(t, bytes, len, entry);

	insertrule1(&t->node[s], entry);
	t->chars += len;
}

/* Node ids sorted by depth (stable: creation order within a depth). */
static void trie_depth_order(struct qvc_trie *t)
{
	uint32_t count[QVX_MAX_FAILCHAIN + 1] = {0};

	t->order = trie_alloc(t->order, t->n, sizeof(*t->order));
	for (uint32_t i = 0; i < t->n; i++)
		count[t->node[i].depth + 1]++;
	for (uint32_t d = 1; d <= QVX_MAX_FAILCHAIN; d++)
		count[d] += count[d - 1];
	for (uint32_t i = 0; i < t->n; i++)
		t->order[count[t->node[i].depth]++] = i;
}

/* n's list gets the rules of f's list that it lacks, ascending. */
static void merge_rules(struct qvc_trie_node *n, const struct qvc_trie_node *f)
{
	uint32_t *out = trie_alloc(NULL, (size_t)n->nrules + f->nrules, sizeof(*out));
	uint32_t i = 0, j = 0, k = 0;

	while (i < n->nrules || j < f->nrules) {
		if (j == f->nrules || (i < n->nrules && n->rules[i] < f->rules[j]))
			out[k++] = n->rules[i++];
		else if (i == n->nrules || f->rules[j] < n->rules[i])
			out[k++] = f->rules[j++];
		else {
			out[k++] = n->rules[i++];
			j++;
		}
	}
	free(n->rules);
	n->rules = out;
	n->nrules = n->caprules = k;
}

static uint32_t fail_target(const struct qvc_trie *t, const struct qvc_trie_node *n)
{
	uint32_t f = t->node[n->parent].fail;

	for (;;) {
		uint32_t k = qvc_trie_child(t, f, n->byte);
		if (k != 0)
			return k;
		if (f == 0)
			return 0;
		f = t->node[f].fail;
	}
}

void add_faillinks(struct qvc_trie *t)
{
	trie_depth_order(t);
	for (uint32_t i = 1; i < t->n; i++) {
		struct qvc_trie_node *n = &t->node[t->order[i]];

		n->fail = n->depth <= 1 ? 0 : fail_target(t, n);
	}
	/* depth order: a failure target's list already holds its own chain */
	for (uint32_t i = 1; i < t->n; i++) {
		struct qvc_trie_node *n = &t->node[t->order[i]];

		if (t->node[n->fail].nrules != 0)
			merge_rules(n, &t->node[n->fail]);
	}
}

/* The transition of full node id on folded byte c from its failure chain
 * (the root excluded); QVC_TRIE_NONE when no node on it has one. A full
 * node on the chain is shallower, so its row is complete already. */
static uint32_t chain_transition(const struct qvc_trie *t, uint32_t id, uint8_t c)
{
	for (uint32_t f = t->node[id].fail; f != 0; f = t->node[f].fail) {
		uint32_t k;

		if (t->node[f].full)
			return t->rows[(size_t)t->node[f].row * 256 + c];
		if ((k = qvc_trie_child(t, f, c)) != 0)
			return k;
	}
	return QVC_TRIE_NONE;
}

static void complete_row(struct qvc_trie *t, uint32_t id)
{
	uint32_t *row = t->rows + (size_t)t->node[id].row * 256;

	for (unsigned c = 0; c < 256; c++)
		row[c] = 0;
	for (uint32_t j = t->kstart[id]; j < t->kstart[id + 1]; j++)
		row[t->node[t->kids[j]].byte] = t->kids[j];
	for (unsigned c = 0; c < 256; c++) {
		if (c != trlower[c] || row[c] != 0)
			continue;
		row[c] = id == 0 ? QVC_TRIE_NONE : chain_transition(t, id, (uint8_t)c);
		if (row[c] != QVC_TRIE_NONE)
			t->node[id].nchild++;
	}
}

/* Children of every node in byte order (a node's edges are created in
 * insertion order, so each node's slice is sorted once). */
static void child_lists(struct qvc_trie *t)
{
	uint32_t *fill = trie_alloc(NULL, t->n, sizeof(*fill));

	t->kstart = trie_alloc(t->kstart, (size_t)t->n + 1, sizeof(*t->kstart));
	t->kids = trie_alloc(t->kids, t->n, sizeof(*t->kids));
	t->kstart[0] = 0;
	for (uint32_t i = 0; i < t->n; i++) {
		t->kstart[i + 1] = t->kstart[i] + t->node[i].nkids;
		fill[i] = 0;
	}
	for (uint32_t i = 1; i < t->n; i++) {
		uint32_t p = t->node[i].parent;
		t->kids[t->kstart[p] + fill[p]++] = i;
	}
	free(fill);
	for (uint32_t p = 0; p < t->n; p++)
		for (uint32_t j = t->kstart[p] + 1; j < t->kstart[p + 1]; j++) {
			uint32_t k = t->kids[j], i = j;
			for (; i > t->kstart[p] && t->node[t->kids[i - 1]].byte > t->node[k].byte; i--)
				t->kids[i] = t->kids[i - 1];
			t->kids[i] = k;
		}
}

/*
 * Full nodes: the root, depth at most 3, or more than 4 trie children (the
 * count before completion). Each gets every transition of its failure
 * chain, in depth order; what is still missing afterwards goes to the
 * root's child on that byte, or to the root. Upper-case bytes are copied
 * from lower case when the row is encoded.
 */
void optimizepattern(struct qvc_trie *t)
{
	child_lists(t);
	t->nfull = 0;
	for (uint32_t i = 0; i < t->n; i++) {
		struct qvc_trie_node *n = &t->node[i];

		n->nchild = n->nkids;
		n->full = i == 0 || n->depth <= 3 || n->nkids > 4;
		if (n->full)
			n->row = t->nfull++;
	}
	t->rows = trie_alloc(t->rows, (size_t)t->nfull * 256, sizeof(*t->rows));
	for (uint32_t i = 0; i < t->n; i++)
		if (t->node[t->order[i]].full)
			complete_row(t, t->order[i]);
	for (size_t i = 0; i < (size_t)t->nfull * 256; i++)
		if (t->rows[i] == QVC_TRIE_NONE)
			t->rows[i] = t->rows[i % 256] == QVC_TRIE_NONE ? 0 : t->rows[i % 256];
}

/* Statistics line of one inserted part: tag, bytes, length, filter name. */
static void stats_pattern(const struct qvc_parse *pinfo, uint32_t tag, const uint8_t *rr,
			  const uint8_t *bytes, uint32_t len)
{
	FILE *fp = pinfo->cfg.statsfp;
	const char *name = fltmap_find(&pinfo->fltmap, rr[QVX_RR_SETID], qvx_get_u16(rr, QVX_RR_PFIDX));

	fprintf(fp, "%d\t", (int)tag);
	for (uint32_t i = 0; i < len; i++) {
		if (bytes[i] >= 0x20 && bytes[i] < 0x7f)
			fputc(bytes[i], fp);
		else
			fprintf(fp, "\\x%02x", bytes[i]);
	}
	fprintf(fp, "\t%d\t%s\n", (int)len, name != NULL ? name : "?");
}

/* The searched part of each rule entry with a pattern: its pool bytes
 * without the class prefix and suffix. */
static void insert_tag(const struct qvc_parse *pinfo, uint32_t tag, struct qvc_trie *t)
{
	const struct qvc_vec *v = &pinfo->tags[tag];

	for (uint32_t e = 0; e < v->n; e++) {
		const uint8_t *rr = qvc_vec_at(v, e);
		uint32_t len = rr[QVX_RR_PATLEN], pre = rr[QVX_RR_NPREFIX], suf = rr[QVX_RR_NSUFFIX];
		uint32_t off = qvx_get_u32(rr, QVX_RR_PATTERN);
		const uint8_t *bytes;

		if (len == 0 || pre + suf >= len || off >= pinfo->pool_len ||
		    pinfo->pool_len - off - 1 < len)
			continue;
		bytes = (const uint8_t *)pinfo->pool + off + 1 + pre;
		if (pinfo->cfg.statsfp != NULL)
			stats_pattern(pinfo, tag, rr, bytes, len - pre - suf);
		addpattern1(t, bytes, len - pre - suf, e);
	}
}

void qvc_build_automata(struct qvc_parse *pinfo)
{
	pinfo->tag_count = 0;
	for (uint32_t tag = 0; tag < QVX_IMG_MAX_TAGS; tag++) {
		struct qvc_trie t;

		qvc_automaton_free(&pinfo->automata[tag]);
		if (pinfo->tags[tag].n == 0)
			continue;
		pinfo->tag_count = tag + 1;
		qvc_trie_init(&t);
		insert_tag(pinfo, tag, &t);
		add_faillinks(&t);
		optimizepattern(&t);
		compilepattern(pinfo, tag, &t, &pinfo->automata[tag]);
		qvc_trie_free(&t);
	}
}
