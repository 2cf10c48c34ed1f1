/* PostgreSQL logs: a "[YYYY-MM-DD hh:mm:ss ..." line and the tab-indented
 * lines after it become one message of type "b". */
#include <ctype.h>
#include <string.h>

#include "logcollector.h"

static const char *const ARGV0 = "plugins/li/libLequar/logcollector/read_postgresql_log";

#define LQ_PGSQL_LIMIT 6145

void __send_pgsql_msg(int pos, int drop_it, const char *msg)
{
    debug2("%s: Reading PostgreSQL message: '%s'", ARGV0, msg);
    if (!drop_it)
        lq_collector_send(logr_queue, msg, logff[pos].file, 'b');
}

static int lq_pgsql_stamped(const char *s, size_t n)
{
    return n >= 33 && s[0] == '[' && isdigit((unsigned char)s[1]) &&
           isdigit((unsigned char)s[12]) && s[5] == '-' && s[8] == '-' && s[11] == ' ' &&
           s[14] == ':' && s[17] == ':';
}

void read_postgresql_log(int pos, int *rc, int drop_it)
{
    logreader *e = &logff[pos];
    char str[LQ_LINE_BUF];
    char msg[LQ_PGSQL_LIMIT];
    msg[0] = '\0';
    *rc = 0;
    for (;;) {
        if (!lq_read_line(e->fp, str, sizeof(str)))
            break;
        size_t n = strlen(str);
        if (n < 3) {
            /* skipped */
        } else if (lq_pgsql_stamped(str, n)) {
            if (msg[0])
                __send_pgsql_msg(pos, drop_it, msg);
            snprintf(msg, sizeof(msg), "%s", str);
        } else if (msg[0] && str[0] == '\t') {
            const char *p = str;
            while (*p == ' ' || *p == '\t')
                p++;
            size_t have = strlen(msg);
            if (have + n + 256 < LQ_PGSQL_LIMIT)
                snprintf(msg + have, sizeof(msg) - have, " %s", p);
        }
        if (lq_stop())
            break;
    }
    if (msg[0])
        __send_pgsql_msg(pos, drop_it, msg);
}
