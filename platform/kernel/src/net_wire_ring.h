// The receive side of the live wire: one AF_PACKET socket with a TPACKET_V3
// receive ring, optionally one member of a fanout group. Private to
// net_wire.cpp.
//
// A ring is a run of blocks shared with the kernel. The kernel fills a block
// with frames and hands it over (TP_STATUS_USER) when it is full or when it
// has been open for the retire timeout, so a quiet wire still delivers its
// frames within about a millisecond. The reader walks the block's frames,
// which stay valid (and writable) until it gives the block back.
#pragma once

#include <linux/if_packet.h>

#include <cstddef>
#include <cstdint>

namespace ulk_wire {

// The kernel's struct virtio_net_hdr (linux/virtio_net.h cannot be
// included from C++): the offloads of a frame, in front of it.
struct VnetHdr {
    uint8_t flags, gso_type;
    uint16_t hdr_len, gso_size, csum_start, csum_offset;
};
constexpr uint8_t kVnetNeedsCsum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
constexpr uint8_t kVnetGsoNone = 0;    // VIRTIO_NET_HDR_GSO_NONE

struct RingShape {
    unsigned block_size;  // bytes per block: room for the largest frame
    unsigned blocks;      // blocks in the ring
    unsigned retire_ms;   // a block open this long goes to the reader
};

// One frame of a block.
struct RingFrame {
    uint8_t *data;      // the link header, then the rest of the frame
    uint32_t len;       // bytes present at data
    uint32_t wire_len;  // bytes the frame had (more than len when cut)
    uint8_t pkttype;    // PACKET_HOST, PACKET_OUTGOING, ...
    VnetHdr *vnet;  // its offloads, in front of data
};

class RxRing {
public:
    RxRing() = default;
    RxRing(const RxRing &) = delete;
    RxRing &operator=(const RxRing &) = delete;
    ~RxRing() { close(); }

    // Opens the socket on `ifindex` (promiscuous; frames the host itself
    // sends out are not queued) with a ring of `shape`. fanout_group > 0
    // joins that PACKET_FANOUT_HASH group. 0, or an errno value.
    int open(int ifindex, const RingShape &shape, int fanout_group);
    void close();

    // The next block the kernel has handed over, or nullptr after waiting
    // up to `wait_ms` without one.
    tpacket_block_desc *next_block(int wait_ms);
    // Gives the block back to the kernel; blocks go back in ring order.
    void release(tpacket_block_desc *b);
    // Frames the kernel dropped for lack of room since the last call.
    uint64_t take_drops();

    int fd() const { return fd_; }

private:
    int fd_ = -1;
    uint8_t *map_ = nullptr;
    size_t map_size_ = 0;
    RingShape shape_{};
    unsigned next_ = 0;
};

// Calls fn(const RingFrame &) for each frame of a handed-over block.
template <typename Fn> void for_each_frame(tpacket_block_desc *b, Fn &&fn)
{
    uint8_t *base = reinterpret_cast<uint8_t *>(b);
    uint32_t n = b->hdr.bh1.num_pkts;
    auto *h = reinterpret_cast<tpacket3_hdr *>(base + b->hdr.bh1.offset_to_first_pkt);
    for (uint32_t i = 0; i < n; i++) {
        const auto *sll = reinterpret_cast<const sockaddr_ll *>(reinterpret_cast<uint8_t *>(h) +
                                                                TPACKET_ALIGN(sizeof(tpacket3_hdr)));
        uint8_t *mac = reinterpret_cast<uint8_t *>(h) + h->tp_mac;
        RingFrame f{mac, h->tp_snaplen, h->tp_len, sll->sll_pkttype,
                    reinterpret_cast<VnetHdr *>(mac - sizeof(VnetHdr))};
        fn(f);
        h = reinterpret_cast<tpacket3_hdr *>(reinterpret_cast<uint8_t *>(h) + h->tp_next_offset);
    }
}

}  // namespace ulk_wire
