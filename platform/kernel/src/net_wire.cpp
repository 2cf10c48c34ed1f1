// The live wire: per direction, N workers, each with its own receive ring
// (one member of a fanout group by flow hash) and its own send socket that
// sends in batches. See ulk/net_wire.h.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net_wire_csum.h"
#include "net_wire_ring.h"
#include "ulk/net_wire.h"
#include "ulk/neti.h"

namespace {

using ulk_wire::RingFrame;
using ulk_wire::RingShape;
using ulk_wire::RxRing;
using ulk_wire::VnetHdr;
using ulk_wire::finish_checksum;
using ulk_wire::leave_checksum;

// Ring blocks of 128 KiB hold the largest frame a veth hands over (64 KiB
// with its offloads) and are retired after 1 ms. A direction's rings hold
// 16 MiB together (at least 16 blocks each): more than 10 ms of 64-byte
// frames at 10 M frames/s, or of full-size frames at 10 Gbit/s.
constexpr unsigned kBlockSize = 128 << 10;
constexpr unsigned kBlocksPerDirection = 128;
constexpr unsigned kMinBlocks = 16;
constexpr unsigned kRetireMs = 1;
constexpr unsigned kBatch = 64;       // frames per sendmmsg
constexpr int kSendBuffer = 4 << 20;  // bytes a send socket may queue
constexpr int kWaitMs = 100;          // how often an idle worker checks for stop

struct Side {
    int fd = -1;  // the sink's send socket
    int ifindex = 0;
};

// One worker's counters: written by the worker only, read by anyone.
struct alignas(64) Counters {
    std::atomic<uint64_t> received{0}, passed{0}, dropped{0}, other{0}, room{0};
    void reset() { received = passed = dropped = other = room = 0; }
};

class Worker;
std::mutex g_lock;                               // guards starting and stopping
Side g_net, g_host;                              // [I] while running
phy_if_t g_ifp = 0;                              // [I] while running
std::atomic<bool> g_stop{false};
std::vector<std::unique_ptr<Worker>> g_workers;  // [g_lock]
std::vector<std::thread> g_threads;              // [g_lock]
bool g_running = false;                          // [g_lock]
std::atomic<uint64_t> g_injected{0};
Counters g_past[2];  // [g_lock] per direction: the workers of the last stopped wire

void bump(std::atomic<uint64_t> &c, uint64_t n = 1)
{
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Frames waiting to go out on one send socket, sent together by flush().
// A slot points into the receive ring (frames passed without the hook) or
// into a message the hook passed, which the batch frees once sent.
class SendBatch {
public:
    SendBatch(int fd, int ifindex, Counters &c) : fd_(fd), c_(c)
    {
        to_.sll_family = AF_PACKET;
        to_.sll_ifindex = ifindex;
        to_.sll_halen = 6;
    }
    void add_frame(const VnetHdr &vh, uint8_t *data, size_t len) { add(vh, data, len, nullptr); }
    void add_message(const VnetHdr &vh, mblk_t *mp);
    void flush();

private:
    void add(const VnetHdr &vh, uint8_t *data, size_t len, mblk_t *mp);

    int fd_;
    Counters &c_;
    sockaddr_ll to_{};
    unsigned n_ = 0;
    mmsghdr msgs_[kBatch]{};
    iovec iov_[kBatch][2]{};  // the frame's VnetHdr, then the frame
    VnetHdr vnet_[kBatch]{};
    mblk_t *owned_[kBatch]{};
    std::vector<uint8_t> linear_[kBatch];
};

void SendBatch::add(const VnetHdr &vh, uint8_t *data, size_t len, mblk_t *mp)
{
    vnet_[n_] = vh;
    iov_[n_][0] = iovec{&vnet_[n_], sizeof vnet_[n_]};
    iov_[n_][1] = iovec{data, len};
    msghdr &h = msgs_[n_].msg_hdr;
    h = msghdr{};
    h.msg_name = &to_;
    h.msg_namelen = sizeof to_;
    h.msg_iov = iov_[n_];
    h.msg_iovlen = 2;
    owned_[n_] = mp;
    if (++n_ == kBatch)
        flush();
}

// The frame of a passed message: the link header in front of the first
// block's read pointer, then its data blocks. A segment still to be cut
// gets its checksum field back as the kernel wants it.
void SendBatch::add_message(const VnetHdr &vh, mblk_t *mp)
{
    uint8_t *data;
    size_t len;
    if (!mp->b_cont && DB_TYPE(mp) == M_DATA) {
        data = mp->b_rptr - 14;
        len = static_cast<size_t>(mp->b_wptr - mp->b_rptr) + 14;
    } else {
        std::vector<uint8_t> &out = linear_[n_];
        out.assign(mp->b_rptr - 14, mp->b_rptr);
        for (mblk_t *b = mp; b; b = b->b_cont)
            if (DB_TYPE(b) == M_DATA)
                out.insert(out.end(), b->b_rptr, b->b_wptr);
        data = out.data();
        len = out.size();
    }
    if (vh.gso_type != ulk_wire::kVnetGsoNone)
        leave_checksum(data, len);
    add(vh, data, len, mp);
}

// Sends what is queued. A frame the send queue has no room for is counted
// as dropped for room and the rest still go.
void SendBatch::flush()
{
    unsigned i = 0, hooked = 0, sent = 0;
    while (i < n_) {
        int r = sendmmsg(fd_, msgs_ + i, n_ - i, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            bump(c_.room);
            i++;
            continue;
        }
        for (unsigned k = i; k < i + static_cast<unsigned>(r); k++)
            hooked += owned_[k] != nullptr;
        sent += static_cast<unsigned>(r);
        i += static_cast<unsigned>(r);
    }
    bump(c_.passed, hooked);
    bump(c_.other, sent - hooked);
    for (unsigned k = 0; k < n_; k++)
        if (owned_[k])
            freemsg(owned_[k]);
    n_ = 0;
}

int send_socket(int ifindex, bool vnet);

// Looks the interface up and opens the sink's send socket on it.
int open_side(const char *name, Side &s, uint8_t mac[6], uint32_t *mtu)
{
    s.ifindex = static_cast<int>(if_nametoindex(name));
    if (s.ifindex == 0)
        return errno ? errno : ENODEV;
    s.fd = send_socket(s.ifindex, false);
    if (s.fd < 0) {
        int e = -s.fd;
        s.fd = -1;
        return e;
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(s.fd, SIOCGIFHWADDR, &ifr) != 0)
        return errno;
    if (mac)
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    if (mtu) {
        *mtu = 1500;
        if (ioctl(s.fd, SIOCGIFMTU, &ifr) == 0)
            *mtu = static_cast<uint32_t>(ifr.ifr_mtu);
    }
    return 0;
}

void send_on(const Side &s, const uint8_t *frame, size_t len)
{
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = s.ifindex;
    to.sll_halen = 6;
    memcpy(to.sll_addr, frame, 6);
    (void)sendto(s.fd, frame, len, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

// The layer's sink: injected frames and passed inward injections.
void wire_sink(void *, phy_if_t ifp, enum ulk_net_dest dest, int injected, const uint8_t *frame,
               size_t len)
{
    if (ifp != g_ifp)
        return;
    if (injected)
        g_injected.fetch_add(1, std::memory_order_relaxed);
    send_on(dest == ULK_NET_TO_WIRE ? g_net : g_host, frame, len);
}

bool is_ipv4(const uint8_t *f, size_t n)
{
    return n >= 14 + 20 && f[12] == 0x08 && f[13] == 0x00;
}

// One worker of a direction: frames of its ring go to the hook of `dir_` and
// on to the other side.
class Worker {
public:
    Worker(int dir, int tx_fd, int to_ifindex)
        : dir_(dir), tx_fd_(tx_fd), batch_(tx_fd, to_ifindex, c_) {}
    ~Worker() { close(tx_fd_); }
    RxRing ring;
    Counters c_;
    void run();
    int dir() const { return dir_; }

private:
    void frame(const RingFrame &f);
    int dir_;
    int tx_fd_;
    SendBatch batch_;
};


void Worker::frame(const RingFrame &f)
{
    if (f.pkttype == PACKET_OUTGOING)
        return;
    bump(c_.received);
    size_t len = f.len;
    if (f.len < f.wire_len) {  // cut short: larger than a ring block
        bump(c_.room);
        return;
    }
    if (!is_ipv4(f.data, len)) {
        batch_.add_frame(*f.vnet, f.data, len);
        return;
    }
    // The hook sees a whole frame. Once passed, a segment to cut keeps its
    // offloads; any other frame goes with its checksum done.
    VnetHdr out{};
    if (f.vnet->gso_type != ulk_wire::kVnetGsoNone)
        out = *f.vnet;
    if (f.vnet->flags & ulk_wire::kVnetNeedsCsum)
        finish_checksum(f.data, len);
    mblk_t *mp = allocb(len, BPRI_MED);
    if (!mp) {
        bump(c_.room);
        return;
    }
    memcpy(mp->b_rptr, f.data, len);
    mp->b_wptr = mp->b_rptr + len;
    mp->b_rptr += 14;
    if (ulk_net_deliver(g_ifp, dir_, &mp, mp->b_rptr) != 0) {
        bump(c_.dropped);
        return;
    }
    batch_.add_message(out, mp);
}

void Worker::run()
{
    while (!g_stop.load(std::memory_order_relaxed)) {
        tpacket_block_desc *b = ring.next_block(kWaitMs);
        if (b) {
            ulk_wire::for_each_frame(b, [this](const RingFrame &f) { frame(f); });
            batch_.flush();
            ring.release(b);
        }
        uint64_t lost = ring.take_drops();
        bump(c_.received, lost);
        bump(c_.room, lost);
    }
}

// A socket that sends on the interface and receives nothing; with `vnet`
// each frame sent starts with its VnetHdr.
int send_socket(int ifindex, bool vnet)
{
    int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0)
        return -errno;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = ifindex;
    int on = 1, size = kSendBuffer;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0 ||
        (vnet && setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0)) {
        int e = errno;
        close(fd);
        return -e;
    }
    (void)setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &on, sizeof on);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

// Opens the `threads` workers of one direction. Workers after the first
// join the fanout group the first one made; the first tries a few group
// ids, as another wire in the namespace may hold one.
int open_direction(int dir, const Side &from, const Side &to, unsigned threads)
{
    RingShape shape{kBlockSize, std::max(kMinBlocks, kBlocksPerDirection / threads), kRetireMs};
    int group = 0;
    for (unsigned i = 0; i < threads; i++) {
        int tx = send_socket(to.ifindex, true);
        if (tx < 0)
            return -tx;
        auto w = std::make_unique<Worker>(dir, tx, to.ifindex);
        int rc;
        if (threads == 1) {
            rc = w->ring.open(from.ifindex, shape, 0);
        } else if (group != 0) {
            rc = w->ring.open(from.ifindex, shape, group);
        } else {
            int first = 1 + static_cast<int>((static_cast<unsigned>(getpid()) * 2 + dir) % 0xFFF0);
            rc = EINVAL;
            for (int id = first; id < first + 16 && rc != 0; id++)
                if ((rc = w->ring.open(from.ifindex, shape, id)) == 0)
                    group = id;
        }
        if (rc != 0)
            return rc;
        g_workers.push_back(std::move(w));
    }
    return 0;
}

void add_counters(Counters &to, const Counters &from)
{
    bump(to.received, from.received.load(std::memory_order_relaxed));
    bump(to.passed, from.passed.load(std::memory_order_relaxed));
    bump(to.dropped, from.dropped.load(std::memory_order_relaxed));
    bump(to.other, from.other.load(std::memory_order_relaxed));
    bump(to.room, from.room.load(std::memory_order_relaxed));
}

void close_sides()
{
    g_workers.clear();
    if (g_net.fd >= 0)
        close(g_net.fd);
    if (g_host.fd >= 0)
        close(g_host.fd);
    g_net = Side{};
    g_host = Side{};
}

}  // namespace

extern "C" unsigned ulk_wire_default_threads(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return n < 1 ? 1 : n > ULK_WIRE_MAX_THREADS ? ULK_WIRE_MAX_THREADS : static_cast<unsigned>(n);
}

extern "C" int ulk_wire_start(const char *net_if, const char *host_if)
{
    return ulk_wire_start_threads(net_if, host_if, 0);
}

extern "C" int ulk_wire_start_threads(const char *net_if, const char *host_if, unsigned threads)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_running)
        return EBUSY;
    if (!net_if || !host_if || strcmp(net_if, host_if) == 0 || threads > ULK_WIRE_MAX_THREADS)
        return EINVAL;
    if (threads == 0)
        threads = ulk_wire_default_threads();
    uint8_t mac[6];
    uint32_t mtu = 1500;
    int rc = open_side(net_if, g_net, mac, &mtu);
    if (rc == 0)
        rc = open_side(host_if, g_host, nullptr, nullptr);
    if (rc == 0)
        rc = open_direction(ULK_NET_IN, g_net, g_host, threads);
    if (rc == 0)
        rc = open_direction(ULK_NET_OUT, g_host, g_net, threads);
    if (rc != 0) {
        close_sides();
        return rc;
    }
    g_ifp = ulk_net_find_if(net_if);
    if (g_ifp == 0)
        g_ifp = ulk_net_add_if(net_if, mtu, mac, 6);
    for (auto &c : g_past)
        c.reset();
    g_injected = 0;
    ulk_net_set_sink(wire_sink, nullptr);
    g_stop = false;
    for (size_t i = 0; i < g_workers.size(); i++) {
        Worker *w = g_workers[i].get();
        g_threads.emplace_back([w] { w->run(); });
        char name[16];
        snprintf(name, sizeof name, "qva-wire-%s%u", w->dir() == ULK_NET_IN ? "in" : "out",
                 static_cast<unsigned>(i % threads) % 64u);
        pthread_setname_np(g_threads.back().native_handle(), name);
    }
    g_running = true;
    return 0;
}

extern "C" void ulk_wire_stop(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_running)
        return;
    g_stop = true;
    for (auto &t : g_threads)
        t.join();
    g_threads.clear();
    ulk_net_set_sink(nullptr, nullptr);
    for (auto &w : g_workers)
        add_counters(g_past[w->dir()], w->c_);
    close_sides();
    g_running = false;
}

extern "C" void ulk_wire_get_stats(struct ulk_wire_stats *out)
{
    std::lock_guard<std::mutex> g(g_lock);
    *out = ulk_wire_stats{};
    Counters in, outward;
    add_counters(in, g_past[ULK_NET_IN]);
    add_counters(outward, g_past[ULK_NET_OUT]);
    for (auto &w : g_workers)
        add_counters(w->dir() == ULK_NET_IN ? in : outward, w->c_);
    out->in_passed = in.passed;
    out->in_dropped = in.dropped;
    out->out_passed = outward.passed;
    out->out_dropped = outward.dropped;
    out->other = in.other + outward.other;
    out->room = in.room + outward.room;
    out->received = in.received + outward.received;
    out->injected = g_injected;
}
