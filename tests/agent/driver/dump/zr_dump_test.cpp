// The driver dumps: statistics sums and alignment, the memory table, the
// blacklist, connection table and connection states (with age texts), the
// filter variables, and buffers shorter than the counts their records claim.
#include "DumpText.h"
#include "zr_dump.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using dumptest::Dump;

struct Bytes {
    std::vector<uint8_t> b;
    explicit Bytes(size_t n) : b(n, 0) {}
    Bytes& u16(size_t at, uint16_t v) { memcpy(&b[at], &v, 2); return *this; }
    Bytes& u32(size_t at, uint32_t v) { memcpy(&b[at], &v, 4); return *this; }
    Bytes& u64(size_t at, uint64_t v) { memcpy(&b[at], &v, 8); return *this; }
    Bytes& raw(size_t at, std::vector<uint8_t> v) { memcpy(&b[at], v.data(), v.size()); return *this; }
    const void* data() const { return b.data(); }
    size_t size() const { return b.size(); }
};

std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        if (nl == std::string::npos)
            nl = s.size();
        out.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// ---- statistics --------------------------------------------------------------

Bytes Stats(unsigned blocks)
{
    Bytes s(QVA_STATS_HDR_SIZE + blocks * QVA_STATS_BLOCK_SIZE);
    s.u16(112, QVA_STATS_COUNTERS).u16(114, QVA_STATS_CLASSES).u16(116, static_cast<uint16_t>(blocks));
    return s;
}

size_t Counter(unsigned block, unsigned index)
{
    return QVA_STATS_HDR_SIZE + block * QVA_STATS_BLOCK_SIZE + 8 * index;
}

TEST(ZrDumpStats, names_follow_the_drivers_counter_list)
{
    std::set<std::string> seen;
#define CHECK_NAME_(index, ident, name)                      \
    EXPECT_STREQ(qva_stat_names[ident], name) << #ident;     \
    seen.insert(name);
    QVA_STATS_NAMES(CHECK_NAME_)
#undef CHECK_NAME_
    EXPECT_EQ(seen.size(), static_cast<size_t>(QVA_STATS_COUNTERS)) << "names are distinct";
    EXPECT_EQ(qva_stat_names[QVA_STATS_COUNTERS], nullptr);
    EXPECT_STREQ(qva_stat_names[0], "payload: pkt_filtered");
    EXPECT_STREQ(qva_stat_names[165], "conn: hostent_free");
}

TEST(ZrDumpStats, every_counter_summed_over_cpu_blocks_and_aligned)
{
    Bytes s = Stats(2);
    for (unsigned i = 0; i < QVA_STATS_COUNTERS; ++i)
        s.u64(Counter(0, i), i).u64(Counter(1, i), 1000);
    Dump d;
    zr_dump_pcpu_stats(&d, reinterpret_cast<const qva_stats_s*>(s.data()), s.size(), nullptr);
    std::vector<std::string> lines = Lines(d.out());
    ASSERT_EQ(lines.size(), 1u + QVA_STATS_COUNTERS);
    EXPECT_EQ(lines[0], "stats (2x166)");
    for (unsigned i = 0; i < QVA_STATS_COUNTERS; ++i) {
        const std::string name = qva_stat_names[i];
        const std::string value = std::to_string(1000 + i);
        EXPECT_EQ(lines[1 + i], "  " + name + ": " + std::string(52 - name.size() - value.size(), ' ') + value);
        EXPECT_EQ(lines[1 + i].size(), 56u) << "values end in one column";
    }
}

TEST(ZrDumpStats, prefix_selects_and_strips)
{
    Bytes s = Stats(1);
    s.u64(Counter(0, QVA_STAT_PAYLOAD_BYTES_IN), 7);
    Dump d;
    zr_dump_pcpu_stats(&d, reinterpret_cast<const qva_stats_s*>(s.data()), s.size(), "ssl");
    std::vector<std::string> lines = Lines(d.out());
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "'ssl' stats");
    EXPECT_EQ(lines[1], "  init_connection:" + std::string(52 - 15, ' ') + "0");
}

TEST(ZrDumpStats, memory_table_and_totals)
{
    Bytes s = Stats(1);
    s.u64(16 + 8 * 2, 2048); // packet buffers of 2 KiB; class 0 varies
    const size_t classes = Counter(0, QVA_STATS_COUNTERS);
    s.u64(classes + 0, 10).u64(classes + 8, 500).u64(classes + 16, 3);        // generic
    s.u64(classes + 48, 40).u64(classes + 56, 4096).u64(classes + 64, 2);     // packet
    Dump d;
    zr_dump_memory_stats(&d, reinterpret_cast<const qva_stats_s*>(s.data()), s.size());
    std::vector<std::string> lines = Lines(d.out());
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0], "memory stats:");
    EXPECT_EQ(lines[1], "  name                     total bytes  bytes/buf    buffers   total buffers");
    EXPECT_EQ(lines[3], "  generic                          500          -          3              10");
    EXPECT_EQ(lines[5], "  packet                          4096       2048          2              40");
    EXPECT_EQ(lines[13], "  udpv6_conn                         0          -          0               0");
    EXPECT_EQ(lines[14], lines[2]);
    EXPECT_EQ(lines[15], "  TOTAL                           4596          -          5              50");
}

TEST(ZrDumpStats, blocks_beyond_the_buffer_are_not_read)
{
    Bytes s = Stats(2);
    s.u16(116, 40); // claims 40 CPU blocks
    s.u64(Counter(0, 0), 1).u64(Counter(1, 0), 2);
    Dump d;
    zr_dump_stats(&d, reinterpret_cast<const qva_stats_s*>(s.data()), s.size());
    EXPECT_NE(d.out().find("  payload: pkt_filtered:" + std::string(52 - 21, ' ') + "3\n"), std::string::npos);
    Dump header;
    zr_dump_stats(&header, reinterpret_cast<const qva_stats_s*>(s.data()), QVA_STATS_HDR_SIZE);
    EXPECT_EQ(header.out(), "stats (40x166)\nmemory stats:\n");
}

// ---- blacklist ----------------------------------------------------------------

// Two IPv4 addresses and one IPv6 address, as the driver lays them out.
Bytes Blacklist()
{
    Bytes b(44 + 8 + 16);
    b.u32(0, 0).u32(4, 8).u32(12, 2).u32(16, 1).u32(24, 4).u32(28, 16).u32(36, 24);
    b.raw(40, {192, 0, 2, 1, 10, 1, 2, 3});
    b.raw(48, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34});
    return b;
}

TEST(ZrDumpBlacklist, both_families_each_from_its_offset)
{
    struct Case {
        const char* name;
        Bytes list;
        size_t size;
        const char* want;
    };
    Bytes empty(44);
    empty.u32(24, 4).u32(28, 16);
    Bytes overclaim = Blacklist();
    overclaim.u32(12, 50).u32(16, 9);
    Bytes total = Blacklist();
    total.u32(36, 4); // only the first address counted in the total
    const Case cases[] = {
        {"two IPv4 and one IPv6", Blacklist(), Blacklist().size(),
         "\nQVA_BLACKLIST_IPv4 count=2 size=4\n    [0] 192.0.2.1\n    [1] 10.1.2.3\n"
         "\nQVA_BLACKLIST_IPv6 count=1 size=16\n    [0] 2001:db8:0:0:0:0:0:1234\n"},
        {"empty", empty, empty.size(),
         "\nQVA_BLACKLIST_IPv4 count=0 size=4\n    Empty blacklist\n"
         "\nQVA_BLACKLIST_IPv6 count=0 size=16\n    Empty blacklist\n"},
        {"counts beyond the total", overclaim, overclaim.size(),
         "\nQVA_BLACKLIST_IPv4 count=50 size=4\n    [0] 192.0.2.1\n    [1] 10.1.2.3\n    [2] 32.1.13.184\n"
         "    [3] 0.0.0.0\n    [4] 0.0.0.0\n    [5] 0.0.18.52\n"
         "\nQVA_BLACKLIST_IPv6 count=9 size=16\n    [0] 2001:db8:0:0:0:0:0:1234\n"},
        {"total shorter than the counts", total, total.size(),
         "\nQVA_BLACKLIST_IPv4 count=2 size=4\n    [0] 192.0.2.1\n"
         "\nQVA_BLACKLIST_IPv6 count=1 size=16\n"},
        {"buffer shorter than the total", Blacklist(), 44 + 4,
         "\nQVA_BLACKLIST_IPv4 count=2 size=4\n    [0] 192.0.2.1\n    [1] 10.1.2.3\n"
         "\nQVA_BLACKLIST_IPv6 count=1 size=16\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly `size` bytes, so that the sanitizer sees any
        // read past it.
        std::vector<uint8_t> exact(c.list.b.begin(), c.list.b.begin() + static_cast<long>(c.size));
        Dump d;
        zr_dump_blacklist(&d, exact.data(), exact.size());
        EXPECT_EQ(d.out(), c.want);
    }
}

// ---- connection table -------------------------------------------------------------

struct Entry {
    std::vector<uint8_t> local, remote;
    uint32_t idle, family, state, list;
    uint16_t lport, rport;
    uint8_t protocol;
};

void PutEntry(Bytes& b, size_t at, const Entry& e)
{
    b.raw(at, e.local).raw(at + 16, e.remote).u32(at + 32, e.idle).u32(at + 36, e.family).u32(at + 40, e.state);
    b.u32(at + 44, e.list).raw(at + 48, {static_cast<uint8_t>(e.lport >> 8), static_cast<uint8_t>(e.lport)});
    b.raw(at + 50, {static_cast<uint8_t>(e.rport >> 8), static_cast<uint8_t>(e.rport)});
    b.b[at + 52] = e.protocol;
}

Bytes Track(const std::vector<Entry>& udp, const std::vector<Entry>& tcp)
{
    Bytes b(32 + 56 * (udp.size() + tcp.size()));
    b.u16(0, 3).u16(4, static_cast<uint16_t>(udp.size())).u16(6, 1);
    size_t at = 16;
    for (const Entry& e : udp)
        PutEntry(b, at, e), at += 56;
    b.u16(at, 3).u16(at + 4, static_cast<uint16_t>(tcp.size())).u16(at + 6, 0);
    at += 16;
    for (const Entry& e : tcp)
        PutEntry(b, at, e), at += 56;
    return b;
}

const std::vector<uint8_t> kV6a = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const std::vector<uint8_t> kV6b = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd};

TEST(ZrDumpConnTrack, sections_entries_and_short_buffers)
{
    const Entry v4 = {{192, 0, 2, 1}, {198, 51, 100, 7}, 12, 0x800, 5, 0x11, 22, 40000, 6};
    const Entry v6 = {kV6a, kV6b, 3, 0x86DD, 1, 2, 443, 1025, 6};
    const Entry odd = {{1, 2, 3, 4}, {5, 6, 7, 8}, 0, 0x806, 0, 0, 0, 0, 99};
    const Entry udp = {{10, 0, 0, 1}, {10, 0, 0, 2}, 99999, 0x800, 0x1f, 0x1f, 53, 5353, 17};
    const std::string v4Line = "IPV4 TCP  --> State=[ 5] Idle=   12 secs listId=11 "
                               "loc=[192.0.2.1:22] --> rem=[198.51.100.7:40000]\n";
    const std::string v6Line = "IPV6 TCP  --> State=[ 1] Idle=    3 secs listId= 2 "
                               "loc=[fe80:0:0:0:0:0:0:1:443] --> rem=[2001:db8:0:0:0:0:0:abcd:1025]\n";
    const std::string oddLine = "0806 0063 --> State=[ 0] Idle=    0 secs listId= 0  Unknown 0806 \n";
    const std::string udpLine = "IPV4 UDP  --> State=[1f] Idle=99999 secs listId=1f "
                                "loc=[10.0.0.1:53] --> rem=[10.0.0.2:5353]\n";
    struct Case {
        const char* name;
        Bytes track;
        size_t size;
        std::string want;
    };
    const Bytes tcpOnly = Track({}, {v4, v6, odd});
    const Bytes both = Track({udp}, {v4});
    const Case cases[] = {
        {"UDP 0, TCP 3", tcpOnly, tcpOnly.size(),
         "\nTCP Connection Track: 3 entries, 0 missed entries.\n" + v4Line + v6Line + oddLine},
        {"UDP 1, TCP 1", both, both.size(),
         "\nUDP Connection Track: 1 entries, 1 missed entries.\n" + udpLine +
             "\nTCP Connection Track: 1 entries, 0 missed entries.\n" + v4Line},
        {"TCP entries cut by the buffer", tcpOnly, tcpOnly.size() - 60,
         "\nTCP Connection Track: 3 entries, 0 missed entries.\n" + v4Line},
        {"buffer ends inside the UDP entries", both, 40,
         "\nUDP Connection Track: 1 entries, 1 missed entries.\n"},
        {"header only", both, 10, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> exact(c.track.b.begin(), c.track.b.begin() + static_cast<long>(c.size));
        Dump d;
        zr_dump_all_conn_track(&d, exact.data(), exact.size());
        EXPECT_EQ(d.out(), c.want);
    }
    Dump none;
    zr_dump_all_conn_track(&none, nullptr, 100);
    EXPECT_EQ(none.out(), "");
}

// ---- connection states -----------------------------------------------------------

void PutState(Bytes& b, size_t at, uint32_t count, int64_t oldest, int64_t newest, uint32_t share)
{
    b.u32(at, count).u64(at + 8, static_cast<uint64_t>(oldest)).u64(at + 16, static_cast<uint64_t>(newest));
    b.u32(at + 24, share);
}

TEST(ZrDumpConnStates, thresholds_states_and_age_texts)
{
    Bytes s(ZR_DUMP_CONN_STATES_BYTES);
    s.u32(0, 32768).u32(4, 65536).u32(8, 0).u32(12, 6554);
    s.u32(16, 15);
    PutState(s, 24 + 32 * 1, 2, 0, 0, 16384);                          // CLOSED: 0 µs
    PutState(s, 24 + 32 * 5, 7, 90061001000LL, 1500000, 32768);        // ESTAB: 1d1h1m1.001s, 1.500s
    PutState(s, 24 + 32 * 6, 1, -5, -5, 65536);                        // FIN_WAIT1: now
    PutState(s, 24 + 32 * 7, 1, 400LL * 86400 * 1000000, 59999, 1);    // FIN_WAIT2: a year
    s.u32(504, 99); // more UDP states than there are names
    PutState(s, 512, 4, 61000000, 61000000, 0);
    s.u32(608, 2);
    Dump d;
    zr_dump_conn_states(&d, s.data(), s.size());
    std::vector<std::string> lines = Lines(d.out());
    ASSERT_EQ(lines.size(), 5u + 17 + 5 + 4);
    EXPECT_EQ(lines[0], "TCP  threshold: 0.500");
    EXPECT_EQ(lines[1], "UDP  threshold: 1.000");
    EXPECT_EQ(lines[2], "ICMP threshold: 0.000");
    EXPECT_EQ(lines[3], "MEM  threshold: 0.100");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "-------------- TCP ---");
    EXPECT_EQ(lines[6], "UNKNOWN:         0    ");
    EXPECT_EQ(lines[7], "CLOSED:          2     - 025.00% - 0.000s");
    EXPECT_EQ(lines[11], "ESTAB:           7     - 050.00% - 1d1h1m1.001s - 1.500s");
    EXPECT_EQ(lines[12], "FIN_WAIT1:       1     - 100.00% - now");
    EXPECT_EQ(lines[13], "FIN_WAIT2:       1     - 000.00% - 1y35d0.000s - 0.059s");
    EXPECT_EQ(lines[20], "ERROR:           0    ");
    EXPECT_EQ(lines[21], "");
    EXPECT_EQ(lines[22], "-------------- UDP ---");
    EXPECT_EQ(lines[23], "ESTABLISHED:     4     - 000.00% - 1m1.000s");
    EXPECT_EQ(lines[25], "ERROR:           0    ");
    EXPECT_EQ(lines[27], "-------------- ICMP ---");
    EXPECT_EQ(lines[29], "ERROR:           0    ");

    // A buffer that ends inside the TCP entries: the states it holds.
    std::vector<uint8_t> shortBuffer(s.b.begin(), s.b.begin() + 24 + 32 * 2);
    Dump cut;
    zr_dump_conn_states(&cut, shortBuffer.data(), shortBuffer.size());
    EXPECT_EQ(Lines(cut.out()).size(), 5u + 4);
}

// ---- filter variables ----------------------------------------------------------------

TEST(ZrDumpVariables, rows_unknown_ids_and_lookup)
{
    struct Case {
        uint32_t id;
        uint32_t value;
        int verbose;
        const char* want;
    };
    const Case cases[] = {
        {0, 60000, 0, "MSEC_TIMEOUT_FRAGMENT          ( timeoutFragment               ) = 60000\n"},
        {4, 1, 0, "MSEC_TIMEOUT_FIN_WAIT1         ( timeoutFinWait                ) = 1\n"},
        {16, 1, 0, "HOST_DETECT_MODE               ( networkDriverDetectOnlyMode   ) = 1\n"},
        {47, 0, 0, "pduStateful                    ( pduStateful                   ) = 0\n"},
        {63, 1000, 0, "MSEC_TIMEOUT_ACKSTORM          ( timeoutAckStorm               ) = 1000\n"},
        {93, 2, 0, "urepBlockMode                  ( urepBlockMode                 ) = 2\n"},
        {26, 5, 0, ""},
        {26, 5, 1, "Unknown Index                  ( 26                            ) = 5\n"},
        {94, 1, 1, "Unknown Index                  ( 94                            ) = 1\n"},
        {94, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        qvi_filter_variable v = {c.id, c.value};
        Dump d;
        zr_dump_filter_variable(&d, &v, c.verbose);
        EXPECT_EQ(d.out(), c.want);
    }
    Dump null;
    zr_dump_filter_variable(&null, nullptr, 1);
    EXPECT_EQ(null.out(), "Unknown Index                  ( 0                             ) = 0\n");

    int rows = 0;
    std::set<int> ids;
    for (const zr_filter_variable_row* r = filter_variables; r->id != -1; ++r, ++rows)
        ids.insert(r->id);
    EXPECT_EQ(rows, 94);
    EXPECT_EQ(ids.size(), 93u);
    EXPECT_EQ(ids.count(26), 0u);

    EXPECT_EQ(zr_lookup_filter_variable("MSEC_TIMEOUT_FIN_WAIT1"), 4);
    EXPECT_EQ(zr_lookup_filter_variable("timeoutAckstorm"), 63);
    EXPECT_EQ(zr_lookup_filter_variable("ipv6tunnel"), 77);
    EXPECT_EQ(zr_lookup_filter_variable("nothing"), -1);
    EXPECT_EQ(zr_lookup_filter_variable(nullptr), -1);
}

TEST(ZrDumpVariables, global_block_bounded_by_count_and_buffer)
{
    struct Case {
        const char* name;
        uint32_t count;
        size_t values;
        const char* heading;
        size_t lines;
    };
    const Case cases[] = {
        {"three", 3, 3, "Global Variables: 3 ( dumping 3 ) ", 4},
        {"none", 0, 0, "Global Variables: 0 ( dumping 0 ) ", 1},
        {"more than the table", 500, 94, "Global Variables: 500 ( dumping 94 ) ", 94},
        {"more than the block", 90, 2, "Global Variables: 90 ( dumping 2 ) ", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes block(4 + 4 * c.values);
        block.u32(0, c.count);
        for (size_t i = 0; i < c.values; ++i)
            block.u32(4 + 4 * i, static_cast<uint32_t>(i + 100));
        Dump d;
        zr_dump_global_variables(&d, block.data(), block.size(), 0);
        std::vector<std::string> lines = Lines(d.out());
        ASSERT_EQ(lines.size(), c.lines) << d.out();
        EXPECT_EQ(lines[0], c.heading);
        if (c.lines > 1) {
            EXPECT_EQ(lines[1], "MSEC_TIMEOUT_FRAGMENT          ( timeoutFragment               ) = 100");
        }
    }
    Dump null;
    zr_dump_global_variables(&null, nullptr, 0, 0);
    EXPECT_EQ(null.out(), "null globalvariable\n");
}

TEST(ZrDumpMisc, version_list_and_connection_counts)
{
    const uint32_t version[4] = {9, 0, 0, 3500};
    Dump v;
    zr_dump_version(&v, version);
    EXPECT_EQ(v.out(), "QVA driver version: 9.0.0.3500\n");

    Dump list;
    zr_dump_filter_variable_list(&list);
    std::vector<std::string> lines = Lines(list.out());
    ASSERT_EQ(lines.size(), 95u);
    EXPECT_EQ(lines[0], "Variable list");
    EXPECT_EQ(lines[1], "MSEC_TIMEOUT_FRAGMENT          timeoutFragment");

    struct Case {
        uint32_t kind;
        uint32_t value;
        const char* want;
    };
    const Case cases[] = {
        {0, 0xC0000201, " Local IP: 192 . 0 . 2 . 1 \r\n Count: 3\n"},
        {1, 443, " Local Port: 443 \r\n Count: 3\n"},
        {2, 0x0A000001, " Remote IP: 10 . 0 . 0 . 1 \r\n Count: 3\n"},
        {3, 53, " Remote Port: 53 \r\n Count: 3\n"},
        {4, 0, " Direction: Unknown \r\n Count: 3\n"},
        {4, 1, " Direction: Outgoing \r\n Count: 3\n"},
        {4, 7, " Direction: Incoming \r\n Count: 3\n"},
        {5, 5, " State: Established \r\n Count: 3\n"},
        {6, 12, " State: Expired \r\n Count: 3\n"},
        {6, 13, ""},
        {7, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Bytes r(16);
        r.u32(0, c.kind).u32(4, 1).u32(8, c.value).u32(12, 3);
        Dump d;
        zr_dump_conn_counts(&d, r.data(), r.size());
        EXPECT_EQ(d.out(), c.want);
    }
    Bytes over(16);
    over.u32(0, 3).u32(4, 1000).u32(8, 80).u32(12, 1);
    Dump d;
    zr_dump_conn_counts(&d, over.data(), over.size());
    EXPECT_EQ(d.out(), " Remote Port: 80 \r\n Count: 1\n") << "counts beyond the buffer";
}

} // namespace
