/* djb multilog files (".../<program>/current"): "@<24-character TAI64N
 * label> message" lines become syslog-like messages of type "a" carrying
 * the directory's name as program name. */
#include <ctype.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "logcollector.h"
#include "analysisd/lq_clock.h"

static const char *const ARGV0 = "plugins/li/libLequar/logcollector/read_djb_multilog";

char djb_host[513];
const char *const djb_month[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int init_djbmultilog(int pos)
{
    logreader *e = &logff[pos];
    e->program_name = NULL;
    if (gethostname(djb_host, sizeof(djb_host) - 2) != 0) {
        snprintf(djb_host, sizeof(djb_host), "%s", "unknown");
    } else {
        djb_host[sizeof(djb_host) - 1] = '\0';
        char *dot = strchr(djb_host, '.');
        if (dot)
            *dot = '\0';
    }
    const char *f = e->file;
    size_t n = strlen(f);
    static const char tail[] = "/current";
    size_t t = sizeof(tail) - 1;
    if (n <= t || strcmp(f + n - t, tail) != 0)
        return 0;
    size_t dir_end = n - t; /* position of the "/" of "/current" */
    size_t slash = dir_end;
    while (slash > 0 && f[slash - 1] != '/')
        slash--;
    if (slash <= 1) /* no further "/", or only the leading one */
        return 0;
    char *name = _zr_malloc(dir_end - slash + 1);
    if (name == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    memcpy(name, f + slash, dir_end - slash);
    name[dir_end - slash] = '\0';
    e->program_name = name;
    verbose("%s: INFO: Using program name '%s' for DJB multilog file: '%s'.", ARGV0, name, f);
    return 1;
}

static int lq_djb_line(const char *s, size_t n)
{
    return n > 26 && s[0] == '@' && isalnum((unsigned char)s[1]) && isalnum((unsigned char)s[2]) &&
           isalnum((unsigned char)s[3]) && isalnum((unsigned char)s[24]) && s[25] == ' ';
}

static int lq_syslog_stamp(const char *s)
{
    return strlen(s) >= 16 && s[3] == ' ' && s[6] == ' ' && s[9] == ':' && s[12] == ':' &&
           s[15] == ' ';
}

static void lq_djb_send(logreader *e, const char *str, size_t n, int drop_it)
{
    const char *text = str + 26;
    while (*text == ' ' || *text == '\t')
        text++;
    char msg[LQ_MSG_BUF];
    if (n < 45 || !lq_syslog_stamp(text)) {
        time_t now = lq_now();
        struct tm tm;
        localtime_r(&now, &tm);
        snprintf(msg, sizeof(msg), "%s %02d %02d:%02d:%02d %s %s: %s", djb_month[tm.tm_mon],
                 tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100, djb_host,
                 e->program_name, text);
    } else {
        snprintf(msg, sizeof(msg), "%s", text + 16);
    }
    debug2("%s: DEBUG: Reading DJB multilog message: '%s'", ARGV0, msg);
    if (!drop_it)
        lq_collector_send(logr_queue, msg, e->file, 'a');
}

void read_djbmultilog(int pos, int *rc, int drop_it)
{
    logreader *e = &logff[pos];
    char str[LQ_LINE_BUF];
    *rc = 0;
    if (e->program_name == NULL)
        return;
    for (;;) {
        if (!lq_read_line(e->fp, str, sizeof(str)))
            return;
        size_t n = strlen(str);
        if (lq_djb_line(str, n))
            lq_djb_send(e, str, n, drop_it);
        else
            debug2("%s: DEBUG: Invalid DJB log: '%s'", ARGV0, str);
        if (lq_stop())
            return;
    }
}
