/* SonicWall firewall logs. The decoder type is set per message: syslog by
 * default, ids for c=32, firewall with an action for the pass/drop/close
 * message ids, squid for m=97 with id and url. */
#include <string.h>

#include "../plugin_decoders.h"

static const char *const ARGV0 =
    "plugins/li/libLequar/analysisd/decoders/plugins/sonicwall_decoder";

LQRegex *__sonic_regex_prid;
LQRegex *__sonic_regex_sdip;
LQRegex *__sonic_regex_prox;

static const char *const lq_sonic_patterns[3] = {
    "pri=(\\d) c=(\\d+) m=(\\d+) ",
    "src=(\\d+.\\d+.\\d+.\\d+):(\\d+):\\S+ dst=(\\d+.\\d+.\\d+.\\d+):(\\d+):",
    "result=(\\d+) dstname=(\\S+) arg=(\\S+)$",
};

static LQRegex *lq_sonic_compile(const char *pattern)
{
    LQRegex *r = _zr_calloc(1, sizeof(LQRegex));
    if (r == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (!LQRegex_Compile(pattern, r, LQ_REGEX_CAPTURE))
        merror("%s(1450): Syntax error on regex: '%s': %d.", ARGV0, pattern, r->error);
    return r;
}

int SonicWall_Decoder_Init(void)
{
    debug1("%s: Initializing SonicWall decoder..", ARGV0);
    __sonic_regex_prid = lq_sonic_compile(lq_sonic_patterns[0]);
    __sonic_regex_sdip = lq_sonic_compile(lq_sonic_patterns[1]);
    __sonic_regex_prox = lq_sonic_compile(lq_sonic_patterns[2]);
    return 0;
}

/* Takes capture i out of the regex record (the caller owns it). */
static char *lq_take(LQRegex *r, int i)
{
    char *s = r->sub_strings[i];
    r->sub_strings[i] = NULL;
    return s;
}

/* Runs a capture regex and checks that n captures came back. On failure
 * the captures are released. */
static const char *lq_run(LQRegex *r, const char *text, int n)
{
    const char *m = LQRegex_Execute(text, r);
    if (m == NULL)
        return NULL;
    for (int i = 0; i < n; i++) {
        if (r->sub_strings == NULL || r->sub_strings[i] == NULL) {
            LQRegex_FreeSubStrings(r);
            return NULL;
        }
    }
    return m;
}

static const char *lq_sonic_proto(Eventinfo *lf, const char *m)
{
    const char *sp = strchr(m, ' ');
    if (sp == NULL)
        return NULL;
    const char *rest = sp + 1;
    if (strncmp(rest, "proto=", 6) == 0) {
        const char *p = rest + 6;
        size_t n = 0;
        while (n < 6 && p[n] && p[n] != '/' && hostname_map[(unsigned char)p[n]] == 1)
            n++;
        lf->protocol = LQ_TextCopy(ARGV0, p, n);
        rest = p + n;
    }
    return rest;
}

static void lq_sonic_by_m(Eventinfo *lf, LQDecoder *dec, const char *m, const char *rest)
{
    static const char *const pass[] = {"98", "597", "598", NULL};
    static const char *const drop[] = {"38", "36", "173", "174", "37", NULL};
    for (int i = 0; pass[i]; i++)
        if (strcmp(m, pass[i]) == 0) {
            dec->type = 3;
            lf->action = LQ_TextCopy(ARGV0, "pass", 4);
            return;
        }
    for (int i = 0; drop[i]; i++)
        if (strcmp(m, drop[i]) == 0) {
            dec->type = 3;
            lf->action = LQ_TextCopy(ARGV0, "drop", 4);
            return;
        }
    if (strcmp(m, "537") == 0) {
        dec->type = 3;
        lf->action = LQ_TextCopy(ARGV0, "close", 5);
        return;
    }
    if (strcmp(m, "97") != 0)
        return;
    dec->type = 8;
    if (rest == NULL || LQRegex_Execute(rest, __sonic_regex_prox) == NULL)
        return;
    char **s = __sonic_regex_prox->sub_strings;
    if (s == NULL || s[0] == NULL || s[1] == NULL || s[2] == NULL) {
        merror("%s: Error getting regex - SonicWall.", ARGV0);
        LQRegex_FreeSubStrings(__sonic_regex_prox);
        return;
    }
    if (lf->id)
        _zr_free(lf->id);
    lf->id = lq_take(__sonic_regex_prox, 0);
    size_t a = strlen(s[1]), b = strlen(s[2]);
    char *url = _zr_malloc(a + b + 1);
    if (url == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    memcpy(url, s[1], a);
    memcpy(url + a, s[2], b + 1);
    lf->url = url;
    LQRegex_FreeSubStrings(__sonic_regex_prox);
}

int SonicWall_Decoder_Exec(Eventinfo *lf)
{
    LQDecoder *dec = lq_plugin_current ? lq_plugin_current : lf->decoder;
    dec->type = 1;
    const char *m1 = lq_run(__sonic_regex_prid, lf->log, 3);
    if (m1 == NULL)
        return 0;
    char c[8];
    snprintf(c, sizeof(c), "%s", __sonic_regex_prid->sub_strings[1]);
    char *mid = lq_take(__sonic_regex_prid, 2);
    lf->status = lq_take(__sonic_regex_prid, 0);
    lf->id = mid;
    LQRegex_FreeSubStrings(__sonic_regex_prid);

    const char *m2 = lq_run(__sonic_regex_sdip, m1, 4);
    if (m2 == NULL)
        return 0;
    lf->srcip = lq_take(__sonic_regex_sdip, 0);
    lf->srcport = lq_take(__sonic_regex_sdip, 1);
    lf->dstip = lq_take(__sonic_regex_sdip, 2);
    lf->dstport = lq_take(__sonic_regex_sdip, 3);
    LQRegex_FreeSubStrings(__sonic_regex_sdip);

    const char *rest = lq_sonic_proto(lf, m2);
    if (strcmp(c, "32") == 0) {
        dec->type = 2;
        return 0;
    }
    lq_sonic_by_m(lf, dec, lf->id, rest);
    return 0;
}
