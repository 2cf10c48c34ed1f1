// Frames for tests, byte by byte, with checksums from a plain reference sum
// of its own (not the driver's).
#ifndef QVA_FRAMEBUILDER_H
#define QVA_FRAMEBUILDER_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fb {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip6Addr = std::array<uint8_t, 16>;

constexpr uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpPsh = 0x08,
                  kTcpAck = 0x10;

// The RFC 1071 sum, one byte at a time: folded, not complemented.
uint16_t ref_sum(const uint8_t *p, size_t n, uint32_t start = 0);
uint16_t ref_checksum(const Bytes &b);  // complemented

Bytes cat(std::initializer_list<Bytes> parts);
Bytes eth(const Mac &dst, const Mac &src, uint16_t type);
Bytes vlan(uint16_t tci, uint16_t inner_type);

struct Ip4 {
    uint32_t src = 0x0A000001, dst = 0x0A000002;  // host order
    uint8_t proto = 6, ttl = 64, tos = 0;
    uint16_t id = 0x1234;
    uint16_t frag_off = 0;  // in 8-byte units
    bool mf = false, df = false;
    int total_len = -1;     // -1: computed
    Bytes options;          // padded to 4 bytes
    bool bad_checksum = false;
};
Bytes ipv4(const Ip4 &h, const Bytes &payload);

struct Ext6 {
    uint8_t type;  // 0, 43, 44, 51, 60, 135
    Bytes body;    // after the two bytes next header / length (AH: after 2 bytes too)
    int length_byte = -1;  // -1: computed from the body
};
// Each extension header gets its next-header byte from the one after it;
// the last names proto.
Bytes ipv6(const Ip6Addr &src, const Ip6Addr &dst, uint8_t proto,
           const std::vector<Ext6> &exts, const Bytes &payload, int payload_len = -1);
Ext6 ext6_routing(uint8_t routing_type);
Ext6 ext6_fragment(uint16_t offset_units, bool mf, uint32_t id);

// Transport headers; the IPv4 or IPv6 addresses are for the pseudo-header.
Bytes tcp(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
          const Bytes &options, const Bytes &payload, const Ip4 *ip4 = nullptr,
          const Ip6Addr *src6 = nullptr, const Ip6Addr *dst6 = nullptr);
Bytes udp(uint16_t sport, uint16_t dport, const Bytes &payload, const Ip4 *ip4 = nullptr);
Bytes icmp(uint8_t type, uint8_t code, const Bytes &payload);
Bytes gre(uint16_t proto, const Bytes &inner);

// A whole Ethernet + IPv4 + TCP frame with a payload.
Bytes eth_ip4_tcp(const Bytes &payload, uint16_t sport = 40000, uint16_t dport = 80,
                  const Bytes &options = {});
Bytes eth_ip4_udp(const Bytes &payload, uint16_t sport = 40000, uint16_t dport = 53);

Mac mac(uint8_t last);
extern const Mac kMacA, kMacB;

}  // namespace fb

#endif
