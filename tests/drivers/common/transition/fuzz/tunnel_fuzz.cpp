// Fuzz target of tunnel handling: frames wrapped in layers of tunnels and
// fragments the input names, through the packet hook and the whole stage
// dispatcher with reassembly and tunnels on. The input is
//
//   u8  configuration: bits 0-1 ipv4tunnel (0, 1, 2, 3), bits 2-3
//       MAX_TUNNEL_DEPTH (0, 1, 2, 8), bit 4 MAX_TUNNEL_DEPTH_EXCEEDED,
//       bit 5 reassembly streaming, bit 6 ipv6tunnel, bit 7 strict Teredo
//       port check (DROP_TEREDO_ANOMALIES follows bit 4)
//   then frames:
//   u8  bits 0-3 number of layers w, bit 4 outgoing, bit 5 the timeout
//       pass runs first (6 s later)
//   u8  length n of the innermost packet (0: a valid IPv4 TCP segment)
//   w   layer bytes, the innermost first: bits 0-2 the kind
//       0 IPv4 in IPv4, 1 IPv6 in IPv4, 2 GRE, 3 GRE with a sequence
//       number, 4 IPv4 in IPv6, 5 a Teredo UDP packet with an origin
//       indication, 6 an IPv4 fragment (bits 3-6 the offset in 8-byte
//       units, bit 7 more fragments), 7 the same in an IPv6 fragment header
//   n   bytes of the innermost packet
//
// Besides ASan and UBSan, a stage checks every packet the dispatcher runs
// again: the iterator hands out exactly its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_driver.h"
#include "tr_fixture.h"

namespace {

using fuzzdrv::check;
using fuzzdrv::Driver;

int st_micro(core_pkt *p)
{
    if (p->reentry != 0)
        check(fuzzdrv::iterates_its_length(p));
    return 0;
}


const fb::Bytes kOrigin = {0, 0, 0xED, 0xCB, 0x3F, 0xFF, 0xFD, 0xFE};

// Wraps the packet `in` (of network type *type) in one layer.
fb::Bytes wrap(uint8_t layer, const fb::Bytes &in, uint16_t *type)
{
    bool v6 = *type == ETHERTYPE_IPV6;
    uint16_t id = static_cast<uint16_t>(0x200 + (layer & 0x78));
    fb::Bytes out;
    switch (layer & 7) {
    case 0:
    case 1:
        out = tr::ip4(v6 ? 41 : 4, in);
        break;
    case 2:
    case 3:
        out = tr::ip4(47, tr::gre((layer & 7) == 3 ? TR_GRE_FLAG_SEQ : 0, *type, in));
        break;
    case 4:
        *type = ETHERTYPE_IPV6;
        return tr::ip6(v6 ? 41 : 4, in);
    case 5:
        out = tr::ip4(17, fb::udp(40000, TR_TEREDO_PORT, fb::cat({kOrigin, in})));
        break;
    case 6:
        out = tr::frag4(v6 ? 41 : 4, in, static_cast<size_t>((layer >> 3) & 0x0F) * 8, (layer & 0x80) != 0, id);
        break;
    default:
        *type = ETHERTYPE_IPV6;
        return fb::ipv6(tr::kSrc6, tr::kDst6, v6 ? 41 : 4,
                        {fb::ext6_fragment(static_cast<uint16_t>((layer >> 3) & 0x0F), (layer & 0x80) != 0, id)}, in);
    }
    *type = ETHERTYPE_IP;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Driver drv({{IR_VAR_TIMEOUT_MSEC, 5000}, {IR_VAR_MAX_IPFRAG, 16}}, st_micro);
    static const uint32_t depths[] = {0, 1, 2, 8};
    if (size < 1)
        return -1;
    drv.set_var(TR_VAR_IPV4_TUNNEL_FILTERING, data[0] & 3);
    drv.set_var(TR_VAR_MAX_TUNNEL_DEPTH, depths[(data[0] >> 2) & 3]);
    drv.set_var(TR_VAR_MAX_TUNNEL_DEPTH_EXCEEDED, (data[0] >> 4) & 1);
    drv.set_var(TR_VAR_DROP_TEREDO_ANOMALIES, (data[0] >> 4) & 1);
    drv.set_var(69, (data[0] >> 5) & 1);
    drv.set_var(TR_VAR_IPV6_TUNNEL_FILTERING, (data[0] >> 6) & 1);
    drv.set_var(TR_VAR_STRICT_TEREDO_PORT_CHECK, (data[0] >> 7) & 1);
    size_t at = 1;
    while (at + 2 <= size) {
        size_t w = data[at] & 0x0F, n = data[at + 1];
        int dir = (data[at] & 0x10) ? ULK_NET_OUT : ULK_NET_IN;
        if (data[at] & 0x20)
            drv.cleanup();
        at += 2;
        if (at + w > size)
            break;
        const uint8_t *layers = data + at;
        at += w;
        if (at + n > size)
            n = size - at;
        fb::Bytes pkt = n == 0 ? tr::tcp4() : fb::Bytes(data + at, data + at + n);
        at += n;
        uint16_t type = !pkt.empty() && (pkt[0] >> 4) == 6 ? ETHERTYPE_IPV6 : ETHERTYPE_IP;
        for (size_t k = 0; k < w; k++)
            pkt = wrap(layers[k], pkt, &type);
        (void)drv.feed->deliver(drv.ifp, dir, tr::frame(type, pkt));
    }
    drv.cleanup();
    char *log = ulk_log_capture_text();
    check(log == nullptr || strstr(log, "assertion condition met") == nullptr);
    free(log);
    ulk_log_capture_clear();
    drv.feed->clear_sent();
    return 0;
}
