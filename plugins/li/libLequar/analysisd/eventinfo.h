/* The event record that every analysed message becomes, the bounded event
 * history of alerted events, the three correlation searches and the
 * first-time-seen / ignore queues.
 *
 * Ownership: an event owns its full log (which also holds the working copy
 * that log, hostname and program_name point into), its location and every
 * decoded field. An event that alerted belongs to the history; every other
 * event is released at the end of its analysis. */
#ifndef LQ_EVENTINFO_H
#define LQ_EVENTINFO_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _RuleInfo;
struct _LQDecoder;
struct _LQListNode;

typedef struct _Eventinfo {
    char *log;          /* borrowed: into the working copy */
    char *full_log;     /* owned: both copies of the text */
    char *location;     /* owned */
    char *hostname;     /* borrowed */
    char *program_name; /* borrowed */

    /* decoded fields, each owned, null when absent */
    char *srcip;
    char *dstip;
    char *srcport;
    char *dstport;
    char *protocol;
    char *action;
    char *srcuser;
    char *dstuser;
    char *id;
    char *status;
    char *command;
    char *url;
    char *data;
    char *systemname;

    struct _RuleInfo *generated_rule; /* borrowed */
    struct _LQDecoder *decoder;       /* borrowed; NULL_Decoder until decoded */
    struct _LQListNode *sid_node;     /* node in generated_rule's sid list */

    uint64_t size;        /* length of log */
    uint64_t p_name_size; /* length of program_name */

    int32_t time;
    int day;
    int year;
    char hour[9];
    char mon[4];
    int16_t matched;
} Eventinfo;

/* History node: next goes towards the older events, prev towards the newer. */
typedef struct _EventNode {
    Eventinfo *event;
    struct _EventNode *next;
    struct _EventNode *prev;
} EventNode;

/* First-time-seen / ignore field bits (decoder fts set, rule ignore sets). */
#define FTS_ID         0x008
#define FTS_DATA       0x010
#define FTS_SYSTEMNAME 0x020
#define FTS_SRCIP      0x040
#define FTS_DSTIP      0x080
#define FTS_LOCATION   0x100
#define FTS_NAME       0x200
#define FTS_SRCUSER    0x400
#define FTS_DSTUSER    0x800

/* Largest record (key or ignore line) without its terminator. */
#define LQ_FTS_RECORD_MAX 255

extern EventNode *eventnode;
extern EventNode *lastnode;
extern int _memoryused;
extern int _memorymaxsize;
extern int _max_freq;
/* Largest rule time frame in seconds: the history keeps, beyond the ten
 * oldest it always drops on overflow, every event that a correlation search
 * can still reach. */
extern int _max_timeframe;

void Zero_Eventinfo(Eventinfo *lf);
void Free_Eventinfo(Eventinfo *lf);

void LQ_CreateEventList(int maxsize);
EventNode *LQ_GetLastEvent(void);
void LQ_AddEvent(Eventinfo *lf);

Eventinfo *Search_LastEvents(Eventinfo *lf, struct _RuleInfo *rule);
Eventinfo *Search_LastSids(Eventinfo *lf, struct _RuleInfo *rule);
Eventinfo *Search_LastGroups(Eventinfo *lf, struct _RuleInfo *rule);

int FTS_Init(void);
int FTS(Eventinfo *lf);
int IGnore(Eventinfo *lf);
void AddtoIGnore(Eventinfo *lf);

/* Byte bound of each queue file: records beyond it are not written (kept in
 * memory for first-time-seen; an ignore record not written only means a
 * later alert is not suppressed). Settable for tests. */
extern long lq_queue_max_bytes;

/* Builds a record of nfields fields joined by single spaces into out
 * (at most LQ_FTS_RECORD_MAX characters). When no field holds a space or a
 * newline the result is exactly the space-joined text; otherwise it is an
 * escaped, length-prefixed form that holds no space and so never equals a
 * plain record, nor another escaped one. */
void lq_join_record(char *out, size_t outsize, const char *const *fields, int nfields);

#ifdef __cplusplus
}
#endif

#endif
