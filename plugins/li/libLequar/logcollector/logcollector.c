/* Collector start, cycles and the check pass. */
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "logcollector.h"
#include "analysisd/lq_clock.h"

static const char *const ARGV0 = "plugins/li/libLequar/logcollector/logcollector";

/* Collector state of the run; only the engine thread touches it
 * (stopThread is the one value written from another thread). */
logreader *logff;
lq_entry_state *lq_entry_states;
int loop_timeout;
int open_file_attempts;
int _cday;
int logr_queue;
int lq_collector_check_cycles = 64;
lq_send_fn lq_collector_send = SendMSG;
static int lq_entries;

void LQ_CollectorRunEnd(void)
{
    logff = NULL;
    lq_entry_states = NULL;
    lq_entries = 0;
}

int lq_stop(void)
{
    return stopThread != 0;
}

void lq_close_entry(int i)
{
    if (logff[i].fp) {
        _zr_fclose(logff[i].fp);
        logff[i].fp = NULL;
    }
}

/* Opens path for reading without following a final symlink and puts the
 * stream under the tracked file handling. */
static FILE *lq_open_nofollow(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE *fp = fdopen(fd, "r");
    if (fp == NULL) {
        close(fd);
        return NULL;
    }
    return rmapins(&file_map, fp);
}

int handle_file(int i, int do_seek, int do_log)
{
    logreader *e = &logff[i];
    e->fp = lq_open_nofollow(e->file);
    if (e->fp == NULL) {
        if (do_log)
            merror("%s(1103): Unable to open file '%s'.", ARGV0, e->file);
        return -1;
    }
    struct stat st;
    if (fstat(fileno(e->fp), &st) < 0) {
        merror("%s(1117): Error handling file '%s' (date).", ARGV0, e->file);
        lq_close_entry(i);
        return -1;
    }
    e->inode = (uint64_t)st.st_ino;
    e->size = (uint64_t)st.st_size;
    lq_entry_states[i].discarding = 0;
    if (do_seek && S_ISREG(st.st_mode) && fseeko(e->fp, 0, SEEK_END) < 0) {
        merror("%s(1116): Error handling file '%s' (fseek).", ARGV0, e->file);
        lq_close_entry(i);
        return -1;
    }
    e->ign = 0;
    return 0;
}

int update_fname(int i)
{
    logreader *e = &logff[i];
    time_t now = lq_now();
    struct tm tm;
    localtime_r(&now, &tm);
    if (tm.tm_mday == _cday)
        return 0;
    char name[LQ_STRFTIME_MAX];
    size_t n = strftime(name, sizeof(name), e->pattern, &tm);
    if (n == 0 || n >= sizeof(name))
        ErrorExit("%s(1906): Error parsing file: '%s'.", ARGV0, e->pattern);
    if (strcmp(name, e->file) == 0) {
        _cday = tm.tm_mday;
        return 0;
    }
    char *copy = _zr_strdup(name);
    if (copy == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    if (e->file != e->pattern)
        _zr_free(e->file);
    e->file = copy;
    verbose("%s(1952): Monitoring variable log file: '%s'.", ARGV0, e->file);
    _cday = 0;
    return 1;
}

static const struct {
    const char *format;
    lq_reader_fn fn;
} lq_readers[] = {
    {"snort-full", read_snortfull},          {"nmapg", read_nmapg},
    {"mysql_log", read_mysql_log},           {"postgresql_log", read_postgresql_log},
    {"djb-multilog", read_djbmultilog},
};

static lq_reader_fn lq_reader_for(const char *format)
{
    for (size_t i = 0; i < sizeof(lq_readers) / sizeof(lq_readers[0]); i++)
        if (strcmp(format, lq_readers[i].format) == 0)
            return lq_readers[i].fn;
    return read_syslog;
}

static void lq_start_entry(int i)
{
    logreader *e = &logff[i];
    for (int j = 0; j < i; j++) {
        if (logff[j].file && strcmp(logff[j].file, e->file) == 0) {
            merror("%s: WARN: Duplicated log file given: '%s'.", ARGV0, e->file);
            e->file = NULL;
            e->fp = NULL;
            return;
        }
    }
    if (e->logformat && strcmp(e->logformat, "eventlog") == 0) {
        e->file = NULL;
        e->fp = NULL;
        return;
    }
    e->fp = NULL;
    if (e->pattern) {
        _cday = 0;
        if (!update_fname(i))
            ErrorExit("%s(1906): Error parsing file: '%s'.", ARGV0, e->pattern);
    }
    handle_file(i, 1, 1);
    verbose("%s(1950): Analyzing file: '%s'.", ARGV0, e->file);
    e->read = lq_reader_for(e->logformat ? e->logformat : "syslog");
    if (e->read == read_djbmultilog && !init_djbmultilog(i)) {
        merror("%s(1953): Invalid DJB multilog file: '%s'.", ARGV0, e->file);
        lq_close_entry(i);
        e->file = NULL;
    }
}

/* One cycle's wait: the loop time-out, cut short by a stop request. */
static void lq_cycle_sleep(int seconds)
{
    struct timespec step = {0, seconds > 0 ? 50 * 1000 * 1000L : 1000 * 1000L};
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
        while (nanosleep(&step, &step) < 0 && errno == EINTR)
            ;
        step.tv_nsec = 50 * 1000 * 1000L;
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while (!lq_stop() && now.tv_sec - start.tv_sec < seconds);
}

static void lq_read_entry(int i)
{
    logreader *e = &logff[i];
    int c = fgetc(e->fp);
    if (c == EOF) {
        clearerr(e->fp);
        return;
    }
    ungetc(c, e->fp);
    int rc = 0;
    e->read(i, &rc, 0);
    if (ferror(e->fp)) {
        merror("%s(1115): Error reading file '%s'.", ARGV0, e->file);
        if (fseeko(e->fp, 0, SEEK_END) < 0) {
            merror("%s(1116): Error handling file '%s' (fseek).", ARGV0, e->file);
            lq_close_entry(i);
            handle_file(i, 1, 1);
        }
        e->ign++;
        if (e->fp)
            clearerr(e->fp);
        return;
    }
    clearerr(e->fp);
    if (rc)
        e->ign++;
}

static void lq_notice(const char *fmt, const char *file)
{
    char msg[LQ_NOTICE_BUF];
    snprintf(msg, sizeof(msg), fmt, file);
    lq_collector_send(logr_queue, msg, "lequar-logcollector", '1');
}

/* Rotation and truncation of an open entry. Returns 1 when the entry is
 * done for this pass. */
static int lq_check_open(int i)
{
    logreader *e = &logff[i];
    struct stat st;
    if (stat(e->file, &st) < 0) {
        lq_close_entry(i);
        merror("%s(1117): Error handling file '%s' (date).", ARGV0, e->file);
        return 0;
    }
    if ((uint64_t)st.st_ino != e->inode) {
        lq_notice("lequar: File rotated (inode changed): '%s'.", e->file);
        debug1("%s: DEBUG: File inode changed. %s", ARGV0, e->file);
        lq_close_entry(i);
        handle_file(i, 0, 1);
        return 1;
    }
    /* Compared with the read position, not the size at open: a file that
     * grew and was then cut to a size in between is a truncation too. The
     * truncated file is read from its start, so nothing written since the
     * truncation is skipped. */
    off_t pos = ftello(e->fp);
    if (pos >= 0 && (uint64_t)st.st_size < (uint64_t)pos) {
        lq_notice("lequar: File size reduced (inode remained): '%s'.", e->file);
        debug1("%s: DEBUG: File size reduced. %s", ARGV0, e->file);
        e->size = (uint64_t)st.st_size;
        lq_close_entry(i);
        handle_file(i, 0, 1);
    }
    return 0;
}

static void lq_check_entry(int i)
{
    logreader *e = &logff[i];
    if (e->file == NULL)
        return;
    if (e->pattern) {
        if (update_fname(i)) {
            lq_close_entry(i);
            handle_file(i, 0, 1);
            return;
        }
        if (e->fp == NULL) {
            handle_file(i, 0, 0);
            return;
        }
    }
    if (e->fp && lq_check_open(i))
        return;
    if (e->ign <= open_file_attempts) {
        if (e->fp == NULL && e->ign < LQ_GIVEN_UP && handle_file(i, 1, 1) < 0)
            e->ign++;
    } else if (e->ign != LQ_GIVEN_UP) {
        merror("%s(1904): File not available, ignoring it: '%s'.", ARGV0, e->file);
        lq_close_entry(i);
        e->ign = LQ_GIVEN_UP;
    }
}

void LogCollectorStart(logreader *list, int timeout, int attempts)
{
    loop_timeout = timeout;
    open_file_attempts = attempts;
    logff = list;
    debug1("%s: DEBUG: Entering LogCollectorStart().", ARGV0);
    if (list == NULL)
        ErrorExit("No files set to be monitored");
    lq_entries = 0;
    while (list[lq_entries].file)
        lq_entries++;
    lq_entry_states = _zr_calloc((size_t)lq_entries + 1, sizeof(lq_entry_state));
    if (lq_entry_states == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", ARGV0);
    for (int i = 0; i < lq_entries; i++)
        lq_start_entry(i);
    verbose("%s: Started (pid: %d).", ARGV0, (int)getpid());

    int cycles = 0;
    while (!lq_stop()) {
        lq_cycle_sleep(loop_timeout);
        cycles++;
        for (int i = 0; i < lq_entries && !lq_stop(); i++)
            if (logff[i].file && logff[i].fp)
                lq_read_entry(i);
        LQ_CollectorCycleDone();
        if (cycles <= lq_collector_check_cycles)
            continue;
        cycles = 0;
        lq_collector_send(logr_queue, "--MARK--", "lequar-keepalive", '1');
        for (int i = 0; i < lq_entries && !lq_stop(); i++)
            lq_check_entry(i);
    }
}
