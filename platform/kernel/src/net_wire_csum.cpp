// The live wire's checksum work. See net_wire_csum.h.
#include "net_wire_csum.h"

#include <cstring>

namespace ulk_wire {

namespace {

// The ones' complement sum of n bytes as big-endian 16-bit words, added to
// s (not folded). The bulk is summed eight bytes at a time in the machine's
// order and turned to network order once folded (RFC 1071: the sum does not
// depend on the word size or the byte order, up to one final swap).
uint32_t sum16(const uint8_t *p, size_t n, uint32_t s)
{
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, sizeof w);
        acc += (w & 0xFFFFFFFFu) + (w >> 32);
    }
    while (acc >> 16)
        acc = (acc & 0xFFFF) + (acc >> 16);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    acc = (acc >> 8 | acc << 8) & 0xFFFF;
#endif
    s += static_cast<uint32_t>(acc);
    for (; i + 1 < n; i += 2)
        s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1)
        s += static_cast<uint32_t>(p[n - 1] << 8);
    return s;
}

// Where a TCP or UDP frame's checksum lies and the sum of its pseudo-header.
struct L4Sum {
    size_t l4, at, len;  // transport header, checksum offset in it, length
    uint8_t proto;
    uint32_t pseudo;
};

bool l4_sum(const uint8_t *f, size_t n, L4Sum *o)
{
    size_t l3 = 14;
    if (n < 14 + 20)
        return false;
    uint16_t type = static_cast<uint16_t>(f[12] << 8 | f[13]);
    if (type == 0x0800) {
        size_t hl = static_cast<size_t>(f[l3] & 0x0F) * 4;
        size_t total = static_cast<size_t>(f[l3 + 2] << 8 | f[l3 + 3]);
        if (hl < 20 || total < hl || l3 + total > n || (f[l3 + 6] & 0x3F) || f[l3 + 7])
            return false;
        o->proto = f[l3 + 9];
        o->l4 = l3 + hl;
        o->len = total - hl;
        o->pseudo = sum16(f + l3 + 12, 8, 0);
    } else if (type == 0x86DD && n >= 14 + 40) {
        o->proto = f[l3 + 6];
        o->l4 = l3 + 40;
        o->len = static_cast<size_t>(f[l3 + 4] << 8 | f[l3 + 5]);
        if (o->l4 + o->len > n)
            return false;
        o->pseudo = sum16(f + l3 + 8, 32, 0);
    } else {
        return false;
    }
    o->pseudo += o->proto + static_cast<uint32_t>(o->len);
    o->at = o->proto == 6 ? 16 : o->proto == 17 ? 6 : 0;
    return o->at != 0 && o->len >= o->at + 2;
}

uint16_t fold(uint32_t s)
{
    while (s >> 16)
        s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(s);
}

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

void finish_checksum(uint8_t *f, size_t n)
{
    L4Sum c;
    if (!l4_sum(f, n, &c))
        return;
    f[c.l4 + c.at] = f[c.l4 + c.at + 1] = 0;
    uint16_t sum = static_cast<uint16_t>(~fold(sum16(f + c.l4, c.len, c.pseudo)));
    if (c.proto == 17 && sum == 0)
        sum = 0xFFFF;
    put16(f + c.l4 + c.at, sum);
}

void leave_checksum(uint8_t *f, size_t n)
{
    L4Sum c;
    if (l4_sum(f, n, &c))
        put16(f + c.l4 + c.at, fold(c.pseudo));
}

}  // namespace ulk_wire
