// The live wire: two AF_PACKET sockets, one thread per direction. See
// ulk/net_wire.h.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ulk/net_wire.h"
#include "ulk/neti.h"

namespace {

struct Side {
    int fd = -1;
    int ifindex = 0;
};

std::mutex g_lock;                 // guards starting and stopping
Side g_net, g_host;                // [I] while running
phy_if_t g_ifp = 0;                // [I] while running
std::atomic<bool> g_stop{false};
std::thread g_threads[2];          // [g_lock]
bool g_running = false;            // [g_lock]
std::atomic<uint64_t> g_stats[6];

int open_side(const char *name, Side &s, uint8_t mac[6], uint32_t *mtu)
{
    s.ifindex = static_cast<int>(if_nametoindex(name));
    if (s.ifindex == 0)
        return errno ? errno : ENODEV;
    s.fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s.fd < 0)
        return errno;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = s.ifindex;
    packet_mreq mr{};
    mr.mr_ifindex = s.ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    ifreq ifr{};
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    int on = 1;
    if (bind(s.fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0 ||
        setsockopt(s.fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0 ||
        setsockopt(s.fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0 ||
        ioctl(s.fd, SIOCGIFHWADDR, &ifr) != 0) {
        int e = errno;
        close(s.fd);
        s.fd = -1;
        return e;
    }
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
        g_stats[5]++;
    send_on(dest == ULK_NET_TO_WIRE ? g_net : g_host, frame, len);
}

uint32_t sum16(const uint8_t *p, size_t n, uint32_t s)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1)
        s += static_cast<uint32_t>(p[n - 1] << 8);
    return s;
}

// A frame the sender's stack left for the hardware to finish (its TCP or
// UDP checksum holds only the pseudo-header's sum): the wire is that
// hardware, so it computes the checksum before the frame goes on.
void finish_checksum(uint8_t *f, size_t n)
{
    size_t l3 = 14, l4, len;
    uint32_t s;
    uint8_t proto;
    if (n < 14 + 20)
        return;
    uint16_t type = static_cast<uint16_t>(f[12] << 8 | f[13]);
    if (type == 0x0800) {
        size_t hl = static_cast<size_t>(f[l3] & 0x0F) * 4;
        size_t total = static_cast<size_t>(f[l3 + 2] << 8 | f[l3 + 3]);
        if (hl < 20 || total < hl || l3 + total > n || (f[l3 + 6] & 0x3F) || f[l3 + 7])
            return;
        proto = f[l3 + 9];
        l4 = l3 + hl;
        len = total - hl;
        s = sum16(f + l3 + 12, 8, 0) + proto + static_cast<uint32_t>(len);
    } else if (type == 0x86DD && n >= 14 + 40) {
        proto = f[l3 + 6];
        l4 = l3 + 40;
        len = static_cast<size_t>(f[l3 + 4] << 8 | f[l3 + 5]);
        if (l4 + len > n)
            return;
        s = sum16(f + l3 + 8, 32, 0) + proto + static_cast<uint32_t>(len);
    } else {
        return;
    }
    size_t at = proto == 6 ? 16 : proto == 17 ? 6 : 0;
    if (at == 0 || len < at + 2)
        return;
    f[l4 + at] = f[l4 + at + 1] = 0;
    s = sum16(f + l4, len, s);
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    uint16_t c = static_cast<uint16_t>(~s);
    if (proto == 17 && c == 0)
        c = 0xFFFF;
    f[l4 + at] = static_cast<uint8_t>(c >> 8);
    f[l4 + at + 1] = static_cast<uint8_t>(c);
}

// Receives one frame; whether its checksum was left to the hardware.
ssize_t receive(const Side &from, uint8_t *buf, size_t size, sockaddr_ll *src, bool *partial)
{
    iovec iov{buf, size};
    union {
        cmsghdr align;
        char space[CMSG_SPACE(sizeof(tpacket_auxdata))];
    } ctl;
    msghdr m{};
    m.msg_name = src;
    m.msg_namelen = sizeof *src;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = &ctl;
    m.msg_controllen = sizeof ctl;
    ssize_t n = recvmsg(from.fd, &m, 0);
    *partial = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); n > 0 && c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
            tpacket_auxdata aux;
            memcpy(&aux, CMSG_DATA(c), sizeof aux);
            *partial = (aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
        }
    }
    return n;
}

bool is_ipv4(const uint8_t *f, size_t n)
{
    return n >= 14 + 20 && f[12] == 0x08 && f[13] == 0x00;
}

// One direction: frames read on `from` go to the hook of `dir` and on to `to`.
void pump(const Side &from, const Side &to, int dir)
{
    std::vector<uint8_t> buf(65536 + 64);
    pollfd p{from.fd, POLLIN, 0};
    while (!g_stop.load()) {
        if (poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_ll src{};
        bool partial = false;
        ssize_t n = receive(from, buf.data(), 65536, &src, &partial);
        if (n <= 0 || src.sll_pkttype == PACKET_OUTGOING)
            continue;
        size_t len = static_cast<size_t>(n);
        if (partial)
            finish_checksum(buf.data(), len);
        if (!is_ipv4(buf.data(), len)) {
            g_stats[4]++;
            send_on(to, buf.data(), len);
            continue;
        }
        mblk_t *mp = allocb(len, BPRI_MED);
        if (!mp)
            continue;
        memcpy(mp->b_rptr, buf.data(), len);
        mp->b_wptr = mp->b_rptr + len;
        mp->b_rptr += 14;
        if (ulk_net_deliver(g_ifp, dir, &mp, mp->b_rptr) == 0) {
            g_stats[dir == ULK_NET_IN ? 0 : 2]++;
            std::vector<uint8_t> out(mp->b_rptr - 14, mp->b_rptr);
            for (mblk_t *b = mp; b; b = b->b_cont)
                if (DB_TYPE(b) == M_DATA)
                    out.insert(out.end(), b->b_rptr, b->b_wptr);
            send_on(to, out.data(), out.size());
            freemsg(mp);
        } else {
            g_stats[dir == ULK_NET_IN ? 1 : 3]++;
        }
    }
}

}  // namespace

extern "C" int ulk_wire_start(const char *net_if, const char *host_if)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_running)
        return EBUSY;
    if (!net_if || !host_if || strcmp(net_if, host_if) == 0)
        return EINVAL;
    uint8_t mac[6];
    uint32_t mtu = 1500;
    int rc = open_side(net_if, g_net, mac, &mtu);
    if (rc != 0)
        return rc;
    if ((rc = open_side(host_if, g_host, nullptr, nullptr)) != 0) {
        close(g_net.fd);
        g_net.fd = -1;
        return rc;
    }
    g_ifp = ulk_net_find_if(net_if);
    if (g_ifp == 0)
        g_ifp = ulk_net_add_if(net_if, mtu, mac, 6);
    for (auto &s : g_stats)
        s = 0;
    ulk_net_set_sink(wire_sink, nullptr);
    g_stop = false;
    g_threads[0] = std::thread(pump, std::cref(g_net), std::cref(g_host), ULK_NET_IN);
    g_threads[1] = std::thread(pump, std::cref(g_host), std::cref(g_net), ULK_NET_OUT);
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
    ulk_net_set_sink(nullptr, nullptr);
    close(g_net.fd);
    close(g_host.fd);
    g_net = Side{};
    g_host = Side{};
    g_running = false;
}

extern "C" void ulk_wire_get_stats(struct ulk_wire_stats *out)
{
    out->in_passed = g_stats[0];
    out->in_dropped = g_stats[1];
    out->out_passed = g_stats[2];
    out->out_dropped = g_stats[3];
    out->other = g_stats[4];
    out->injected = g_stats[5];
}
