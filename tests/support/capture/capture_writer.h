// Capture files for the replay tests: classic pcap written by libpcap and
// pcapng written here (one section, one interface, enhanced packet blocks),
// in micro- or nanosecond time stamps and of any link type.
#ifndef QVA_TEST_CAPTURE_WRITER_H
#define QVA_TEST_CAPTURE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "framebuilder.h"

namespace fb {

struct Stamped {
    uint64_t ns = 0;  // time stamp in nanoseconds since the epoch
    Bytes bytes;
};

enum class Resolution { micro, nano };

constexpr int kLinkEthernet = 1;  // DLT_EN10MB

// The frames, one second apart from ts_sec.
std::vector<Stamped> one_second_apart(const std::vector<Bytes> &frames, uint32_t ts_sec = 1700000000);

// Both false on an I/O error; a time stamp is cut to the resolution.
bool write_pcap(const std::string &path, const std::vector<Stamped> &frames,
                int link_type = kLinkEthernet, Resolution res = Resolution::micro);
bool write_pcapng(const std::string &path, const std::vector<Stamped> &frames,
                  int link_type = kLinkEthernet, Resolution res = Resolution::micro);

}  // namespace fb

#endif
