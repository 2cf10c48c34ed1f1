/*
 * Driver dumps for the diagnostic package: plain printers that turn the
 * driver's records (statistics, blacklist, connection table, connection
 * states, filter variables, version, connection counts) into text. Every
 * piece of text goes through the caller's printer record; the printers know
 * nothing of where it ends up.
 *
 * Each printer that reads a record takes the size of the buffer the record
 * lies in and reads nothing beyond it, whatever counts the record claims:
 * the answer may come from a daemon of another build.
 */
#ifndef ZR_DUMP_H
#define ZR_DUMP_H

#include <stddef.h>
#include <stdint.h>

#include "qva_stats.h"
#include "qvi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct zr_dump_s;
typedef void (*zr_dump_print_fn)(struct zr_dump_s *dump, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* The printer record; callers may embed it at the start of their own. */
struct zr_dump_s {
    zr_dump_print_fn print;
};

#define ZR_DUMP_VARIABLES 94
#define ZR_DUMP_MEMORY_CLASSES 11
#define ZR_DUMP_CONN_STATES_BYTES 680

/* Counter names by counter index (the driver's order), then NULL. */
extern const char *const qva_stat_names[QVA_STATS_COUNTERS + 1];
/* Memory class names by class index. */
extern const char *const zr_dump_memory_class_names[ZR_DUMP_MEMORY_CLASSES];
/* Connection state names by the driver's state numbers. */
extern const char *const zr_dump_tcp_state_names[15];
extern const char *const zr_dump_udp_state_names[3];
extern const char *const zr_dump_icmp_state_names[2];

/* One row of the filter-variable table: id (-1 ends the table), the
 * driver's constant name and the variable's name. */
struct zr_filter_variable_row {
    int32_t id;
    const char *macro;
    const char *name;
};
extern const struct zr_filter_variable_row filter_variables[];

/* Statistics: a 128-byte header and its CPU blocks of 199 u64. */
void zr_dump_stats(struct zr_dump_s *dump, const struct qva_stats_s *stats, size_t size);
/* The counters summed over the CPU blocks; with a prefix only the counters
 * whose names begin with it, printed without it. */
void zr_dump_pcpu_stats(struct zr_dump_s *dump, const struct qva_stats_s *stats, size_t size, const char *prefix);
void zr_dump_memory_stats(struct zr_dump_s *dump, const struct qva_stats_s *stats, size_t size);

/* The blacklist answer: 44-byte header, then the addresses. */
void zr_dump_blacklist(struct zr_dump_s *dump, const void *list, size_t size);

/* The connection-table dump: the UDP section, then the TCP section right
 * after the UDP entries, each a 16-byte header and 56-byte entries. */
void zr_dump_all_conn_track(struct zr_dump_s *dump, const void *track, size_t size);
void zr_dump_conn_track_entries(struct zr_dump_s *dump, const void *first, int count);

/* The 680-byte connection-state summary. */
void zr_dump_conn_states(struct zr_dump_s *dump, const void *states, size_t size);
/* One protocol's states: at most `names` of them, entries of 32 bytes. */
void dump_conn_info(struct zr_dump_s *dump, const char *protocol, uint32_t count, const void *entries,
                    const char *const *state_names, int names);

/* Filter variables. */
void zr_dump_filter_variable(struct zr_dump_s *dump, const struct qvi_filter_variable *variable, int verbose);
/* A block {u32 count, u32 values...} of `size` bytes: the values of
 * variables 0 .. count - 1, at most 94 and at most what the block holds. */
void zr_dump_global_variables(struct zr_dump_s *dump, const void *block, size_t size, int verbose);
void zr_dump_filter_variable_list(struct zr_dump_s *dump);
/* The id of a constant name or variable name, or -1. */
int zr_lookup_filter_variable(const char *name);

void zr_dump_version(struct zr_dump_s *dump, const uint32_t version[4]);
/* A connection-count record {u32 kind, u32 count, count x {u32 value, u32
 * number}} of `size` bytes. */
void zr_dump_conn_counts(struct zr_dump_s *dump, const void *counts, size_t size);

#ifdef __cplusplus
}
#endif
#endif
