/*
 * Kernel memory and object caches of the user-space kernel layer, over
 * malloc with per-thread magazines in front (freed blocks are kept for the
 * thread's next allocation of that size, and poisoned for AddressSanitizer
 * while kept). Any thread may free any block. A fault switch fails the Nth
 * allocation, overall or of one named cache.
 */
#ifndef ULK_KMEM_H
#define ULK_KMEM_H

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KM_SLEEP 0
#define KM_NOSLEEP 1

typedef struct ulk_kmem_cache kmem_cache_t;

void *kmem_alloc(size_t size, int kmflags);
void *kmem_zalloc(size_t size, int kmflags);
/* The size must be the one given at allocation; a mismatch is a kernel
 * panic here (message and abort), as it would corrupt a real kernel. */
void kmem_free(void *buf, size_t size);

kmem_cache_t *kmem_cache_create(const char *name, size_t bufsize, size_t align,
                                int (*constructor)(void *buf, void *priv, int kmflags),
                                void (*destructor)(void *buf, void *priv),
                                void (*reclaim)(void *priv), void *priv, void *vmp, int cflags);
void *kmem_cache_alloc(kmem_cache_t *cache, int kmflags);
void kmem_cache_free(kmem_cache_t *cache, void *buf);
void kmem_cache_destroy(kmem_cache_t *cache);

#ifdef __cplusplus
}
#endif
#endif
