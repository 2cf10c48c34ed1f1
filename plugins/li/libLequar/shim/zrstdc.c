/* Tracked allocation and file handling (see zrstdc.h for the map layout). */
#include "shim/zrstdc.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "shim/lequar2zr.h"

#define ZRSTDC_SRC "plugins/li/libLequar/shim/zrstdc"
/* Line number the out-of-memory message of the map has always carried. */
#define ZRSTDC_OOM_LINE 86

static rmap_chain alloc_chains[RMAP_ALLOC_BUCKETS];
static rmap_chain file_chains[RMAP_FILE_BUCKETS];

static void alloc_dtor(void *p) { free(p); }

void *(*lq_rmap_block_alloc)(size_t count, size_t size) = calloc;

rmap alloc_map = {0, RMAP_ALLOC_BUCKETS, alloc_chains, alloc_dtor};
rmap file_map = {0, RMAP_FILE_BUCKETS, file_chains, filedtor};

static rmap_chain *rmap_bucket(const rmap *map, const void *value)
{
    assert(map->nbuckets != 0 && (map->nbuckets & (map->nbuckets - 1)) == 0);
    return &map->chains[((uintptr_t)value >> 3) & (map->nbuckets - 1)];
}

void *rmapins(rmap *map, void *value)
{
    if (map == NULL || value == NULL)
        return NULL;
    map->count++;
    rmap_chain *block = rmap_bucket(map, value);
    for (;;) {
        for (int i = 0; i < RMAP_SLOTS; i++) {
            if (block->slot[i] == NULL) {
                block->slot[i] = value;
                return value;
            }
        }
        if (block->next == NULL)
            break;
        block = block->next;
    }
    rmap_chain *fresh = lq_rmap_block_alloc(1, sizeof(*fresh));
    if (fresh == NULL) {
        /* The value cannot be recorded: release it here so the fatal exit
         * does not leave it behind. */
        map->dtor(value);
        ErrorExit("%s:%d:OutofMemory", ZRSTDC_SRC, ZRSTDC_OOM_LINE);
    }
    fresh->slot[0] = value;
    block->next = fresh;
    return value;
}

void rmaprm(rmap *map, void *value)
{
    if (map == NULL || value == NULL)
        return;
    map->count--;
    for (rmap_chain *block = rmap_bucket(map, value); block; block = block->next) {
        for (int i = 0; i < RMAP_SLOTS; i++) {
            if (block->slot[i] == value) {
                block->slot[i] = NULL;
                return;
            }
        }
    }
}

void rmapclear(rmap *map)
{
    if (map->nbuckets == 0) {
        map->count = 0;
        return;
    }
    for (uint32_t b = 0; b < map->nbuckets; b++) {
        rmap_chain *block = &map->chains[b];
        int first = 1;
        while (block) {
            rmap_chain *next = block->next;
            for (int i = 0; i < RMAP_SLOTS; i++) {
                if (block->slot[i]) {
                    void *value = block->slot[i];
                    block->slot[i] = NULL;
                    map->dtor(value);
                }
            }
            if (!first)
                free(block);
            first = 0;
            block = next;
        }
        map->chains[b].next = NULL;
    }
    map->count = 0;
}

void filedtor(void *stream)
{
    char addr[32]; /* the address is only printed, after the close */
    snprintf(addr, sizeof(addr), "%p", stream);
    int rc = fclose((FILE *)stream);
    if (rc != 0)
        merror("error on file=%s close rc=%d", addr, rc);
}

void init_zrstdc(void)
{
    alloc_map.count = 0;
    alloc_map.nbuckets = RMAP_ALLOC_BUCKETS;
    alloc_map.chains = alloc_chains;
    alloc_map.dtor = alloc_dtor;
    memset(alloc_chains, 0, sizeof(alloc_chains));
    file_map.count = 0;
    file_map.nbuckets = RMAP_FILE_BUCKETS;
    file_map.chains = file_chains;
    file_map.dtor = filedtor;
    memset(file_chains, 0, sizeof(file_chains));
}

void cleanup_zrstdc(void)
{
    rmapclear(&alloc_map);
    rmapclear(&file_map);
    memset(alloc_chains, 0, sizeof(alloc_chains));
    memset(file_chains, 0, sizeof(file_chains));
}

void *_zr_malloc(size_t size)
{
    void *p = malloc(size);
    return p ? rmapins(&alloc_map, p) : NULL;
}

void *_zr_calloc(size_t count, size_t size)
{
    void *p = calloc(count, size);
    return p ? rmapins(&alloc_map, p) : NULL;
}

char *_zr_strdup(const char *text)
{
    char *p = strdup(text);
    return p ? rmapins(&alloc_map, p) : NULL;
}

void *_zr_realloc(void *ptr, size_t size)
{
    if (ptr != NULL && size == 0) {
        /* realloc(p, 0) may free p and return null; make that explicit so
         * the block is neither lost nor recorded twice. */
        _zr_free(ptr);
        return NULL;
    }
    if (ptr != NULL)
        rmaprm(&alloc_map, ptr);
    void *p = realloc(ptr, size);
    if (p == NULL) {
        /* The old block is still allocated: keep it tracked. */
        if (ptr != NULL)
            rmapins(&alloc_map, ptr);
        return NULL;
    }
    return rmapins(&alloc_map, p);
}

void _zr_free(void *ptr)
{
    if (ptr == NULL)
        return;
    rmaprm(&alloc_map, ptr);
    free(ptr);
}

FILE *_zr_fopen(const char *path, const char *mode)
{
    FILE *fp = fopen(path, mode);
    return fp ? rmapins(&file_map, fp) : NULL;
}

int _zr_fclose(FILE *stream)
{
    rmaprm(&file_map, stream);
    return fclose(stream);
}

void _zr_exit(int status)
{
    ErrorExit("Exit with status=%d (left: a=%d fd=%d)", status, (int)alloc_map.count,
              (int)file_map.count);
}
