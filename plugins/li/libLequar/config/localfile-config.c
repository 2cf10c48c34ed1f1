/* A localfile section: one watched file (or one per glob match) with its
 * log format, appended to the collector's list. */
#include <assert.h>
#include <glob.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "config/config_int.h"
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

static const char *const log_formats[] = {
    "syslog", "snort-full", "snort-fast", "apache", "iis", "squid", "nmapg", "mysql_log",
    "postgresql_log", "djb-multilog", "syslog-pipe", "single-line-text-log", "eventlog",
};

/* strftime conversions a date-dependent location may use */
#define LQ_DATE_CONVERSIONS "aAbBcdHIjmMpSUwWxXyYZ%"

static int n_entries(const logreader *list)
{
    int n = 0;
    while (list && list[n].file)
        n++;
    return n;
}

/* Makes room for entry pos (zeroed) and the terminator after it. */
static logreader *entry_at(logreader **list, int pos)
{
    logreader *grown = _zr_realloc(*list, (size_t)(pos + 2) * sizeof(*grown));
    if (grown == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_LOCALFILE_SRC);
    memset(&grown[pos], 0, 2 * sizeof(*grown));
    *list = grown;
    return &grown[pos];
}

static int date_location_ok(const char *loc)
{
    for (const char *p = strchr(loc, '%'); p; p = strchr(p + 2, '%')) {
        if (p[1] == '\0' || strchr(LQ_DATE_CONVERSIONS, p[1]) == NULL)
            return 0;
    }
    char out[LQ_STRFTIME_MAX];
    time_t now = time(NULL);
    struct tm tm;
    return localtime_r(&now, &tm) && strftime(out, sizeof(out), loc, &tm) > 0;
}

static void release_glob(glob_t *g)
{
    globfree(g);
}

/* Expands a glob location into entries [first, *end); -1 after reporting. */
static int glob_location(logreader **list, int first, int *end, const char *loc)
{
    /* A tracked allocation can end the run (a map that cannot grow); the
     * cleanup releases the glob result also when a fatal error unwinds
     * through here. */
    glob_t g __attribute__((cleanup(release_glob)));
    memset(&g, 0, sizeof(g));
    if (glob(loc, 0, NULL, &g) != 0) {
        merror("%s(1121): Glob error. Invalid pattern: '%s'.", LQ_LOCALFILE_SRC, loc);
        (*list)[first].file = lq_cfg_strdup(LQ_LOCALFILE_SRC, loc);
        return 0;
    }
    if (g.gl_pathc == 0) {
        merror("%s(1122): No file found by pattern: '%s'.", LQ_LOCALFILE_SRC, loc);
        return -1;
    }
    size_t n = g.gl_pathc;
    char **paths = _zr_calloc(n, sizeof(*paths));
    for (size_t k = 0; paths && k < n; k++) {
        if ((paths[k] = _zr_strdup(g.gl_pathv[k])) == NULL)
            paths = NULL;
    }
    if (paths == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LQ_LOCALFILE_SRC);
    (*list)[first].file = paths[0];
    for (size_t k = 1; k < n; k++)
        entry_at(list, first + (int)k)->file = paths[k];
    *end = first + (int)n;
    _zr_free(paths);
    return 0;
}

static int location(logreader **list, int pos, int *end, const char *loc)
{
    logreader *e = &(*list)[pos];
    if (strchr(loc, '%')) {
        if (!date_location_ok(loc)) {
            merror("%s(1906): Error parsing file: '%s'.", LQ_LOCALFILE_SRC, loc);
            return -1;
        }
        e->pattern = lq_cfg_strdup(LQ_LOCALFILE_SRC, loc);
        e->file = lq_cfg_strdup(LQ_LOCALFILE_SRC, loc);
        return 0;
    }
    if (strpbrk(loc, "*?["))
        return glob_location(list, pos, end, loc);
    e->file = lq_cfg_strdup(LQ_LOCALFILE_SRC, loc);
    return 0;
}

static const char *known_format(const char *v)
{
    for (size_t i = 0; i < sizeof(log_formats) / sizeof(log_formats[0]); i++)
        if (strcmp(log_formats[i], v) == 0)
            return log_formats[i];
    return NULL;
}

int Read_Localfile(xml_node **node, void *d1, void *d2)
{
    assert(d1 != NULL);
    (void)d2;
    logreader **list = d1;
    int pos = n_entries(*list), end = pos + 1;
    entry_at(list, pos);
    const char *format = NULL;

    for (int i = 0; node && node[i]; i++) {
        const char *v = lq_cfg_value(node[i]);
        if (strcmp(node[i]->element, "location") == 0) {
            if (location(list, pos, &end, v) < 0)
                return -1;
        } else if (strcasecmp(node[i]->element, "log_format") == 0) {
            if ((format = known_format(v)) == NULL)
                return lq_cfg_invalid_value(LQ_LOCALFILE_SRC, node[i]);
        } else {
            return lq_cfg_invalid_element(LQ_LOCALFILE_SRC, node[i]->element);
        }
    }
    for (int k = pos; k < end; k++) {
        logreader *e = &(*list)[k];
        if (format == NULL) {
            merror("%s(1901): Missing 'log_format' element.", LQ_LOCALFILE_SRC);
            return -1;
        }
        if (e->file == NULL) {
            merror("%s(1902): Missing 'location' element.", LQ_LOCALFILE_SRC);
            return -1;
        }
        e->logformat = lq_cfg_strdup(LQ_LOCALFILE_SRC, format);
        e->fp = NULL;
        if (strcmp(format, "eventlog") == 0 && strcmp(e->file, "Application") != 0 &&
            strcmp(e->file, "System") != 0 && strcmp(e->file, "Security") != 0)
            merror("%s(1907): Non-standard event log set: '%s'.", LQ_LOCALFILE_SRC, e->file);
    }
    return 0;
}
