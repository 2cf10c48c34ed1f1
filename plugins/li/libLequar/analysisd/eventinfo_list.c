/* The event history (newest at the head) and the correlation searches. */
#include <assert.h>
#include <string.h>

#include "eventinfo.h"
#include "rules.h"
#include "decoders/decoder.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/eventinfo_list";

/* The history; only the engine thread touches it. */
EventNode *eventnode;
EventNode *lastnode;
int _memoryused;
int _memorymaxsize;
int _max_freq;
int _max_timeframe;

#define LQ_TRIM_MIN 10

void LQ_CreateEventList(int maxsize)
{
    eventnode = NULL;
    lastnode = NULL;
    _memoryused = 0;
    _memorymaxsize = maxsize;
    debug1("%s: LQ_CreateEventList completed.", ARGV0);
}

void LQ_EventHistoryRunEnd(void)
{
    eventnode = NULL;
    lastnode = NULL;
    _memoryused = 0;
    _memorymaxsize = 0;
    _max_freq = 0;
    _max_timeframe = 0;
}

EventNode *LQ_GetLastEvent(void)
{
    return eventnode;
}

static void lq_drop_oldest(void)
{
    EventNode *old = lastnode;
    assert(old != NULL && old->prev != NULL);
    lastnode = old->prev;
    lastnode->next = NULL;
    Free_Eventinfo(old->event);
    _zr_free(old);
    _memoryused--;
}

void LQ_AddEvent(Eventinfo *lf)
{
    EventNode *node = _zr_calloc(1, sizeof(EventNode));
    if (node == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    node->event = lf;
    if (eventnode == NULL) {
        eventnode = lastnode = node;
        return;
    }
    node->next = eventnode;
    eventnode->prev = node;
    eventnode = node;
    _memoryused++;
    if (_memoryused <= _memorymaxsize)
        return;
    /* Drop at least ten so that trimming does not run on every event, then
     * every event older than any rule's time frame. The new event has a
     * difference of 0 and is never dropped. */
    int removed = 0;
    while (lastnode != eventnode &&
           (removed < LQ_TRIM_MIN || lf->time - lastnode->event->time > _max_timeframe)) {
        lq_drop_oldest();
        removed++;
    }
}

static int lq_same(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

/* Records the full log of the counted earlier event and reports whether the
 * correlation is complete. */
static int lq_count(Eventinfo *lf, Eventinfo *first, Eventinfo *earlier, RuleInfo *rule)
{
    rule->__frequency++;
    if (rule->__frequency >= rule->frequency) {
        lf->matched = (int16_t)rule->level;
        earlier->matched = (int16_t)rule->level;
        if (first)
            first->matched = (int16_t)rule->level;
        return 1;
    }
    if (rule->last_events && rule->__frequency <= 10) {
        rule->last_events[rule->__frequency - 2] = earlier->full_log;
        rule->last_events[rule->__frequency - 1] = NULL;
    }
    return 0;
}

/* The time frame and matched-level tests that end a search. */
static int lq_search_ends(const Eventinfo *earlier, const RuleInfo *rule)
{
    if (c_time - earlier->time > rule->timeframe)
        return 1;
    if (earlier->matched >= rule->level)
        return 1;
    return 0;
}

/* One correlation search: earlier events come from next (newest first)
 * until one falls out of the rule's time frame or has already matched at
 * the rule's level; those that pass keep count towards the frequency. */
typedef Eventinfo *(*lq_search_next)(void *cursor);
typedef int (*lq_search_keep)(const Eventinfo *earlier, const Eventinfo *lf, const RuleInfo *rule);

static Eventinfo *lq_search(Eventinfo *lf, RuleInfo *rule, lq_search_next next, void *cursor,
                            lq_search_keep keep)
{
    Eventinfo *first = NULL;
    rule->__frequency = 1;
    if (rule->last_events)
        rule->last_events[0] = NULL;
    for (Eventinfo *e; (e = next(cursor)) != NULL;) {
        if (e == lf)
            continue;
        if (lq_search_ends(e, rule))
            return NULL;
        if (!keep(e, lf, rule))
            continue;
        if (first == NULL)
            first = e;
        if (lq_count(lf, first, e, rule))
            return e;
    }
    return NULL;
}

/* The event history, from its head. */
static Eventinfo *lq_next_in_history(void *cursor)
{
    EventNode **node = cursor;
    if (*node == NULL)
        return NULL;
    Eventinfo *e = (*node)->event;
    *node = (*node)->next;
    assert(e != NULL);
    return e;
}

/* A per-rule correlation list, from its newest entry. */
typedef struct {
    LQList *list;
    int started;
} lq_list_cursor;

static Eventinfo *lq_next_in_list(void *cursor)
{
    lq_list_cursor *c = cursor;
    LQListNode *n = c->started ? LQList_GetPrevNode(c->list) : LQList_GetLastNode(c->list);
    c->started = 1;
    if (n == NULL)
        return NULL;
    assert(n->data != NULL);
    return n->data;
}

/* A rule asking for a different URL keeps only earlier events whose URL is
 * known and differs. */
static int lq_url_kept(const Eventinfo *e, const Eventinfo *lf, const RuleInfo *rule)
{
    if (!(rule->context_opts & LQ_DIFFERENT_URL))
        return 1;
    return e->url && lf->url && strcmp(e->url, lf->url) != 0;
}

/* The history search compares the decoder type, the earlier log and the
 * fields the rule asks to be the same or different. */
static int lq_keep_history(const Eventinfo *e, const Eventinfo *lf, const RuleInfo *rule)
{
    if (e->decoder->type != lf->decoder->type)
        return 0;
    if (rule->if_matched_regex && !LQRegex_Execute(e->log, rule->if_matched_regex))
        return 0;
    if ((rule->context_opts & LQ_SAME_USER) && !lq_same(e->dstuser, lf->dstuser))
        return 0;
    if ((rule->context_opts & LQ_SAME_ID) && !lq_same(e->id, lf->id))
        return 0;
    if ((rule->context_opts & LQ_SAME_SRCIP) && !lq_same(e->srcip, lf->srcip))
        return 0;
    return lq_url_kept(e, lf, rule);
}

/* The sid and group searches compare id and source address, and the other
 * fields only for rules with the extra options. */
static int lq_keep_listed(const Eventinfo *e, const Eventinfo *lf, const RuleInfo *rule)
{
    if ((rule->context_opts & LQ_SAME_ID) && !lq_same(e->id, lf->id))
        return 0;
    if ((rule->context_opts & LQ_SAME_SRCIP) && !lq_same(e->srcip, lf->srcip))
        return 0;
    if (!(rule->alert_opts & LQ_SAME_EXTRA))
        return 1;
    if ((rule->context_opts & LQ_SAME_SRCPORT) && !lq_same(e->srcport, lf->srcport))
        return 0;
    if ((rule->context_opts & LQ_SAME_DSTPORT) && !lq_same(e->dstport, lf->dstport))
        return 0;
    if ((rule->context_opts & LQ_SAME_USER) && !lq_same(e->dstuser, lf->dstuser))
        return 0;
    if ((rule->context_opts & LQ_SAME_LOCATION) && !lq_same(e->hostname, lf->hostname))
        return 0;
    return lq_url_kept(e, lf, rule);
}

Eventinfo *Search_LastEvents(Eventinfo *lf, RuleInfo *rule)
{
    EventNode *node = LQ_GetLastEvent();
    return lq_search(lf, rule, lq_next_in_history, &node, lq_keep_history);
}

static Eventinfo *lq_search_list(Eventinfo *lf, RuleInfo *rule, LQList *list)
{
    lq_list_cursor cursor = {list, 0};
    return lq_search(lf, rule, lq_next_in_list, &cursor, lq_keep_listed);
}

Eventinfo *Search_LastSids(Eventinfo *lf, RuleInfo *rule)
{
    if (rule->sid_search == NULL) {
        merror("%s: No sid search!! XXX", ARGV0);
        return NULL;
    }
    return lq_search_list(lf, rule, rule->sid_search);
}

Eventinfo *Search_LastGroups(Eventinfo *lf, RuleInfo *rule)
{
    if (rule->group_search == NULL) {
        merror("%s: No group search!! XXX", ARGV0);
        return NULL;
    }
    return lq_search_list(lf, rule, rule->group_search);
}
