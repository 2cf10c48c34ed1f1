// Classic pcap files: a pure reader over the file's bytes.
//
//   File header (24 bytes)        Record header (16 bytes)
//   0   u32 magic                 0   u32 seconds
//   4   u16 major, 6 u16 minor    4   u32 microseconds (nanoseconds)
//   8   i32 zone, 12 u32 sigfigs  8   u32 captured length
//   16  u32 snap length           12  u32 original length
//   20  u32 link type             16  the captured bytes
//
// Magic 0xa1b2c3d4 (microseconds) or 0xa1b23c4d (nanoseconds), in either
// byte order; the order of the magic is the order of every field.
#ifndef QVA_PCAP_READER_H
#define QVA_PCAP_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace qva_pcap {

struct Frame {
    uint32_t sec = 0;
    uint32_t usec = 0;
    uint32_t orig_len = 0;
    std::vector<uint8_t> bytes;
};

struct File {
    uint32_t link_type = 0;
    std::vector<Frame> frames;
};

// Parses a whole file; false with a message for a bad or truncated file.
bool parse(const uint8_t *data, size_t len, File &out, std::string &error);
bool read_file(const std::string &path, File &out, std::string &error);

}  // namespace qva_pcap

#endif
