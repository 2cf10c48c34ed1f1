// The live wire's receive ring. See net_wire_ring.h.
#include "net_wire_ring.h"

#include <arpa/inet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ulk_wire {

namespace {

// Undoes what open() made so far and returns the error that stopped it.
int fail(int fd, void *map = nullptr, size_t map_size = 0)
{
    int e = errno ? errno : EINVAL;
    if (map)
        munmap(map, map_size);
    ::close(fd);
    return e;
}

}  // namespace

int RxRing::open(int ifindex, const RingShape &shape, int fanout_group)
{
    // Protocol 0 until bind: the socket sees no frame of another interface.
    int fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (fd < 0)
        return errno;
    int v3 = TPACKET_V3, on = 1;
    tpacket_req3 req{};
    req.tp_block_size = shape.block_size;
    req.tp_block_nr = shape.blocks;
    req.tp_frame_size = shape.block_size;  // frames are packed; only checked
    req.tp_frame_nr = shape.blocks;
    req.tp_retire_blk_tov = shape.retire_ms;
    if (setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &v3, sizeof v3) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0)
        return fail(fd);
    size_t size = static_cast<size_t>(shape.block_size) * shape.blocks;
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (map == MAP_FAILED)
        return fail(fd);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = ifindex;
    packet_mreq mr{};
    mr.mr_ifindex = ifindex;
    mr.mr_type = PACKET_MR_PROMISC;
    int fanout = fanout_group | PACKET_FANOUT_HASH << 16;
    if (setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0 ||
        (fanout_group > 0 && setsockopt(fd, SOL_PACKET, PACKET_FANOUT, &fanout, sizeof fanout) != 0))
        return fail(fd, map, size);
    fd_ = fd;
    map_ = static_cast<uint8_t *>(map);
    map_size_ = size;
    shape_ = shape;
    next_ = 0;
    return 0;
}

void RxRing::close()
{
    if (map_)
        munmap(map_, map_size_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    map_ = nullptr;
}

tpacket_block_desc *RxRing::next_block(int wait_ms)
{
    auto *b = reinterpret_cast<tpacket_block_desc *>(map_ + static_cast<size_t>(next_) * shape_.block_size);
    auto ready = [b] {
        return (__atomic_load_n(&b->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) != 0;
    };
    if (ready())
        return b;
    pollfd p{fd_, POLLIN | POLLERR, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return nullptr;
    if (p.revents & POLLERR) {
        // The interface went down or away: reading the error clears it, so
        // the next wait waits again instead of returning at once.
        int err = 0;
        socklen_t len = sizeof err;
        (void)getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (!ready())
            poll(nullptr, 0, wait_ms);
    }
    return ready() ? b : nullptr;
}

void RxRing::release(tpacket_block_desc *b)
{
    __atomic_store_n(&b->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    next_ = (next_ + 1) % shape_.blocks;
}

uint64_t RxRing::take_drops()
{
    tpacket_stats_v3 st{};
    socklen_t len = sizeof st;
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0)
        return 0;
    return st.tp_drops;
}

}  // namespace ulk_wire
