/*
 * Driver statistics: per-CPU blocks of 64-bit counters updated without locks
 * (pre-emption disabled on the current CPU), plus the allocator accounting of
 * the zr_ layer, exported summed as one qva_stats_s (ioctl commands 6, 7).
 *
 * Header (128 bytes), as the driver keeps it and as a request sends it:
 *
 *   offset  size  field
 *   0       16    u32 version 9, 0, 0, 3500
 *   16      88    u64 object size per allocator class 0..10 (0: varying)
 *   104     8     driver: address of the per-CPU blocks; request: the
 *                 caller's value, returned unchanged by the export
 *   112     2     u16 number of counters (166)
 *   114     2     u16 number of allocator classes (11)
 *   116     2     u16 number of blocks (driver: highest CPU id + 1; export: 1)
 *   118     10    zero
 *
 * Block (1592 bytes, 199 u64): counters 0..165 in the order of
 * qva_stats_names.h, then per class three u64: allocations, bytes in use,
 * objects in use. The export is the header and one summed block: 1720 bytes.
 * The driver's own per-CPU blocks are padded to a cache line (1600 bytes).
 */
#ifndef QVA_STATS_H
#define QVA_STATS_H

#include <stdint.h>

#include "qva_stats_names.h"
#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVA_STATS_COUNTERS 166
#define QVA_STATS_CLASSES 11
#define QVA_STATS_HDR_SIZE 128
#define QVA_STATS_BLOCK_SIZE 1592
#define QVA_STATS_EXPORT_SIZE 1720

struct qva_stats_class {
    uint64_t allocs;  /* allocations made */
    uint64_t bytes;   /* bytes in use */
    uint64_t objects; /* objects in use */
};

struct qva_stats_block {
    uint64_t counters[QVA_STATS_COUNTERS];
    struct qva_stats_class classes[QVA_STATS_CLASSES];
};

struct qva_stats_hdr {
    uint32_t version[4];
    uint64_t class_size[QVA_STATS_CLASSES];
    uint64_t blocks; /* address of the blocks (struct qva_stats_cpu[] in the driver) */
    uint16_t ncounters;
    uint16_t nclasses;
    uint16_t nblocks;
    uint8_t reserved[10];
};

struct qva_stats_s {
    struct qva_stats_hdr hdr;
    struct qva_stats_block block;
};

/* One CPU's block, alone on its cache lines. Single writer: the CPU. */
struct qva_stats_cpu {
    struct qva_stats_block b;
} __attribute__((aligned(64)));

#ifdef __cplusplus
#define QVA_STATIC_ASSERT static_assert
#else
#define QVA_STATIC_ASSERT _Static_assert
#endif
QVA_STATIC_ASSERT(sizeof(struct qva_stats_hdr) == QVA_STATS_HDR_SIZE, "stats header");
QVA_STATIC_ASSERT(sizeof(struct qva_stats_block) == QVA_STATS_BLOCK_SIZE, "stats block");
QVA_STATIC_ASSERT(sizeof(struct qva_stats_s) == QVA_STATS_EXPORT_SIZE, "stats export");
QVA_STATIC_ASSERT(QVA_STAT_COUNT == QVA_STATS_COUNTERS, "counter names");

/* The driver's header ("qva_stats"); its blocks exist while "core:stats" runs. */
extern struct qva_stats_hdr qva_stats;

/* Counting: on the current CPU, pre-emption disabled, no lock. Nothing is
 * counted while the statistics component is down. */
void qva_stat_add(unsigned int index, uint64_t n);
/* Adds n[k] to counter index[k] for every k below count, with the current
 * CPU taken once: a caller with several additions at one point makes them
 * together (an index out of range is passed over, as one alone is). */
void qva_stat_add_set(const unsigned int *index, const uint64_t *n, unsigned int count);
#define QVA_STAT_INC(index) qva_stat_add((index), 1)
#define QVA_STAT_DEC(index) qva_stat_add((index), (uint64_t)-1)

/* Component "core:stats": -10001 when the blocks cannot be allocated. */
int core_stats_init(void);
void core_stats_exit(void);

struct core_dom_sdh_object;
/* Sums the driver's blocks into the block that out's word 104 points to. */
int qva_accum_cpu_stats(struct core_dom_sdh_object *dom, struct qva_stats_hdr *out);
/* ioctl 6 (clear = 0) and 7 (clear = 1). */
int qva_get_stats(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int in_mode,
                  void *out, uint32_t out_len, int out_mode, uint32_t *out_used, int clear);
/* ioctl 55: a u32 size, then the payload profile of the loaded image. */
int qva_get_profile_stats(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
                          uint32_t *out_used);
/* Text dump of three counters; the text length or a negative code. */
int qva_dump_stats(struct core_dom_sdh_object *dom, char *buf, uint32_t size);

/* Throttle table: per kind the ids of the low and high filter variables. */
enum qva_throttle_kind {
    QVA_THROTTLE_MEM = 0,
    QVA_THROTTLE_TCP = 1,
    QVA_THROTTLE_UDP = 2,
    QVA_THROTTLE_ICMP = 3,
    QVA_THROTTLE_KINDS = 4
};
struct qva_throttle_row {
    uint32_t low_var;
    uint32_t high_var;
    uint8_t unused[24];
};
extern const struct qva_throttle_row qva_throttle_info[QVA_THROTTLE_KINDS];
/* cfg is a compiled filter image (its variables at offset 36 + 4 x id). */
uint32_t qva_throttle_threshold(const void *cfg, unsigned int kind, uint32_t value);
int qva_throttle_maybe(const void *cfg, unsigned int kind, uint32_t value);

#ifdef __cplusplus
}
#endif
#endif
