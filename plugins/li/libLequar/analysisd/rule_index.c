/* The child index of the rule tree (rules.h).
 *
 * Per indexed sibling list: the children in tree order; for each, its
 * folded literal program name or NULL; the positions of the children
 * without a literal ("open"), ascending; and the positions of the others
 * grouped by a hash of their literal, ascending within a group. An event
 * walks the open positions and its program name's group merged in
 * ascending order, and skips a child whose decoded-as id or literal cannot
 * match before running its tests. Memory is tracked: the run's end
 * releases it with the tree. */
#include <stdint.h>
#include <string.h>

#include "rules.h"
#include "decoders/decoder.h"

int lq_rule_index = 1;
int lq_index_min_children = 8;

struct lq_child_index {
    int count;
    RuleNode **nodes;
    const char **literal;
    int *open;
    int nopen;
    uint32_t nbuckets; /* power of two */
    int *first;        /* nbuckets + 1 offsets into grouped */
    int *grouped;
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

static int lq_folded_equal(const char *folded, const char *text, size_t n)
{
    if (strlen(folded) != n)
        return 0;
    for (size_t i = 0; i < n; i++) {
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

static struct lq_child_index *lq_build(RuleNode *node)
{
    int count = 0;
    for (RuleNode *c = node->child; c; c = c->next)
        count++;
    if (count < lq_index_min_children || count == 0)
        return NULL;
    struct lq_child_index *ix = lq_index_alloc(1, sizeof(*ix));
    ix->count = count;
    ix->nodes = lq_index_alloc((size_t)count, sizeof(*ix->nodes));
    ix->literal = lq_index_alloc((size_t)count, sizeof(*ix->literal));
    ix->open = lq_index_alloc((size_t)count, sizeof(*ix->open));
    ix->nbuckets = 16;
    while (ix->nbuckets < (uint32_t)count)
        ix->nbuckets <<= 1;
    ix->first = lq_index_alloc(ix->nbuckets + 1, sizeof(*ix->first));
    ix->grouped = lq_index_alloc((size_t)count, sizeof(*ix->grouped));

    int i = 0;
    for (RuleNode *c = node->child; c; c = c->next, i++) {
        ix->nodes[i] = c;
        const RuleInfo *r = c->ruleinfo;
        ix->literal[i] = r && r->program_name ? LQMatch_WholeLiteral(r->program_name) : NULL;
        if (ix->literal[i] == NULL)
            ix->open[ix->nopen++] = i;
        else
            ix->first[(lq_fold_hash(ix->literal[i], strlen(ix->literal[i])) & (ix->nbuckets - 1)) + 1]++;
    }
    for (uint32_t b = 0; b < ix->nbuckets; b++)
        ix->first[b + 1] += ix->first[b];
    int *fill = lq_index_alloc(ix->nbuckets, sizeof(*fill));
    for (i = 0; i < count; i++) {
        if (ix->literal[i] == NULL)
            continue;
        uint32_t b = lq_fold_hash(ix->literal[i], strlen(ix->literal[i])) & (ix->nbuckets - 1);
        ix->grouped[ix->first[b] + fill[b]++] = i;
    }
    _zr_free(fill);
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

RuleInfo *LQ_CheckChildren(Eventinfo *lf, RuleNode *node)
{
    const struct lq_child_index *ix = node->index;
    if (ix == NULL || !lq_rule_index)
        return lq_check_all(lf, node);
    const uint16_t decoder = lf->decoder ? lf->decoder->id : 0;
    const int *a = ix->open, *a_end = ix->open + ix->nopen;
    const int *b = NULL, *b_end = NULL;
    if (lf->program_name) {
        uint32_t bucket = lq_fold_hash(lf->program_name, lf->p_name_size) & (ix->nbuckets - 1);
        b = ix->grouped + ix->first[bucket];
        b_end = ix->grouped + ix->first[bucket + 1];
    }
    while (a < a_end || b < b_end) {
        int p = (b >= b_end || (a < a_end && *a < *b)) ? *a++ : *b++;
        const RuleInfo *r = ix->nodes[p]->ruleinfo;
        if (r->decoded_as && r->decoded_as != decoder)
            continue;
        if (ix->literal[p] && !lq_folded_equal(ix->literal[p], lf->program_name, lf->p_name_size))
            continue;
        RuleInfo *m = LQ_CheckIfRuleMatch(lf, ix->nodes[p]);
        if (m)
            return m;
    }
    return NULL;
}
