// TCP and UDP checksums of frames on the live wire (IPv4 and IPv6 over
// Ethernet). Private to net_wire.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulk_wire {

// A frame the sender's stack left for the hardware to finish (its TCP or
// UDP checksum holds only the pseudo-header's sum): the hook sees it whole,
// so the wire computes the checksum first.
void finish_checksum(uint8_t *f, size_t n);
// The other way, for a segment the kernel cuts on the way out: it wants
// the pseudo-header's sum in the checksum field, and sums each piece.
void leave_checksum(uint8_t *f, size_t n);

}  // namespace ulk_wire
