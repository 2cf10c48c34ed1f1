// Reading the frames the driver injected: fields by offset and checksums
// checked with the frame builder's reference sum.
#ifndef INJECT_FRAME_CHECK_H
#define INJECT_FRAME_CHECK_H

#include <cstdint>

#include "framebuilder.h"

namespace inject_test {

inline uint32_t be16(const fb::Bytes &b, size_t at) { return b.at(at) << 8 | b.at(at + 1); }
inline uint32_t be32(const fb::Bytes &b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// The IPv4 header at `ip` sums to all ones.
inline bool ipv4_sum_ok(const fb::Bytes &f, size_t ip)
{
    return fb::ref_sum(f.data() + ip, (f.at(ip) & 0x0F) * 4u) == 0xFFFF;
}

// The transport message behind the IPv4 header at `ip` (to the end of the
// datagram) sums to all ones with the pseudo-header of protocol `proto`.
inline bool ipv4_transport_sum_ok(const fb::Bytes &f, size_t ip)
{
    size_t hl = (f.at(ip) & 0x0F) * 4u, len = be16(f, ip + 2) - hl;
    uint8_t ph[12] = {};
    std::copy(f.begin() + ip + 12, f.begin() + ip + 20, ph);
    ph[9] = f.at(ip + 9);
    ph[10] = static_cast<uint8_t>(len >> 8);
    ph[11] = static_cast<uint8_t>(len);
    return fb::ref_sum(f.data() + ip + hl, len, fb::ref_sum(ph, sizeof ph)) == 0xFFFF;
}

inline fb::Bytes bytes_of(const fb::Mac &m) { return fb::Bytes(m.begin(), m.end()); }
inline fb::Bytes slice(const fb::Bytes &b, size_t at, size_t n)
{
    return fb::Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

}  // namespace inject_test

#endif
