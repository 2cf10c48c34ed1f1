/* Line-based logs (syslog and every single-line format): each complete
 * line is one message of type "1". An incomplete last line is held back
 * until its newline arrives; a line longer than the buffer is cut, its first
 * part sent and the rest skipped, also across cycles. */
#include <string.h>

#include "logcollector.h"

static const char *const ARGV0 = "plugins/li/libLequar/logcollector/read_syslog";

void read_syslog(int pos, int *rc, int drop_it)
{
    logreader *e = &logff[pos];
    lq_entry_state *st = &lq_entry_states[pos];
    char str[LQ_LINE_BUF];
    *rc = 0;
    off_t at = ftello(e->fp);
    for (;;) {
        off_t start = at;
        int complete;
        size_t n = lq_read_piece(e->fp, str, sizeof(str), &complete);
        if (n == 0)
            return;
        at += (off_t)n;
        if (st->discarding) {
            if (complete)
                st->discarding = 0;
            continue;
        }
        if (complete) {
            debug2("%s: Reading syslog message: '%s'", ARGV0, str);
            if (!drop_it)
                lq_collector_send(logr_queue, str, e->file, '1');
        } else if (n < sizeof(str) - 1) {
            /* the end of the file came before the newline */
            debug1("%s: Message not complete. Trying again: '%s'", ARGV0, str);
            if (start >= 0)
                fseeko(e->fp, start, SEEK_SET);
            return;
        } else {
            if (!drop_it)
                lq_collector_send(logr_queue, str, e->file, '1');
            merror("%s: Large message size: '%s'", ARGV0, str);
            if (!lq_skip_line(e->fp))
                st->discarding = 1;
            at = ftello(e->fp);
        }
        if (lq_stop())
            return;
    }
}
