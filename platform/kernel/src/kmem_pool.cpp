// Pools of equal-sized blocks with per-thread magazines and a depot per pool.
//
// Each thread has one entry per pool it uses: a loaded and a previous
// magazine (arrays of free blocks) and its share of the pool's live count.
// The entry is the thread's own, so allocation and free touch no lock and no
// shared cache line until both magazines are empty (or full); then the thread
// swaps a magazine with the depot. A thread that exits gives its magazines to
// the depots; destroying a pool frees the blocks of every thread's entry.
//
// The registry lock guards the pool table and every pool's entry list; it is
// taken before a depot lock, never after.
#include "kmem_pool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "ulk_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ULK_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define ULK_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define ULK_POISON(addr, size) ((void)(addr), (void)(size))
#define ULK_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace ulk {

namespace {

constexpr unsigned kMaxRounds = 64;            // blocks one magazine holds at most
constexpr size_t kMagazineBytes = 128 * 1024;  // and of at most about this many bytes
constexpr unsigned kMinRounds = 4;
constexpr size_t kDepotFullMax = 16;   // magazines with blocks a depot keeps
constexpr size_t kDepotEmptyMax = 16;  // empty magazines a depot keeps

struct Magazine {
    Magazine *next;
    unsigned n;
    void *rounds[kMaxRounds];
};

// One thread's magazines of one pool (a cache line of its own: the owner
// writes it on every allocation).
struct alignas(64) Entry {
    uint64_t uid;        // of the pool; a stale entry (pool destroyed) has another
    KmemPool *pool;      // valid while linked
    Magazine *loaded;    // owner thread, or the registry lock when not running
    Magazine *previous;
    std::atomic<int64_t> live{0};  // allocations minus frees by this thread; owner writes
    Entry *prev_in_pool = nullptr;  // [registry lock]
    Entry *next_in_pool = nullptr;  // [registry lock]
    bool linked = false;            // [registry lock] on its pool's list
};

// Pools with an index below this find the thread's entry in a fixed table
// (one load); the others in the thread's overflow table.
constexpr size_t kFixedSlots = 128;

struct ThreadCache {
    std::vector<Entry *> overflow;  // by pool index - kFixedSlots; owner thread, registry lock to change
};

struct Registry {
    std::mutex lock;
    std::vector<KmemPool *> pools;  // [lock] by index; nullptr = free index
    uint64_t next_uid = 1;          // [lock]
};

Registry &registry()
{
    static Registry *r = new Registry;  // never destroyed: threads may exit after static destructors
    return *r;
}

}  // namespace

// The fields read on every allocation share no cache line with the depot
// and the counters that other threads write.
struct alignas(64) KmemPool {
    size_t size;
    size_t align;
    unsigned rounds;  // magazine capacity
    size_t index;     // into the threads' slot tables
    uint64_t uid;
    alignas(64) std::mutex depot_lock;
    Magazine *full = nullptr;   // [depot_lock] magazines holding blocks (some maybe partly)
    size_t nfull = 0;           // [depot_lock]
    Magazine *empty = nullptr;  // [depot_lock]
    size_t nempty = 0;          // [depot_lock]
    Entry *entries = nullptr;   // [registry lock]
    alignas(64) std::atomic<int64_t> retired_live{0};  // live count of entries gone, and of threads without one
    std::atomic<int64_t> made{0};          // blocks taken from malloc and not yet freed
};

namespace {

// Blocks destroyed pools took from malloc and neither handed out nor freed
// (zero unless destroy misses a magazine); counted as held.
std::atomic<int64_t> g_held_of_destroyed{0};

thread_local Entry *t_slots[kFixedSlots];   // by pool index; owner thread, registry lock to change
thread_local ThreadCache *t_cache = nullptr;  // made with the thread's first entry
thread_local bool t_exited = false;  // after the thread's cache was released at exit

void release_thread_cache();

struct ThreadExit {
    bool armed = false;
    ~ThreadExit()
    {
        t_exited = true;
        if (armed)
            release_thread_cache();
    }
};
thread_local ThreadExit t_exit;

// ---- Blocks and magazines -------------------------------------------------

void *block_new(KmemPool *p)
{
    void *b = p->align <= alignof(std::max_align_t) ? malloc(p->size) : aligned_alloc(p->align, p->size);
    if (b)
        p->made.fetch_add(1, std::memory_order_relaxed);
    return b;
}

void block_delete(KmemPool *p, void *b)
{
    ULK_UNPOISON(b, p->size);
    free(b);
    p->made.fetch_sub(1, std::memory_order_relaxed);
}

Magazine *magazine_new()
{
    auto *m = static_cast<Magazine *>(malloc(sizeof(Magazine)));
    if (m) {
        m->next = nullptr;
        m->n = 0;
    }
    return m;
}

void magazine_drain(KmemPool *p, Magazine *m)
{
    while (m->n > 0)
        block_delete(p, m->rounds[--m->n]);
}

void *magazine_pop(KmemPool *p, Magazine *m)
{
    void *b = m->rounds[--m->n];
    ULK_UNPOISON(b, p->size);
    return b;
}

void magazine_push(KmemPool *p, Magazine *m, void *b)
{
    ULK_POISON(b, p->size);
    m->rounds[m->n++] = b;
}

// ---- Depot (callers hold depot_lock) --------------------------------------

Magazine *depot_pop(Magazine **list, size_t *count)
{
    Magazine *m = *list;
    if (m) {
        *list = m->next;
        m->next = nullptr;
        --*count;
    }
    return m;
}

void depot_push(Magazine **list, size_t *count, Magazine *m)
{
    m->next = *list;
    *list = m;
    ++*count;
}

void depot_keep_empty(KmemPool *p, Magazine *m)
{
    if (p->nempty < kDepotEmptyMax)
        depot_push(&p->empty, &p->nempty, m);
    else
        free(m);
}

// A magazine a thread no longer holds: into the depot, its blocks freed when
// the depot already keeps enough.
void depot_give(KmemPool *p, Magazine *m)
{
    std::lock_guard<std::mutex> guard(p->depot_lock);
    if (m->n > 0 && p->nfull < kDepotFullMax) {
        depot_push(&p->full, &p->nfull, m);
        return;
    }
    magazine_drain(p, m);
    depot_keep_empty(p, m);
}

void depot_free_all(KmemPool *p)
{
    std::lock_guard<std::mutex> guard(p->depot_lock);
    while (Magazine *m = depot_pop(&p->full, &p->nfull)) {
        magazine_drain(p, m);
        free(m);
    }
    while (Magazine *m = depot_pop(&p->empty, &p->nempty))
        free(m);
}

// ---- Entries (callers hold the registry lock) -------------------------------

void entry_link(KmemPool *p, Entry *e)
{
    e->pool = p;
    e->prev_in_pool = nullptr;
    e->next_in_pool = p->entries;
    if (p->entries)
        p->entries->prev_in_pool = e;
    p->entries = e;
    e->linked = true;
}

void entry_unlink(Entry *e)
{
    KmemPool *p = e->pool;
    if (e->prev_in_pool)
        e->prev_in_pool->next_in_pool = e->next_in_pool;
    else
        p->entries = e->next_in_pool;
    if (e->next_in_pool)
        e->next_in_pool->prev_in_pool = e->prev_in_pool;
    e->prev_in_pool = e->next_in_pool = nullptr;
    e->linked = false;
    p->retired_live.fetch_add(e->live.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
}

// The entry's magazines back to its pool's depot, and off the pool's list.
void entry_retire(Entry *e)
{
    depot_give(e->pool, e->loaded);
    depot_give(e->pool, e->previous);
    e->loaded = e->previous = nullptr;
    entry_unlink(e);
}

int64_t pool_live_locked(KmemPool *p)
{
    int64_t live = p->retired_live.load(std::memory_order_relaxed);
    for (Entry *e = p->entries; e; e = e->next_in_pool)
        live += e->live.load(std::memory_order_relaxed);
    return live;
}

void release_thread_cache()
{
    ThreadCache *tc = t_cache;
    if (!tc)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto retire = [](Entry *&e) {
        if (e && e->linked)
            entry_retire(e);
        delete e;
        e = nullptr;
    };
    for (Entry *&e : t_slots)
        retire(e);
    for (Entry *&e : tc->overflow)
        retire(e);
    delete tc;
    t_cache = nullptr;
}

// The thread's slot of this pool's index (the caller holds the registry
// lock when the thread has no table yet).
Entry **slot_of(const KmemPool *p)
{
    if (p->index < kFixedSlots)
        return &t_slots[p->index];
    std::vector<Entry *> &overflow = t_cache->overflow;
    size_t i = p->index - kFixedSlots;
    if (i >= overflow.size())
        overflow.resize(i + 1, nullptr);
    return &overflow[i];
}

// The calling thread's entry for the pool, made at its first use; nullptr
// after the thread released its cache at exit, or without memory (the
// caller then goes to malloc directly).
Entry *entry_new(KmemPool *p)
{
    if (t_exited)
        return nullptr;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!t_cache) {
        t_cache = new (std::nothrow) ThreadCache;
        if (!t_cache)
            return nullptr;
        t_exit.armed = true;
    }
    Entry **slot = slot_of(p);
    Entry *e = *slot;
    if (e && e->linked)
        panic("kmem: pool index %zu of two live pools", p->index);
    delete e;  // of a destroyed pool that had this index
    *slot = nullptr;
    e = new (std::nothrow) Entry;
    if (!e)
        return nullptr;
    e->uid = p->uid;
    e->loaded = magazine_new();
    e->previous = magazine_new();
    if (!e->loaded || !e->previous) {
        free(e->loaded);
        free(e->previous);
        delete e;
        return nullptr;
    }
    entry_link(p, e);
    *slot = e;
    return e;
}

inline Entry *entry_of(KmemPool *p)
{
    Entry *e = nullptr;
    if (p->index < kFixedSlots)
        e = t_slots[p->index];
    else if (t_cache && p->index - kFixedSlots < t_cache->overflow.size())
        e = t_cache->overflow[p->index - kFixedSlots];
    if (e && e->uid == p->uid)
        return e;
    return entry_new(p);
}

inline void entry_count(Entry *e, int64_t delta)
{
    e->live.store(e->live.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Both magazines empty: trade the previous one for a full one of the depot.
// nullptr when the depot has none.
Magazine *reload_for_alloc(KmemPool *p, Entry *e)
{
    if (e->previous->n > 0) {
        std::swap(e->loaded, e->previous);
        return e->loaded;
    }
    std::lock_guard<std::mutex> guard(p->depot_lock);
    Magazine *full = depot_pop(&p->full, &p->nfull);
    if (!full)
        return nullptr;
    depot_keep_empty(p, e->previous);
    e->previous = e->loaded;
    e->loaded = full;
    return full;
}

// Both magazines full: the previous one goes to the depot for an empty one;
// when the depot keeps enough (or no magazine can be had), its blocks are
// freed and it is reused.
Magazine *reload_for_free(KmemPool *p, Entry *e)
{
    if (e->previous->n == 0) {
        std::swap(e->loaded, e->previous);
        return e->loaded;
    }
    Magazine *fresh = nullptr;
    {
        std::lock_guard<std::mutex> guard(p->depot_lock);
        if (p->nfull < kDepotFullMax) {
            fresh = depot_pop(&p->empty, &p->nempty);
            if (!fresh)
                fresh = magazine_new();
            if (fresh)
                depot_push(&p->full, &p->nfull, e->previous);
        }
    }
    if (!fresh) {
        magazine_drain(p, e->previous);
        fresh = e->previous;
    }
    e->previous = e->loaded;
    e->loaded = fresh;
    return fresh;
}

unsigned rounds_for(size_t size)
{
    size_t n = kMagazineBytes / size;
    return n > kMaxRounds ? kMaxRounds : n < kMinRounds ? kMinRounds : static_cast<unsigned>(n);
}

}  // namespace

KmemPool *kmem_pool_create(size_t size, size_t align)
{
    if (align < alignof(std::max_align_t))
        align = alignof(std::max_align_t);
    auto *p = new KmemPool;
    p->size = (size + align - 1) / align * align;
    p->align = align;
    p->rounds = rounds_for(p->size);
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    p->uid = r.next_uid++;
    p->index = r.pools.size();
    for (size_t i = 0; i < r.pools.size(); i++) {
        if (!r.pools[i]) {
            p->index = i;
            break;
        }
    }
    if (p->index == r.pools.size())
        r.pools.push_back(p);
    else
        r.pools[p->index] = p;
    return p;
}

void kmem_pool_destroy(KmemPool *p)
{
    int64_t live;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        while (Entry *e = p->entries) {
            magazine_drain(p, e->loaded);
            magazine_drain(p, e->previous);
            free(e->loaded);
            free(e->previous);
            e->loaded = e->previous = nullptr;
            entry_unlink(e);
        }
        r.pools[p->index] = nullptr;
        live = pool_live_locked(p);
    }
    depot_free_all(p);
    g_held_of_destroyed.fetch_add(p->made.load(std::memory_order_relaxed) - live, std::memory_order_relaxed);
    delete p;
}

void *kmem_pool_alloc(KmemPool *p)
{
    Entry *e = entry_of(p);
    if (!e) {
        void *b = block_new(p);
        if (b)
            p->retired_live.fetch_add(1, std::memory_order_relaxed);
        return b;
    }
    Magazine *m = e->loaded;
    if (m->n == 0)
        m = reload_for_alloc(p, e);
    void *b = m ? magazine_pop(p, m) : block_new(p);
    if (b)
        entry_count(e, 1);
    return b;
}

void kmem_pool_free(KmemPool *p, void *b)
{
    Entry *e = entry_of(p);
    if (!e) {
        p->retired_live.fetch_sub(1, std::memory_order_relaxed);
        block_delete(p, b);
        return;
    }
    entry_count(e, -1);
    Magazine *m = e->loaded;
    if (m->n == p->rounds)
        m = reload_for_free(p, e);
    magazine_push(p, m, b);
}

int64_t kmem_pool_live(KmemPool *p)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return pool_live_locked(p);
}

size_t kmem_pools_held()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    int64_t held = g_held_of_destroyed.load(std::memory_order_relaxed);
    for (KmemPool *p : r.pools) {
        if (p)
            held += p->made.load(std::memory_order_relaxed) - pool_live_locked(p);
    }
    return held > 0 ? static_cast<size_t>(held) : 0;
}

void kmem_pools_reap()
{
    release_thread_cache();
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (KmemPool *p : r.pools) {
        if (p)
            depot_free_all(p);
    }
}

}  // namespace ulk
