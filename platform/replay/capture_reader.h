// Capture files of Ethernet frames read through libpcap: classic pcap (micro-
// or nanosecond time stamps, either byte order) and pcapng alike. A file of
// another link type is refused with the link type named, since the hook needs
// the Ethernet header (the destination MAC gives a frame's direction).
#ifndef QVA_CAPTURE_READER_H
#define QVA_CAPTURE_READER_H

#include <cstdint>
#include <string>

struct pcap;

namespace qva_capture {

// One frame; the bytes stay valid until the next call to next() or close().
struct Frame {
    uint64_t usec = 0;  // time stamp in microseconds since the epoch
    const uint8_t *bytes = nullptr;
    uint32_t len = 0;       // captured length
    uint32_t orig_len = 0;  // length on the wire
};

class Reader {
public:
    Reader() = default;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader();

    // Opens the file; false with a message for a file libpcap cannot read
    // or a capture of another link type than Ethernet.
    bool open(const std::string &path, std::string &error);
    // Reads ahead one frame, which next() then returns first, for the time
    // stamp of the first frame; the same results as next().
    int first_time(uint64_t &usec, std::string &error);
    // 1 with a frame, 0 at the end of the file, -1 with a message for a
    // damaged or truncated file.
    int next(Frame &frame, std::string &error);
    void close();

private:
    int read(Frame &frame, std::string &error);

    pcap *handle_ = nullptr;
    Frame ahead_;
    int ahead_rc_ = 0;
    std::string ahead_error_;
    bool has_ahead_ = false;
};

}  // namespace qva_capture

#endif
