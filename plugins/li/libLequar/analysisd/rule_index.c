/* The child index of the rule tree (rules.h).
 *
 * Per indexed sibling list, each child gets one key from tests that its own
 * tests run before any test with a side effect (first-time-seen, the
 * correlation searches), so skipping a child that fails its key changes
 * nothing but time:
 *   - a program name given as one literal ("^name$"): the event's program
 *     name must fold to it;
 *   - otherwise a log pattern given as one prefix literal ("^text", at least
 *     4 characters): the event's log must start with it; its first 4, 8, 16,
 *     24 or 32 folded characters (the most it has) are the key, one group
 *     per key length;
 *   - otherwise none: the child is "open".
 * Keyed children are grouped by a hash of their key; the open children and
 * the groups an event's program name and log select are walked merged in
 * tree order, and a child whose decoded-as id or key cannot match is
 * skipped before its tests run. Memory is tracked: the run's end releases
 * it with the tree. */
#include <stdint.h>
#include <string.h>

#include "rules.h"
#include "decoders/decoder.h"

static const size_t lq_prefix_keys[] = {4, 8, 16, 24, 32};
#define LQ_PREFIX_GROUPS (sizeof(lq_prefix_keys) / sizeof(lq_prefix_keys[0]))
#define LQ_RUNS (2 + LQ_PREFIX_GROUPS)

int lq_rule_index = 1;
int lq_index_min_children = 8;

/* Key kinds: open, program name, then one per prefix key length. */
enum { LQ_KEY_OPEN, LQ_KEY_PROGRAM, LQ_KEY_PREFIX };

typedef struct lq_groups {
    uint32_t nbuckets; /* power of two */
    int *first;        /* nbuckets + 1 offsets into positions */
    int *positions;    /* ascending within a bucket */
} lq_groups;

struct lq_child_index {
    int count;
    RuleNode **nodes;
    uint8_t *kind;
    const char **key; /* folded literal (whole program name or log prefix) */
    int *open;
    int nopen;
    lq_groups programs;
    lq_groups prefixes[LQ_PREFIX_GROUPS];
};

static uint32_t lq_fold_hash(const char *text, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++) {
        h ^= charmap[(unsigned char)text[i]];
        h *= 16777619u;
    }
    return h;
}

/* Whether text[0..n) folds to the first `len` characters of `folded`. */
static int lq_folds_to(const char *folded, size_t len, const char *text, size_t n)
{
    if (n < len)
        return 0;
    for (size_t i = 0; i < len; i++) {
        if (charmap[(unsigned char)text[i]] != (unsigned char)folded[i])
            return 0;
    }
    return 1;
}

static void *lq_index_alloc(size_t count, size_t size)
{
    void *p = _zr_calloc(count ? count : 1, size);
    if (p == NULL)
        ErrorExit("plugins/li/libLequar/analysisd/rule_index(1102): Not enough Memory. Exiting.");
    return p;
}

static size_t lq_key_length(const struct lq_child_index *ix, int i)
{
    return ix->kind[i] >= LQ_KEY_PREFIX ? lq_prefix_keys[ix->kind[i] - LQ_KEY_PREFIX] : strlen(ix->key[i]);
}

static void lq_group(struct lq_child_index *ix, lq_groups *g, int kind)
{
    g->nbuckets = 16;
    while (g->nbuckets < (uint32_t)ix->count)
        g->nbuckets <<= 1;
    g->first = lq_index_alloc(g->nbuckets + 1, sizeof(*g->first));
    g->positions = lq_index_alloc((size_t)ix->count, sizeof(*g->positions));
    uint32_t *bucket = lq_index_alloc((size_t)ix->count, sizeof(*bucket));
    for (int i = 0; i < ix->count; i++) {
        if (ix->kind[i] != kind)
            continue;
        bucket[i] = lq_fold_hash(ix->key[i], lq_key_length(ix, i)) & (g->nbuckets - 1);
        g->first[bucket[i] + 1]++;
    }
    for (uint32_t b = 0; b < g->nbuckets; b++)
        g->first[b + 1] += g->first[b];
    int *fill = lq_index_alloc(g->nbuckets, sizeof(*fill));
    for (int i = 0; i < ix->count; i++)
        if (ix->kind[i] == kind)
            g->positions[g->first[bucket[i]] + fill[bucket[i]]++] = i;
    _zr_free(fill);
    _zr_free(bucket);
}

static void lq_key_child(struct lq_child_index *ix, int i)
{
    const RuleInfo *r = ix->nodes[i]->ruleinfo;
    const char *k;
    if (r->program_name && (k = LQMatch_WholeLiteral(r->program_name)) != NULL) {
        ix->kind[i] = LQ_KEY_PROGRAM;
        ix->key[i] = k;
    } else if (r->match && (k = LQMatch_PrefixLiteral(r->match)) != NULL && strlen(k) >= lq_prefix_keys[0]) {
        size_t g = 0;
        while (g + 1 < LQ_PREFIX_GROUPS && strlen(k) >= lq_prefix_keys[g + 1])
            g++;
        ix->kind[i] = (uint8_t)(LQ_KEY_PREFIX + g);
        ix->key[i] = k;
    } else {
        ix->kind[i] = LQ_KEY_OPEN;
        ix->open[ix->nopen++] = i;
    }
}

static struct lq_child_index *lq_build(RuleNode *node)
{
    int count = 0;
    for (RuleNode *c = node->child; c; c = c->next)
        count++;
    if (count == 0 || count < lq_index_min_children)
        return NULL;
    struct lq_child_index *ix = lq_index_alloc(1, sizeof(*ix));
    ix->count = count;
    ix->nodes = lq_index_alloc((size_t)count, sizeof(*ix->nodes));
    ix->kind = lq_index_alloc((size_t)count, sizeof(*ix->kind));
    ix->key = lq_index_alloc((size_t)count, sizeof(*ix->key));
    ix->open = lq_index_alloc((size_t)count, sizeof(*ix->open));
    int i = 0;
    for (RuleNode *c = node->child; c; c = c->next, i++) {
        ix->nodes[i] = c;
        lq_key_child(ix, i);
    }
    lq_group(ix, &ix->programs, LQ_KEY_PROGRAM);
    for (size_t g = 0; g < LQ_PREFIX_GROUPS; g++)
        lq_group(ix, &ix->prefixes[g], (int)(LQ_KEY_PREFIX + g));
    return ix;
}

static void lq_index_tree(RuleNode *list)
{
    for (RuleNode *n = list; n; n = n->next) {
        n->index = lq_build(n);
        lq_index_tree(n->child);
    }
}

void LQ_IndexRules(void)
{
    lq_index_tree(LQ_GetFirstRule());
}

static RuleInfo *lq_check_all(Eventinfo *lf, RuleNode *node)
{
    for (RuleNode *c = node->child; c; c = c->next) {
        RuleInfo *m = LQ_CheckIfRuleMatch(lf, c);
        if (m)
            return m;
    }
    return NULL;
}

/* A run of ascending positions. */
typedef struct lq_run {
    const int *at, *end;
} lq_run;

static lq_run lq_bucket(const lq_groups *g, const char *text, size_t n)
{
    lq_run r = {NULL, NULL};
    if (text == NULL || g->first[g->nbuckets] == 0)
        return r;
    uint32_t b = lq_fold_hash(text, n) & (g->nbuckets - 1);
    r.at = g->positions + g->first[b];
    r.end = g->positions + g->first[b + 1];
    return r;
}

/* The smallest next position of the runs, or -1 when all are done. */
static int lq_next(lq_run *runs)
{
    lq_run *best = NULL;
    for (size_t i = 0; i < LQ_RUNS; i++)
        if (runs[i].at < runs[i].end && (best == NULL || *runs[i].at < *best->at))
            best = &runs[i];
    return best ? *best->at++ : -1;
}

static int lq_key_fits(const struct lq_child_index *ix, int p, const Eventinfo *lf)
{
    switch (ix->kind[p]) {
    case LQ_KEY_PROGRAM:
        return strlen(ix->key[p]) == lf->p_name_size &&
               lq_folds_to(ix->key[p], lf->p_name_size, lf->program_name, lf->p_name_size);
    case LQ_KEY_OPEN:
        return 1;
    default:
        return lq_folds_to(ix->key[p], lq_key_length(ix, p), lf->log, lf->size);
    }
}

RuleInfo *LQ_CheckChildren(Eventinfo *lf, RuleNode *node)
{
    const struct lq_child_index *ix = node->index;
    if (ix == NULL || !lq_rule_index)
        return lq_check_all(lf, node);
    const uint16_t decoder = lf->decoder ? lf->decoder->id : 0;
    lq_run runs[LQ_RUNS];
    runs[0].at = ix->open;
    runs[0].end = ix->open + ix->nopen;
    runs[1] = lq_bucket(&ix->programs, lf->program_name, lf->p_name_size);
    for (size_t g = 0; g < LQ_PREFIX_GROUPS; g++) {
        const size_t n = lq_prefix_keys[g];
        runs[2 + g] = lq_bucket(&ix->prefixes[g], lf->size >= n ? lf->log : NULL, n);
    }
    for (int p = lq_next(runs); p >= 0; p = lq_next(runs)) {
        const RuleInfo *r = ix->nodes[p]->ruleinfo;
        if (r->decoded_as && r->decoded_as != decoder)
            continue;
        if (!lq_key_fits(ix, p, lf))
            continue;
        RuleInfo *m = LQ_CheckIfRuleMatch(lf, ix->nodes[p]);
        if (m)
            return m;
    }
    return NULL;
}
