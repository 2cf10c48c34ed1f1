/* Engine entry points and the engine's channels to the host (lequar2zr.h). */
#include "shim/lequar2zr.h"

#include <assert.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/config.h"
#include "shared/debug_op.h"
#include "shim/zrstdc.h"

#define LEQUAR2ZR_SRC "plugins/li/libLequar/shim/lequar2zr"

LequarHostRecord default_config;
LequarHostRecord *lequar_config = &default_config;
struct _logreader *log_config;
const char *lequar_xml_decoder;
char *lequar_fts_queue;
char *lequar_ig_queue;
_Atomic int stopThread;
static LQ_HostCallback lq_cycle_callback;

const lq_ioption hardcoded_ioptions[7] = {
    {"analysisd", "default_timeframe", 360},
    {"analysisd", "stats_maxdiff", 25000},
    {"analysisd", "stats_mindiff", 250},
    {"analysisd", "stats_percent_diff", 30},
    {"analysisd", "fts_list_size", 32},
    {"analysisd", "fts_min_size_for_str", 14},
    {"analysisd", "log_fw", 0},
};

static char *queue_path(const char *dir, const char *name)
{
    size_t n = strlen(dir) + 16;
    char *path = _zr_malloc(n);
    if (path == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", LEQUAR2ZR_SRC);
    snprintf(path, n, "%s/%s", dir, name);
    return path;
}

void LQ_LequarInit(LequarHostRecord *record)
{
    init_zrstdc();
    log_config = NULL;
    if (record != NULL)
        lequar_config = record;
    lequar_xml_decoder = lequar_config->decoderFile;
    lequar_fts_queue = queue_path(lequar_config->dataDir, "fts-queue");
    lequar_ig_queue = queue_path(lequar_config->dataDir, "ig-queue");
    atomic_store(&stopThread, 0);
    lq_cycle_callback = NULL;

    if (ReadConfig(LQ_CLOCALFILE, lequar_config->confFile, &log_config, NULL) < 0)
        ErrorExit("ReadConfig Failed");
    LQ_AnalysisdInit(lequar_config->confFile);
}

void LQ_LogCollectorStart(void)
{
    LogCollectorStart(log_config, 2, 8);
}

void LQ_LogCollectorEnd(void)
{
    log_config = NULL;
    lq_cycle_callback = NULL;
    LQ_CollectorRunEnd();
    LQ_FTSRunEnd();
    LQ_DecodersRunEnd();
    LQ_RulesRunEnd();
    LQ_EventHistoryRunEnd();
    LQ_ConfigRunEnd();
    lequar_fts_queue = NULL;
    lequar_ig_queue = NULL;
    cleanup_zrstdc();
}

void LQ_StopThread(void)
{
    atomic_store(&stopThread, 1);
}

int LQ_StopRequested(void)
{
    return atomic_load(&stopThread);
}

void LQ_SetCycleCallback(LQ_HostCallback callback)
{
    lq_cycle_callback = callback;
}

void LQ_CollectorCycleDone(void)
{
    if (lq_cycle_callback != NULL)
        lq_cycle_callback(lequar_config->host);
}

int StartMQ(const char *path, short type)
{
    (void)path;
    (void)type;
    return 0;
}

int LQ_QueueMessage(char *buf, size_t size, const char *message, const char *location, char type)
{
    assert(buf != NULL && size > 0 && message != NULL && location != NULL);
    const char *colon = strchr(location, ':');
    if (colon != NULL)
        location = colon + 1;
    if (type == '4') {
        if (message[0] == '\0' || message[1] != ':')
            return -1;
        snprintf(buf, size, "%c:%s->%s", message[0], location, message + 2);
    } else {
        snprintf(buf, size, "%c:%s:%s", type, location, message);
    }
    return 0;
}

int SendMSG(int queue, const char *message, const char *location, char type)
{
    char buf[LQ_QUEUE_BUF];

    debug1("SendMSG queue=%d [%s]", queue, message);
    if (LQ_QueueMessage(buf, sizeof(buf), message, location, type) < 0) {
        merror("%s(1106): String not correctly formated.", LEQUAR2ZR_SRC);
        return 0;
    }
    LQ_ProcessEvent(buf);
    return 0;
}

void _log(const char *fmt, va_list ap)
{
    const LequarHostRecord *rec = lequar_config;
    if (rec->trace == NULL)
        return;
    char buf[LQ_TRACE_BUF];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    buf[sizeof(buf) - 1] = '\0';
    rec->trace(rec->host, buf, sizeof(buf));
}

void merror(const char *fmt, ...)
{
    const LequarHostRecord *rec = lequar_config;
    if (rec->error == NULL)
        return;
    char buf[LQ_ERROR_BUF];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    rec->error(rec->host, buf, sizeof(buf));
}

void ErrorExit(const char *fmt, ...)
{
    const LequarHostRecord *rec = lequar_config;
    if (rec->exit == NULL)
        exit(LQ_EXIT_NOHOST);

    char buf[LQ_ERROR_BUF];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    /* Everything is released before the host hears of it; the callback
     * then unwinds through the engine's frames, which touch nothing more. */
    LQ_LogCollectorEnd();
    rec->exit(rec->host, buf, sizeof(buf));
    /* An exit callback that returns leaves nowhere to go: the engine's
     * state is gone. */
    exit(LQ_EXIT_NOHOST);
}

void LQ_Store(struct _Eventinfo *event)
{
    const LequarHostRecord *rec = lequar_config;
    if (rec->store)
        rec->store(rec->host, event);
}

void LQ_Log(struct _Eventinfo *event)
{
    const LequarHostRecord *rec = lequar_config;
    if (rec->log)
        rec->log(rec->host, event);
}

int FW_Log(struct _Eventinfo *event)
{
    const LequarHostRecord *rec = lequar_config;
    if (rec->fwlog)
        rec->fwlog(rec->host, event);
    return 1;
}

int getDefine_Int(const char *section, const char *name, int min, int max)
{
    assert(name != NULL);
    (void)min;
    (void)max;
    for (size_t i = 0; i < sizeof(hardcoded_ioptions) / sizeof(hardcoded_ioptions[0]); i++) {
        if (strcmp(hardcoded_ioptions[i].name, name) == 0)
            return hardcoded_ioptions[i].value;
    }
    ErrorExit("undefined variable %s.%s", section, name);
}

int Read_Syscheck(void *nodes, void *d1, void *d2) { (void)nodes; (void)d1; (void)d2; return 0; }
int Read_Rootcheck(void *nodes, void *d1, void *d2) { (void)nodes; (void)d1; (void)d2; return 0; }
int Read_CSyslog(void *nodes, void *d1, void *d2) { (void)nodes; (void)d1; (void)d2; return 0; }
int Read_Client(void *nodes, void *d1, void *d2) { (void)nodes; (void)d1; (void)d2; return 0; }
int Read_Remote(void *nodes, void *d1, void *d2) { (void)nodes; (void)d1; (void)d2; return 0; }
