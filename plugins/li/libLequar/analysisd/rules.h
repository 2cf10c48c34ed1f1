/* The rule record, the rule tree and the event analysis.
 *
 * Rules form a tree: top-level rules are tried for every event whose decoder
 * type equals their category, children only below a matching rule, and the
 * deepest matching descendant wins. Siblings are kept sorted by level,
 * highest first, equal levels in reading order. */
#ifndef LQ_RULES_H
#define LQ_RULES_H

#include <stdint.h>
#include <time.h>

#include "eventinfo.h"
#include "lq_deps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Alert options */
#define LQ_FTS          0x001
#define LQ_EMAIL        0x002
#define LQ_LOG          0x004
#define LQ_NO_ALERT     0x010
#define LQ_OVERWRITE    0x020
#define LQ_PACKET_INFO  0x040
#define LQ_EXTRA_INFO   0x100
#define LQ_SAME_EXTRA   0x200

/* Context options */
#define LQ_SAME_USER     0x01
#define LQ_SAME_SRCIP    0x02
#define LQ_SAME_ID       0x04
#define LQ_SAME_LOCATION 0x08
#define LQ_DIFFERENT_URL 0x10
#define LQ_SAME_SRCPORT  0x20
#define LQ_SAME_DSTPORT  0x40

/* Categories / decoder types */
#define LQ_CAT_SYSLOG    1
#define LQ_CAT_IDS       2
#define LQ_CAT_FIREWALL  3
#define LQ_CAT_WEBLOG    7
#define LQ_CAT_SQUID     8
#define LQ_CAT_WINDOWS   9
#define LQ_CAT_HOSTINFO 10
#define LQ_CAT_LEQUAR   11
#define LQ_CAT_ALERT    12

#define LQ_LAST_EVENTS_SLOTS 12

typedef struct _RuleInfo {
    int id;
    int level;
    int maxsize;
    int frequency;
    int timeframe;
    uint8_t context;
    int time_ignored;     /* start of the running ignore time, 0 when none */
    int ignore_time;
    int ignore;           /* ignore set */
    int ckignore;         /* check-ignore set */
    int group_prev_matched_sz;
    int __frequency;      /* counter of the last correlation search */
    char **last_events;
    uint16_t alert_opts;
    uint16_t context_opts;
    uint8_t category;
    uint16_t decoded_as;
    LQList *sid_prev_matched;
    LQList *sid_search;
    LQList **group_prev_matched;
    LQList *group_search;
    Eventinfo *(*event_search)(Eventinfo *lf, struct _RuleInfo *rule);
    char *group;
    LQMatch *match;
    LQRegex *regex;
    char *day_time;
    char *week_day;
    lq_ip **srcip;
    lq_ip **dstip;
    LQMatch *srcport;
    LQMatch *dstport;
    LQMatch *user;
    LQMatch *url;
    LQMatch *id_pt;
    LQMatch *status;
    LQMatch *hostname;
    LQMatch *program_name;
    LQMatch *extra_data;
    char *action;
    char *description;
    char *info;
    char *cve;
    char *if_sid;
    char *if_level;
    char *if_group;
    LQRegex *if_matched_regex;
    LQMatch *if_matched_group;
    int if_matched_sid;
} RuleInfo;

struct lq_child_index;

typedef struct _RuleNode {
    RuleInfo *ruleinfo;
    struct _RuleNode *next;
    struct _RuleNode *child;
    struct lq_child_index *index; /* of the children, or NULL (rule_index.c) */
} RuleNode;

extern RuleNode *rulenode;
extern RuleInfo *currently_rule;
extern time_t c_time;
extern char __shost[512];

/* Tree */
void Rules_OP_CreateRules(void);
void LQ_CreateRuleList(void);
RuleNode *LQ_GetFirstRule(void);
void LQ_AddRule(RuleInfo *rule);
RuleNode *_LQ_AddRule(RuleNode *list, RuleInfo *rule);
int LQ_AddChild(RuleInfo *rule);
int _AddtoRule(int id, int level, const char *group, RuleNode *list, RuleInfo *rule);
int LQ_AddRuleInfo(RuleNode *list, RuleInfo *rule, int id);
void LQ_MarkID(RuleNode *list, RuleInfo *rule);
void LQ_MarkGroup(RuleNode *list, RuleInfo *rule);
void AddHash_Rule(RuleNode *list);

/* Child index (rule_index.c): per sibling list of at least
 * lq_index_min_children (8) rules, the children by the two cheap necessary tests
 * of a rule, its decoded-as id and a program name given as one literal
 * ("^name$"). The walk tries only the children that can match, in tree
 * order, so the same rule wins as without it. lq_rule_index switches its
 * use (1, the default); LQ_IndexRules builds it over the whole tree. */
extern int lq_index_min_children;
extern int lq_rule_index;
void LQ_IndexRules(void);
/* The first child of node that matches the event (LQ_CheckIfRuleMatch on
 * each child in tree order), or NULL. */
RuleInfo *LQ_CheckChildren(Eventinfo *lf, RuleNode *node);

/* Reader */
int Rules_OP_ReadRules(const char *name);
int getattributes(char **names, char **values, int *id, int *level, int *maxsize,
                  int *timeframe, int *frequency, int *accuracy, int *noalert,
                  int *ignore_time, int *overwrite);
RuleInfo *zerorulemember(int id, int level, int maxsize, int frequency, int timeframe,
                         int noalert, int ignore_time, int overwrite);
char *loadmemory(char *at, const char *str);
int _setlevels(RuleNode *list, int depth);

/* Analysis */
void LQ_AnalysisdInit(const char *cfgfile);
void LQ_ProcessEvent(char *msg);
RuleInfo *LQ_CheckIfRuleMatch(Eventinfo *lf, RuleNode *curr_node);

#ifdef __cplusplus
}
#endif

#endif
