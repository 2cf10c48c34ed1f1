// Kernel memory and object caches over malloc, with a fault switch that
// fails the Nth allocation (of kmem_alloc, or of one named cache).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "ulk/kmem.h"
#include "ulk_internal.h"

struct ulk_kmem_cache {
    std::string name;
    size_t size;
    size_t align;
    int (*ctor)(void *, void *, int);
    void (*dtor)(void *, void *);
    void *priv;
    std::atomic<size_t> live{0};
};

namespace {

// Header in front of every kmem_alloc block: the size the caller must give
// back to kmem_free.
struct alignas(16) KmemHeader {
    size_t size;
    uint64_t magic;
};
constexpr uint64_t kMagic = 0x6b6d656d5f756c6bull;

std::atomic<size_t> g_live{0};

std::mutex g_fault_lock;                   // guards the two below
unsigned g_fault_general = 0;              // [g_fault_lock]
std::map<std::string, unsigned> g_fault_cache;  // [g_fault_lock]

// True when this allocation is the one the fault switch must fail.
bool fault_hit(const char *cache_name)
{
    std::lock_guard<std::mutex> guard(g_fault_lock);
    if (!cache_name) {
        if (g_fault_general == 0)
            return false;
        return --g_fault_general == 0;
    }
    auto it = g_fault_cache.find(cache_name);
    if (it == g_fault_cache.end())
        return false;
    if (--it->second == 0) {
        g_fault_cache.erase(it);
        return true;
    }
    return false;
}

void *alloc_block(size_t size, int kmflags, bool zero)
{
    if ((kmflags & KM_NOSLEEP) && fault_hit(nullptr))
        return nullptr;
    void *raw = zero ? calloc(1, sizeof(KmemHeader) + size) : malloc(sizeof(KmemHeader) + size);
    if (!raw) {
        if (!(kmflags & KM_NOSLEEP))
            ulk::panic("kmem_alloc(%zu, KM_SLEEP) failed", size);
        return nullptr;
    }
    auto *h = static_cast<KmemHeader *>(raw);
    h->size = size;
    h->magic = kMagic;
    g_live.fetch_add(1);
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
    g_live.fetch_sub(1);
    free(h);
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
    c->align = align < alignof(std::max_align_t) ? alignof(std::max_align_t) : align;
    c->ctor = constructor;
    c->dtor = destructor;
    c->priv = priv;
    return c;
}

extern "C" void *kmem_cache_alloc(kmem_cache_t *cache, int kmflags)
{
    if ((kmflags & KM_NOSLEEP) && fault_hit(cache->name.c_str()))
        return nullptr;
    size_t rounded = (cache->size + cache->align - 1) / cache->align * cache->align;
    void *obj = aligned_alloc(cache->align, rounded);
    if (!obj) {
        if (!(kmflags & KM_NOSLEEP))
            ulk::panic("kmem_cache_alloc(%s, KM_SLEEP) failed", cache->name.c_str());
        return nullptr;
    }
    if (cache->ctor && cache->ctor(obj, cache->priv, kmflags) != 0) {
        free(obj);
        return nullptr;
    }
    cache->live.fetch_add(1);
    return obj;
}

extern "C" void kmem_cache_free(kmem_cache_t *cache, void *buf)
{
    if (!buf)
        ulk::panic("kmem_cache_free(%s, NULL)", cache->name.c_str());
    if (cache->dtor)
        cache->dtor(buf, cache->priv);
    cache->live.fetch_sub(1);
    free(buf);
}

extern "C" void kmem_cache_destroy(kmem_cache_t *cache)
{
    if (!cache)
        return;
    size_t live = cache->live.load();
    if (live != 0)
        cmn_err(CE_WARN, "kmem_cache_destroy: cache %s still has %zu objects\n",
                cache->name.c_str(), live);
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
}

namespace ulk {
void kmem_fault_reset()
{
    std::lock_guard<std::mutex> guard(g_fault_lock);
    g_fault_general = 0;
    g_fault_cache.clear();
}
}  // namespace ulk

extern "C" size_t ulk_kmem_live(void)
{
    return g_live.load();
}
