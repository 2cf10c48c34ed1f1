#include "pcap_reader.h"

#include <cstdio>

namespace qva_pcap {

namespace {

uint32_t get32(const uint8_t *p, bool swap)
{
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return swap ? __builtin_bswap32(v) : v;
}

constexpr uint32_t kMaxFrame = 262144;

}  // namespace

bool parse(const uint8_t *data, size_t len, File &out, std::string &error)
{
    if (len < 24) {
        error = "file shorter than a pcap header";
        return false;
    }
    uint32_t magic = get32(data, false);
    bool swap, nano;
    if (magic == 0xa1b2c3d4u || magic == 0xa1b23c4du) {
        swap = false;
        nano = magic == 0xa1b23c4du;
    } else if (magic == 0xd4c3b2a1u || magic == 0x4d3cb2a1u) {
        swap = true;
        nano = magic == 0x4d3cb2a1u;
    } else {
        error = "not a pcap file (bad magic)";
        return false;
    }
    out.link_type = get32(data + 20, swap);
    out.frames.clear();
    size_t at = 24;
    while (at < len) {
        if (len - at < 16) {
            error = "truncated record header";
            return false;
        }
        Frame f;
        f.sec = get32(data + at, swap);
        f.usec = get32(data + at + 4, swap);
        if (nano)
            f.usec /= 1000;
        uint32_t cap = get32(data + at + 8, swap);
        f.orig_len = get32(data + at + 12, swap);
        at += 16;
        if (cap > kMaxFrame || cap > len - at) {
            error = "truncated or oversized record";
            return false;
        }
        f.bytes.assign(data + at, data + at + cap);
        at += cap;
        out.frames.push_back(std::move(f));
    }
    return true;
}

bool read_file(const std::string &path, File &out, std::string &error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> buf;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        buf.insert(buf.end(), chunk, chunk + n);
    bool io_error = ferror(f) != 0;
    fclose(f);
    if (io_error) {
        error = "cannot read " + path;
        return false;
    }
    return parse(buf.data(), buf.size(), out, error);
}

}  // namespace qva_pcap
