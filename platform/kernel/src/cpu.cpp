// Virtual CPUs with pre-emption control. A thread is given a CPU at first
// use (round robin); kpreempt_disable takes that CPU's slot lock, so per-CPU
// records have a single writer even with more threads than CPUs.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ulk/cpu.h"
#include "ulk_internal.h"

namespace {

struct alignas(64) CpuSlot {
    std::mutex lock; // held while a thread runs with pre-emption disabled on this CPU
};

CpuSlot g_slots[ULK_MAX_CPUS];
std::atomic<int> g_ncpus{0};
std::atomic<int> g_next_thread{0};

thread_local int t_seq = -1;     // round-robin number of this thread
thread_local int t_bound = -1;   // pinned CPU, or -1
thread_local int t_depth = 0;    // pre-emption disable depth
thread_local int t_locked = -1;  // CPU whose slot this thread holds

int ncpus()
{
    int n = g_ncpus.load(std::memory_order_relaxed);
    if (n > 0)
        return n;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    n = online < 1 ? 1 : online > ULK_MAX_CPUS ? ULK_MAX_CPUS : static_cast<int>(online);
    int expected = 0;
    g_ncpus.compare_exchange_strong(expected, n);
    return g_ncpus.load();
}

int current_cpu()
{
    if (t_depth > 0)
        return t_locked;
    if (t_bound >= 0)
        return t_bound % ncpus();
    if (t_seq < 0)
        t_seq = g_next_thread.fetch_add(1);
    return t_seq % ncpus();
}

}  // namespace

extern "C" void kpreempt_disable(void)
{
    if (t_depth == 0) {
        int cpu = current_cpu();
        g_slots[cpu].lock.lock();
        t_locked = cpu;
    }
    t_depth++;
}

extern "C" void kpreempt_enable(void)
{
    if (t_depth <= 0)
        ulk::panic("kpreempt_enable without kpreempt_disable");
    if (--t_depth == 0) {
        int cpu = t_locked;
        t_locked = -1;
        g_slots[cpu].lock.unlock();
    }
}

extern "C" int ulk_cpu_id(void)
{
    return current_cpu();
}

extern "C" int ulk_max_ncpus(void)
{
    return ncpus();
}

extern "C" void ulk_cpu_set_count(int n)
{
    if (n < 0)
        n = 0;
    if (n > ULK_MAX_CPUS)
        n = ULK_MAX_CPUS;
    g_ncpus.store(n);
    if (n == 0)
        ncpus();
}

extern "C" void ulk_cpu_bind(int id)
{
    t_bound = id;
}

extern "C" size_t ulk_stack_avail(void)
{
    thread_local char *t_stack_low = nullptr;
    char here;
    if (!t_stack_low) {
        pthread_attr_t attr;
        void *addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return 0;
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        t_stack_low = static_cast<char *>(addr);
    }
    return &here > t_stack_low ? static_cast<size_t>(&here - t_stack_low) : 0;
}
