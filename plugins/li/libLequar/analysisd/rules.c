/* Rule file reader (LArules.xml): one RuleInfo per <rule>, its patterns
 * compiled, placed in the rule tree. The first error fails the file. */
#include <assert.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "rules.h"
#include "analysisd.h"
#include "decoders/decoder.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/rules";

#define LQ_RULE_TEXT_FIRST_MAX 2047
#define LQ_RULE_TEXT_PART_MAX 2048

/* Pattern texts collected while a rule is read, compiled at its end. */
typedef struct {
    char *regex;
    char *match;
    char *id;
    char *srcport;
    char *dstport;
    char *status;
    char *hostname;
    char *extra_data;
    char *program_name;
    char *user;
    char *url;
    char *if_matched_group;
    char *if_matched_regex;
} lq_rule_texts;

/* Appends str to at. Null after reporting when a limit is passed or memory
 * runs out; the caller fails the rule, since dropping a pattern would make
 * the rule match more than written. */
char *loadmemory(char *at, const char *str)
{
    size_t add = strlen(str);
    size_t have = at ? strlen(at) : 0;
    int too_long = at == NULL ? add > LQ_RULE_TEXT_FIRST_MAX
                              : have > LQ_RULE_TEXT_PART_MAX || add > LQ_RULE_TEXT_PART_MAX;
    return LQ_TextAppend(ARGV0, at, str, too_long);
}

/* ---- attributes ---- */

static int lq_num_attr(const char *value, int width, int *out, const char *what)
{
    if (!LQ_StrIsNum(value)) {
        merror("rules_op: Invalid %s: %s. Must be integer", what, value);
        return -1;
    }
    char buf[8];
    snprintf(buf, sizeof(buf), "%.*s", width, value);
    *out = atoi(buf);
    return 0;
}

int getattributes(char **names, char **values, int *id, int *level, int *maxsize, int *timeframe,
                  int *frequency, int *accuracy, int *noalert, int *ignore_time, int *overwrite)
{
    for (int i = 0; names[i]; i++) {
        const char *n = names[i], *v = values[i];
        if (v == NULL) {
            merror("rules_op: Attribute \"%s\" without value.", n);
            return -1;
        }
        int r = 0;
        if (strcasecmp(n, "id") == 0)
            r = lq_num_attr(v, 6, id, "rule id");
        else if (strcasecmp(n, "level") == 0)
            r = lq_num_attr(v, 4, level, "level");
        else if (strcasecmp(n, "maxsize") == 0)
            r = lq_num_attr(v, 4, maxsize, "maxsize");
        else if (strcasecmp(n, "timeframe") == 0)
            r = lq_num_attr(v, 5, timeframe, "timeframe");
        else if (strcasecmp(n, "frequency") == 0)
            r = lq_num_attr(v, 4, frequency, "frequency");
        else if (strcasecmp(n, "accuracy") == 0)
            r = lq_num_attr(v, 4, accuracy, "accuracy");
        else if (strcasecmp(n, "ignore") == 0)
            r = lq_num_attr(v, 4, ignore_time, "ignore_time");
        else if (strcasecmp(n, "noalert") == 0)
            *noalert = 1;
        else if (strcasecmp(n, "overwrite") == 0) {
            if (strcmp(v, "yes") == 0)
                *overwrite = 1;
            else if (strcmp(v, "no") == 0)
                *overwrite = 0;
            else {
                merror("rules_op: Invalid overwrite: %s. Can only by 'yes' or 'no'.", v);
                return -1;
            }
        } else {
            merror("rules_op: Invalid attribute \"%s\". Only id, level, maxsize, accuracy, "
                   "noalert and timeframe are allowed.", n);
            return -1;
        }
        if (r < 0)
            return -1;
    }
    return 0;
}

RuleInfo *zerorulemember(int id, int level, int maxsize, int frequency, int timeframe,
                         int noalert, int ignore_time, int overwrite)
{
    RuleInfo *r = _zr_calloc(1, sizeof(RuleInfo));
    if (r == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    r->category = LQ_CAT_SYSLOG;
    r->id = id;
    r->level = level;
    r->maxsize = maxsize;
    r->frequency = frequency;
    r->timeframe = timeframe;
    r->ignore_time = ignore_time;
    if (frequency > _max_freq)
        _max_freq = frequency;
    if (timeframe > _max_timeframe)
        _max_timeframe = timeframe;
    if (noalert)
        r->alert_opts |= LQ_NO_ALERT;
    if (level >= Config.email_alert_level)
        r->alert_opts |= LQ_EMAIL;
    if (level >= Config.log_alert_level)
        r->alert_opts |= LQ_LOG;
    if (overwrite)
        r->alert_opts |= LQ_OVERWRITE;
    return r;
}

/* ---- child elements ---- */

typedef struct {
    const char *name;
    int in_rule;     /* 1: a RuleInfo text field, 0: a pattern text */
    size_t off;
    uint16_t alert;  /* alert option set by the element */
    int context;     /* the element starts a correlation */
} lq_text_elem;

#define RT(f) 0, offsetof(lq_rule_texts, f)
#define RR(f) 1, offsetof(RuleInfo, f)
static const lq_text_elem lq_text_elems[] = {
    {"regex", RT(regex), 0, 0},
    {"match", RT(match), 0, 0},
    {"info", RR(info), 0, 0},
    {"cve", RR(cve), 0, 0},
    {"description", RR(description), 0, 0},
    {"group", RR(group), 0, 0},
    {"user", RT(user), LQ_EXTRA_INFO, 0},
    {"id", RT(id), 0, 0},
    {"srcport", RT(srcport), LQ_PACKET_INFO, 0},
    {"dstport", RT(dstport), LQ_PACKET_INFO, 0},
    {"status", RT(status), LQ_EXTRA_INFO, 0},
    {"hostname", RT(hostname), LQ_EXTRA_INFO, 0},
    {"extra_data", RT(extra_data), LQ_EXTRA_INFO, 0},
    {"program_name", RT(program_name), 0, 0},
    {"url", RT(url), 0, 0},
    {"action", RR(action), 0, 0},
    {"if_sid", RR(if_sid), 0, 0},
    {"if_group", RR(if_group), 0, 0},
    {"if_matched_regex", RT(if_matched_regex), 0, 1},
    {"if_matched_group", RT(if_matched_group), 0, 1},
};
#undef RT
#undef RR

typedef struct {
    const char *name;
    int exact;        /* name compared with case */
    uint16_t ctx_set;
    uint16_t ctx_clear;
    uint16_t alert_set;
} lq_flag_elem;

static const lq_flag_elem lq_flag_elems[] = {
    {"same_source_ip", 0, LQ_SAME_SRCIP, 0, 0},
    {"not_same_source_ip", 0, 0, LQ_SAME_SRCIP, 0},
    {"same_src_port", 0, LQ_SAME_SRCPORT, 0, LQ_SAME_EXTRA},
    {"same_dst_port", 0, LQ_SAME_DSTPORT, 0, LQ_SAME_EXTRA},
    {"same_id", 1, LQ_SAME_ID, 0, 0},
    {"not_same_id", 1, 0, LQ_SAME_ID, 0},
    {"different_url", 1, LQ_DIFFERENT_URL, 0, LQ_SAME_EXTRA},
    {"same_user", 0, LQ_SAME_USER, 0, LQ_SAME_EXTRA},
    {"not_same_user", 0, 0, LQ_SAME_USER, 0},
    {"same_location", 0, LQ_SAME_LOCATION, 0, LQ_SAME_EXTRA},
    {"not_same_agent", 0, 0, LQ_SAME_LOCATION, 0},
    {"if_fts", 0, 0, 0, LQ_FTS},
};

static const struct {
    const char *word;
    int cat;
} lq_categories[] = {
    {"firewall", 3}, {"ids", 2}, {"syslog", 1}, {"web-log", 7},
    {"squid", 8},    {"windows", 9}, {"lequar", 11},
};

static int lq_ignore_words(const char *v)
{
    static const struct {
        const char *w;
        int bit;
    } words[] = {{"user", FTS_DSTUSER}, {"srcip", FTS_SRCIP}, {"dstip", FTS_DSTIP}, {"id", FTS_ID},
                 {"location", FTS_LOCATION}, {"data", FTS_DATA}, {"name", FTS_NAME}};
    int set = 0;
    for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); i++)
        if (strstr(v, words[i].w))
            set |= words[i].bit;
    return set;
}

static int lq_add_ip(lq_ip ***list, const char *text)
{
    int n = 0;
    while (*list && (*list)[n])
        n++;
    lq_ip **l = _zr_realloc(*list, (size_t)(n + 2) * sizeof(lq_ip *));
    lq_ip *e = _zr_calloc(1, sizeof(lq_ip));
    if (l == NULL || e == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    l[n] = e;
    l[n + 1] = NULL;
    *list = l;
    if (!LQ_IsValidIP(text, e)) {
        merror("%s(1237): Invalid ip address: '%s'.", ARGV0, text);
        return -1;
    }
    return 0;
}

static int lq_elem_text(RuleInfo *r, lq_rule_texts *t, const char *n, const char *v)
{
    for (size_t i = 0; i < sizeof(lq_text_elems) / sizeof(lq_text_elems[0]); i++) {
        const lq_text_elem *e = &lq_text_elems[i];
        if (strcasecmp(n, e->name) != 0)
            continue;
        char **slot = (char **)((char *)(e->in_rule ? (void *)r : (void *)t) + e->off);
        *slot = loadmemory(*slot, v);
        if (*slot == NULL)
            return -1;
        r->alert_opts |= e->alert;
        if (e->context)
            r->context = 1;
        return 0;
    }
    return 1;
}

static int lq_elem_flag(RuleInfo *r, const char *n)
{
    for (size_t i = 0; i < sizeof(lq_flag_elems) / sizeof(lq_flag_elems[0]); i++) {
        const lq_flag_elem *f = &lq_flag_elems[i];
        if (f->exact ? strcmp(n, f->name) != 0 : strcasecmp(n, f->name) != 0)
            continue;
        r->context_opts = (uint16_t)((r->context_opts | f->ctx_set) & ~f->ctx_clear);
        r->alert_opts |= f->alert_set;
        return 0;
    }
    return 1;
}

static int lq_elem_options(RuleInfo *r, const char *v)
{
    if (strcmp(v, "alert_by_email") == 0)
        r->alert_opts |= LQ_EMAIL;
    else if (strcmp(v, "no_email_alert") == 0)
        r->alert_opts &= (uint16_t)~LQ_EMAIL;
    else if (strcmp(v, "log_alert") == 0)
        r->alert_opts |= LQ_LOG;
    else if (strcmp(v, "no_log") == 0)
        r->alert_opts &= (uint16_t)~LQ_LOG;
    else {
        merror("%s(1235): Invalid value for element '%s': %s.", ARGV0, "options", v);
        merror("%s: Invalid option '%s' for rule '%d'.", ARGV0, "options", r->id);
        return -1;
    }
    return 0;
}

static int lq_elem_category(RuleInfo *r, const char *v)
{
    for (size_t i = 0; i < sizeof(lq_categories) / sizeof(lq_categories[0]); i++)
        if (strcmp(v, lq_categories[i].word) == 0) {
            r->category = (uint8_t)lq_categories[i].cat;
            return 0;
        }
    merror("%s(1273): Invalid category '%s' chosen.", ARGV0, v);
    return -1;
}

static int lq_1274(const char *n, const char *v)
{
    merror("%s(1274): Invalid configuration. Element '%s': %s.", ARGV0, n, v);
    return -1;
}

/* Elements with their own checks. 1 when the name is not one of them. */
static int lq_elem_checked(RuleInfo *r, const char *n, const char *v)
{
    if (strcasecmp(n, "decoded_as") == 0) {
        r->decoded_as = (uint16_t)getDecoderfromlist(v);
        if (r->decoded_as == 0) {
            merror("%s: Invalid decoder name: '%s'.", ARGV0, v);
            return -1;
        }
        return 0;
    }
    if (strcasecmp(n, "time") == 0) {
        if ((r->day_time = LQ_IsValidTime(v)) == NULL)
            return lq_1274(n, v);
        r->alert_opts |= LQ_EXTRA_INFO;
        return 0;
    }
    if (strcasecmp(n, "weekday") == 0) {
        if ((r->week_day = LQ_IsValidDay(v)) == NULL)
            return lq_1274(n, v);
        r->alert_opts |= LQ_EXTRA_INFO;
        return 0;
    }
    if (strcasecmp(n, "srcip") == 0 || strcasecmp(n, "dstip") == 0) {
        r->alert_opts |= LQ_PACKET_INFO;
        return lq_add_ip(strcasecmp(n, "srcip") == 0 ? &r->srcip : &r->dstip, v);
    }
    if (strcasecmp(n, "category") == 0)
        return lq_elem_category(r, v);
    if (strcasecmp(n, "if_level") == 0) {
        if (!LQ_StrIsNum(v))
            return lq_1274("if_level", v);
        r->if_level = loadmemory(r->if_level, v);
        return r->if_level ? 0 : -1;
    }
    if (strcasecmp(n, "if_matched_sid") == 0) {
        if (!LQ_StrIsNum(v))
            return lq_1274("if_matched_sid", v);
        r->context = 1;
        r->if_matched_sid = atoi(v);
        return 0;
    }
    if (strcasecmp(n, "options") == 0)
        return lq_elem_options(r, v);
    if (strcasecmp(n, "ignore") == 0) {
        r->ignore |= lq_ignore_words(v);
        if (r->ignore == 0) {
            merror("%s: Wrong ignore option: '%s'", ARGV0, v);
            return -1;
        }
        return 0;
    }
    if (strcasecmp(n, "check_if_ignored") == 0) {
        int set = lq_ignore_words(v);
        r->ignore |= set & FTS_DATA;
        r->ckignore |= set & ~FTS_DATA;
        if (r->ckignore == 0) {
            merror("%s: Wrong check_if_ignored option: '%s'", ARGV0, v);
            return -1;
        }
        return 0;
    }
    return 1;
}

static int lq_read_elements(RuleInfo *r, lq_rule_texts *t, xml_node **el)
{
    for (int k = 0; el[k]; k++) {
        const char *n = el[k]->element, *v = el[k]->content;
        if (n == NULL || v == NULL)
            return 0;
        int rc = lq_elem_text(r, t, n, v);
        if (rc == 1)
            rc = lq_elem_flag(r, n);
        if (rc == 1)
            rc = lq_elem_checked(r, n, v);
        if (rc == 1) {
            merror("%s: Invalid option '%s' for rule '%d'.", ARGV0, n, r->id);
            return -1;
        }
        if (rc < 0)
            return -1;
    }
    return 0;
}

/* ---- compiling ---- */

static int lq_compile_match(LQMatch **out, char *text)
{
    if (text == NULL)
        return 0;
    LQMatch *m = _zr_calloc(1, sizeof(LQMatch));
    if (m == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (!LQMatch_Compile(text, m, 0)) {
        merror("%s(1450): Syntax error on regex: '%s': %d.", ARGV0, text, m->error);
        return -1;
    }
    *out = m;
    _zr_free(text);
    return 0;
}

static int lq_compile_regex(LQRegex **out, char *text)
{
    if (text == NULL)
        return 0;
    LQRegex *m = _zr_calloc(1, sizeof(LQRegex));
    if (m == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (!LQRegex_Compile(text, m, 0)) {
        merror("%s(1450): Syntax error on regex: '%s': %d.", ARGV0, text, m->error);
        return -1;
    }
    *out = m;
    _zr_free(text);
    return 0;
}

static int lq_compile_rule(RuleInfo *r, lq_rule_texts *t)
{
    if (lq_compile_regex(&r->regex, t->regex) < 0 ||
        lq_compile_match(&r->match, t->match) < 0 ||
        lq_compile_match(&r->id_pt, t->id) < 0 ||
        lq_compile_match(&r->srcport, t->srcport) < 0 ||
        lq_compile_match(&r->dstport, t->dstport) < 0 ||
        lq_compile_match(&r->status, t->status) < 0 ||
        lq_compile_match(&r->hostname, t->hostname) < 0 ||
        lq_compile_match(&r->extra_data, t->extra_data) < 0 ||
        lq_compile_match(&r->program_name, t->program_name) < 0 ||
        lq_compile_match(&r->user, t->user) < 0 ||
        lq_compile_match(&r->url, t->url) < 0 ||
        lq_compile_match(&r->if_matched_group, t->if_matched_group) < 0 ||
        lq_compile_regex(&r->if_matched_regex, t->if_matched_regex) < 0)
        return -1;
    return 0;
}

static char *lq_dup(const char *s)
{
    char *c = _zr_strdup(s);
    if (c == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    return c;
}

/* Placement in the tree and the correlation search. */
static int lq_place_rule(RuleInfo *r)
{
    if (r->id <= 9)
        LQ_AddRule(r);
    else if (!(r->alert_opts & LQ_OVERWRITE))
        LQ_AddChild(r);
    else if (!LQ_AddRuleInfo(NULL, r, r->id)) {
        merror("%s: Overwrite rule '%d' not found.", ARGV0, r->id);
        return -1;
    }
    if (r->if_group) {
        _zr_free(r->if_group);
        r->if_group = NULL;
    }
    if (r->if_matched_sid) {
        r->event_search = Search_LastSids;
        LQ_MarkID(NULL, r);
    } else if (r->if_matched_group) {
        r->group_search = LQList_Create();
        if (r->group_search == NULL)
            ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
        LQ_MarkGroup(NULL, r);
        r->event_search = Search_LastGroups;
    } else if (r->context) {
        r->event_search = Search_LastEvents;
    }
    return 0;
}

static RuleInfo *lq_new_rule(xml_node *node, const char *group, int pos, int default_timeframe)
{
    if (node->attributes == NULL || node->values == NULL) {
        merror("%s: Invalid rule '%d'. You must specify an ID and a level at least.", ARGV0, pos);
        return NULL;
    }
    int id = -1, level = -1, maxsize = 0, timeframe = default_timeframe, frequency = 0;
    int accuracy = 1, noalert = 0, ignore_time = 0, overwrite = 0;
    if (getattributes(node->attributes, node->values, &id, &level, &maxsize, &timeframe,
                      &frequency, &accuracy, &noalert, &ignore_time, &overwrite) < 0) {
        merror("%s: Invalid attribute for rule.", ARGV0);
        return NULL;
    }
    if (id < 0 || level < 0) {
        merror("%s: No rule id or level specified for rule '%d'.", ARGV0, pos);
        return NULL;
    }
    RuleInfo *r = zerorulemember(id, level, maxsize, frequency, timeframe, noalert,
                                 ignore_time, overwrite);
    if (r->level == 0)
        r->level = 99;
    if (accuracy != 0)
        r->level *= 100;
    if (r->maxsize > 0)
        r->alert_opts |= LQ_EXTRA_INFO;
    r->group = lq_dup(group);
    return r;
}

static int lq_read_rule(const LQ_XML *xml, xml_node *node, const char *group, int pos,
                        int default_timeframe)
{
    if (strcasecmp(node->element, "rule") != 0) {
        merror("%s: Invalid configuration. '%s' is not a valid element.", ARGV0, node->element);
        return -1;
    }
    RuleInfo *r = lq_new_rule(node, group, pos, default_timeframe);
    if (r == NULL)
        return -1;
    xml_node **el = LQ_GetElementsbyNode(xml, node);
    if (el == NULL) {
        merror("%s: Rule '%d' without any option. It may lead to false positives and some "
               "other problems for the system. Exiting.", ARGV0, r->id);
        return -1;
    }
    lq_rule_texts t = {0};
    int rc = lq_read_elements(r, &t, el);
    LQ_ClearNode(el);
    if (rc < 0)
        return -1;
    if ((r->frequency || r->context_opts) && !r->context) {
        merror("%s: Invalid use of frequency/context options. Missing if_matched on rule '%d'.",
               ARGV0, r->id);
        return -1;
    }
    if (t.if_matched_group && !r->if_sid && !r->if_group)
        r->if_group = lq_dup(t.if_matched_group);
    if (r->if_matched_sid && !r->if_sid && !r->if_group) {
        char buf[16];
        snprintf(buf, sizeof(buf), "%d", r->if_matched_sid);
        r->if_sid = lq_dup(buf);
    }
    if (lq_compile_rule(r, &t) < 0)
        return -1;
    if (r->context) {
        r->last_events = _zr_calloc(LQ_LAST_EVENTS_SLOTS, sizeof(char *));
        if (r->last_events == NULL)
            ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    }
    return lq_place_rule(r);
}

/* Top-level elements: group elements with exactly one attribute, name. */
static int lq_check_groups(xml_node **nodes)
{
    for (int i = 0; nodes[i]; i++) {
        xml_node *g = nodes[i];
        if (g->element == NULL) {
            merror("%s(1232): Error reading XML. Unknown cause.", ARGV0);
            return -1;
        }
        if (strcasecmp(g->element, "group") != 0) {
            merror("rules_op: Invalid root element \"%s\".Only \"group\" is allowed", g->element);
            return -1;
        }
        if (g->attributes == NULL || g->values == NULL || g->attributes[0] == NULL ||
            g->values[0] == NULL || strcasecmp(g->attributes[0], "name") != 0 ||
            g->attributes[1] != NULL) {
            merror("rules_op: Invalid root element '%s'.Only the group name is allowed",
                   g->element);
            return -1;
        }
    }
    return 0;
}

static int lq_read_groups(const LQ_XML *xml, xml_node **nodes)
{
    int default_timeframe = getDefine_Int("analysisd", "default_timeframe", 60, 3600);
    if (lq_check_groups(nodes) < 0)
        return -1;
    for (int i = 0; nodes[i]; i++) {
        xml_node **rules = LQ_GetElementsbyNode(xml, nodes[i]);
        if (rules == NULL) {
            merror("%s: Group '%s' without any rule.", ARGV0, nodes[i]->values[0]);
            return -1;
        }
        int rc = 0;
        for (int j = 0; rc == 0 && rules[j]; j++)
            rc = lq_read_rule(xml, rules[j], nodes[i]->values[0], j, default_timeframe);
        LQ_ClearNode(rules);
        if (rc < 0)
            return -1;
    }
    return 0;
}

int Rules_OP_ReadRules(const char *name)
{
    /* a relative name is opened relative to the current directory */
    const char *path = name;
    LQ_XML xml;
    memset(&xml, 0, sizeof(xml));
    if (LQ_ReadXML(path, &xml) < 0) {
        merror("%s(1226): Error reading XML file '%s': %s (line %d).", ARGV0, path, xml.err,
               xml.err_line);
        LQ_ClearXML(&xml);
        return -1;
    }
    debug2("%s: read xml for rule.", ARGV0);
    if (LQ_ApplyVariables(&xml) != 0) {
        merror("%s(1227): Error applying XML variables '%s': %s.", ARGV0, path, xml.err);
        LQ_ClearXML(&xml);
        return -1;
    }
    debug2("%s: XML Variables applied.", ARGV0);
    xml_node **nodes = LQ_GetElementsbyNode(&xml, NULL);
    if (nodes == NULL) {
        int empty = xml.count == 0;
        LQ_ClearXML(&xml);
        if (empty)
            return 0;
        merror("%s(1202): Configuration error at '%s'. Exiting.", ARGV0, path);
        return -1;
    }
    int rc = lq_read_groups(&xml, nodes);
    LQ_ClearNode(nodes);
    LQ_ClearXML(&xml);
    return rc;
}

int _setlevels(RuleNode *list, int depth)
{
    int n = 0;
    for (RuleNode *node = list; node; node = node->next) {
        RuleInfo *r = node->ruleinfo;
        if (r->level == 9900)
            r->level = 0;
        else if (r->level > 99)
            r->level /= 100;
        debug1("%d : rule:%d, level %d, timeout: %d", depth, r->id, r->level, r->ignore_time);
        n++;
        if (node->child)
            n += _setlevels(node->child, depth + 1);
    }
    return n;
}
