#include "capture_writer.h"

#include <pcap/pcap.h>

#include <cstdio>

namespace fb {

namespace {

constexpr uint32_t kSectionHeader = 0x0a0d0d0a;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTimeResolution = 9;  // if_tsresol
constexpr uint32_t kSnapLength = 262144;

uint64_t ticks(uint64_t ns, Resolution res) { return res == Resolution::nano ? ns : ns / 1000; }

void put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes &b, uint32_t v)
{
    put16(b, static_cast<uint16_t>(v));
    put16(b, static_cast<uint16_t>(v >> 16));
}

void pad4(Bytes &b)
{
    while (b.size() % 4)
        b.push_back(0);
}

// A block (little-endian): type, total length, body, total length again.
void put_block(Bytes &out, uint32_t type, Bytes body)
{
    pad4(body);
    uint32_t total = static_cast<uint32_t>(body.size()) + 12;
    put32(out, type);
    put32(out, total);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, total);
}

Bytes section_header()
{
    Bytes b;
    put32(b, 0x1a2b3c4d);  // byte-order magic
    put16(b, 1);
    put16(b, 0);
    put32(b, 0xffffffff);  // section length: not given
    put32(b, 0xffffffff);
    return b;
}

Bytes interface_description(int link_type, Resolution res)
{
    Bytes b;
    put16(b, static_cast<uint16_t>(link_type));
    put16(b, 0);
    put32(b, kSnapLength);
    if (res == Resolution::nano) {
        put16(b, kOptionTimeResolution);
        put16(b, 1);
        b.push_back(9);  // 10^-9 s
        pad4(b);
        put16(b, kOptionEnd);
        put16(b, 0);
    }
    return b;
}

Bytes enhanced_packet(const Stamped &f, Resolution res)
{
    Bytes b;
    uint64_t t = ticks(f.ns, res);
    put32(b, 0);  // interface 0
    put32(b, static_cast<uint32_t>(t >> 32));
    put32(b, static_cast<uint32_t>(t));
    put32(b, static_cast<uint32_t>(f.bytes.size()));
    put32(b, static_cast<uint32_t>(f.bytes.size()));
    b.insert(b.end(), f.bytes.begin(), f.bytes.end());
    return b;
}

}  // namespace

std::vector<Stamped> one_second_apart(const std::vector<Bytes> &frames, uint32_t ts_sec)
{
    std::vector<Stamped> out;
    for (size_t i = 0; i < frames.size(); i++)
        out.push_back({(static_cast<uint64_t>(ts_sec) + i) * 1000000000ull, frames[i]});
    return out;
}

bool write_pcap(const std::string &path, const std::vector<Stamped> &frames, int link_type, Resolution res)
{
    pcap_t *dead = pcap_open_dead_with_tstamp_precision(
        link_type, kSnapLength, res == Resolution::nano ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
    if (!dead)
        return false;
    pcap_dumper_t *d = pcap_dump_open(dead, path.c_str());
    if (!d) {
        pcap_close(dead);
        return false;
    }
    uint64_t per_second = res == Resolution::nano ? 1000000000ull : 1000000ull;
    for (const Stamped &f : frames) {
        uint64_t t = ticks(f.ns, res);
        struct pcap_pkthdr h = {};
        h.ts.tv_sec = static_cast<time_t>(t / per_second);
        h.ts.tv_usec = static_cast<suseconds_t>(t % per_second);  // nanoseconds in a nanosecond file
        h.caplen = h.len = static_cast<bpf_u_int32>(f.bytes.size());
        pcap_dump(reinterpret_cast<u_char *>(d), &h, f.bytes.data());
    }
    bool ok = pcap_dump_flush(d) == 0;
    pcap_dump_close(d);
    pcap_close(dead);
    return ok;
}

bool write_pcapng(const std::string &path, const std::vector<Stamped> &frames, int link_type, Resolution res)
{
    Bytes file;
    put_block(file, kSectionHeader, section_header());
    put_block(file, kInterfaceDescription, interface_description(link_type, res));
    for (const Stamped &f : frames)
        put_block(file, kEnhancedPacket, enhanced_packet(f, res));
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = fwrite(file.data(), 1, file.size(), out) == file.size();
    return fclose(out) == 0 && ok;
}

}  // namespace fb
