// Classic pcap files (link type 1, Ethernet) for the replay tests.
#ifndef QVA_FB_PCAP_H
#define QVA_FB_PCAP_H

#include <string>
#include <vector>

#include "framebuilder.h"

namespace fb {

// Writes the frames, one second apart from ts_sec; false on an I/O error.
bool write_pcap(const std::string &path, const std::vector<Bytes> &frames,
                uint32_t ts_sec = 1700000000);

}  // namespace fb

#endif
