// The ioctl dispatcher: routing of every command number, the buffers each
// command needs, both request-block layouts and the out-length rule.
#include <cerrno>
#include <map>

#include "driver_fixture.h"
#include "qva_stats.h"

namespace {

std::vector<std::pair<uint32_t, std::string>> g_routed;

void record_route(uint32_t cmd, const char *handler)
{
    g_routed.emplace_back(cmd, handler);
}

enum Needs { NONE = 0, IN = 1, OUT = 2, INLEN = 4 };

struct Route {
    const char *handler;
    int needs;
};

// The command table as the device interface defines it.
const std::map<uint32_t, Route> kTable = {
    {1, {"ioc_set_filter_config", IN}},      {2, {"ioc_set_variable", IN | OUT}},
    {3, {"ioc_get_variable", IN | OUT}},     {4, {"ioc_get_interfaces", OUT}},
    {6, {"ioc_get_stats", IN | OUT}},        {7, {"ioc_get_stats_clear", IN | OUT}},
    {8, {"ioc_blacklist_add", IN}},          {9, {"ioc_blacklist_get", OUT}},
    {10, {"ioc_clear_filter_config", NONE}}, {11, {"ioc_set_tz_adjust", IN}},
    {12, {"ioc_get_tz_adjust", OUT}},        {13, {"ioc_ssl_response", NONE}},
    {14, {"ioc_tcp_conn_counts", NONE}},     {15, {"ioc_get_conn_states", OUT}},
    {16, {"ioc_dump_conn_info", IN}},        {17, {"ioc_flush_logs", NONE}},
    {41, {"ioc_trace_get", OUT}},            {42, {"ioc_trace_set", IN}},
    {45, {"ioc_get_version", OUT}},          {46, {"ioc_table_get", IN | OUT}},
    {47, {"ioc_table_set", IN | OUT}},       {48, {"ioc_table_walk", IN | OUT}},
    {50, {"ioc_inject", IN | OUT}},          {51, {"ioc_get_conntrack", IN | INLEN | OUT}},
    {55, {"ioc_get_profile_stats", OUT}},    {110, {"ioc_get_dev_event", OUT}},
    {111, {"ioc_rate_urep", IN}},
};

class IoctlTest : public LoadedDriver {
protected:
    void SetUp() override
    {
        LoadedDriver::SetUp();
        g_routed.clear();
        qva_ioctl_set_observer(record_route);
    }
    void TearDown() override
    {
        qva_ioctl_set_observer(nullptr);
        LoadedDriver::TearDown();
    }
    // Calls cmd with the buffers chosen; returns the handler reached ("" for none).
    std::string reached(uint32_t cmd, bool with_in, bool with_out, uint32_t in_len, int *rc)
    {
        std::vector<uint8_t> in(64, 0), out(64, 0);
        g_routed.clear();
        IoctlResult r = issue_ioctl(h_, cmd << 24, with_in ? in.data() : nullptr, in_len,
                                    with_out ? out.data() : nullptr, 64);
        *rc = r.rc;
        if (g_routed.empty())
            return "";
        EXPECT_EQ(g_routed.size(), 1u);
        EXPECT_EQ(g_routed[0].first, cmd);
        return g_routed[0].second;
    }
};

TEST_F(IoctlTest, EveryCommandNumberIsRoutedByTheTable)
{
    for (uint32_t cmd = 0; cmd < 256; cmd++) {
        int rc = 0;
        std::string handler = reached(cmd, true, true, 16, &rc);
        auto it = kTable.find(cmd);
        if (it == kTable.end()) {
            EXPECT_EQ(handler, "") << "command " << cmd;
            EXPECT_EQ(rc, -10003) << "command " << cmd;
        } else {
            EXPECT_EQ(handler, it->second.handler) << "command " << cmd;
        }
    }
}

TEST_F(IoctlTest, MissingBuffersGiveInvalidArgumentWithoutTheHandler)
{
    for (const auto &row : kTable) {
        uint32_t cmd = row.first;
        int needs = row.second.needs;
        int rc = 0;
        std::string handler = reached(cmd, false, true, 16, &rc);
        if (needs & IN) {
            EXPECT_EQ(handler, "") << "command " << cmd << " without in";
            EXPECT_EQ(rc, -10003) << "command " << cmd;
        } else {
            EXPECT_EQ(handler, row.second.handler) << "command " << cmd << " without in";
        }
        handler = reached(cmd, true, false, 16, &rc);
        if (needs & OUT) {
            EXPECT_EQ(handler, "") << "command " << cmd << " without out";
            EXPECT_EQ(rc, -10003) << "command " << cmd;
        } else {
            EXPECT_EQ(handler, row.second.handler) << "command " << cmd << " without out";
        }
    }
    int rc = 0;
    EXPECT_EQ(reached(51, true, true, 0, &rc), "");
    EXPECT_EQ(rc, -10003);
}

TEST_F(IoctlTest, TcpConnCountsAreAnsweredInPlace)
{
    struct {
        bool in, out;
        int rc;
    } cases[] = {{true, true, -10013}, {true, false, -10003}, {false, true, -10003},
                 {false, false, -10003}};
    for (const auto &c : cases) {
        int rc = 0;
        EXPECT_EQ(reached(14, c.in, c.out, 16, &rc), "ioc_tcp_conn_counts");
        EXPECT_EQ(rc, c.rc) << c.in << c.out;
    }
}

TEST_F(IoctlTest, TheAgentsUnroutedCommandsGiveInvalidArgument)
{
    for (uint32_t code : {0x28000001u, 0x3C000400u, 0x3D000004u, 0x65008080u}) {
        uint8_t in[64] = {}, out[64] = {};
        IoctlResult r = issue_ioctl(h_, code, in, sizeof in, out, sizeof out);
        EXPECT_EQ(r.rc, -10003) << std::hex << code;
        EXPECT_EQ(r.out_len, 64u);
    }
}

// A statistics request header that takes everything.
qva_stats_hdr stats_request()
{
    qva_stats_hdr req{};
    req.ncounters = 166;
    req.nclasses = 11;
    req.nblocks = 1;
    req.blocks = 0x1122334455667788ull;
    return req;
}

struct BlockCase {
    const char *what;
    bool model32;
};

void PrintTo(const BlockCase &c, std::ostream *os)
{
    *os << c.what;
}

class RequestBlock : public IoctlTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(RequestBlock, OutLengthComesBackOnlyOnSuccess)
{
    bool m32 = GetParam().model32;
    // 32-bit callers hold 32-bit addresses: their buffers live below 4 GiB.
    auto *req = static_cast<qva_stats_hdr *>(ulk_umem_alloc32(sizeof(qva_stats_hdr)));
    auto *out = static_cast<uint8_t *>(ulk_umem_alloc32(2048));
    ASSERT_NE(req, nullptr);
    ASSERT_NE(out, nullptr);
    *req = stats_request();

    IoctlResult ok = issue_ioctl(h_, 0x06008080, req, 128, out, 2048, m32);
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.out_len, 1720u);
    qva_stats_hdr back;
    memcpy(&back, out, sizeof back);
    EXPECT_EQ(back.blocks, 0x1122334455667788ull);
    EXPECT_EQ(back.ncounters, 166);

    // A failing handler (header of 127 bytes) leaves out_len as it was.
    IoctlResult bad = issue_ioctl(h_, 0x06008080, req, 127, out, 2048, m32);
    EXPECT_EQ(bad.rc, -10002);
    EXPECT_EQ(bad.out_len, 2048u);

    // Success without an out buffer copies nothing back.
    IoctlResult none = issue_ioctl(h_, 0x11000000, nullptr, 0, nullptr, 77, m32);
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.out_len, 77u);

    ulk_umem_free32(req, sizeof(qva_stats_hdr));
    ulk_umem_free32(out, 2048);
}

INSTANTIATE_TEST_SUITE_P(Models, RequestBlock,
                         ::testing::Values(BlockCase{"lp64", false}, BlockCase{"ilp32", true}),
                         case_name<::testing::TestParamInfo<BlockCase>>);

TEST_F(IoctlTest, BlockFaultsGiveEfault)
{
    int rval = 0;
    EXPECT_EQ(ulk_dev_ioctl(h_, 0x2D000070, 0, FREAD, &rval), EFAULT);
    // A block outside the caller's memory.
    qva_ioctl_req_s blk{};
    EXPECT_EQ(ulk_dev_ioctl(h_, 0x2D000070, reinterpret_cast<intptr_t>(&blk), FREAD, &rval),
              EFAULT);
    // A block too short for the 64-bit layout (the 32-bit one fits).
    ulk_umem_register(&blk, 16);
    EXPECT_EQ(ulk_dev_ioctl(h_, 0x2D000070, reinterpret_cast<intptr_t>(&blk), FREAD, &rval),
              EFAULT);
    ulk_umem_unregister(&blk);
    // An out buffer the caller does not own: the handler's copy faults.
    char out[16];
    qva_ioctl_req_s blk2{0, reinterpret_cast<uintptr_t>(out), 0, sizeof out};
    ulk_umem_register(&blk2, sizeof blk2);
    EXPECT_EQ(ulk_dev_ioctl(h_, 0x2D000070, reinterpret_cast<intptr_t>(&blk2), FREAD, &rval),
              -10010);
    EXPECT_EQ(blk2.out_len, sizeof out);
    ulk_umem_unregister(&blk2);
}

TEST_F(IoctlTest, LowBitsOfTheCodeAreIgnored)
{
    char v1[16] = {}, v2[16] = {};
    EXPECT_EQ(issue_ioctl(h_, 0x2D000070, nullptr, 0, v1, 16).rc, 0);
    EXPECT_EQ(issue_ioctl(h_, 0x2DFFFFFF, nullptr, 0, v2, 16).rc, 0);
    EXPECT_EQ(memcmp(v1, v2, 16), 0);
    EXPECT_EQ(memcmp(v1, "9.0.0.3500\0" "5050", 16), 0);
}

}  // namespace
