// Statistics: per-CPU counting, the export of ioctl 6 and 7, the profile,
// the text dump, the throttle helpers and the counter order.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "qva_sol.h"
#include "qva_stats.h"
#include "ulk/cpu.h"
#include "ulk/harness.h"
#include "ulk/cmn_err.h"

namespace {

core_dom_sdh_object *dom()
{
    static int placeholder;
    return reinterpret_cast<core_dom_sdh_object *>(&placeholder);
}

qva_stats_hdr request(uint16_t counters = 166, uint16_t classes = 11, uint16_t blocks = 1)
{
    qva_stats_hdr h{};
    h.ncounters = counters;
    h.nclasses = classes;
    h.nblocks = blocks;
    h.blocks = 0x5555AAAA5555AAAAull;
    return h;
}

class Stats : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_cpu_set_count(4);
        ASSERT_EQ(core_stats_init(), 0);
    }
    void TearDown() override
    {
        core_stats_exit();
        ulk_cpu_set_count(0);
    }
    int get(const qva_stats_hdr &req, uint32_t in_len, std::vector<uint8_t> &out, uint32_t *used,
            int clear = 0)
    {
        return qva_get_stats(dom(), &req, in_len, ZR_COPY_KERNEL, out.data(),
                             static_cast<uint32_t>(out.size()), ZR_COPY_KERNEL, used, clear);
    }
};

TEST_F(Stats, CountsFromManyThreadsSumExactly)
{
    const int kThreads = 12, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; i++) {
                QVA_STAT_INC(QVA_STAT_PAYLOAD_PKT_FILTERED);
                qva_stat_add(QVA_STAT_CONN_HOSTENT_FREE, static_cast<uint64_t>(t));
            }
        });
    }
    for (auto &th : threads)
        th.join();
    std::vector<uint8_t> out(1720, 0xEE);
    uint32_t used = 0;
    ASSERT_EQ(get(request(), 128, out, &used), 0);
    EXPECT_EQ(used, 1720u);
    qva_stats_s s;
    memcpy(&s, out.data(), sizeof s);
    EXPECT_EQ(s.block.counters[0], static_cast<uint64_t>(kThreads) * kRounds);
    EXPECT_EQ(s.block.counters[165], static_cast<uint64_t>(kRounds) * (kThreads * (kThreads - 1) / 2));
    EXPECT_EQ(s.block.counters[1], 0u);
    EXPECT_EQ(s.hdr.version[0], 9u);
    EXPECT_EQ(s.hdr.version[3], 3500u);
    EXPECT_EQ(s.hdr.ncounters, 166);
    EXPECT_EQ(s.hdr.nclasses, 11);
    EXPECT_EQ(s.hdr.nblocks, 1);
    EXPECT_EQ(s.hdr.blocks, 0x5555AAAA5555AAAAull) << "the caller's word 104 comes back";
    qva_stat_add(500, 1); // out of range: ignored
}

TEST_F(Stats, RequestRules)
{
    struct {
        const char *what;
        qva_stats_hdr req;
        uint32_t in_len, out_len;
        int rc;
        bool written;
    } cases[] = {
        {"150 counters", request(150), 128, 1720, 0, false},
        {"165 counters", request(165), 128, 1720, 0, false},
        {"10 classes", request(166, 10), 128, 1720, 0, false},
        {"no blocks", request(166, 11, 0), 128, 1720, 0, false},
        {"1719-byte output", request(), 128, 1719, -10002, false},
        {"127-byte header", request(), 127, 1720, -10002, false},
        {"129-byte header", request(), 129, 1720, -10002, false},
        {"larger output", request(), 128, 4000, 0, true},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out(c.out_len, 0xEE);
        uint32_t used = 77;
        std::vector<uint8_t> in(256, 0);
        memcpy(in.data(), &c.req, sizeof c.req);
        int rc = qva_get_stats(dom(), in.data(), c.in_len, ZR_COPY_KERNEL, out.data(), c.out_len,
                               ZR_COPY_KERNEL, &used, 0);
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(out[0] != 0xEE, c.written) << c.what;
        EXPECT_EQ(used, c.written ? 1720u : 77u) << c.what;
    }
}

TEST_F(Stats, MissingBuffersDependOnTheCommand)
{
    qva_stats_hdr req = request();
    std::vector<uint8_t> out(1720);
    uint32_t used = 0;
    EXPECT_EQ(qva_get_stats(dom(), nullptr, 0, 2, nullptr, 0, 1, nullptr, 1), 0);
    EXPECT_EQ(qva_get_stats(dom(), nullptr, 0, 2, nullptr, 0, 1, nullptr, 0), -10003);
    EXPECT_EQ(qva_get_stats(dom(), &req, 128, 0, out.data(), 1720, 0, nullptr, 0), -10003);
    EXPECT_EQ(qva_get_stats(dom(), &req, 0, 0, out.data(), 1720, 0, &used, 0), -10003);
    EXPECT_EQ(qva_get_stats(dom(), &req, 128, 0, out.data(), 1720, 5, &used, 0), -10003);
    // A user-space request that is not the caller's memory faults.
    EXPECT_EQ(qva_get_stats(dom(), &req, 128, ZR_COPY_IN, out.data(), 1720, 0, &used, 0), -10010);
}

TEST_F(Stats, AllocatorClassesAreExported)
{
    void *p = zr_alloc(100);
    std::vector<uint8_t> out(1720);
    uint32_t used = 0;
    ASSERT_EQ(get(request(), 128, out, &used), 0);
    qva_stats_s s;
    memcpy(&s, out.data(), sizeof s);
    EXPECT_GE(s.block.classes[0].objects, 1u);
    EXPECT_GE(s.block.classes[0].bytes, 116u);
    zr_free(p);
}

TEST_F(Stats, AccumulateRules)
{
    qva_stats_block b{};
    qva_stats_hdr h{};
    h.blocks = reinterpret_cast<uintptr_t>(&b);
    h.nblocks = 1;
    h.ncounters = 165;
    EXPECT_EQ(qva_accum_cpu_stats(dom(), &h), -10002);
    h.ncounters = 166;
    h.nblocks = 0;
    EXPECT_EQ(qva_accum_cpu_stats(dom(), &h), -10002);
    EXPECT_EQ(qva_accum_cpu_stats(nullptr, &h), -10003);
    EXPECT_EQ(qva_accum_cpu_stats(dom(), nullptr), -10003);
    h.nblocks = 3;
    EXPECT_EQ(qva_accum_cpu_stats(dom(), &h), 0);
    EXPECT_EQ(h.nblocks, 1);
}

// With the module loaded and no filter image installed.
TEST(Profile, NeedsAConfiguration)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t used = 0;
    EXPECT_EQ(qva_get_profile_stats(core_dom_alloc(), out, sizeof out, ZR_COPY_KERNEL, &used),
              -10017);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(ulk_module_unload(&qva_module), 0);
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
}

TEST_F(Stats, TextDump)
{
    for (int i = 0; i < 3; i++)
        QVA_STAT_INC(QVA_STAT_PAYLOAD_FILTER_HITS);
    char buf[400];
    int n = qva_dump_stats(dom(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
              "stats version: 9.0.0.3500\n\npayload packets: 0\npayload matches: 3\n"
              "payload events: 0\n");
    ulk_log_set_target(ULK_LOG_CAPTURE);
    EXPECT_EQ(qva_dump_stats(dom(), buf, 199), -10002);
    EXPECT_NE(qva_dump_stats(dom(), buf, 200), -10002);
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
}

TEST(Throttle, Helpers)
{
    std::vector<uint8_t> image(4328, 0);
    auto set_var = [&](uint32_t id, uint32_t v) { memcpy(image.data() + 36 + 4 * id, &v, 4); };
    set_var(31, 10000);
    set_var(32, 55000);
    set_var(29, 100);
    set_var(30, 100);
    struct {
        unsigned kind;
        uint32_t value, want;
    } cases[] = {
        {QVA_THROTTLE_TCP, 32500, 32768}, {QVA_THROTTLE_TCP, 10000, 0},
        {QVA_THROTTLE_TCP, 9000, 0},      {QVA_THROTTLE_TCP, 55000, 65536},
        {QVA_THROTTLE_TCP, 90000, 65536}, {QVA_THROTTLE_MEM, 500, 0}, // high == low
        {7, 500, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qva_throttle_threshold(image.data(), c.kind, c.value), c.want)
            << c.kind << " " << c.value;
    EXPECT_EQ(qva_throttle_maybe(image.data(), QVA_THROTTLE_TCP, 10000), 1);
    EXPECT_EQ(qva_throttle_maybe(image.data(), QVA_THROTTLE_TCP, 9999), 0);
    EXPECT_EQ(qva_throttle_info[QVA_THROTTLE_ICMP].low_var, 35u);
    EXPECT_EQ(qva_throttle_info[QVA_THROTTLE_ICMP].high_var, 36u);
    EXPECT_EQ(sizeof(qva_throttle_row), 32u);
}

// The counter order the agent names them in (the shared name table).
TEST(StatNames, IndexOrderMatchesTheAgentsTable)
{
    static const char *const names[] = {
#define NAME_(i, id, name) name,
        QVA_STATS_NAMES(NAME_)
#undef NAME_
    };
    ASSERT_EQ(sizeof names / sizeof names[0], 166u);
    struct {
        unsigned index;
        const char *name;
    } anchors[] = {
        {0, "payload: pkt_filtered"},   {36, "payload: checksum_swverify"},
        {37, "slim: segq_prev_full"},   {58, "ssl: init_connection"},
        {70, "log: overflow"},          {73, "log: no_policy"},
        {74, "throttled: tcp"},         {89, "reassembly: already_scanned"},
        {94, "core: pkt_short_header"}, {95, "core: pkt_no_hook"},
        {96, "visor: pkt_in"},          {136, "core: pkt_invalid_eth"},
        {137, "core: pkt_parse_error"}, {138, "conn: lookup_miss"},
        {163, "core: pkt_platform_pkt_invalid"}, {165, "conn: hostent_free"},
    };
    for (const auto &a : anchors)
        EXPECT_STREQ(names[a.index], a.name) << a.index;
    EXPECT_EQ(QVA_STAT_LOG_TREE_NODES, 72);
}

}  // namespace
