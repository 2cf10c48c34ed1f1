/*
 * The zr_ allocator and named object caches over kernel memory, with the
 * per-CPU allocation accounting that feeds the statistics block.
 */
#include <string.h>

#include "qva_stats.h"
#include "ulk/kmem.h"
#include "zr_os.h"

/* Named cache record (a kernel allocation). */
struct zr_cached_allocator {
    kmem_cache_t *cache;
    uint32_t flags; /* ZR_CACHE_ZERO */
    uint32_t size;  /* object size */
    char name[ZR_CACHE_NAME_MAX + 1];
    uint32_t cls;   /* accounting class, 0..10 */
};

/* The registered statistics block; NULL until the statistics component
 * registers it. Written at start-up and stop, read by every allocation. */
static struct qva_stats_hdr *zr_alloc_stats;

void zr_alloc_set_stats_buffer(struct qva_stats_hdr *stats)
{
    __atomic_store_n(&zr_alloc_stats, stats, __ATOMIC_RELEASE);
}

/* Adds to the class's counters on the current CPU, pre-emption disabled. */
static void zr_alloc_account(uint32_t cls, uint64_t allocs, int64_t bytes, int64_t objects)
{
    struct qva_stats_hdr *stats = __atomic_load_n(&zr_alloc_stats, __ATOMIC_ACQUIRE);
    struct qva_stats_cpu *blocks;
    struct qva_stats_class *c;
    int cpu;

    if (!stats || !stats->blocks)
        return;
    blocks = (struct qva_stats_cpu *)(uintptr_t)stats->blocks;
    cpu = zr_get_cpu();
    if (cpu >= 0 && cpu < (int)stats->nblocks) {
        c = &blocks[cpu].b.classes[cls];
        c->allocs += allocs;
        c->bytes += (uint64_t)bytes;
        c->objects += (uint64_t)objects;
    }
    zr_put_cpu(cpu);
}

void *__zr_alloc(size_t size, uint32_t flags)
{
    uint8_t *block;
    uint32_t total;

    if (size > UINT32_MAX - ZR_ALLOC_HEADER)
        return NULL;
    total = (uint32_t)size + ZR_ALLOC_HEADER;
    block = (flags & ZR_ALLOC_ZERO) ? kmem_zalloc(total, KM_NOSLEEP)
                                    : kmem_alloc(total, KM_NOSLEEP);
    if (!block)
        return NULL;
    memset(block, 0, ZR_ALLOC_HEADER);
    memcpy(block, &total, sizeof total);
    zr_alloc_account(ZR_CLASS_GENERAL, 1, (int64_t)total, 1);
    return block + ZR_ALLOC_HEADER;
}

void __zr_free(void *addr)
{
    uint8_t *block;
    uint32_t total;

    if (!addr)
        return;
    block = (uint8_t *)addr - ZR_ALLOC_HEADER;
    memcpy(&total, block, sizeof total);
    zr_alloc_account(ZR_CLASS_GENERAL, 0, -(int64_t)total, -1);
    kmem_free(block, total);
}

zr_cached_allocator *zr_cached_allocator_new(uint32_t size, const char *name, const char *tag,
                                             uint32_t count_hint, uint32_t flags, uint32_t cls)
{
    struct qva_stats_hdr *stats;
    zr_cached_allocator *ca;

    (void)tag;
    (void)count_hint;
    if (!name || !*name || size == 0 || cls >= ZR_ALLOC_CLASSES)
        return NULL;
    ca = kmem_zalloc(sizeof *ca, KM_NOSLEEP);
    if (!ca)
        return NULL;
    (void)zr_string_copy(ca->name, sizeof ca->name, name, sizeof ca->name);
    ca->flags = flags;
    ca->size = size;
    ca->cls = cls;
    ca->cache = kmem_cache_create(ca->name, size, 0, NULL, NULL, NULL, NULL, NULL, 0);
    if (!ca->cache) {
        kmem_free(ca, sizeof *ca);
        return NULL;
    }
    stats = __atomic_load_n(&zr_alloc_stats, __ATOMIC_ACQUIRE);
    if (stats)
        stats->class_size[cls] = size;
    return ca;
}

void zr_cached_allocator_delete(zr_cached_allocator *cache)
{
    if (!cache)
        return;
    kmem_cache_destroy(cache->cache);
    kmem_free(cache, sizeof *cache);
}

void *zr_cached_alloc(zr_cached_allocator *cache)
{
    void *obj;

    if (!cache)
        return NULL;
    obj = kmem_cache_alloc(cache->cache, KM_NOSLEEP);
    if (!obj)
        return NULL;
    if (cache->flags & ZR_CACHE_ZERO)
        memset(obj, 0, cache->size);
    zr_alloc_account(cache->cls, 1, (int64_t)cache->size, 1);
    return obj;
}

void zr_cached_free(zr_cached_allocator *cache, void *obj)
{
    if (!obj || !cache)
        return;
    zr_alloc_account(cache->cls, 0, -(int64_t)cache->size, -1);
    kmem_cache_free(cache->cache, obj);
}
