// Pools of equal-sized blocks over malloc with per-thread magazines in front,
// as a slab allocator keeps them: a thread allocates from and frees to its
// own two magazines without a lock; only when both are empty (or both full)
// does it trade a magazine with the pool's depot under the depot's lock.
//
// Accounting: a pool counts the blocks it took from malloc ("made") and the
// blocks handed out to callers ("live", kept per thread and summed on
// demand). Blocks in magazines and depots are made but not live.
#ifndef ULK_KMEM_POOL_H
#define ULK_KMEM_POOL_H

#include <cstddef>
#include <cstdint>

namespace ulk {

struct KmemPool;

// A pool of blocks of this size and alignment (align a power of two); never
// fails but with a panic when out of memory.
KmemPool *kmem_pool_create(size_t size, size_t align);
// Frees every block held in the pool's depot and in the magazines of every
// thread. The caller guarantees no thread uses the pool at the same time.
void kmem_pool_destroy(KmemPool *pool);

// A block from the calling thread's magazine, else the depot, else malloc;
// nullptr when malloc fails.
void *kmem_pool_alloc(KmemPool *pool);
// Back to the calling thread's magazine (any thread may free any block).
void kmem_pool_free(KmemPool *pool, void *block);

// Blocks handed out and not yet freed (exact while no thread allocates or
// frees in this pool).
int64_t kmem_pool_live(KmemPool *pool);
// Blocks held in magazines and depots of all pools.
size_t kmem_pools_held();
// Returns the calling thread's magazines to their depots, then frees every
// depot's blocks to malloc.
void kmem_pools_reap();

}  // namespace ulk

#endif
