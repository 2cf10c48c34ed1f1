/* Engine entry points for the host and the engine's channels back to it.
 *
 * The engine runs inside the agent, on the host thread of the log analysis. The host
 * hands it a LequarHostRecord (paths and callbacks); the engine's trace,
 * error, fatal-error, store, log and firewall-log output become calls of
 * those callbacks, and collected log lines are analysed synchronously
 * (SendMSG -> LQ_ProcessEvent) instead of going through a queue.
 *
 * Fatal errors: ErrorExit releases every tracked engine resource and then
 * calls the host's exit callback, which leaves by throwing an exception
 * through the engine's frames. Engine code is compiled with -fexceptions and
 * holds no resource of its own across a call that can reach ErrorExit.
 *
 * All state here is process-global and unlocked: one engine run at a time,
 * on one thread. LQ_StopThread is the one entry point used from another
 * thread; it only sets the atomic stop flag. */
#ifndef LQ_LEQUAR2ZR_H
#define LQ_LEQUAR2ZR_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _Eventinfo;
struct _logreader;

typedef void (*LQ_TextCallback)(void *host, const char *text, size_t size);
typedef void (*LQ_EventCallback)(void *host, struct _Eventinfo *event);
typedef void (*LQ_HostCallback)(void *host);

#define LQ_HOST_PATH_MAX 1024

/* The record the host hands to the engine; shared with the host thread. */
typedef struct LequarHostRecord {
    void *host;                            /* first argument of every callback */
    char dataDir[LQ_HOST_PATH_MAX];        /* working directory, UTF-8 */
    char confFile[LQ_HOST_PATH_MAX];       /* full path of LAconf.xml */
    char decoderFile[LQ_HOST_PATH_MAX];    /* full path of LAdecoders.xml */
    LQ_TextCallback trace;
    LQ_TextCallback error;
    LQ_TextCallback exit;                  /* must not return: throws */
    LQ_EventCallback store;
    LQ_EventCallback log;
    LQ_EventCallback fwlog;
    LQ_HostCallback deleteXML;
} LequarHostRecord;

/* Buffer sizes of the host channels and of a queue message. */
#define LQ_TRACE_BUF 6272
#define LQ_ERROR_BUF 256
#define LQ_QUEUE_BUF 6144
/* Exit status of a fatal error when no host is installed. */
#define LQ_EXIT_NOHOST 59

/* ---- host side ---- */
void LQ_LequarInit(LequarHostRecord *record);
void LQ_LogCollectorStart(void);
void LQ_LogCollectorEnd(void);
void LQ_StopThread(void);
/* Whether LQ_StopThread was called since the last LQ_LequarInit. */
int LQ_StopRequested(void);
/* A call the collector makes, with the record's host, after each cycle's
 * reads (the host commits what the cycle stored). NULL for none; init and
 * LQ_LogCollectorEnd clear it. Kept apart from the host record, whose layout
 * is fixed. */
void LQ_SetCycleCallback(LQ_HostCallback callback);

/* ---- collector side ---- */
/* Runs the cycle callback, if any. */
void LQ_CollectorCycleDone(void);

/* ---- engine side ---- */
extern LequarHostRecord *lequar_config;
extern LequarHostRecord default_config;
extern struct _logreader *log_config; /* collector list, config/config.h */
extern const char *lequar_xml_decoder;
extern char *lequar_fts_queue;
extern char *lequar_ig_queue;

#ifndef __cplusplus
/* Stop flag of the collector: 0 run, 1 stop. Written from the host's
 * thread, read by the collector on the engine thread. */
extern _Atomic int stopThread;
#endif

typedef struct lq_ioption {
    const char *section;
    const char *name;
    int value;
} lq_ioption;
extern const lq_ioption hardcoded_ioptions[7];

int SendMSG(int queue, const char *message, const char *location, char type);
/* The queue message SendMSG analyses, built into buf (cut to size - 1
 * characters): "%c:%s:%s" (type, location after its first ":", message),
 * or for type "4" "%c:%s->%s" (the message's first character, location,
 * the message after its ":"). -1 when a type-"4" message has no ":" as its
 * second character. */
int LQ_QueueMessage(char *buf, size_t size, const char *message, const char *location, char type);
int StartMQ(const char *path, short type);

void _log(const char *fmt, va_list ap);
void merror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ErrorExit(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));

void LQ_Store(struct _Eventinfo *event);
void LQ_Log(struct _Eventinfo *event);
int FW_Log(struct _Eventinfo *event);

int getDefine_Int(const char *section, const char *name, int min, int max);

/* Section readers of daemon parts that do not exist here: accept and ignore. */
int Read_Syscheck(void *nodes, void *d1, void *d2);
int Read_Rootcheck(void *nodes, void *d1, void *d2);
int Read_CSyslog(void *nodes, void *d1, void *d2);
int Read_Client(void *nodes, void *d1, void *d2);
int Read_Remote(void *nodes, void *d1, void *d2);

/* ---- provided by the analysis, decoder, event-history and collector
 * modules (analysisd/, logcollector/); the shim calls them directly ---- */
void LQ_AnalysisdInit(const char *cfgfile);
void LQ_ProcessEvent(char *msg);
void LogCollectorStart(struct _logreader *config, int loop_timeout, int open_attempts);
/* Run-end hooks called by LQ_LogCollectorEnd, in this order, before the
 * tracked memory is released: each module forgets its run state (list heads,
 * table pointers) so that the next start begins empty and nothing points at
 * released memory. */
void LQ_CollectorRunEnd(void);     /* the collector's open-file table */
void LQ_FTSRunEnd(void);           /* fts/ignore queue files, fts store and list */
void LQ_DecodersRunEnd(void);      /* decoder lists and decoder-name store */
void LQ_RulesRunEnd(void);         /* rule tree */
void LQ_EventHistoryRunEnd(void);  /* event history, size 0 */

#ifdef __cplusplus
}
#endif

#endif
