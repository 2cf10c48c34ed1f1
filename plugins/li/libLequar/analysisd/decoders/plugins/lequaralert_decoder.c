/* Alert lines of another engine instance:
 *   "Alert Level: 5; Rule: 100101 - desc; Location: (agent) h->/var/log/secure;
 *    srcip: 10.0.0.1; user: root;  <log line>"
 * The event takes the rule named by the line (type 12: it carries its rule),
 * a location "host->oldlocation|location" and the embedded line as log.
 *
 * The line is trusted: whoever can write the watched file can raise an alert
 * for any rule id known to the engine. Watch only files that the forwarding
 * component alone writes. */
#include <stdio.h>
#include <string.h>

#include "../plugin_decoders.h"
#include "../../rules.h"
#include "../../analysisd.h"

static const char *const ARGV0 =
    "plugins/li/libLequar/analysisd/decoders/plugins/lequaralert_decoder";

#define LQ_ALERT_LOCATION_MAX 254

int LequarAlert_Decoder_Init(void)
{
    debug1("%s: Initializing LequarAlert decoder.", ARGV0);
    return 0;
}

/* Finds the rule named after "Alert Level:...; ...: ". */
static RuleInfo *lq_alert_rule(const char *log, const char **after)
{
    if (strncmp(log, "Alert Level:", 12) != 0)
        return NULL;
    const char *p = strchr(log, ';');
    if (p == NULL || (p = strstr(p, ": ")) == NULL)
        return NULL;
    p += 2;
    const char *end = strchr(p, ' ');
    if (end == NULL)
        return NULL;
    char id[32];
    size_t n = (size_t)(end - p);
    if (n >= sizeof(id))
        n = sizeof(id) - 1;
    memcpy(id, p, n);
    id[n] = '\0';
    LQHash *h = lq_rule_hash();
    RuleInfo *rule = h ? LQHash_Get(h, id) : NULL;
    if (rule == NULL) {
        merror("%s: Rule id '%s' not found internally.", ARGV0, id);
        return NULL;
    }
    *after = end;
    return rule;
}

static void lq_set_location(Eventinfo *lf, const char *value, size_t n)
{
    /* "host->old|value" or "host|value", at most 254 characters */
    const char *parts[4] = {lf->hostname, "->", lf->location, "|"};
    if (lf->hostname == lf->location) {
        parts[1] = "";
        parts[2] = "";
    }
    char loc[LQ_ALERT_LOCATION_MAX + 1];
    size_t len = 0;
    for (int i = 0; i < 4; i++) {
        size_t k = strlen(parts[i]);
        if (k > LQ_ALERT_LOCATION_MAX - len)
            k = LQ_ALERT_LOCATION_MAX - len;
        memcpy(loc + len, parts[i], k);
        len += k;
    }
    if (n > LQ_ALERT_LOCATION_MAX - len)
        n = LQ_ALERT_LOCATION_MAX - len;
    memcpy(loc + len, value, n);
    len += n;
    char *nl = LQ_TextCopy(ARGV0, loc, len);
    _zr_free(lf->location);
    lf->location = nl;
    lf->hostname = nl;
}

/* The optional "; srcip: x" / "; user: y" items. Returns the last ";" or
 * null when an item is not closed. */
static const char *lq_alert_items(Eventinfo *lf, const char *semi)
{
    while (semi[1] == ' ' && semi[2] != ' ' && semi[2] != '\0') {
        const char *item = semi + 2;
        const char *end = strchr(item, ';');
        if (end == NULL)
            return NULL;
        if (strncmp(item, "srcip: ", 7) == 0 && lf->srcip == NULL)
            lf->srcip = LQ_TextCopy(ARGV0, item + 7, (size_t)(end - item - 7));
        else if (strncmp(item, "user: ", 6) == 0 && lf->dstuser == NULL)
            lf->dstuser = LQ_TextCopy(ARGV0, item + 6, (size_t)(end - item - 6));
        semi = end;
    }
    return semi;
}

/* Replaces full log and log with the embedded line. The program name set
 * by the cleaning pointed into the old text: it is copied into the same
 * new block, which the event owns. */
static void lq_set_log(Eventinfo *lf, const char *rest)
{
    size_t n = strlen(rest);
    size_t pn = lf->program_name ? strlen(lf->program_name) : 0;
    char *block = _zr_malloc(n + 1 + pn + 1);
    if (block == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    memcpy(block, rest, n + 1);
    if (lf->program_name) {
        memcpy(block + n + 1, lf->program_name, pn + 1);
        lf->program_name = block + n + 1;
    }
    _zr_free(lf->full_log);
    lf->full_log = block;
    lf->log = block;
    lf->size = n;
}

int LequarAlert_Decoder_Exec(Eventinfo *lf)
{
    LQDecoder *dec = lq_plugin_current ? lq_plugin_current : lf->decoder;
    dec->type = LQ_CAT_ALERT;
    const char *p = NULL;
    RuleInfo *rule = lq_alert_rule(lf->log, &p);
    if (rule == NULL)
        return 0;
    p = strchr(p, ';');
    if (p == NULL || strncmp(p + 1, " Location: ", 11) != 0)
        return 0;
    const char *value = p + 12;
    const char *semi = strchr(value, ';');
    if (semi == NULL)
        return 0;
    /* the location value points into the working copy, which stays until
     * lq_set_log replaces the full log */
    lq_set_location(lf, value, (size_t)(semi - value));
    semi = lq_alert_items(lf, semi);
    if (semi == NULL)
        return 0;
    const char *rest = semi + 1;
    if (rest[0] == ' ' && rest[1] == ' ') {
        while (*rest == ' ')
            rest++;
    }
    lq_set_log(lf, rest);
    lf->generated_rule = rule;
    return 0;
}
