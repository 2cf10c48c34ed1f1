#include "pcap.h"

#include <cstdio>

namespace fb {

namespace {
void put_u32(FILE *f, uint32_t v) { fwrite(&v, 4, 1, f); }
void put_u16(FILE *f, uint16_t v) { fwrite(&v, 2, 1, f); }
}  // namespace

bool write_pcap(const std::string &path, const std::vector<Bytes> &frames, uint32_t ts_sec)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    put_u32(f, 0xa1b2c3d4);
    put_u16(f, 2);
    put_u16(f, 4);
    put_u32(f, 0);
    put_u32(f, 0);
    put_u32(f, 65535);
    put_u32(f, 1);
    for (size_t i = 0; i < frames.size(); i++) {
        put_u32(f, ts_sec + static_cast<uint32_t>(i));
        put_u32(f, 0);
        put_u32(f, static_cast<uint32_t>(frames[i].size()));
        put_u32(f, static_cast<uint32_t>(frames[i].size()));
        fwrite(frames[i].data(), 1, frames[i].size(), f);
    }
    return fclose(f) == 0;
}

}  // namespace fb
