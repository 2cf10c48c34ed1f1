// Clock ticks, time of day and one-shot callouts.
//
// Real mode: ticks from CLOCK_MONOTONIC, the time of day from CLOCK_REALTIME,
// callouts on one callout thread. Virtual mode: time moves only by
// ulk_clock_advance, which runs each callout in the caller as it falls due.
// untimeout waits for a callback running on another thread, so once it has
// returned the callback cannot be running any more.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "ulk/clock.h"
#include "ulk/cmn_err.h"
#include "ulk_internal.h"

namespace {

constexpr uint64_t kUsecPerTick = 1000000 / ULK_HZ;

std::atomic<bool> g_virtual{false};
std::atomic<uint64_t> g_vuptime{0};  // virtual uptime, usec
std::atomic<int64_t> g_vutc_delta{0}; // virtual UTC - virtual uptime, usec

struct Callout {
    clock_t due;
    void (*fn)(void *);
    void *arg;
};

// The callout state lives on the heap and is never destroyed: the callout
// thread may still be waiting on it while the process exits.
struct State {
    std::mutex lock;                                  // guards everything below
    std::condition_variable changed;                  // new callouts, a callback done
    std::map<timeout_id_t, Callout> pending;          // [lock]
    std::set<std::pair<clock_t, timeout_id_t>> order; // [lock] by due tick, then id
    timeout_id_t next_id = 1;                         // [lock]
    timeout_id_t running_id = 0;                      // [lock] callback running, 0 = none
    std::thread::id running_thread;                   // [lock]
    bool thread_started = false;                      // [lock]
};
State &g = *new State;

thread_local int t_in_callout = 0;

uint64_t real_utc_usec()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Runs the callout at the head of g.order; g.lock held on entry and exit.
void run_head(std::unique_lock<std::mutex> &lk)
{
    auto head = *g.order.begin();
    g.order.erase(g.order.begin());
    Callout c = g.pending[head.second];
    g.pending.erase(head.second);
    g.running_id = head.second;
    g.running_thread = std::this_thread::get_id();
    lk.unlock();
    t_in_callout++;
    c.fn(c.arg);
    t_in_callout--;
    lk.lock();
    g.running_id = 0;
    g.changed.notify_all();
}

void callout_thread()
{
    std::unique_lock<std::mutex> lk(g.lock);
    for (;;) {
        if (g_virtual.load() || g.order.empty()) {
            g.changed.wait_for(lk, std::chrono::milliseconds(100));
            continue;
        }
        clock_t due = g.order.begin()->first;
        clock_t now = ddi_get_lbolt();
        if (due <= now) {
            run_head(lk);
            continue;
        }
        uint64_t wait_usec = static_cast<uint64_t>(due - now) * kUsecPerTick;
        g.changed.wait_for(lk, std::chrono::microseconds(wait_usec));
    }
}

void start_thread_locked()
{
    if (g.thread_started)
        return;
    g.thread_started = true;
    std::thread(callout_thread).detach();
}

}  // namespace

namespace ulk {
uint64_t real_uptime_usec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
}  // namespace ulk

extern "C" uint64_t ulk_clock_uptime_usec(void)
{
    return g_virtual.load() ? g_vuptime.load() : ulk::real_uptime_usec();
}

extern "C" uint64_t ulk_clock_utc_usec(void)
{
    if (!g_virtual.load())
        return real_utc_usec();
    return static_cast<uint64_t>(static_cast<int64_t>(g_vuptime.load()) + g_vutc_delta.load());
}

extern "C" clock_t ddi_get_lbolt(void)
{
    return static_cast<clock_t>(ulk_clock_uptime_usec() / kUsecPerTick);
}

extern "C" int64_t ddi_get_lbolt64(void)
{
    return static_cast<int64_t>(ulk_clock_uptime_usec() / kUsecPerTick);
}

extern "C" time_t ddi_get_time(void)
{
    return static_cast<time_t>(ulk_clock_utc_usec() / 1000000u);
}

extern "C" clock_t drv_usectohz(clock_t usec)
{
    if (usec <= 0)
        return 0;
    return static_cast<clock_t>((static_cast<uint64_t>(usec) + kUsecPerTick - 1) / kUsecPerTick);
}

extern "C" clock_t drv_hztousec(clock_t ticks)
{
    return ticks * static_cast<clock_t>(kUsecPerTick);
}

extern "C" void ulk_clock_use_virtual(uint64_t uptime_usec, uint64_t utc_usec)
{
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.pending.empty())
        ulk::panic("ulk_clock_use_virtual with %zu callouts pending", g.pending.size());
    g_vuptime.store(uptime_usec);
    g_vutc_delta.store(static_cast<int64_t>(utc_usec) - static_cast<int64_t>(uptime_usec));
    g_virtual.store(true);
}

extern "C" void ulk_clock_use_real(void)
{
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.pending.empty())
        ulk::panic("ulk_clock_use_real with %zu callouts pending", g.pending.size());
    g_virtual.store(false);
    g.changed.notify_all();
}

extern "C" int ulk_clock_is_virtual(void)
{
    return g_virtual.load() ? 1 : 0;
}

extern "C" void ulk_clock_advance(uint64_t usec)
{
    if (!g_virtual.load())
        ulk::panic("ulk_clock_advance in real clock mode");
    std::unique_lock<std::mutex> lk(g.lock);
    uint64_t target = g_vuptime.load() + usec;
    clock_t target_tick = static_cast<clock_t>(target / kUsecPerTick);
    while (!g.order.empty() && g.order.begin()->first <= target_tick) {
        uint64_t due_usec = static_cast<uint64_t>(g.order.begin()->first) * kUsecPerTick;
        if (due_usec > g_vuptime.load())
            g_vuptime.store(due_usec);
        run_head(lk);
    }
    g_vuptime.store(target);
}

extern "C" timeout_id_t timeout(void (*fn)(void *arg), void *arg, clock_t ticks)
{
    if (!fn)
        return 0;
    if (ticks < 1)
        ticks = 1;
    std::lock_guard<std::mutex> guard(g.lock);
    timeout_id_t id = g.next_id++;
    clock_t due = ddi_get_lbolt() + ticks;
    g.pending[id] = Callout{due, fn, arg};
    g.order.emplace(due, id);
    if (!g_virtual.load())
        start_thread_locked();
    g.changed.notify_all();
    return id;
}

extern "C" clock_t untimeout(timeout_id_t id)
{
    std::unique_lock<std::mutex> lk(g.lock);
    auto it = g.pending.find(id);
    if (it != g.pending.end()) {
        clock_t left = it->second.due - ddi_get_lbolt();
        g.order.erase({it->second.due, id});
        g.pending.erase(it);
        return left < 0 ? 0 : left;
    }
    if (g.running_id == id && g.running_thread != std::this_thread::get_id()) {
        g.changed.wait(lk, [id] { return g.running_id != id; });
    }
    return -1;
}

extern "C" size_t ulk_callouts_pending(void)
{
    std::lock_guard<std::mutex> guard(g.lock);
    return g.pending.size();
}

extern "C" int ulk_in_callout(void)
{
    return t_in_callout > 0;
}
