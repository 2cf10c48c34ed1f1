// Network information and packet hooks: one IPv4 family, a table of
// physical interfaces, two hook slots and the injection queue.
//
// Lock: g_lock guards every table below. It is never held while a hook
// runs or a sink is called. A frame takes no lock on its way in: the hook
// slots are read lock-free, the hooks running are counted in per-thread
// stripes (g_inflight) so that unregistering waits until none runs, and the
// injection queue's length is read lock-free to skip an empty queue.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ulk/harness.h"
#include "ulk/neti.h"

struct ulk_net_family {
    int refs;
};

namespace {

struct Interface {
    std::string name;
    uint32_t mtu;
    uint8_t lladdr[32];
    uint32_t lllen;
};

struct Queued {
    phy_if_t ifp;
    mblk_t *mp;
};

std::mutex g_lock;
ulk_net_family g_inet{0};                   // [g_lock]
std::vector<Interface> g_ifs;                // [g_lock] handle = index + 1
std::atomic<hook_t *> g_hook[2];             // [g_lock] written; read lock-free; in, out
std::deque<Queued> g_inq;                    // [g_lock] inward injections
std::atomic<size_t> g_inq_len{0};            // [g_lock] written; g_inq.size()
ulk_net_sink_fn g_sink = nullptr;            // [g_lock]
void *g_sink_arg = nullptr;                  // [g_lock]
unsigned g_faults = 0;                       // [g_lock] bit per ulk_net_fault
thread_local int t_depth = 0;                // hooks running on this thread

// Hooks running, one counter per stripe of threads, each on its own cache
// line. A frame adds to its stripe before it reads the hook slot and an
// unregister clears the slot before it sums the stripes (both sequentially
// consistent): either the frame sees the slot cleared or the sum sees it.
struct alignas(64) InflightStripe {
    std::atomic<int> n{0};
};
constexpr int kStripes = 64;
InflightStripe g_inflight[kStripes];
std::atomic<int> g_next_stripe{0};
thread_local int t_stripe = -1;

std::atomic<int> &inflight_stripe()
{
    if (t_stripe < 0)
        t_stripe = g_next_stripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return g_inflight[t_stripe].n;
}

int inflight_sum()
{
    int sum = 0;
    for (InflightStripe &s : g_inflight)
        sum += s.n.load();
    return sum;
}

bool take_fault(enum ulk_net_fault f)  // g_lock held
{
    unsigned bit = 1u << f;
    if (g_faults & bit) {
        g_faults &= ~bit;
        return true;
    }
    return false;
}

const Interface *find_if(phy_if_t ifp)  // g_lock held
{
    if (ifp == 0 || ifp > g_ifs.size())
        return nullptr;
    return &g_ifs[ifp - 1];
}

int event_slot(const char *event)
{
    if (event && strcmp(event, NH_PHYSICAL_IN) == 0)
        return 0;
    if (event && strcmp(event, NH_PHYSICAL_OUT) == 0)
        return 1;
    return -1;
}

// The frame of a message: the 14-byte link header in front of the first
// block's read pointer when the buffer has it, then the data blocks.
std::vector<uint8_t> flatten(const mblk_t *mp)
{
    std::vector<uint8_t> v;
    if (mp && DB_BASE(mp) + 14 <= mp->b_rptr)
        v.insert(v.end(), mp->b_rptr - 14, mp->b_rptr);
    for (; mp; mp = mp->b_cont)
        if (DB_TYPE(mp) == M_DATA)
            v.insert(v.end(), mp->b_rptr, mp->b_wptr);
    return v;
}

void send_to_sink(phy_if_t ifp, enum ulk_net_dest dest, int injected, const mblk_t *mp)
{
    ulk_net_sink_fn fn;
    void *arg;
    {
        std::lock_guard<std::mutex> g(g_lock);
        fn = g_sink;
        arg = g_sink_arg;
    }
    if (!fn)
        return;
    std::vector<uint8_t> bytes = flatten(mp);
    fn(arg, ifp, dest, injected, bytes.data(), bytes.size());
}

mblk_t *block_of(mblk_t *mp, const void *hdr)
{
    for (mblk_t *b = mp; b; b = b->b_cont)
        if (DB_TYPE(b) == M_DATA && DB_BASE(b) <= hdr && b->b_wptr >= hdr)
            return b;
    return mp;
}

// Runs the hook of one direction; 0 passes, 1 dropped (and freed).
int run_hook(phy_if_t ifp, int dir, mblk_t **mpp, void *hdr)
{
    std::atomic<int> &inflight = inflight_stripe();
    inflight.fetch_add(1);
    hook_t *h = g_hook[dir].load();
    if (!h) {
        inflight.fetch_sub(1);
        return 0;
    }
    hook_pkt_event_t ev{};
    ev.hpe_protocol = &g_inet;
    ev.hpe_ifp = dir == ULK_NET_IN ? ifp : 0;
    ev.hpe_ofp = dir == ULK_NET_OUT ? ifp : 0;
    ev.hpe_hdr = hdr;
    ev.hpe_mp = mpp;
    ev.hpe_mb = block_of(*mpp, hdr);
    t_depth++;
    int rc = h->h_func(static_cast<hook_event_token_t>(dir), reinterpret_cast<hook_data_t>(&ev));
    t_depth--;
    inflight.fetch_sub(1);
    if (rc != 0) {
        freemsg(*mpp);
        *mpp = nullptr;
        return 1;
    }
    return 0;
}

void *default_hdr(mblk_t *mp)
{
    return mp->b_rptr;
}

// Inward injections go through the incoming hook, outside any hook.
void drain_inward()
{
    for (;;) {
        Queued q;
        // a thread that queues an injection drains the queue itself, so an
        // entry another thread is adding meanwhile is not left behind
        if (g_inq_len.load(std::memory_order_acquire) == 0)
            return;
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (g_inq.empty())
                return;
            q = g_inq.front();
            g_inq.pop_front();
            g_inq_len.store(g_inq.size(), std::memory_order_release);
        }
        if (run_hook(q.ifp, ULK_NET_IN, &q.mp, default_hdr(q.mp)) == 0) {
            send_to_sink(q.ifp, ULK_NET_TO_HOST, 1, q.mp);
            freemsg(q.mp);
        }
    }
}

}  // namespace

extern "C" {

net_handle_t net_lookup(const char *family)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (take_fault(ULK_NET_FAULT_LOOKUP) || !family || strcmp(family, NHF_INET) != 0)
        return nullptr;
    g_inet.refs++;
    return &g_inet;
}

int net_release(net_handle_t net)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (net != &g_inet || g_inet.refs == 0 || take_fault(ULK_NET_FAULT_RELEASE))
        return -1;
    g_inet.refs--;
    return 0;
}

int net_register_hook(net_handle_t net, const char *event, hook_t *hook)
{
    int slot = event_slot(event);
    std::lock_guard<std::mutex> g(g_lock);
    if (net != &g_inet || slot < 0 || !hook || hook->h_version != HOOK_VERSION || !hook->h_func)
        return -1;
    if (take_fault(slot == 0 ? ULK_NET_FAULT_HOOK_IN : ULK_NET_FAULT_HOOK_OUT) ||
        ulk_fault_check("net_register_hook") != 0)
        return -1;
    if (g_hook[slot].load())
        return -1; /* one hook per event here */
    g_hook[slot].store(hook);
    return 0;
}

int net_unregister_hook(net_handle_t net, const char *event, hook_t *hook)
{
    int slot = event_slot(event);
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (net != &g_inet || slot < 0 || g_hook[slot].load() != hook ||
            take_fault(ULK_NET_FAULT_UNHOOK))
            return -1;
        g_hook[slot].store(nullptr);
    }
    // a hook running on another thread finishes before the caller goes on
    while (inflight_sum() > t_depth)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 0;
}

phy_if_t net_phygetnext(net_handle_t net, phy_if_t ifp)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (net != &g_inet || ifp >= g_ifs.size())
        return 0;
    return ifp + 1;
}

int net_getifname(net_handle_t net, phy_if_t ifp, char *buf, size_t size)
{
    std::lock_guard<std::mutex> g(g_lock);
    const Interface *i = find_if(ifp);
    if (net != &g_inet || !i || !buf || size == 0)
        return -1;
    size_t n = i->name.size() < size - 1 ? i->name.size() : size - 1;
    memcpy(buf, i->name.data(), n);
    buf[n] = '\0';
    return 0;
}

int net_getmtu(net_handle_t net, phy_if_t ifp, lif_if_t lif)
{
    (void)lif;
    std::lock_guard<std::mutex> g(g_lock);
    const Interface *i = find_if(ifp);
    return net == &g_inet && i ? static_cast<int>(i->mtu) : -1;
}

phy_if_t net_phylookup(net_handle_t net, const char *name)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (net != &g_inet || !name)
        return 0;
    for (size_t k = 0; k < g_ifs.size(); k++)
        if (g_ifs[k].name == name)
            return k + 1;
    return 0;
}

// The layer's interfaces compute every checksum themselves.
int net_ispartialchecksum(net_handle_t net, mblk_t *mp)
{
    (void)mp;
    (void)net;
    return 0;
}

int ill_link_address_by_name(const char *name, uint8_t *addr, size_t size, uint32_t *len)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (const Interface &i : g_ifs) {
        if (name && i.name == name) {
            size_t n = i.lllen < size ? i.lllen : size;
            if (addr)
                memcpy(addr, i.lladdr, n);
            if (len)
                *len = i.lllen;
            return 0;
        }
    }
    return -1;
}

int net_inject(net_handle_t net, inject_t style, net_inject_t *ni)
{
    if (!ni || !ni->ni_packet)
        return -1;
    mblk_t *mp = ni->ni_packet;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (net != &g_inet || !find_if(ni->ni_physical) || take_fault(ULK_NET_FAULT_INJECT)) {
            freemsg(mp);
            return -1;
        }
        if (style == NI_QUEUE_IN) {
            for (mblk_t *b = mp; b; b = b->b_cont)
                DB_FLAGS(b) |= DBLK_INJECTED;
            g_inq.push_back({ni->ni_physical, mp});
            g_inq_len.store(g_inq.size(), std::memory_order_release);
        }
    }
    if (style == NI_QUEUE_IN) {
        if (t_depth == 0)
            drain_inward();
        return 0;
    }
    send_to_sink(ni->ni_physical, ULK_NET_TO_WIRE, 1, mp);
    freemsg(mp);
    return 0;
}

phy_if_t ulk_net_add_if(const char *name, uint32_t mtu, const uint8_t *lladdr, uint32_t lllen)
{
    std::lock_guard<std::mutex> g(g_lock);
    Interface i{};
    i.name = name ? name : "";
    i.mtu = mtu;
    i.lllen = lllen > sizeof i.lladdr ? sizeof i.lladdr : lllen;
    if (lladdr)
        memcpy(i.lladdr, lladdr, i.lllen);
    g_ifs.push_back(i);
    return g_ifs.size();
}

phy_if_t ulk_net_find_if(const char *name)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t k = 0; name && k < g_ifs.size(); k++)
        if (g_ifs[k].name == name)
            return k + 1;
    return 0;
}

void ulk_net_reset(void)
{
    std::deque<Queued> q;
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_ifs.clear();
        q.swap(g_inq);
        g_inq_len.store(0, std::memory_order_release);
        g_sink = nullptr;
        g_sink_arg = nullptr;
        g_faults = 0;
    }
    for (Queued &e : q)
        freemsg(e.mp);
}

void ulk_net_set_sink(ulk_net_sink_fn fn, void *arg)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_sink = fn;
    g_sink_arg = arg;
}

int ulk_net_deliver(phy_if_t ifp, int dir, mblk_t **mpp, void *hdr)
{
    if (!mpp || !*mpp || (dir != ULK_NET_IN && dir != ULK_NET_OUT))
        return 0;
    int rc = run_hook(ifp, dir, mpp, hdr ? hdr : default_hdr(*mpp));
    if (t_depth == 0)
        drain_inward();
    return rc;
}

void ulk_net_fault(enum ulk_net_fault which)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_faults |= 1u << which;
}

int ulk_net_hook_count(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    return (g_hook[0].load() ? 1 : 0) + (g_hook[1].load() ? 1 : 0);
}

}  // extern "C"
