/* Tracked allocation and file handling of the engine.
 *
 * Every allocation and file of the engine goes through these wrappers, which
 * record it in one of two resource maps; cleanup_zrstdc (called at the end of
 * a run and on a fatal error) frees and closes whatever is still recorded, so
 * the engine can start again in the same process.
 *
 * Resource map: a fixed array of buckets, each the first block of a chain.
 * A value lives in the chain of bucket (value >> 3) & (nbuckets - 1); a chain
 * block holds RMAP_SLOTS values (0 = empty) and a link to the next block.
 * Overflow blocks are allocated with the system malloc (untracked) and freed
 * by rmapclear. */
#ifndef LQ_ZRSTDC_H
#define LQ_ZRSTDC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RMAP_SLOTS 7
#define RMAP_ALLOC_BUCKETS 1024
#define RMAP_FILE_BUCKETS 8

typedef struct rmap_chain {
    void *slot[RMAP_SLOTS];
    struct rmap_chain *next;
} rmap_chain;

typedef struct rmap {
    uint32_t count;            /* +1 per insert, -1 per removal request */
    uint32_t nbuckets;         /* power of two */
    rmap_chain *chains;        /* static bucket array */
    void (*dtor)(void *value); /* applied to each value left at clear */
} rmap;

extern rmap alloc_map;
extern rmap file_map;

void *_zr_malloc(size_t size);
void *_zr_calloc(size_t count, size_t size);
void *_zr_realloc(void *ptr, size_t size);
char *_zr_strdup(const char *text);
void _zr_free(void *ptr);
FILE *_zr_fopen(const char *path, const char *mode);
int _zr_fclose(FILE *stream);
void _zr_exit(int status) __attribute__((noreturn));

void init_zrstdc(void);
void cleanup_zrstdc(void);

/* Allocator of overflow chain blocks: calloc. Tests replace it to make a map
 * unable to grow (rmapins then releases the value and ends the run). */
extern void *(*lq_rmap_block_alloc)(size_t count, size_t size);

void *rmapins(rmap *map, void *value);
void rmaprm(rmap *map, void *value);
void rmapclear(rmap *map);
void filedtor(void *stream);

#ifdef __cplusplus
}
#endif

#endif
