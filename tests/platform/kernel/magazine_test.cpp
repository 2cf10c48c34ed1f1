// kmem's per-thread magazines: the accounting stays exact with frees on other
// threads, fault switches still fail allocations the magazines could serve,
// and blocks held in magazines go back when a thread exits or its cache is
// destroyed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "ulk/kmem.h"

namespace {

kmem_cache_t *make_cache(const char *name, size_t size)
{
    return kmem_cache_create(name, size, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// What kmem_cache_destroy logs (it warns of objects still live).
std::string destroy_logged(kmem_cache_t *cache)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_log_capture_clear();
    kmem_cache_destroy(cache);
    char *text = ulk_log_capture_text();
    std::string logged = text ? text : "";
    free(text);
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
    return logged;
}

// Blocks one thread hands to the next, which frees them.
struct Mailbox {
    std::mutex lock;
    std::vector<std::pair<void *, size_t>> blocks;  // size 0: an object of the shared cache
    void put(void *p, size_t size)
    {
        std::lock_guard<std::mutex> guard(lock);
        blocks.emplace_back(p, size);
    }
    std::vector<std::pair<void *, size_t>> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::move(blocks);
    }
};

void release(kmem_cache_t *cache, const std::pair<void *, size_t> &b)
{
    if (b.second == 0)
        kmem_cache_free(cache, b.first);
    else
        kmem_free(b.first, b.second);
}

TEST(kmem_magazine, AccountingBalancesAfterAStormWithFreesOnOtherThreads)
{
    ulk_kmem_reap();
    const size_t live = ulk_kmem_live();
    const size_t held = ulk_kmem_held();
    kmem_cache_t *cache = make_cache("storm", 200);
    ASSERT_NE(cache, nullptr);
    const int kThreads = 8, kRounds = 4000;
    std::vector<Mailbox> boxes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            Mailbox &next = boxes[(t + 1) % kThreads];
            std::vector<std::pair<void *, size_t>> mine;
            for (int i = 0; i < kRounds; i++) {
                // Sizes across the classes, and now and then one above the largest.
                size_t size = i % 50 == 0 ? 70000 + static_cast<size_t>(t) : 1 + static_cast<size_t>(i * 37 % 3000);
                void *p = kmem_alloc(size, KM_SLEEP);
                memset(p, t, size);
                void *o = kmem_cache_alloc(cache, KM_SLEEP);
                // Half the blocks and two thirds of the objects are freed by the next thread.
                auto hand = [&](void *q, size_t qsize, bool away) {
                    if (away)
                        next.put(q, qsize);
                    else
                        mine.emplace_back(q, qsize);
                };
                hand(p, size, i % 2 != 0);
                hand(o, 0, i % 3 != 0);
                if (mine.size() > 64) {
                    for (const auto &b : mine)
                        release(cache, b);
                    mine.clear();
                }
                if (i % 100 == 0) {
                    for (const auto &b : boxes[t].take())
                        release(cache, b);
                }
            }
            for (const auto &b : mine)
                release(cache, b);
        });
    }
    for (auto &t : threads)
        t.join();
    for (auto &box : boxes) {
        for (const auto &b : box.take())
            release(cache, b);
    }
    EXPECT_EQ(ulk_kmem_live(), live);
    EXPECT_GT(ulk_kmem_held(), held) << "the exited threads' magazines are kept for reuse";
    EXPECT_EQ(destroy_logged(cache), "") << "the cache's objects balance";
    ulk_kmem_reap();
    EXPECT_LE(ulk_kmem_held(), held) << "exited threads gave their magazines back";
    EXPECT_EQ(ulk_kmem_live(), live);
}

TEST(kmem_magazine, FaultSwitchesFailAllocationsTheMagazinesCouldServe)
{
    kmem_cache_t *cache = make_cache("gamma", 96);
    ASSERT_NE(cache, nullptr);
    struct {
        const char *what;
        const char *cache_name;  // nullptr: kmem_alloc
        unsigned nth;
        bool other_thread;
    } cases[] = {
        {"kmem_alloc, first", nullptr, 1, false},
        {"kmem_alloc, fifth", nullptr, 5, false},
        {"cache, third", "gamma", 3, false},
        {"kmem_alloc, on another thread", nullptr, 2, true},
        {"cache, on another thread", "gamma", 4, true},
    };
    for (const auto &c : cases) {
        auto run = [&] {
            std::vector<void *> warm;  // fill the magazines first
            for (int i = 0; i < 32; i++)
                warm.push_back(c.cache_name ? kmem_cache_alloc(cache, KM_NOSLEEP) : kmem_alloc(40, KM_NOSLEEP));
            for (void *p : warm)
                c.cache_name ? kmem_cache_free(cache, p) : kmem_free(p, 40);
            ulk_fault_kmem(c.cache_name, c.nth);
            std::vector<void *> got;
            for (unsigned i = 1; i <= c.nth + 2; i++) {
                void *p = c.cache_name ? kmem_cache_alloc(cache, KM_NOSLEEP) : kmem_alloc(40, KM_NOSLEEP);
                EXPECT_EQ(p == nullptr, i == c.nth) << c.what << ", allocation " << i;
                if (p)
                    got.push_back(p);
            }
            for (void *p : got)
                c.cache_name ? kmem_cache_free(cache, p) : kmem_free(p, 40);
        };
        if (c.other_thread)
            std::thread(run).join();
        else
            run();
    }
    ulk_fault_reset();
    EXPECT_EQ(destroy_logged(cache), "");
}

// A thread that fills its magazines of a cache, then waits until told to go on.
struct Parked {
    std::mutex lock;
    std::condition_variable cv;
    bool filled = false, go = false;
    std::thread thread;

    void start(kmem_cache_t *cache, int objects, std::vector<void *> *keep)
    {
        thread = std::thread([=] {
            std::vector<void *> got;
            for (int i = 0; i < objects; i++)
                got.push_back(kmem_cache_alloc(cache, KM_SLEEP));
            for (size_t i = 0; i < got.size(); i++)
                (keep && i < 3) ? keep->push_back(got[i]) : kmem_cache_free(cache, got[i]);
            std::unique_lock<std::mutex> guard(lock);
            filled = true;
            cv.notify_all();
            cv.wait(guard, [this] { return go; });
            // Its entry of the destroyed cache is stale: a new cache works.
            kmem_cache_t *again = make_cache("parked_again", 64);
            kmem_cache_free(again, kmem_cache_alloc(again, KM_SLEEP));
            kmem_cache_destroy(again);
        });
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [this] { return filled; });
    }
    void finish()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            go = true;
        }
        cv.notify_all();
        thread.join();
    }
};

TEST(kmem_magazine, DestroyFreesWhatTheMagazinesOfEveryThreadHold)
{
    ulk_kmem_reap();
    const size_t held = ulk_kmem_held();
    kmem_cache_t *cache = make_cache("parked", 128);
    ASSERT_NE(cache, nullptr);
    std::vector<void *> kept;  // three objects of the first thread, live at destroy
    Parked running[2];
    running[0].start(cache, 100, &kept);
    running[1].start(cache, 1000, nullptr);
    std::thread([cache] {
        for (int i = 0; i < 50; i++)
            kmem_cache_free(cache, kmem_cache_alloc(cache, KM_SLEEP));
    }).join();
    EXPECT_GT(ulk_kmem_held(), held + 100) << "the parked threads' magazines hold the freed objects";
    for (void *p : kept)
        kmem_cache_free(cache, p);  // freed on this thread: its count goes below zero
    EXPECT_EQ(destroy_logged(cache), "");
    EXPECT_EQ(ulk_kmem_held(), held) << "destroy took the blocks of running and exited threads";
    for (auto &p : running)
        p.finish();
    ulk_kmem_reap();
    EXPECT_LE(ulk_kmem_held(), held);
}

TEST(kmem_magazine, DestroyCountsTheObjectsStillLiveOnEveryThread)
{
    kmem_cache_t *cache = make_cache("leaky", 32);
    ASSERT_NE(cache, nullptr);
    std::vector<void *> leaked;
    for (int t = 0; t < 3; t++) {
        std::thread([&] {
            leaked.push_back(kmem_cache_alloc(cache, KM_SLEEP));
            kmem_cache_free(cache, kmem_cache_alloc(cache, KM_SLEEP));
        }).join();
    }
    kmem_cache_free(cache, leaked.back());
    leaked.pop_back();
    EXPECT_NE(destroy_logged(cache).find("cache leaky still has 2 objects"), std::string::npos);
    for (void *p : leaked)
        free(p);  // the objects outlive their cache as plain malloc blocks
}

#if defined(__SANITIZE_ADDRESS__)
TEST(kmem_magazineDeathTest, UseOfABlockKeptInAMagazineIsReported)
{
    char *p = static_cast<char *>(kmem_alloc(48, KM_NOSLEEP));
    ASSERT_NE(p, nullptr);
    kmem_free(p, 48);
    EXPECT_DEATH(p[5] = 1, "use-after-poison");
}
#endif

}  // namespace
