/* The log collector: tails the configured files in cycles and turns every
 * complete line (or multi-line record) into a queue message analysed at once
 * through SendMSG. Every check cycle it sends a keep-alive and looks for
 * rotation, truncation, new date-dependent names and files to reopen.
 *
 * Files are opened without following symlinks: a watched path replaced by a
 * link cannot make the collector read another file. */
#ifndef LQ_LOGCOLLECTOR_H
#define LQ_LOGCOLLECTOR_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "analysisd/lq_deps.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LQ_LINE_BUF 5888      /* syslog-style lines: at most 5887 characters */
#define LQ_SNORT_BUF 6144
#define LQ_MSG_BUF 6144
#define LQ_NOTICE_BUF 512
#define LQ_GIVEN_UP 999

/* Collector state per entry that the configuration record has no room for. */
typedef struct {
    int discarding;   /* the rest of an over-long line is still to be skipped */
} lq_entry_state;

extern logreader *logff;
extern lq_entry_state *lq_entry_states;
extern int loop_timeout;
extern int open_file_attempts;
extern int _cday;
extern int logr_queue;
extern char djb_host[513];
extern const char *const djb_month[12];
extern char __mysql_last_time[18];

/* Cycles between check passes, less one: the check runs when the cycle
 * counter exceeds it (64: every 65th cycle). Settable for tests. */
extern int lq_collector_check_cycles;

/* Where the readers hand their messages (SendMSG); settable for tests. */
typedef int (*lq_send_fn)(int queue, const char *message, const char *location, char type);
extern lq_send_fn lq_collector_send;

int handle_file(int i, int do_seek, int do_log);
/* Closes entry i's file, if open. */
void lq_close_entry(int i);
int update_fname(int i);

void read_syslog(int pos, int *rc, int drop_it);
void read_snortfull(int pos, int *rc, int drop_it);
void read_nmapg(int pos, int *rc, int drop_it);
void read_mysql_log(int pos, int *rc, int drop_it);
void read_postgresql_log(int pos, int *rc, int drop_it);
void read_djbmultilog(int pos, int *rc, int drop_it);
int init_djbmultilog(int pos);

const char *__go_after(const char *text, const char *prefix);
void __send_pgsql_msg(int pos, int drop_it, const char *msg);

/* Reads one line piece into buf and reports whether it ended with a
 * newline (which is cut off). Returns the bytes consumed, 0 at the end. */
size_t lq_read_piece(FILE *fp, char *buf, size_t size, int *complete);
/* Skips input up to and including the next newline; 0 when the end of the
 * file came first. */
int lq_skip_line(FILE *fp);
/* Reads one line as it stands, for the readers that do not hold back a line
 * still being written: a line longer than the buffer is cut there and the
 * rest of it skipped. 1 when a line was read, 0 at the end of the file. */
int lq_read_line(FILE *fp, char *buf, size_t size);
int lq_stop(void);

#ifdef __cplusplus
}
#endif

#endif
