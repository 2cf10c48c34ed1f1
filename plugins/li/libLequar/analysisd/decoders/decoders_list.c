/* The two top-level decoder lists and the child lists below them. */
#include <assert.h>
#include <string.h>

#include "decoder.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/decoders/decoders_list";

/* Built at engine start, read-only afterwards. */
LQDecoderNode *lqdecodernode_forpname;
LQDecoderNode *lqdecodernode_nopname;

void LQ_CreateLQDecoderList(void)
{
    lqdecodernode_forpname = NULL;
    lqdecodernode_nopname = NULL;
}

LQDecoderNode *LQ_GetFirstLQDecoder(const char *p_name)
{
    return p_name ? lqdecodernode_forpname : lqdecodernode_nopname;
}

static LQDecoderNode *lq_new_node(LQDecoder *pi)
{
    LQDecoderNode *n = _zr_calloc(1, sizeof(LQDecoderNode));
    if (n)
        n->lqdecoder = pi;
    return n;
}

LQDecoderNode *_LQ_AddLQDecoder(LQDecoderNode *list, LQDecoder *pi)
{
    assert(pi != NULL);
    if (list == NULL) {
        if (pi->regex_offset & LQ_AFTER_PREVREGEX) {
            merror("%s(2120): Invalid offset value: '%s'", ARGV0, pi->name);
            return NULL;
        }
        LQDecoderNode *n = lq_new_node(pi);
        if (n == NULL)
            ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
        return n;
    }
    int after_regex_ok = 0;
    LQDecoderNode *last = list;
    for (LQDecoderNode *n = list; n; n = n->next) {
        last = n;
        LQDecoder *old = n->lqdecoder;
        if (pi->parent == NULL || old->name == NULL || pi->name == NULL ||
            strcmp(old->name, pi->name) != 0)
            continue;
        if (pi->prematch) {
            merror("%s(2102): Duplicated decoder with prematch: '%s'.", ARGV0, pi->name);
            return NULL;
        }
        if (pi->fts) {
            merror("%s(2103): Duplicated decoder with fts set: '%s'.", ARGV0, pi->name);
            return NULL;
        }
        if (old->regex == NULL || pi->regex == NULL) {
            merror("%s(2104): Invalid duplicated decoder: '%s'.", ARGV0, pi->name);
            return NULL;
        }
        old->get_next = 1;
        if ((old->prematch || old->regex) && pi->regex_offset)
            after_regex_ok = 1;
    }
    if ((pi->regex_offset & LQ_AFTER_PREVREGEX) && !after_regex_ok) {
        merror("%s(2120): Invalid offset value: '%s'", ARGV0, pi->name);
        return NULL;
    }
    LQDecoderNode *n = lq_new_node(pi);
    if (n == NULL) {
        merror("%s(1102): Not enough Memory. Exiting.", ARGV0);
        return NULL;
    }
    last->next = n;
    return list;
}

static int lq_add_under(LQDecoderNode *list, LQDecoder *pi, int *found)
{
    for (LQDecoderNode *n = list; n; n = n->next) {
        if (n->lqdecoder->name == NULL || strcmp(n->lqdecoder->name, pi->parent) != 0)
            continue;
        *found = 1;
        LQDecoderNode *c = _LQ_AddLQDecoder(n->child, pi);
        if (c == NULL)
            return 0;
        n->child = c;
    }
    return 1;
}

int LQ_AddLQDecoder(LQDecoder *pi)
{
    if (pi->parent == NULL) {
        LQDecoderNode **list = pi->program_name ? &lqdecodernode_forpname : &lqdecodernode_nopname;
        LQDecoderNode *l = _LQ_AddLQDecoder(*list, pi);
        if (l == NULL) {
            merror("%s(2105): Error loading decoder options.", ARGV0);
            return 0;
        }
        *list = l;
        return 1;
    }
    int found = 0;
    if (!lq_add_under(lqdecodernode_forpname, pi, &found) ||
        !lq_add_under(lqdecodernode_nopname, pi, &found)) {
        merror("%s(2105): Error loading decoder options.", ARGV0);
        return 0;
    }
    if (!found) {
        merror("%s(2101): Parent decoder name invalid: '%s'.", ARGV0, pi->parent);
        return 0;
    }
    return 1;
}
