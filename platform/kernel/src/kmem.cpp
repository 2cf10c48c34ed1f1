// Kernel memory and object caches over malloc, with a fault switch that
// fails the Nth allocation (of kmem_alloc, or of one named cache).
//
// kmem_alloc serves sizes up to 64 KiB from size-class pools and object
// caches from a pool of their own; each pool keeps per-thread magazines in
// front of malloc (kmem_pool.h), so the steady state takes no lock. Under
// AddressSanitizer blocks parked in a magazine are poisoned, so a use after
// kmem_free is still reported.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kmem_pool.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "ulk/kmem.h"
#include "ulk_internal.h"

struct ulk_kmem_cache {
    std::string name;
    size_t size;
    int (*ctor)(void *, void *, int);
    void (*dtor)(void *, void *);
    void *priv;
    ulk::KmemPool *pool;
};

namespace {

// Header in front of every kmem_alloc block: the size the caller must give
// back to kmem_free.
struct alignas(16) KmemHeader {
    size_t size;
    uint64_t magic;
};
constexpr uint64_t kMagic = 0x6b6d656d5f756c6bull;

// Size classes of kmem_alloc blocks (header included): 16-byte steps up to
// 256, then four classes per power of two up to 64 KiB. Larger blocks come
// from malloc directly.
constexpr unsigned kSmallClasses = 16;
constexpr unsigned kClasses = kSmallClasses + 4 * 8;
constexpr size_t kMaxClassSize = 64 * 1024;

unsigned size_class(size_t total)
{
    if (total <= 256)
        return total == 0 ? 0 : static_cast<unsigned>((total - 1) / 16);
    unsigned bit = 63 - static_cast<unsigned>(__builtin_clzll(total - 1));
    return kSmallClasses + (bit - 8) * 4 + static_cast<unsigned>((total - 1) >> (bit - 2)) - 4;
}

size_t class_size(unsigned cls)
{
    if (cls < kSmallClasses)
        return (cls + 1) * 16;
    unsigned bit = 8 + (cls - kSmallClasses) / 4;
    return (size_t{1} << bit) + ((cls - kSmallClasses) % 4 + 1) * (size_t{1} << (bit - 2));
}

// The class pools, made at the first kmem_alloc and never destroyed
// (threads may exit after static destructors).
std::atomic<ulk::KmemPool *> g_class_pool[kClasses];

ulk::KmemPool *class_pools_make(unsigned cls)
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (unsigned c = 0; c < kClasses; c++)
            g_class_pool[c].store(ulk::kmem_pool_create(class_size(c), 16), std::memory_order_release);
    });
    return g_class_pool[cls].load(std::memory_order_acquire);
}

inline ulk::KmemPool *class_pool(unsigned cls)
{
    ulk::KmemPool *pool = g_class_pool[cls].load(std::memory_order_acquire);
    return pool ? pool : class_pools_make(cls);
}

std::atomic<int64_t> g_large_live{0};  // live kmem_alloc blocks above the largest class

std::atomic<bool> g_fault_armed{false};         // a switch below is set: only then take the lock
std::mutex g_fault_lock;                        // guards the two below
unsigned g_fault_general = 0;                   // [g_fault_lock]
std::map<std::string, unsigned> g_fault_cache;  // [g_fault_lock]

void fault_update_armed()
{
    g_fault_armed.store(g_fault_general != 0 || !g_fault_cache.empty(), std::memory_order_release);
}

// True when this allocation is the one the fault switch must fail.
bool fault_hit(const char *cache_name)
{
    if (!g_fault_armed.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(g_fault_lock);
    bool hit = false;
    if (!cache_name) {
        hit = g_fault_general != 0 && --g_fault_general == 0;
    } else {
        auto it = g_fault_cache.find(cache_name);
        if (it != g_fault_cache.end() && --it->second == 0) {
            g_fault_cache.erase(it);
            hit = true;
        }
    }
    fault_update_armed();
    return hit;
}

void *raw_alloc(size_t total)
{
    if (total > kMaxClassSize) {
        void *raw = malloc(total);
        if (raw)
            g_large_live.fetch_add(1, std::memory_order_relaxed);
        return raw;
    }
    return ulk::kmem_pool_alloc(class_pool(size_class(total)));
}

void raw_free(void *raw, size_t total)
{
    if (total > kMaxClassSize) {
        g_large_live.fetch_sub(1, std::memory_order_relaxed);
        free(raw);
        return;
    }
    ulk::kmem_pool_free(class_pool(size_class(total)), raw);
}

void *alloc_block(size_t size, int kmflags, bool zero)
{
    if ((kmflags & KM_NOSLEEP) && fault_hit(nullptr))
        return nullptr;
    if (size > SIZE_MAX - sizeof(KmemHeader))
        return nullptr;
    void *raw = raw_alloc(sizeof(KmemHeader) + size);
    if (!raw) {
        if (!(kmflags & KM_NOSLEEP))
            ulk::panic("kmem_alloc(%zu, KM_SLEEP) failed", size);
        return nullptr;
    }
    auto *h = static_cast<KmemHeader *>(raw);
    h->size = size;
    h->magic = kMagic;
    if (zero)
        memset(h + 1, 0, size);
    return h + 1;
}

}  // namespace

extern "C" void *kmem_alloc(size_t size, int kmflags)
{
    return alloc_block(size, kmflags, false);
}

extern "C" void *kmem_zalloc(size_t size, int kmflags)
{
    return alloc_block(size, kmflags, true);
}

extern "C" void kmem_free(void *buf, size_t size)
{
    if (!buf)
        ulk::panic("kmem_free(NULL, %zu)", size);
    auto *h = static_cast<KmemHeader *>(buf) - 1;
    if (h->magic != kMagic)
        ulk::panic("kmem_free(%p): not a kmem block", buf);
    if (h->size != size)
        ulk::panic("kmem_free(%p, %zu): allocated with size %zu", buf, size, h->size);
    h->magic = 0;
    raw_free(h, sizeof(KmemHeader) + size);
}

extern "C" kmem_cache_t *kmem_cache_create(const char *name, size_t bufsize, size_t align,
                                           int (*constructor)(void *, void *, int),
                                           void (*destructor)(void *, void *),
                                           void (*reclaim)(void *), void *priv, void *vmp,
                                           int cflags)
{
    (void)reclaim;
    (void)vmp;
    (void)cflags;
    if (!name || bufsize == 0)
        return nullptr;
    auto *c = new ulk_kmem_cache;
    c->name = name;
    c->size = bufsize;
    c->ctor = constructor;
    c->dtor = destructor;
    c->priv = priv;
    c->pool = ulk::kmem_pool_create(bufsize, align);
    return c;
}

extern "C" void *kmem_cache_alloc(kmem_cache_t *cache, int kmflags)
{
    if ((kmflags & KM_NOSLEEP) && fault_hit(cache->name.c_str()))
        return nullptr;
    void *obj = ulk::kmem_pool_alloc(cache->pool);
    if (!obj) {
        if (!(kmflags & KM_NOSLEEP))
            ulk::panic("kmem_cache_alloc(%s, KM_SLEEP) failed", cache->name.c_str());
        return nullptr;
    }
    if (cache->ctor && cache->ctor(obj, cache->priv, kmflags) != 0) {
        ulk::kmem_pool_free(cache->pool, obj);
        return nullptr;
    }
    return obj;
}

extern "C" void kmem_cache_free(kmem_cache_t *cache, void *buf)
{
    if (!buf)
        ulk::panic("kmem_cache_free(%s, NULL)", cache->name.c_str());
    if (cache->dtor)
        cache->dtor(buf, cache->priv);
    ulk::kmem_pool_free(cache->pool, buf);
}

extern "C" void kmem_cache_destroy(kmem_cache_t *cache)
{
    if (!cache)
        return;
    int64_t live = ulk::kmem_pool_live(cache->pool);
    if (live != 0)
        cmn_err(CE_WARN, "kmem_cache_destroy: cache %s still has %lld objects\n",
                cache->name.c_str(), static_cast<long long>(live));
    ulk::kmem_pool_destroy(cache->pool);
    delete cache;
}

extern "C" void ulk_fault_kmem(const char *cache_name, unsigned n)
{
    std::lock_guard<std::mutex> guard(g_fault_lock);
    if (!cache_name)
        g_fault_general = n;
    else if (n == 0)
        g_fault_cache.erase(cache_name);
    else
        g_fault_cache[cache_name] = n;
    fault_update_armed();
}

namespace ulk {
void kmem_fault_reset()
{
    std::lock_guard<std::mutex> guard(g_fault_lock);
    g_fault_general = 0;
    g_fault_cache.clear();
    fault_update_armed();
}
}  // namespace ulk

extern "C" size_t ulk_kmem_live(void)
{
    int64_t live = g_large_live.load(std::memory_order_relaxed);
    for (unsigned c = 0; c < kClasses; c++)
        live += ulk::kmem_pool_live(class_pool(c));
    return live > 0 ? static_cast<size_t>(live) : 0;
}

extern "C" size_t ulk_kmem_held(void)
{
    return ulk::kmem_pools_held();
}

extern "C" void ulk_kmem_reap(void)
{
    ulk::kmem_pools_reap();
}
