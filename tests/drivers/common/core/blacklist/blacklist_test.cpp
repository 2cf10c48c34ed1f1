// The address blacklist: adds, removes and listings through commands 8 and
// 9, the whole-second lifetimes on the virtual clock, the 4096-entry limit,
// the listing's buffer rules, the refused requests, the packet stage
// (incoming sources only, both families) and concurrent use.
#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <thread>

#include "packet_fixture.h"

namespace {

constexpr uint32_t kIoctlBlAdd = 0x08001800, kIoctlBlGet = 0x09002C2C;
constexpr uint32_t kHdr = 44;
constexpr uint8_t kAddV4 = 0, kRemoveV4 = 1, kAddV6 = 2, kRemoveV6 = 3;

using Addr = std::vector<uint8_t>;

Addr v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }
Addr v6(uint8_t last)
{
    Addr a = {0x20, 0x01, 0x0d, 0xb8};
    a.resize(16, 0);
    a[15] = last;
    return a;
}

// The 24-byte request of command 8.
std::vector<uint8_t> request(uint8_t op, const Addr &addr, uint32_t lifetime_ms,
                             int addr_len = -1)
{
    std::vector<uint8_t> r(24, 0);
    r[0] = op;
    r[1] = static_cast<uint8_t>(addr_len < 0 ? addr.size() : static_cast<size_t>(addr_len));
    memcpy(r.data() + 4, &lifetime_ms, 4);
    memcpy(r.data() + 8, addr.data(), std::min<size_t>(addr.size(), 16));
    return r;
}

uint32_t u32(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

// A listing as command 9 answered it.
struct Listing {
    int rc = 0;
    uint32_t out_len = 0;
    std::vector<uint8_t> buf;
    uint32_t count(int family) const { return u32(buf, 12 + 4 * static_cast<size_t>(family)); }
    uint32_t total() const { return u32(buf, 36); }
    // The addresses of a family in listing order.
    std::vector<Addr> addrs(int family) const
    {
        size_t size = family == 0 ? 4 : 16, at = 40 + u32(buf, 4 * static_cast<size_t>(family));
        std::vector<Addr> out;
        for (uint32_t i = 0; i < count(family); i++, at += size)
            out.emplace_back(buf.begin() + static_cast<long>(at),
                             buf.begin() + static_cast<long>(at + size));
        return out;
    }
};

class Blacklist : public PacketDriver {
protected:
    void SetUp() override
    {
        PacketDriver::SetUp();
        ASSERT_EQ(load_default(), 0);
    }
    int add(uint8_t op, const Addr &a, uint32_t lifetime_ms = 0)
    {
        std::vector<uint8_t> r = request(op, a, lifetime_ms);
        return pkt_ioctl(h_, kIoctlBlAdd, r.data(), static_cast<uint32_t>(r.size()), nullptr, 0);
    }
    Listing list(uint32_t space)
    {
        Listing l;
        l.buf.assign(space, 0xEE);
        l.rc = pkt_ioctl(h_, kIoctlBlGet, nullptr, 0, l.buf.data(), space, &l.out_len);
        return l;
    }
    // The whole set: a header-only listing first, then one of its size.
    Listing list_all()
    {
        Listing head = list(kHdr);
        EXPECT_EQ(head.rc, 0);
        Listing l = list(kHdr + head.total());
        EXPECT_EQ(l.rc, 0);
        return l;
    }
    // The packet stage on an incoming (or outgoing) packet from src, at the
    // clock's current time.
    int lookup(const Addr &src, bool outgoing = false)
    {
        auto pkt = std::make_unique<core_pkt>();
        pkt->conf = static_cast<uint8_t *>(qva_get_filter_config(dom_));
        pkt->flags = outgoing ? CORE_PKT_IS_OUTGOING : CORE_PKT_IS_INCOMING;
        zr_get_utc_time(&pkt->time);
        if (src.size() == 4) {
            pkt->ethertype = ETHERTYPE_IP;
            pkt->ip_hdr[0] = 0x45;
            memcpy(pkt->ip_hdr + 12, src.data(), 4);
            return blacklist_packet_hook_v4(pkt.get());
        }
        pkt->ethertype = ETHERTYPE_IPV6;
        pkt->ip_hdr[0] = 0x60;
        memcpy(pkt->ip_hdr + 8, src.data(), 16);
        return blacklist_packet_hook_v6(pkt.get());
    }
    void advance_ms(uint64_t ms) { ulk_clock_advance(ms * 1000); }
};

// Lifetimes are kept in whole seconds; 0 seconds never expires. An entry
// expires at its second: listed one millisecond before, gone at it.
TEST_F(Blacklist, LifetimesInWholeSeconds)
{
    const struct {
        const char *what;
        uint32_t lifetime_ms;
        uint64_t gone_after_ms;  // 0: never
    } cases[] = {
        {"0 ms is permanent", 0, 0},
        {"999 ms is permanent", 999, 0},
        {"1000 ms is one second", 1000, 1000},
        {"2999 ms is two seconds", 2999, 2000},
    };
    uint8_t n = 1;
    for (const auto &c : cases) {
        Addr a = v4(192, 0, 2, n++);
        ASSERT_EQ(add(kAddV4, a, c.lifetime_ms), 0) << c.what;
        if (c.gone_after_ms == 0) {
            advance_ms(86400ull * 1000);
            EXPECT_EQ(lookup(a), 1) << c.what;
            continue;
        }
        advance_ms(c.gone_after_ms - 1);
        EXPECT_EQ(lookup(a), 1) << c.what;
        advance_ms(1);
        EXPECT_EQ(lookup(a), 0) << c.what;
    }
}

// A second add of a listed address changes nothing, neither its expiry nor
// its place; an expired entry no search has reclaimed still counts as listed.
TEST_F(Blacklist, ReAddKeepsTheFirstExpiry)
{
    Addr a = v6(7);
    ASSERT_EQ(add(kAddV6, a, 2000), 0);
    advance_ms(1000);
    ASSERT_EQ(add(kAddV6, a, 0), 0);
    ASSERT_EQ(add(kAddV6, a, 60000), 0);
    EXPECT_EQ(list_all().count(1), 1u);
    advance_ms(1000);
    EXPECT_EQ(lookup(a), 0) << "expired at the first add's time";

    Addr b = v4(198, 51, 100, 1);
    ASSERT_EQ(add(kAddV4, b, 1000), 0);
    advance_ms(5000);
    ASSERT_EQ(add(kAddV4, b, 0), 0) << "expired but not reclaimed: still listed";
    EXPECT_EQ(lookup(b), 0);
}

// Expired entries stay listed until a search passes them; the packet
// look-up of the address reclaims its entry.
TEST_F(Blacklist, ExpiredEntriesAreReclaimedByLookups)
{
    Addr a = v4(203, 0, 113, 9);
    ASSERT_EQ(add(kAddV4, a, 1000), 0);
    advance_ms(2000);
    Listing before = list_all();
    EXPECT_EQ(before.count(0), 1u);
    EXPECT_EQ(before.addrs(0), std::vector<Addr>{a});
    EXPECT_EQ(lookup(a), 0);
    EXPECT_EQ(list_all().count(0), 0u);
}

TEST_F(Blacklist, TheTableHoldsAtMost4096Entries)
{
    auto nth = [](uint32_t i) { return v4(10, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)); };
    for (uint32_t i = 0; i < 4096; i++)
        ASSERT_EQ(add(kAddV4, nth(i)), 0) << i;
    EXPECT_EQ(add(kAddV4, nth(4096)), 0) << "refused quietly";
    Listing l = list_all();
    EXPECT_EQ(l.count(0), 4096u);
    std::vector<Addr> got = l.addrs(0);
    EXPECT_EQ(std::set<Addr>(got.begin(), got.end()).size(), 4096u);
    EXPECT_EQ(std::count(got.begin(), got.end(), nth(4096)), 0);
    EXPECT_EQ(lookup(nth(4096)), 0);
    EXPECT_EQ(lookup(nth(4095)), 1);
    EXPECT_EQ(add(kAddV6, v6(1)), 0);
    EXPECT_EQ(list_all().count(1), 1u) << "each family has its own limit";
    ASSERT_EQ(add(kRemoveV4, nth(0)), 0);
    ASSERT_EQ(add(kAddV4, nth(4096)), 0);
    EXPECT_EQ(lookup(nth(4096)), 1) << "a removal makes room";
}

// The answer's layout and the buffer rules: fewer than 44 bytes or fewer
// than 44 + total are refused; exactly 44 gives the header only.
TEST_F(Blacklist, ListingLayoutAndBufferSizes)
{
    const std::vector<Addr> four = {v4(192, 0, 2, 1), v4(192, 0, 2, 2), v4(192, 0, 2, 3)};
    const std::vector<Addr> six = {v6(1), v6(2)};
    for (const Addr &a : four)
        ASSERT_EQ(add(kAddV4, a), 0);
    for (const Addr &a : six)
        ASSERT_EQ(add(kAddV6, a), 0);
    const uint32_t total = 3 * 4 + 2 * 16;

    Listing head = list(kHdr);
    ASSERT_EQ(head.rc, 0);
    EXPECT_EQ(head.out_len, kHdr);
    const uint32_t want_hdr[] = {0, 0, 0, 3, 2, 0, 4, 16, 6, total, 0};
    for (size_t i = 0; i < 11; i++)
        EXPECT_EQ(u32(head.buf, 4 * i), want_hdr[i]) << "header word " << i;

    const struct {
        uint32_t space;
        int rc;
    } sizes[] = {{43, -10002}, {kHdr + 1, -10002}, {kHdr + total - 1, -10002}};
    for (const auto &s : sizes)
        EXPECT_EQ(list(s.space).rc, s.rc) << s.space;

    Listing l = list(kHdr + total + 100);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.out_len, kHdr + total) << "never the caller's length";
    EXPECT_EQ(u32(l.buf, 0), 0u);
    EXPECT_EQ(u32(l.buf, 4), 12u) << "IPv6 addresses follow the IPv4 ones";
    std::vector<Addr> got4 = l.addrs(0), got6 = l.addrs(1);
    EXPECT_EQ(std::set<Addr>(got4.begin(), got4.end()), std::set<Addr>(four.begin(), four.end()));
    EXPECT_EQ(std::set<Addr>(got6.begin(), got6.end()), std::set<Addr>(six.begin(), six.end()));
    EXPECT_EQ(u32(l.buf, 40 + total), 0u) << "four zero bytes behind the addresses";
    EXPECT_EQ(l.buf[kHdr + total], 0xEE) << "nothing written past 44 + total";
}

// Requests that do not name a family and a fitting length are refused; a
// short request is refused before anything is read, a longer one is read
// for its first 24 bytes only.
TEST_F(Blacklist, RefusedRequests)
{
    const struct {
        const char *what;
        std::vector<uint8_t> req;
        uint32_t len;
        int rc;
    } cases[] = {
        {"address type 2", request(4, v4(192, 0, 2, 1), 0), 24, -10003},
        {"address type 2, remove", request(5, v4(192, 0, 2, 1), 0), 24, -10003},
        {"IPv4 with 16 bytes", request(kAddV4, v6(1), 0), 24, -10003},
        {"IPv6 with 4 bytes", request(kAddV6, v4(192, 0, 2, 1), 0), 24, -10003},
        {"IPv4 with length 0", request(kAddV4, v4(192, 0, 2, 1), 0, 0), 24, -10003},
        {"23 bytes", request(kAddV4, v4(192, 0, 2, 1), 0), 23, -10002},
        {"no bytes", request(kAddV4, v4(192, 0, 2, 1), 0), 0, -10002},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> r = c.req;
        EXPECT_EQ(pkt_ioctl(h_, kIoctlBlAdd, r.data(), c.len, nullptr, 0), c.rc) << c.what;
    }
    EXPECT_EQ(pkt_ioctl(h_, kIoctlBlAdd, nullptr, 24, nullptr, 0), -10003) << "no buffer";
    EXPECT_EQ(list_all().total(), 0u) << "nothing was added";

    std::vector<uint8_t> longer = request(kAddV4, v4(192, 0, 2, 77), 0);
    longer.resize(64, 0xFF);
    EXPECT_EQ(pkt_ioctl(h_, kIoctlBlAdd, longer.data(), 64, nullptr, 0), 0);
    EXPECT_EQ(list_all().addrs(0), std::vector<Addr>{v4(192, 0, 2, 77)});
}

// Buffers the caller does not own: the add changes nothing; the listing
// reports the fault (and its size).
TEST_F(Blacklist, CopyFaults)
{
    std::vector<uint8_t> r = request(kAddV4, v4(192, 0, 2, 1), 0);
    EXPECT_EQ(qva_blacklist_add_addrs(dom_, r.data(), 24, ZR_COPY_IN), -10010);
    EXPECT_EQ(list_all().total(), 0u);
    ASSERT_EQ(qva_blacklist_add_addrs(dom_, r.data(), 24, ZR_COPY_KERNEL), 0);
    std::vector<uint8_t> out(64, 0);
    uint32_t used = 0;
    EXPECT_EQ(qva_blacklist_get_addrs(dom_, out.data(), 64, ZR_COPY_OUT, &used), -10010);
    EXPECT_EQ(used, kHdr + 4);
    EXPECT_EQ(qva_blacklist_add_addrs(nullptr, r.data(), 24, ZR_COPY_KERNEL), -10030);
    EXPECT_EQ(qva_blacklist_get_addrs(nullptr, out.data(), 64, ZR_COPY_KERNEL, &used), -10030);
}

// Removing takes out exactly the address named; the all-zero address is a
// key like any other, and removing an unlisted address answers 0.
TEST_F(Blacklist, RemovesAndTheZeroAddress)
{
    const Addr zero4(4, 0), zero6(16, 0), other4 = v4(192, 0, 2, 5), other6 = v6(5);
    ASSERT_EQ(add(kAddV4, zero4), 0);
    ASSERT_EQ(add(kAddV4, other4), 0);
    ASSERT_EQ(add(kAddV6, zero6), 0);
    ASSERT_EQ(add(kAddV6, other6), 0);
    EXPECT_EQ(lookup(zero4), 1);
    EXPECT_EQ(lookup(zero6), 1);
    ASSERT_EQ(add(kRemoveV4, zero4), 0);
    ASSERT_EQ(add(kRemoveV6, zero6), 0);
    EXPECT_EQ(add(kRemoveV4, v4(192, 0, 2, 6)), 0) << "not listed";
    Listing l = list_all();
    EXPECT_EQ(l.addrs(0), std::vector<Addr>{other4});
    EXPECT_EQ(l.addrs(1), std::vector<Addr>{other6});
    EXPECT_EQ(lookup(zero4), 0);
    EXPECT_EQ(lookup(other4), 1);
}

// A table that removes and expiry have emptied finds nothing, and finds
// the next address added at once: look-ups on an empty table take a short
// way that must follow the table's count in each family.
TEST_F(Blacklist, EmptiedTablesFindWhatIsAddedNext)
{
    struct Family {
        uint8_t add, remove;
        Addr a, b;
    };
    const Family families[] = {{kAddV4, kRemoveV4, v4(198, 51, 100, 1), v4(198, 51, 100, 2)},
                               {kAddV6, kRemoveV6, v6(21), v6(22)}};
    for (const Family &f : families) {
        SCOPED_TRACE(f.a.size());
        EXPECT_EQ(lookup(f.a), 0) << "never filled";
        ASSERT_EQ(add(f.add, f.a), 0);
        EXPECT_EQ(lookup(f.a), 1);
        ASSERT_EQ(add(f.remove, f.a), 0);
        EXPECT_EQ(lookup(f.a), 0) << "emptied by a remove";
        ASSERT_EQ(add(f.add, f.b, 1000), 0);
        EXPECT_EQ(lookup(f.b), 1) << "refilled";
        advance_ms(2000);
        EXPECT_EQ(lookup(f.b), 0) << "expired and reclaimed";
        ASSERT_EQ(add(f.add, f.a), 0);
        EXPECT_EQ(lookup(f.a), 1) << "refilled after the expiry";
        EXPECT_EQ(lookup(f.b), 0);
    }
}

int pass_rules(core_pkt *, uint8_t *) { return 0; }
int pass_stateful(core_pkt *) { return 0; }

// Through the dispatcher's own blacklist stages, the later stages letting
// everything pass: incoming frames from a listed source are dropped,
// outgoing frames to it pass.
TEST_F(Blacklist, FramesFromListedSourcesAreDropped)
{
    struct core_pkt_stages stages = core_pkt_default_stages;
    stages.rules = pass_rules;
    stages.stateful = pass_stateful;
    core_pkt_set_stages(&stages);
    fb::Ip4 in, out;
    in.proto = out.proto = 17;
    in.src = 0xC0000207;  // 192.0.2.7
    in.dst = 0x0A000002;
    out.src = 0x0A000002;
    out.dst = 0xC0000207;
    ASSERT_EQ(add(kAddV4, v4(192, 0, 2, 7)), 0);
    auto frame = [](const fb::Ip4 &ip) {
        return fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(ip, fb::udp(1000, 2000, {1, 2}, &ip))});
    };
    EXPECT_EQ(deliver(ULK_NET_IN, frame(in)), 1);
    EXPECT_EQ(deliver(ULK_NET_OUT, frame(out)), 0);
    in.src = 0xC0000208;
    EXPECT_EQ(deliver(ULK_NET_IN, frame(in)), 0);

    ASSERT_EQ(add(kAddV6, v6(9)), 0);
    fb::Ip6Addr src{}, dst{};
    Addr s = v6(9);
    std::copy(s.begin(), s.end(), src.begin());
    dst[15] = 1;
    auto frame6 = [](const fb::Ip6Addr &a, const fb::Ip6Addr &b) {
        return fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x86DD), fb::ipv6(a, b, 17, {}, fb::udp(1000, 2000, {1}))});
    };
    EXPECT_EQ(deliver(ULK_NET_IN, frame6(src, dst)), 1);
    EXPECT_EQ(deliver(ULK_NET_OUT, frame6(dst, src)), 0);
    EXPECT_EQ(lookup(s, true), 0) << "outgoing packets are never tested";
}

// Adds, removes, listings and look-ups from several threads: every listing
// is self-consistent and within the limits, and the set they leave holds
// each address once and drops it.
TEST_F(Blacklist, ConcurrentUseStaysConsistent)
{
    constexpr int kWriters = 3, kRounds = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    auto writer = [&](int id) {
        for (int i = 0; i < kRounds; i++) {
            bool six = (i & 1) != 0;
            uint8_t last = static_cast<uint8_t>((i * 7 + id) % 64);
            uint8_t op = static_cast<uint8_t>((six ? kAddV6 : kAddV4) + ((i / 2) % 3 == 2 ? 1 : 0));
            std::vector<uint8_t> r = request(op, six ? v6(last) : v4(10, 9, static_cast<uint8_t>(id), last), 0);
            if (qva_blacklist_add_addrs(dom_, r.data(), 24, ZR_COPY_KERNEL) != 0)
                bad++;
        }
    };
    auto lister = [&] {
        std::vector<uint8_t> buf(kHdr + 4096 * 20);
        while (!stop.load()) {
            uint32_t used = 0;
            if (qva_blacklist_get_addrs(dom_, buf.data(), static_cast<uint32_t>(buf.size()), ZR_COPY_KERNEL, &used) != 0) {
                bad++;
                continue;
            }
            uint32_t n4 = u32(buf, 12), n6 = u32(buf, 16), total = u32(buf, 36);
            if (total != 4 * n4 + 16 * n6 || used != kHdr + total || u32(buf, 4) != 4 * n4 || n4 > 3 * 64 ||
                n6 > 64)
                bad++;
        }
    };
    auto looker = [&] {
        while (!stop.load()) {
            for (uint8_t last = 0; last < 64; last++) {
                (void)lookup(v4(10, 9, 1, last));
                (void)lookup(v6(last));
            }
        }
    };
    std::vector<std::thread> others;
    others.emplace_back(lister);
    others.emplace_back(looker);
    std::vector<std::thread> writers;
    for (int id = 0; id < kWriters; id++)
        writers.emplace_back(writer, id);
    for (auto &t : writers)
        t.join();
    stop = true;
    for (auto &t : others)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    Listing l = list_all();
    std::vector<Addr> got4 = l.addrs(0), got6 = l.addrs(1);
    EXPECT_EQ(std::set<Addr>(got4.begin(), got4.end()).size(), got4.size()) << "no address twice";
    EXPECT_EQ(std::set<Addr>(got6.begin(), got6.end()).size(), got6.size());
    for (const Addr &a : got4)
        EXPECT_EQ(lookup(a), 1);
}

}  // namespace
