/* MySQL logs: "YYMMDD hh:mm:ss text" and continuation lines (two tabs and
 * six spaces) become "MySQL log: <time> <text>" of type "a". */
#include <ctype.h>
#include <string.h>

#include "logcollector.h"

static const char *const ARGV0 = "plugins/li/libLequar/logcollector/read_mysql_log";

/* Time stamp of the last time-stamped line; kept across calls and runs. */
char __mysql_last_time[18];

static int lq_mysql_stamped(const char *s, size_t n)
{
    if (n < 19 || s[6] != ' ' || s[9] != ':' || s[12] != ':')
        return 0;
    static const int digits[] = {0, 1, 2, 3, 4, 5, 7, 8};
    for (size_t i = 0; i < sizeof(digits) / sizeof(digits[0]); i++)
        if (!isdigit((unsigned char)s[digits[i]]))
            return 0;
    return 1;
}

static const char *lq_skip_blank(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

void read_mysql_log(int pos, int *rc, int drop_it)
{
    logreader *e = &logff[pos];
    char str[LQ_LINE_BUF];
    char msg[LQ_MSG_BUF];
    *rc = 0;
    for (;;) {
        if (!lq_read_line(e->fp, str, sizeof(str)))
            return;
        size_t n = strlen(str);
        const char *text = NULL;
        if (n < 11) {
            /* skipped */
        } else if (lq_mysql_stamped(str, n)) {
            memcpy(__mysql_last_time, str, 15);
            __mysql_last_time[15] = '\0';
            text = lq_skip_blank(str + 15);
        } else if (__mysql_last_time[0] && strncmp(str, "\t\t      ", 8) == 0) {
            text = lq_skip_blank(str + 2);
        }
        if (text) {
            snprintf(msg, sizeof(msg), "MySQL log: %s %s", __mysql_last_time, text);
            debug2("%s: DEBUG: Reading mysql messages: '%s'", ARGV0, msg);
            if (!drop_it)
                lq_collector_send(logr_queue, msg, e->file, 'a');
        }
        if (lq_stop())
            return;
    }
}
