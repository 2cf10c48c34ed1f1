/* nmap grepable output: "Host: a (name)\tPorts: 22/open/tcp//ssh///, ..."
 * becomes "Host: a (name), open ports: 22(tcp) ..." of type "3". */
#include <string.h>

#include "logcollector.h"

static const char *const ARGV0 = "plugins/li/libLequar/logcollector/read_nmapg";

#define LQ_NMAP_ROOM 6141

static int lq_nmap_bad(int *rc)
{
    merror("%s: Bad formated nmap grepable file.", ARGV0);
    *rc = -1;
    return -1;
}

/* Copies up to the next '/' keeping at most 8 characters; returns the
 * position after the '/' or null. */
static const char *lq_field(const char *p, char out[9])
{
    size_t n = 0;
    while (*p && *p != '/' && *p != ',') {
        if (n < 8)
            out[n++] = *p;
        p++;
    }
    out[n] = '\0';
    return *p == '/' ? p + 1 : NULL;
}

/* Appends the open ports of the list to msg. */
static void lq_nmap_ports(char *msg, size_t msgsize, const char *p)
{
    size_t room = LQ_NMAP_ROOM - strlen(msg);
    while (room > 26) {
        while (*p == ' ')
            p++;
        char port[9], state[9], proto[9];
        const char *q = lq_field(p, port);
        if (q)
            q = lq_field(q, state);
        if (q)
            q = lq_field(q, proto);
        if (q == NULL || *q != '/') {
            debug1("%s: Bad formated nmap grepable file (port).", ARGV0);
            return;
        }
        if (strcmp(state, "open") == 0) {
            size_t have = strlen(msg);
            int k = snprintf(msg + have, msgsize - have, " %s(%s)", port, proto);
            room = room > (size_t)k + 2 ? room - (size_t)k - 2 : 0;
        }
        p = strchr(q, ',');
        if (p == NULL)
            return;
        p++;
    }
}

/* 0 sent or skipped, -1 badly formatted. */
static int lq_nmap_line(logreader *e, const char *str, int *rc, int drop_it)
{
    if (str[0] == '\0' || str[0] == '#')
        return 0;
    const char *host = __go_after(str, "Host: ");
    const char *close = host ? strchr(host, ')') : NULL;
    if (close == NULL || close[1] != '\t')
        return lq_nmap_bad(rc);
    const char *after = close + 2;
    if (strncmp(after, "Status:", 7) == 0)
        return 0;
    if (strncmp(after, "Ports:", 6) != 0)
        return lq_nmap_bad(rc);
    char msg[LQ_MSG_BUF];
    snprintf(msg, sizeof(msg), "Host: %.*s, open ports:", (int)(close - host + 1), host);
    lq_nmap_ports(msg, sizeof(msg), after + 6);
    if (!drop_it)
        lq_collector_send(logr_queue, msg, e->file, '3');
    return 0;
}

void read_nmapg(int pos, int *rc, int drop_it)
{
    logreader *e = &logff[pos];
    char str[LQ_LINE_BUF];
    *rc = 0;
    for (;;) {
        if (!lq_read_line(e->fp, str, sizeof(str)))
            return;
        if (lq_nmap_line(e, str, rc, drop_it) < 0)
            return;
        if (lq_stop())
            return;
    }
}
