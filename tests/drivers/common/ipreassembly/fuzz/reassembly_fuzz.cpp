// Fuzz target of IP reassembly: sequences of fragments (and raw frames)
// through the packet hook and the whole stage dispatcher, reassembly on.
// The input is
//
//   u8  configuration: bits 0-1 overlap policy (-1, 0, 1, 2), bit 2
//       streaming, bit 3 time-exceeded answers, bits 4-5 MAX_IPFRAG
//       (1, 2, 8, 64)
//   then records:
//   u8  bit 7 clear, a fragment: bit 0 more fragments, bit 1 altered data,
//       bit 2 IPv6, bit 3 TCP (else UDP), bits 4-5 datagram, bit 6 the
//       timeout pass runs first (6 s later)
//   u8  offset in 8-byte units (shifted left 5 when bit 7 of the last byte)
//   u8  low byte of the length
//   u8  bits 0-3 high bits of the length, bit 7 the offset shift
//
//   u8  bit 7 set, a raw frame: u8 length n, then n bytes (link header
//       first)
//
// Fragments of one datagram share one byte pattern (a transport header,
// then data), so that overlaps meet consistent or altered bytes. Besides
// ASan and UBSan, a stage checks every rebuilt packet: the iterator hands
// out exactly its length, and its IP length field agrees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_driver.h"
#include "ir_fixture.h"

namespace {

using fuzzdrv::check;
using fuzzdrv::Driver;

void check_rebuilt(core_pkt *p)
{
    check(fuzzdrv::iterates_its_length(p));
    if (p->ethertype == ETHERTYPE_IP)
        check(p->ip_total_len == p->dgram_len);
    else
        check((uint32_t)(p->ip_hdr[4] << 8 | p->ip_hdr[5]) + 40 == p->dgram_len);
}

int st_micro(core_pkt *p)
{
    if (p->reentry != 0)
        check_rebuilt(p);
    return 0;
}


// Byte `pos` of the IP payload of datagram `id`.
uint8_t pattern(bool tcp, unsigned id, size_t pos, bool alt)
{
    static const uint8_t udp_hdr[8] = {0x9C, 0x40, 0x00, 0x35, 0x01, 0x00, 0x00, 0x00};
    static const uint8_t tcp_hdr[20] = {0x9C, 0x40, 0x00, 0x50, 0,    0,    0x03, 0xE8, 0, 0,
                                        0,    0,    0x50, 0x10, 0xFF, 0xFF, 0,    0,    0, 0};
    if (tcp && pos < sizeof tcp_hdr)
        return tcp_hdr[pos];
    if (!tcp && pos < sizeof udp_hdr)
        return udp_hdr[pos];
    uint8_t v = (uint8_t)(pos * 7 + id * 31);
    return alt ? (uint8_t)(v ^ 0xA5) : v;
}

void run_fragment(Driver &drv, const uint8_t *r)
{
    bool tcp = (r[0] & 0x08) != 0;
    unsigned id = (r[0] >> 4) & 3;
    if (r[0] & 0x40)
        drv.cleanup();
    size_t from = (size_t)r[1] * 8 << ((r[3] & 0x80) ? 5 : 0);
    size_t len = (size_t)r[2] | (size_t)(r[3] & 0x0F) << 8;
    fb::Bytes part(len);
    for (size_t i = 0; i < len; i++)
        part[i] = pattern(tcp, id, from + i, (r[0] & 0x02) != 0);
    Datagram d;
    d.v6 = (r[0] & 0x04) != 0;
    d.proto = tcp ? 6 : 17;
    d.id = 0x100 + id;
    (void)drv.feed->deliver(drv.ifp, ULK_NET_IN, fragment_frame(d, from, part, (r[0] & 1) != 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Driver drv({{IR_VAR_TIMEOUT_MSEC, 5000}}, st_micro);
    static const int32_t policies[] = {-1, 0, 1, 2};
    static const uint32_t limits[] = {1, 2, 8, 64};
    if (size < 1)
        return -1;
    drv.set_var(IR_VAR_OVERLAP_POLICY, (uint32_t)policies[data[0] & 3]);
    drv.set_var(IR_VAR_STREAMING, (data[0] >> 2) & 1);
    drv.set_var(IR_VAR_SEND_TIME_EXCEEDED, (data[0] >> 3) & 1);
    drv.set_var(IR_VAR_MAX_IPFRAG, limits[(data[0] >> 4) & 3]);
    size_t at = 1;
    while (at < size) {
        if (data[at] & 0x80) {
            if (at + 2 > size)
                break;
            size_t n = data[at + 1];
            if (at + 2 + n > size)
                n = size - at - 2;
            fb::Bytes frame(data + at + 2, data + at + 2 + n);
            if (frame.size() > 14)
                (void)drv.feed->deliver(drv.ifp, ULK_NET_IN, frame);
            at += 2 + n;
            continue;
        }
        if (at + 4 > size)
            break;
        run_fragment(drv, data + at);
        at += 4;
    }
    // every reassembly left goes, so that inputs do not meet
    drv.cleanup();
    drv.cleanup();
    char *log = ulk_log_capture_text();
    check(log == nullptr || strstr(log, "assertion condition met") == nullptr);
    free(log);
    ulk_log_capture_clear();
    drv.feed->clear_sent();
    return 0;
}
