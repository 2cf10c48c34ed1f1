#include "framebuilder.h"

namespace fb {

const Mac kMacA = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
const Mac kMacB = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};

Mac mac(uint8_t last) { return {0x02, 0, 0, 0, 0, last}; }

uint16_t ref_sum(const uint8_t *p, size_t n, uint32_t start)
{
    uint64_t s = start;
    for (size_t i = 0; i < n; i++)
        s += (i % 2 == 0) ? static_cast<uint32_t>(p[i]) << 8 : p[i];
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(s);
}

uint16_t ref_checksum(const Bytes &b) { return static_cast<uint16_t>(~ref_sum(b.data(), b.size())); }

static void put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
static void put32(Bytes &b, size_t at, uint32_t v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}
static void push16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
static void push32(Bytes &b, uint32_t v)
{
    push16(b, v >> 16);
    push16(b, v & 0xFFFF);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes eth(const Mac &dst, const Mac &src, uint16_t type)
{
    Bytes b(dst.begin(), dst.end());
    b.insert(b.end(), src.begin(), src.end());
    push16(b, type);
    return b;
}

Bytes vlan(uint16_t tci, uint16_t inner_type)
{
    Bytes b;
    push16(b, tci);
    push16(b, inner_type);
    return b;
}

Bytes ipv4(const Ip4 &h, const Bytes &payload)
{
    Bytes opt = h.options;
    while (opt.size() % 4)
        opt.push_back(0);
    size_t hl = 20 + opt.size();
    Bytes b(hl, 0);
    b[0] = static_cast<uint8_t>(0x40 | (hl / 4));
    b[1] = h.tos;
    put16(b, 2, h.total_len >= 0 ? static_cast<uint32_t>(h.total_len)
                                 : static_cast<uint32_t>(hl + payload.size()));
    put16(b, 4, h.id);
    put16(b, 6, (h.df ? 0x4000u : 0u) | (h.mf ? 0x2000u : 0u) | (h.frag_off & 0x1FFF));
    b[8] = h.ttl;
    b[9] = h.proto;
    put32(b, 12, h.src);
    put32(b, 16, h.dst);
    std::copy(opt.begin(), opt.end(), b.begin() + 20);
    uint16_t c = static_cast<uint16_t>(~ref_sum(b.data(), hl));
    put16(b, 10, h.bad_checksum ? c ^ 0xFFFF : c);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Ext6 ext6_routing(uint8_t routing_type) { return Ext6{43, {routing_type, 0, 0, 0, 0, 0}}; }

Ext6 ext6_fragment(uint16_t offset_units, bool mf, uint32_t id)
{
    Bytes body;
    push16(body, static_cast<uint32_t>(offset_units << 3) | (mf ? 1u : 0u));
    push32(body, id);
    return Ext6{44, body};
}

Bytes ipv6(const Ip6Addr &src, const Ip6Addr &dst, uint8_t proto, const std::vector<Ext6> &exts,
           const Bytes &payload, int payload_len)
{
    Bytes ext;
    for (size_t i = 0; i < exts.size(); i++) {
        const Ext6 &e = exts[i];
        uint8_t next = i + 1 < exts.size() ? exts[i + 1].type : proto;
        Bytes h{next, 0};
        h.insert(h.end(), e.body.begin(), e.body.end());
        if (e.type == 51) {
            while (h.size() % 4)
                h.push_back(0);
            h[1] = static_cast<uint8_t>(e.length_byte >= 0 ? e.length_byte : h.size() / 4 - 2);
        } else if (e.type == 44) {
            h.resize(8, 0);
            h[1] = 0;
        } else {
            while (h.size() % 8)
                h.push_back(0);
            h[1] = static_cast<uint8_t>(e.length_byte >= 0 ? e.length_byte : h.size() / 8 - 1);
        }
        ext.insert(ext.end(), h.begin(), h.end());
    }
    Bytes b(40, 0);
    b[0] = 0x60;
    size_t plen = ext.size() + payload.size();
    put16(b, 4, payload_len >= 0 ? static_cast<uint32_t>(payload_len) : static_cast<uint32_t>(plen));
    b[6] = exts.empty() ? proto : exts[0].type;
    b[7] = 64;
    std::copy(src.begin(), src.end(), b.begin() + 8);
    std::copy(dst.begin(), dst.end(), b.begin() + 24);
    b.insert(b.end(), ext.begin(), ext.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

static uint16_t pseudo4(const Ip4 &ip, uint8_t proto, size_t len)
{
    Bytes ph(12, 0);
    put32(ph, 0, ip.src);
    put32(ph, 4, ip.dst);
    ph[9] = proto;
    put16(ph, 10, static_cast<uint32_t>(len));
    return ref_sum(ph.data(), ph.size());
}

static uint16_t pseudo6(const Ip6Addr &s, const Ip6Addr &d, uint8_t nh, size_t len)
{
    Bytes ph(s.begin(), s.end());
    ph.insert(ph.end(), d.begin(), d.end());
    push32(ph, static_cast<uint32_t>(len));
    ph.insert(ph.end(), {0, 0, 0, nh});
    return ref_sum(ph.data(), ph.size());
}

Bytes tcp(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
          const Bytes &options, const Bytes &payload, const Ip4 *ip4, const Ip6Addr *src6,
          const Ip6Addr *dst6)
{
    Bytes opt = options;
    while (opt.size() % 4)
        opt.push_back(0);
    size_t hl = 20 + opt.size();
    Bytes b(20, 0);
    put16(b, 0, sport);
    put16(b, 2, dport);
    put32(b, 4, seq);
    put32(b, 8, ack);
    b[12] = static_cast<uint8_t>((hl / 4) << 4);
    b[13] = flags;
    put16(b, 14, 65535);
    b.insert(b.end(), opt.begin(), opt.end());
    b.insert(b.end(), payload.begin(), payload.end());
    if (ip4 || (src6 && dst6)) {
        uint16_t ph = ip4 ? pseudo4(*ip4, 6, b.size()) : pseudo6(*src6, *dst6, 6, b.size());
        put16(b, 16, static_cast<uint16_t>(~ref_sum(b.data(), b.size(), ph)));
    }
    return b;
}

Bytes udp(uint16_t sport, uint16_t dport, const Bytes &payload, const Ip4 *ip4)
{
    Bytes b(8, 0);
    put16(b, 0, sport);
    put16(b, 2, dport);
    put16(b, 4, static_cast<uint32_t>(8 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    if (ip4) {
        uint16_t c = static_cast<uint16_t>(~ref_sum(b.data(), b.size(), pseudo4(*ip4, 17, b.size())));
        put16(b, 6, c == 0 ? 0xFFFF : c);
    }
    return b;
}

Bytes icmp(uint8_t type, uint8_t code, const Bytes &payload)
{
    Bytes b{type, code, 0, 0, 0, 1, 0, 1};
    b.insert(b.end(), payload.begin(), payload.end());
    put16(b, 2, static_cast<uint16_t>(~ref_sum(b.data(), b.size())));
    return b;
}

Bytes gre(uint16_t proto, const Bytes &inner)
{
    Bytes b{0, 0};
    push16(b, proto);
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

Bytes eth_ip4_tcp(const Bytes &payload, uint16_t sport, uint16_t dport, const Bytes &options)
{
    Ip4 ip;
    ip.proto = 6;
    return cat({eth(kMacB, kMacA, 0x0800),
                ipv4(ip, tcp(sport, dport, 1000, 2000, kTcpAck | kTcpPsh, options, payload, &ip))});
}

Bytes eth_ip4_udp(const Bytes &payload, uint16_t sport, uint16_t dport)
{
    Ip4 ip;
    ip.proto = 17;
    return cat({eth(kMacB, kMacA, 0x0800), ipv4(ip, udp(sport, dport, payload, &ip))});
}

}  // namespace fb
