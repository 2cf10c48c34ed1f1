// The connection type lookup of an image and its classification queries:
// the stabbing query against a linear scan of the records, the record
// checks (interface, protocol, direction), the eight-id limit, SSL
// configurations from id-0 records and from the SSL host tree, virtual
// ports, the ICMP pair table, and builds that run out of memory.
#include <algorithm>
#include <map>
#include <random>

#include "ctypes_fixture.h"

namespace cty {
namespace {

constexpr uint8_t TCP = QVX_CTF_TCP, UDP = QVX_CTF_UDP, IN = QVX_CTF_INBOUND;

using Ids = std::vector<int>;

// Records, one query on an interface: the ids found (0-terminated when
// fewer than eight), the SSL configuration and the run-time errors counted.
struct Case {
    const char *name;
    std::vector<Rec> recs;
    qvx_conndesc q;
    uint32_t ifid;
    Ids want;
    uint32_t ssl = 0;
    uint64_t errs = 0;
};

class Lookup : public Ctypes {
protected:
    void check(Case &c)
    {
        SCOPED_TRACE(c.name);
        Fset f(c.recs);
        f.build();
        uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
        EXPECT_EQ(classify(f, c.q, c.ifid), c.want);
        if (c.want.size() < 8) {
            EXPECT_EQ(c.q.cd_sets[c.want.size()], 0) << "the list ends with 0";
        }
        EXPECT_EQ(c.q.cd_ssl, c.ssl);
        EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - errs, c.errs);
    }
};

// Random interval sets over a small port space (overlaps, equal bounds and
// single ports are frequent) and every port of it: the ids found are the
// records whose interval holds the port, each once; when more than eight
// hold it, eight of them.
TEST_F(Lookup, stabbing_query_agrees_with_a_linear_scan)
{
    constexpr uint32_t kSpace = 120;
    for (uint32_t trial = 0; trial < 200; trial++) {
        SCOPED_TRACE(trial);
        std::mt19937 rng(trial);
        zr_prng_seed(trial + 1);
        std::vector<Rec> recs;
        size_t n = 1 + rng() % 30;
        for (size_t i = 0; i < n; i++) {
            uint32_t lo = rng() % kSpace;
            uint32_t hi = rng() % 3 == 0 ? lo : std::min<uint32_t>(kSpace - 1, lo + rng() % 40);
            recs.push_back(ports(lo, hi, static_cast<uint32_t>(i + 1)));
        }
        Fset f(recs);
        f.build();
        for (uint32_t port = 0; port <= kSpace; port++) {
            std::set<int> want;
            for (const Rec &r : recs)
                if (r.lo <= port && port <= r.hi)
                    want.insert(static_cast<int>(r.set));
            qvx_conndesc q = query(port);
            Ids got = classify(f, q);
            std::set<int> got_set(got.begin(), got.end());
            ASSERT_EQ(got_set.size(), got.size()) << "an id twice at port " << port;
            ASSERT_EQ(got.size(), std::min<size_t>(8, want.size())) << "port " << port;
            ASSERT_TRUE(std::includes(want.begin(), want.end(), got_set.begin(), got_set.end()))
                << "an id whose interval misses port " << port;
        }
    }
}

// One record or two, one query each: what the record checks let through.
TEST_F(Lookup, records_are_checked_for_interface_protocol_and_direction)
{
    Rec if2 = ports(80, 80, 1);
    if2.ifmask = 1u << 2;
    Rec if31 = ports(80, 80, 1);
    if31.ifmask = 1u << 31;
    Case cases[] = {
        {"outbound TCP, outgoing TCP", {ports(80, 80, 1)}, query(80), 1, {1}},
        {"outbound TCP, incoming TCP", {ports(80, 80, 1)}, query(80, 6, true), 1, {}},
        {"inbound TCP, incoming TCP", {ports(80, 80, 1, TCP | IN)}, query(80, 6, true), 1, {1}},
        {"inbound TCP, outgoing TCP", {ports(80, 80, 1, TCP | IN)}, query(80), 1, {}},
        {"TCP record, UDP query", {ports(80, 80, 1)}, query(80, 17), 1, {}},
        {"UDP record, UDP query", {ports(80, 80, 1, UDP)}, query(80, 17), 1, {1}},
        {"TCP and UDP record, UDP query", {ports(80, 80, 1, TCP | UDP)}, query(80, 17), 1, {1}},
        {"other protocol", {ports(80, 80, 1, TCP | UDP)}, query(80, 132), 1, {}},
        {"interface 2 only, on 1", {if2}, query(80), 1, {}},
        {"interface 2 only, on 2", {if2}, query(80), 2, {1}},
        {"interface 2 only, on 34", {if2}, query(80), 34, {1}},
        {"interface 31 only, none", {if31}, query(80), 0xFFFFFFFFu, {1}},
        {"below the range", {ports(100, 200, 1)}, query(99), 1, {}},
        {"low bound", {ports(100, 200, 1)}, query(100), 1, {1}},
        {"inside", {ports(100, 200, 1)}, query(150), 1, {1}},
        {"high bound", {ports(100, 200, 1)}, query(200), 1, {1}},
        {"above the range", {ports(100, 200, 1)}, query(201), 1, {}},
        {"overlap", {ports(10, 20, 1), ports(15, 30, 2)}, query(17), 1, {1, 2}},
        {"first only", {ports(10, 20, 1), ports(15, 30, 2)}, query(12), 1, {1}},
        {"second only", {ports(10, 20, 1), ports(15, 30, 2)}, query(25), 1, {2}},
        {"one id twice", {ports(10, 20, 3), ports(15, 30, 3)}, query(17), 1, {3}},
        {"port past the key space", {ports(0, 65535, 1)}, query(0x1000000), 1, {}},
    };
    for (Case &c : cases)
        check(c);
}

TEST_F(Lookup, a_classification_holds_at_most_eight_ids_without_a_terminator)
{
    for (uint32_t n : {8u, 9u, 12u}) {
        SCOPED_TRACE(n);
        std::vector<Rec> recs;
        for (uint32_t i = 0; i < n; i++)
            recs.push_back(ports(80 - i, 80 + i, i + 1));
        Fset f(recs);
        f.build();
        qvx_conndesc q = query(80);
        Ids got = classify(f, q);
        ASSERT_EQ(got.size(), 8u);
        EXPECT_EQ(std::count(got.begin(), got.end(), 0), 0);
    }
}

// The SSL configuration: from records of id 0 covering the port, and for
// TCP connections that found a type, from the SSL host tree entry of the
// destination address and port on the connection's interface. A second
// configuration for one classification is a run-time error.
TEST_F(Lookup, ssl_configuration_from_id0_records_and_the_host_tree)
{
    constexpr uint32_t kHost = 0x0A000002, kOther = 0x0A000003;
    Rec id0 = ports(443, 443, 0, TCP);
    id0.ssl = 7;
    Rec id0b = ports(443, 443, 0, TCP);
    id0b.ssl = 9;
    Rec host = ports(443, 443, 0, TCP | IN | QVX_CTF_SSL);
    host.ssl = 5;
    host.addr = kHost;
    host.ifmask = 1u << 1;
    Rec host_if3 = host;
    host_if3.ssl = 6;
    host_if3.ifmask = 1u << 3;
    Rec udp = ports(443, 443, 2, UDP);
    Case cases[] = {
        {"id 0 gives the configuration, not an id", {id0, ports(443, 443, 2)}, query(443), 1, {2}, 7, 0},
        {"id 0 alone", {id0}, query(443), 1, {}, 7, 0},
        {"two id-0 records", {id0, id0b, ports(443, 443, 2)}, query(443), 1, {2}, 9, 1},
        {"host hit", {host, ports(443, 443, 2)}, query(443, 6, false, 0, kHost), 1, {2}, 5, 0},
        {"host, other interface", {host, ports(443, 443, 2)}, query(443, 6, false, 0, kHost), 2, {2}, 0, 0},
        {"host, other address", {host, ports(443, 443, 2)}, query(443, 6, false, 0, kOther), 1, {2}, 0, 0},
        {"host, no type found", {host}, query(443, 6, false, 0, kHost), 1, {}, 0, 0},
        {"host, UDP", {host, udp}, query(443, 17, false, 0, kHost), 1, {2}, 0, 0},
        {"one key, two interfaces", {host, host_if3, ports(443, 443, 2)}, query(443, 6, false, 0, kHost), 3, {2}, 6, 0},
        {"id 0 and host", {id0, host, ports(443, 443, 2)}, query(443, 6, false, 0, kHost), 1, {2}, 5, 1},
    };
    for (Case &c : cases)
        check(c);
}

TEST_F(Lookup, an_ssl_host_record_with_a_port_range_counts_and_uses_its_low_port)
{
    Rec host = ports(443, 444, 0, TCP | QVX_CTF_SSL);
    host.ssl = 5;
    host.addr = 0x0A000002;
    uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
    Fset f({host, ports(443, 444, 2)});
    f.build();
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - errs, 1u);
    qvx_conndesc at_low = query(443), at_high = query(444);
    EXPECT_EQ(classify(f, at_low), Ids{2});
    EXPECT_EQ(classify(f, at_high), Ids{2});
    EXPECT_EQ(at_low.cd_ssl, 5u);
    EXPECT_EQ(at_high.cd_ssl, 0u);
}

// Many SSL hosts (some sharing an address, some a port, a few both): each
// key finds one of its configurations, counting the others as conflicts;
// a port between two keys finds none.
TEST_F(Lookup, every_ssl_host_of_a_large_tree_is_found_by_its_key)
{
    std::mt19937 rng(3);
    std::vector<Rec> recs = {ports(0, 65535, 2)};
    std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> hosts;
    for (uint32_t i = 0; i < 300; i++) {
        Rec h = ports(0, 0, 0, TCP | QVX_CTF_SSL);
        h.addr = 0x0A000000 + rng() % 64 * 2;
        h.lo = h.hi = rng() % 32 * 2;
        h.ssl = i + 1;
        recs.push_back(h);
        hosts[{h.addr, h.lo}].insert(h.ssl);
    }
    Fset f(recs);
    f.build();
    for (const auto &[key, ssls] : hosts) {
        uint64_t errs = stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
        qvx_conndesc q = query(key.second, 6, false, 0, key.first);
        ASSERT_EQ(classify(f, q), Ids{2});
        EXPECT_EQ(ssls.count(q.cd_ssl), 1u);
        EXPECT_EQ(stat(QVA_STAT_PAYLOAD_RUNTIME_ERRS) - errs, ssls.size() - 1);
        qvx_conndesc between = query(key.second + 1, 6, false, 0, key.first);
        classify(f, between);
        EXPECT_EQ(between.cd_ssl, 0u);
    }
}

// A virtual port id maps through the dynamic port pairs to a port number,
// which then takes the destination port's place; an id without a pair
// leaves the destination port.
TEST_F(Lookup, virtual_port_ids_map_through_the_dynamic_port_pairs)
{
    Fset f({ports(65537, 65537, 4), ports(21, 21, 5), ports(65538, 65538, 6)},
           {{1001, 65537}, {1002, 65538}});
    f.build();
    struct Case {
        uint32_t vport;
        Ids want;
    } cases[] = {{0, {5}}, {1001, {4}}, {1002, {6}}, {1003, {5}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vport);
        qvx_conndesc q = query(21, 6, false, c.vport);
        EXPECT_EQ(classify(f, q), c.want);
        EXPECT_EQ(q.cd_vport, c.vport) << "the record keeps the id";
    }
}

// ICMP records are filed under their type's pair (a reply type's record
// too), by direction; only a pair's request type classifies. Types without
// a pair and a ninth id of one half are refused at the build with a trace.
TEST_F(Lookup, icmp_types_classify_through_the_pair_table)
{
    auto icmp = [](uint16_t type, uint32_t set, bool inbound) {
        Rec r;
        r.flags = static_cast<uint8_t>(QVX_CTF_ICMPTYPE | (inbound ? IN : 0));
        r.icmp = type;
        r.set = set;
        return r;
    };
    std::vector<Rec> recs = {icmp(8, 5, false), icmp(13, 6, true), icmp(0, 7, false),
                             icmp(40, 9, false), icmp(1, 9, false)};
    for (uint32_t i = 0; i < 9; i++)
        recs.push_back(icmp(35, 10 + i, false));
    qva_trace_level = 2;
    Fset f(recs);
    f.build();
    std::string log = take_log();
    EXPECT_EQ(count_in(log, "attempt to add invalid icmp type 40"), 1u);
    EXPECT_EQ(count_in(log, "attempt to add invalid icmp type 1"), 1u);
    EXPECT_EQ(count_in(log, "attempt to add invalid icmp type 35"), 1u);
    qva_trace_level = 1;
    struct Case {
        uint32_t type;
        bool incoming;
        Ids want;
    } cases[] = {
        {8, false, {5, 7}}, {8, true, {}},  {13, true, {6}},  {13, false, {}}, {0, false, {}},
        {14, true, {}},  {40, false, {}}, {1, false, {}},
        {35, false, {10, 11, 12, 13, 14, 15, 16, 17}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        qvx_conndesc q = query(0, 1, c.incoming);
        q.cd_sport = c.type;
        EXPECT_EQ(classify(f, q), c.want);
    }
}

TEST(ctypes_get_icmp_pair, request_and_reply_of_each_pair)
{
    ctypes_init();
    struct Case {
        uint32_t type, pair;
    } cases[] = {{8, 8}, {0, 8}, {13, 13 | 14 << 8}, {14, 13 | 14 << 8}, {18, 17 | 18 << 8},
                 {37, 37 | 38 << 8}, {38, 37 | 38 << 8}, {1, 0}, {3, 0}, {39, 0}, {1000, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ctypes_get_icmp_pair(c.type), c.pair) << c.type;
}

// Records the lookup cannot hold (no port range of the key space) and an
// image without records leave a lookup that finds nothing, and no hang.
TEST_F(Lookup, records_without_a_usable_range_find_nothing)
{
    Fset none;
    none.build();
    EXPECT_TRUE(none.has_lookup());
    qvx_conndesc q = query(80);
    EXPECT_EQ(classify(none, q), Ids{});

    Fset bad({ports(90, 80, 1), ports(0x1000000, 0x1000000, 2), ports(70, 0xFFFFFFFFu, 3),
              ports(80, 80, 4)});
    bad.build();
    for (uint32_t port : {70u, 80u, 85u, 90u}) {
        qvx_conndesc p = query(port);
        EXPECT_EQ(classify(bad, p), port == 80 ? Ids{4} : Ids{}) << port;
    }
}

// Every allocation of a build failing in turn: the build survives, finds
// a subset of what the full lookup finds, and frees what it made.
TEST_F(Lookup, a_build_out_of_memory_finds_less_and_leaks_nothing)
{
    std::vector<Rec> recs;
    for (uint32_t i = 0; i < 6; i++)
        recs.push_back(ports(100 * i, 100 * i + 150, i + 1));
    Rec host = ports(443, 443, 0, TCP | QVX_CTF_SSL);
    host.ssl = 5;
    host.addr = 0x0A000002;
    recs.push_back(host);
    for (unsigned fail = 1; fail <= 16; fail++) {
        SCOPED_TRACE(fail);
        Fset f(recs);
        ulk_fault_kmem(nullptr, fail);
        f.build();
        ulk_fault_kmem(nullptr, 0);
        EXPECT_EQ(f.has_lookup(), fail != 1);
        for (uint32_t port = 0; port < 700; port += 25) {
            std::set<int> want;
            for (const Rec &r : recs)
                if (r.set != 0 && r.lo <= port && port <= r.hi)
                    want.insert(static_cast<int>(r.set));
            qvx_conndesc q = query(port);
            Ids got = classify(f, q);
            std::set<int> got_set(got.begin(), got.end());
            EXPECT_TRUE(std::includes(want.begin(), want.end(), got_set.begin(), got_set.end()))
                << port;
        }
    }
}

}  // namespace
}  // namespace cty
