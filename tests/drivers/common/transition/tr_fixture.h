// The driver with the real tunnel and reassembly stages: encapsulated frames
// built layer by layer, and a rules stage that records every packet the
// dispatcher filters (outer and inner, with its re-entry count and tunnel
// depth) and answers a verdict the test chooses.
#ifndef TR_FIXTURE_H
#define TR_FIXTURE_H

#include <functional>
#include <vector>

#include "packet_fixture.h"

extern "C" {
#include "transition.h"
}

namespace tr {

using fb::Bytes;

// Packets the rules stage saw.
struct Seen {
    uint8_t reentry = 0;
    uint32_t depth = 0;
    uint16_t ethertype = 0;
    uint16_t proto = 0;
    Bytes ip;  // the packet as read through the iterator from its IP header
};

// Network layers, the outermost first; inner() is the packet they carry.
Bytes ip4(uint8_t proto, const Bytes &payload, uint32_t src = 0x0A000001, uint32_t dst = 0x0A000002,
          uint16_t id = 0x1234);
Bytes ip6(uint8_t nh, const Bytes &payload, const std::vector<fb::Ext6> &exts = {});
// A GRE header with flags and protocol type, and its sequence number when
// the flags carry the sequence bit.
Bytes gre(uint16_t flags, uint16_t type, const Bytes &inner);
// An IPv4 TCP segment to port 80, and an IPv6 one.
Bytes tcp4(uint32_t src = 0x0A000001, uint32_t dst = 0x0A000002);
Bytes tcp6();
// An IPv4 fragment (offset in bytes; more fragments).
Bytes frag4(uint8_t proto, const Bytes &part, size_t offset, bool more, uint16_t id);
// An Ethernet header for the outermost network header's type.
Bytes frame(uint16_t type, const Bytes &net);
inline Bytes frame4(const Bytes &net) { return frame(0x0800, net); }
inline Bytes frame6(const Bytes &net) { return frame(0x86DD, net); }

extern const fb::Ip6Addr kSrc6, kDst6;

class Tunnels : public PacketDriver {
protected:
    void SetUp() override;
    // An image with tunnel filtering on (1), MAX_TUNNEL_DEPTH 8 and the
    // exceeded drop off unless edit sets others.
    void load_vars(const std::function<void(qib *)> &edit = nullptr);
    int send(const Bytes &frame, int dir = ULK_NET_IN) { return deliver(dir, frame); }

    static std::vector<Seen> &seen();
    // The tunnel handler's result for a packet (the inner packet it makes
    // is freed again), as the tunnel stage will get it.
    static int handler_rc(core_pkt *p);
    // The rules stage's verdict for a packet (pass when not set).
    static std::function<int(core_pkt *)> &decide();
    // Runs inside the rules stage for every packet, before decide.
    static std::function<void(core_pkt *)> &inside();
};

}  // namespace tr

#endif
