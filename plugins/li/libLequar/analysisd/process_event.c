/* The per-message pipeline: clean, decode, walk the rule tree, apply the
 * ignore settings, hand the alert to the host and keep the alerted event in
 * the history. Kept apart from the start-up so that a program may supply
 * its own LQ_ProcessEvent. */
#include <assert.h>
#include <string.h>

#include "analysisd.h"
#include "decoders/decoder.h"
#include "lq_clock.h"

static const char *const ARGV0 = "plugins/li/libLequar/analysisd/analysisd";

/* ---- rule test ---- */

static int lq_match_field(LQMatch *m, const char *field)
{
    return field && LQMatch_Execute(field, strlen(field), m);
}

static int lq_packet_tests(const RuleInfo *r, const Eventinfo *lf)
{
    if (r->srcip && !(lf->srcip && LQ_IPFoundList(lf->srcip, r->srcip)))
        return 0;
    if (r->dstip && !(lf->dstip && LQ_IPFoundList(lf->dstip, r->dstip)))
        return 0;
    if (r->srcport && !lq_match_field(r->srcport, lf->srcport))
        return 0;
    if (r->dstport && !lq_match_field(r->dstport, lf->dstport))
        return 0;
    return 1;
}

static int lq_extra_tests(const RuleInfo *r, const Eventinfo *lf)
{
    if (r->user) {
        const char *u = lf->dstuser ? lf->dstuser : lf->srcuser;
        if (!lq_match_field(r->user, u))
            return 0;
    }
    if (r->maxsize && lf->size < (uint64_t)r->maxsize)
        return 0;
    if (r->day_time) {
        char hhmm[6];
        memcpy(hhmm, lf->hour, 5); /* "HH:MM" of "HH:MM:SS" */
        hhmm[5] = '\0';
        if (!LQ_IsonTime(hhmm, r->day_time))
            return 0;
    }
    if (r->week_day && !LQ_IsonDay(__crt_wday, r->week_day))
        return 0;
    if (r->extra_data && !lq_match_field(r->extra_data, lf->data))
        return 0;
    if (r->hostname && !lq_match_field(r->hostname, lf->location) &&
        !lq_match_field(r->hostname, lf->hostname))
        return 0;
    if (r->status && !lq_match_field(r->status, lf->status))
        return 0;
    return 1;
}

/* The rule's own tests, in the order cheapest first. */
static int lq_rule_tests(RuleInfo *r, Eventinfo *lf)
{
    if (r->decoded_as && lf->decoder->id != r->decoded_as)
        return 0;
    if (r->program_name &&
        !(lf->program_name && LQMatch_Execute(lf->program_name, lf->p_name_size, r->program_name)))
        return 0;
    if (r->id_pt && !lq_match_field(r->id_pt, lf->id))
        return 0;
    if (r->match && !LQMatch_Execute(lf->log, lf->size, r->match))
        return 0;
    if (r->regex && !LQRegex_Execute(lf->log, r->regex))
        return 0;
    if (r->action && !(lf->action && strcmp(r->action, lf->action) == 0))
        return 0;
    if (r->url && !lq_match_field(r->url, lf->url))
        return 0;
    if ((r->alert_opts & LQ_PACKET_INFO) && !lq_packet_tests(r, lf))
        return 0;
    if ((r->alert_opts & LQ_EXTRA_INFO) && !lq_extra_tests(r, lf))
        return 0;
    if (r->alert_opts & LQ_FTS) {
        if (!lf->decoder->fts || !FTS(lf))
            return 0;
    }
    if (r->context && !(r->event_search && r->event_search(lf, r)))
        return 0;
    return 1;
}

RuleInfo *LQ_CheckIfRuleMatch(Eventinfo *lf, RuleNode *curr_node)
{
    RuleInfo *r = curr_node->ruleinfo;
    if (r == NULL) {
        merror("%s: Inconsistent state. currently rule NULL", ARGV0);
        return NULL;
    }
    if (!lq_rule_tests(r, lf))
        return NULL;
    RuleInfo *m = LQ_CheckChildren(lf, curr_node);
    if (m)
        return m;
    return (r->alert_opts & LQ_NO_ALERT) ? NULL : r;
}

/* ---- pipeline ---- */

/* Events that do not enter the history are released here; the rule they
 * may carry (alert-decoder events) is borrowed and never had list nodes. */
static void lq_drop_event(Eventinfo *lf)
{
    if (Config.logall)
        LQ_Store(lf);
    lf->generated_rule = NULL;
    lf->sid_node = NULL;
    Free_Eventinfo(lf);
}

static RuleInfo *lq_rule_walk(Eventinfo *lf)
{
    RuleNode *node = LQ_GetFirstRule();
    if (node == NULL)
        ErrorExit("%s: Rules in an inconsistent state. Exiting.", ARGV0);
    if (lf->decoder->type == LQ_CAT_ALERT)
        return lf->generated_rule;
    for (; node; node = node->next) {
        if (node->ruleinfo->category != lf->decoder->type)
            continue;
        RuleInfo *m = LQ_CheckIfRuleMatch(lf, node);
        if (m)
            return m;
    }
    return NULL;
}

/* Ignore time: 1 when the alert is suppressed. */
static int lq_ignore_time(RuleInfo *r, const Eventinfo *lf)
{
    if (r->ignore_time == 0)
        return 0;
    if (r->time_ignored) {
        if (lf->time - r->time_ignored < r->ignore_time)
            return 1;
        r->time_ignored = 0;
        return 0;
    }
    r->time_ignored = lf->time;
    return 0;
}

static void lq_keep_event(Eventinfo *lf, RuleInfo *r)
{
    if (r->sid_prev_matched) {
        if (!LQList_AddData(r->sid_prev_matched, lf))
            merror("%s: Unable to add data to sig list.", ARGV0);
        else
            lf->sid_node = r->sid_prev_matched->last;
    } else if (r->group_prev_matched) {
        for (int i = 0; i < r->group_prev_matched_sz; i++)
            if (!LQList_AddData(r->group_prev_matched[i], lf))
                merror("%s: Unable to add data to grp list.", ARGV0);
    }
    LQ_AddEvent(lf);
    if (Config.logall)
        LQ_Store(lf);
}

void LQ_ProcessEvent(char *msg)
{
    if (NULL_Decoder == NULL) {
        /* no decoder file was read: the analysis has not been started */
        merror("%s: Analysis not started, message dropped: %s", ARGV0, msg);
        return;
    }
    Eventinfo *lf = _zr_calloc(1, sizeof(Eventinfo));
    if (lf == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    c_time = lq_now();
    Zero_Eventinfo(lf);
    if (LQ_CleanMSG(msg, lf) < 0) {
        merror("%s(1222): Invalid msg: %s", ARGV0, msg);
        Free_Eventinfo(lf);
        return;
    }
    currently_rule = NULL;
    lf->size = strlen(lf->log);
    if (msg[0] == '3') {
        if (DecodeHostinfo(lf) == 0) {
            lq_drop_event(lf);
            return;
        }
    } else {
        DecodeEvent(lf);
    }
    if (lf->decoder->type == LQ_CAT_FIREWALL && Config.logfw)
        FW_Log(lf);

    if (lf->decoder->type == LQ_CAT_ALERT && lf->generated_rule == NULL && LQ_GetFirstRule()) {
        Free_Eventinfo(lf);
        return;
    }
    RuleInfo *r = currently_rule = lq_rule_walk(lf);
    if (r == NULL || r->level == 0 || lq_ignore_time(r, lf)) {
        lq_drop_event(lf);
        return;
    }
    lf->generated_rule = r;
    if (r->ckignore && IGnore(lf)) {
        lf->generated_rule = NULL;
        lq_drop_event(lf);
        return;
    }
    if (r->ignore)
        AddtoIGnore(lf);
    if (r->alert_opts & LQ_LOG)
        LQ_Log(lf);
    lq_keep_event(lf, r);
}
