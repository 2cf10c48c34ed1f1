/* Snort full alerts: two or three lines per alert become one message of
 * type "1". An alert not yet completely written is read again from its
 * first line in a later cycle. */
#include <string.h>

#include "logcollector.h"

static const char *const ARGV0 = "plugins/li/libLequar/logcollector/read_snortfull";

static const char PREPROC[] = "[Classification: Preprocessor] [Priority: 3] ";

static void lq_cat(char *msg, const char *s)
{
    size_t have = strlen(msg);
    if (have + 1 >= LQ_MSG_BUF)
        return;
    snprintf(msg + have, LQ_MSG_BUF - have, "%s", s);
}

/* "mm/dd-hh:..." packet time-stamp line */
static const char *lq_stamp_rest(const char *s)
{
    if (strlen(s) > 5 && s[2] == '/' && s[5] == '-') {
        const char *sp = strchr(s, ' ');
        if (sp)
            return sp + 1;
    }
    return NULL;
}

static int lq_bad(int *rc)
{
    merror("%s: Bad formated snort full file.", ARGV0);
    *rc = -1;
    return -1;
}

void read_snortfull(int pos, int *rc, int drop_it)
{
    logreader *e = &logff[pos];
    char str[LQ_SNORT_BUF];
    char msg[LQ_MSG_BUF];
    int state = 0;
    off_t at = ftello(e->fp);
    off_t rec_start = at;
    *rc = 0;
    msg[0] = '\0';
    for (;;) {
        off_t line_start = at;
        int complete;
        size_t n = lq_read_piece(e->fp, str, sizeof(str), &complete);
        if (n == 0)
            break;
        at += (off_t)n;
        if (!complete) {
            if (n < sizeof(str) - 1) {
                /* still being written: read again from the alert's first
                 * line (or this line) in a later cycle */
                fseeko(e->fp, state ? rec_start : line_start, SEEK_SET);
                return;
            }
            lq_bad(rc);
            return;
        }
        const char *rest;
        if (state == 0) {
            if (strncmp(str, "[**] [", 6) == 0) {
                snprintf(msg, sizeof(msg), "%s", str);
                rec_start = line_start;
                state = 1;
            }
            continue;
        }
        if (state == 1 && strncmp(str, "[Classification:", 16) == 0) {
            lq_cat(msg, str);
            state = 2;
        } else if (state == 1 && strncmp(str, "[Priority:", 10) == 0) {
            lq_cat(msg, PREPROC);
            state = 2;
        } else if ((rest = lq_stamp_rest(str)) != NULL) {
            if (state == 1)
                lq_cat(msg, PREPROC);
            lq_cat(msg, rest);
            if (!drop_it)
                lq_collector_send(logr_queue, msg, e->file, '1');
            state = 0;
        } else {
            lq_bad(rc);
            return;
        }
        if (lq_stop())
            break;
    }
    /* an alert cut off by the end of the file is read again next cycle */
    if (state != 0 && rec_start >= 0)
        fseeko(e->fp, rec_start, SEEK_SET);
}
