/* The rule tree: sorted sibling lists, placement of children, overwrite,
 * correlation-list setup and the rule hash. */
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rules.h"
#include "analysisd.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/rules_list";

/* Built at start-up; only the engine thread touches it. */
RuleNode *rulenode;

void LQ_CreateRuleList(void)
{
    rulenode = NULL;
}

void LQ_RulesRunEnd(void)
{
    LQ_CreateRuleList();
}

void Rules_OP_CreateRules(void)
{
    LQ_CreateRuleList();
}

RuleNode *LQ_GetFirstRule(void)
{
    return rulenode;
}

RuleNode *_LQ_AddRule(RuleNode *list, RuleInfo *rule)
{
    RuleNode *n = _zr_calloc(1, sizeof(RuleNode));
    if (n == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    n->ruleinfo = rule;
    if (list == NULL || list->ruleinfo->level < rule->level) {
        n->next = list;
        return n;
    }
    RuleNode *p = list;
    while (p->next && p->next->ruleinfo->level >= rule->level)
        p = p->next;
    n->next = p->next;
    p->next = n;
    return list;
}

void LQ_AddRule(RuleInfo *rule)
{
    rulenode = _LQ_AddRule(rulenode, rule);
}

static void lq_attach(RuleNode *parent, RuleInfo *rule, int borrow)
{
    if (borrow && rule->last_events == NULL)
        rule->last_events = parent->ruleinfo->last_events;
    parent->child = _LQ_AddRule(parent->child, rule);
}

static int lq_add_by_id(int id, RuleNode *list, RuleInfo *rule)
{
    for (RuleNode *n = list; n; n = n->next) {
        if (n->ruleinfo->id == id) {
            rule->category = n->ruleinfo->category;
            lq_attach(n, rule, 1);
            return 1;
        }
        if (n->child && lq_add_by_id(id, n->child, rule))
            return 1;
    }
    return 0;
}

/* Every node of at least the level takes the rule; the search goes on
 * below every node (the new node itself has the rule's id and no children,
 * so it takes nothing) and across all siblings. */
static int lq_add_by_level(int level, RuleNode *list, RuleInfo *rule)
{
    int found = 0;
    for (RuleNode *n = list; n; n = n->next) {
        if (n->ruleinfo->level >= level && n->ruleinfo->id != rule->id) {
            lq_attach(n, rule, 0);
            found = 1;
        }
        if (n->child)
            found |= lq_add_by_level(level, n->child, rule);
    }
    return found;
}

static int lq_add_by_group(const char *group, RuleNode *list, RuleInfo *rule)
{
    int found = 0;
    for (RuleNode *n = list; n; n = n->next) {
        int take = n->ruleinfo->id != rule->id && n->ruleinfo->group &&
                   LQ_WordMatch(group, n->ruleinfo->group);
        if (take) {
            lq_attach(n, rule, 1);
            found = 1;
        }
        if (n->child)
            found |= lq_add_by_group(group, n->child, rule);
    }
    return found;
}

static int lq_add_by_category(RuleNode *list, RuleInfo *rule)
{
    for (RuleNode *n = list; n; n = n->next) {
        if (n->ruleinfo->category == rule->category) {
            lq_attach(n, rule, 1);
            return 1;
        }
    }
    return 0;
}

int _AddtoRule(int id, int level, const char *group, RuleNode *list, RuleInfo *rule)
{
    if (list == NULL)
        list = rulenode;
    if (id)
        return lq_add_by_id(id, list, rule);
    if (level)
        return lq_add_by_level(level, list, rule);
    if (group)
        return lq_add_by_group(group, list, rule);
    return lq_add_by_category(list, rule);
}

static int lq_add_by_sids(RuleInfo *rule)
{
    const char *s = rule->if_sid;
    int at_start = 1;
    for (; *s; s++) {
        if (*s == ' ' || *s == ',') {
            at_start = 1;
            continue;
        }
        if (*s < '0' || *s > '9')
            ErrorExit("rules_list: Signature ID must be an integer. Exiting...");
        if (at_start) {
            int id = atoi(s);
            if (!_AddtoRule(id, 0, NULL, NULL, rule))
                ErrorExit("rules_list: Signature ID '%d' not found. Invalid 'if_sid'.", id);
            at_start = 0;
        }
    }
    return 0;
}

int LQ_AddChild(RuleInfo *rule)
{
    if (rule == NULL) {
        merror("rules_list: Passing a NULL rule. Inconsistent state");
        return 1;
    }
    if (rule->if_sid)
        return lq_add_by_sids(rule);
    if (rule->if_level) {
        int level = atoi(rule->if_level);
        if (level == 0) {
            merror("Invalid level (atoi)");
            return 1;
        }
        level *= 100;
        if (!_AddtoRule(0, level, NULL, NULL, rule))
            ErrorExit("rules_list: Level ID '%d' not found. Invalid 'if_level'.", level);
        return 0;
    }
    if (rule->if_group) {
        if (!_AddtoRule(0, 0, rule->if_group, NULL, rule))
            ErrorExit("rules_list: Group '%s' not found. Invalid 'if_group'.", rule->if_group);
        return 0;
    }
    if (!_AddtoRule(0, 0, NULL, NULL, rule))
        ErrorExit("rules_list: Category '%d' not found. Invalid 'category'.", rule->category);
    return 0;
}

static void lq_copy_rule(RuleInfo *dst, const RuleInfo *src)
{
    dst->level = src->level;
    dst->maxsize = src->maxsize;
    dst->frequency = src->frequency;
    dst->timeframe = src->timeframe;
    dst->group = src->group;
    dst->match = src->match;
    dst->regex = src->regex;
    dst->day_time = src->day_time;
    dst->week_day = src->week_day;
    dst->srcip = src->srcip;
    dst->dstip = src->dstip;
    dst->srcport = src->srcport;
    dst->dstport = src->dstport;
    dst->user = src->user;
    dst->url = src->url;
    dst->id_pt = src->id_pt;
    dst->status = src->status;
    dst->hostname = src->hostname;
    dst->program_name = src->program_name;
    dst->extra_data = src->extra_data;
    dst->action = src->action;
    dst->description = src->description;
    dst->info = src->info;
    dst->cve = src->cve;
    dst->if_matched_regex = src->if_matched_regex;
    dst->if_matched_group = src->if_matched_group;
    dst->if_matched_sid = src->if_matched_sid;
    dst->alert_opts = src->alert_opts;
    dst->context_opts = src->context_opts;
    dst->context = src->context;
    dst->decoded_as = src->decoded_as;
}

static int lq_overwrite(RuleNode *list, RuleInfo *rule, int id)
{
    for (RuleNode *n = list; n; n = n->next) {
        if (n->ruleinfo->id == id) {
            lq_copy_rule(n->ruleinfo, rule);
            return 1;
        }
        if (n->child && lq_overwrite(n->child, rule, id))
            return 1;
    }
    return 0;
}

int LQ_AddRuleInfo(RuleNode *list, RuleInfo *rule, int id)
{
    return lq_overwrite(list ? list : rulenode, rule, id);
}

static void lq_mark_id(RuleNode *list, RuleInfo *rule)
{
    for (RuleNode *n = list; n; n = n->next) {
        RuleInfo *r = n->ruleinfo;
        if (r->id == rule->if_matched_sid) {
            if (r->sid_prev_matched == NULL) {
                r->sid_prev_matched = LQList_Create();
                if (r->sid_prev_matched == NULL)
                    ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
            }
            rule->sid_search = r->sid_prev_matched;
        }
        if (n->child)
            lq_mark_id(n->child, rule);
    }
}

void LQ_MarkID(RuleNode *list, RuleInfo *rule)
{
    lq_mark_id(list ? list : rulenode, rule);
}

static void lq_mark_group(RuleNode *list, RuleInfo *rule)
{
    for (RuleNode *n = list; n; n = n->next) {
        RuleInfo *r = n->ruleinfo;
        if (r->group && LQMatch_Execute(r->group, strlen(r->group), rule->if_matched_group)) {
            LQList **g = _zr_realloc(r->group_prev_matched,
                                     (size_t)(r->group_prev_matched_sz + 2) * sizeof(LQList *));
            if (g == NULL)
                ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
            g[r->group_prev_matched_sz] = rule->group_search;
            g[r->group_prev_matched_sz + 1] = NULL;
            r->group_prev_matched = g;
            r->group_prev_matched_sz++;
        }
        if (n->child)
            lq_mark_group(n->child, rule);
    }
}

void LQ_MarkGroup(RuleNode *list, RuleInfo *rule)
{
    lq_mark_group(list ? list : rulenode, rule);
}

void AddHash_Rule(RuleNode *list)
{
    LQHash *h = lq_rule_hash();
    for (RuleNode *n = list; n; n = n->next) {
        char id[16];
        snprintf(id, sizeof(id), "%d", n->ruleinfo->id);
        char *key = _zr_strdup(id);
        if (key == NULL)
            ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
        if (LQHash_Add(h, key, n->ruleinfo) != 2)
            _zr_free(key);
        if (n->child)
            AddHash_Rule(n->child);
    }
}
