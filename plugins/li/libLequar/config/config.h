/* Configuration readers of the engine: LAconf.xml, read twice per start:
 * the collector pass (LQ_CLOCALFILE -> log_config, the watched files) and
 * the analysis pass (LQ_CGLOBAL | LQ_CRULES | LQ_CALERTS -> Config).
 * All texts and lists come from tracked memory and live for the run. */
#ifndef LQ_CONFIG_H
#define LQ_CONFIG_H

#include <stdint.h>
#include <stdio.h>

#include "lq_regex/lq_regex.h"
#include "lq_xml/lq_xml.h"
#include "shared/hash_op.h"
#include "shared/validate_op.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Module bits of the mask handed to ReadConfig. */
#define LQ_CGLOBAL 0x001
#define LQ_CRULES 0x002
#define LQ_CSYSCHECK 0x004
#define LQ_CROOTCHECK 0x008
#define LQ_CALERTS 0x010
#define LQ_CLOCALFILE 0x020
#define LQ_CREMOTE 0x040
#define LQ_CCLIENT 0x080
#define LQ_CMAIL 0x100
#define LQ_CDBD 0x400
#define LQ_CSYSLOGD 0x800

/* The analysis pass's mask. */
#define LQ_CANALYSIS (LQ_CGLOBAL | LQ_CRULES | LQ_CALERTS)

/* Strftime result limit of date-dependent locations. */
#define LQ_STRFTIME_MAX 256

/* The global analysis configuration. */
typedef struct LQ_Config {
    uint8_t logall;
    uint8_t email_alert_level;
    uint8_t log_alert_level;
    uint8_t logfw;                 /* set by the analysis start-up */
    uint32_t active_response;      /* set by the analysis start-up */
    uint32_t memory_size;          /* event history size, at least 64 */
    char **syscheck_ignore;        /* null-terminated, or null */
    lq_ip **white_list;            /* null-terminated, or null */
    LQMatch **hostname_white_list; /* null-terminated, or null */
    char **includes;               /* rule files, null-terminated, or null */
    LQHash *rule_hash;             /* set by the rule loading */
} LQ_Config;

extern LQ_Config Config;

#define LQ_MEMORY_DEFAULT 1024
#define LQ_MEMORY_MIN 64

struct _logreader;
typedef void (*lq_reader_fn)(int pos, int *rc, int drop_it);

/* One watched file; log_config is an array of these ended by an entry whose
 * file is null. */
typedef struct _logreader {
    uint64_t size;        /* file size at open or truncation (64 bits: logs pass 4 GiB) */
    int32_t ign;          /* failures; 999 = given up for the run */
    uint64_t inode;
    char *pattern;        /* strftime pattern of a date-dependent name, or null */
    char *file;           /* current name; null ends the list */
    char *logformat;
    char *program_name;   /* djb-multilog only */
    lq_reader_fn read;
    FILE *fp;             /* tracked stream, or null */
} logreader;

/* Reads cfgfile and hands each section whose bit is in modules to its
 * reader; d1 is the logreader list pointer (logreader **) for the collector
 * pass and &Config for the analysis pass; d2 (e-mail) is unused. 0 or -1. */
int ReadConfig(int modules, const char *cfgfile, void *d1, void *d2);
int read_main_elements(const LQ_XML *xml, int modules, xml_node **node, void *d1, void *d2);
/* Defaults, analysis pass, memory-size minimum. 0 or -1. */
int GlobalConf(const char *cfgfile);

int Read_Global(xml_node **node, void *configp, void *mailp);
int Read_GlobalSK(xml_node **node, void *configp, void *mailp);
int Read_Rules(xml_node **node, void *configp, void *mailp);
int Read_Alerts(xml_node **node, void *configp, void *mailp);
int Read_Localfile(xml_node **node, void *d1, void *d2);

/* Forget the run's configuration (called before the tracked memory goes). */
void LQ_ConfigRunEnd(void);

#ifdef __cplusplus
}
#endif

#endif
