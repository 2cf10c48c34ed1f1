// The driver dumps of what the driver module loaded in this process answers
// the configuration thread: the statistics (every counter name, summed
// over the CPU blocks the answer holds), the blacklist after the thread's
// BlacklistIp and an IPv6 entry, and the filter variables of a loaded image.
// (The connection states are not answered by this driver: -10003.)
#include "ConfigUpdateThread.h"
#include "InterfaceList.h"

#include "AppHarness.h"

#include "DumpText.h"
#include "qva_sol.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "qvx_image_vector.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

uint32_t Ip(const char* text)
{
    in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a.s_addr;
}

class DumpsOnTheDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        ASSERT_EQ(ulk_module_load(&qva_module), 0);
        qvi_set_default_backend(qvi_backend_inproc());
        harness.reset(new agenttest::Harness("qv_agent", {"-w", dir.path()}));
        ASSERT_TRUE(harness->ok);
        // No interface of this host stands in the way of the addresses.
        ZRAgent::SetPlatformInterfaceSource([](QvaCore::CInterfaces& out) {
            out.clear();
            return true;
        });
        thread.reset(new ZRAgent::CConfigUpdateThread);
        ASSERT_TRUE(thread->OpenDriver(true));
        ASSERT_EQ(qvi_open(qvi_default_device(), &handle), 0);
    }
    void TearDown() override
    {
        if (handle != nullptr)
            qvi_close(handle);
        thread.reset();
        ZRAgent::SetPlatformInterfaceSource(nullptr);
        harness.reset();
        qvi_set_default_backend(nullptr);
        for (int i = 0; i < 100 && ulk_module_unload(&qva_module) == EBUSY; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ulk_log_capture_clear();
        ulk_log_set_target(ULK_LOG_STDERR);
    }

    qva::test::TempDir dir;
    std::unique_ptr<agenttest::Harness> harness;
    std::unique_ptr<ZRAgent::CConfigUpdateThread> thread;
    qvi_handle* handle = nullptr;
};

TEST_F(DumpsOnTheDriver, StatisticsNameEveryCounter)
{
    std::vector<uint8_t> stats(QVI_STATS_REQUEST_BYTES + 2 * 199 * 8, 0);
    qvi_put_u16(stats.data(), 112, QVA_STATS_COUNTERS);
    qvi_put_u16(stats.data(), 114, ZR_DUMP_MEMORY_CLASSES);
    qvi_put_u16(stats.data(), 116, 2);
    ASSERT_TRUE(thread->getDriverStatistics(stats.data(), static_cast<uint32_t>(stats.size())));
    dumptest::Dump d;
    zr_dump_stats(&d, reinterpret_cast<const qva_stats_s*>(stats.data()), stats.size());
    for (int i = 0; i < QVA_STATS_COUNTERS; ++i)
        EXPECT_NE(d.out().find(std::string("  ") + qva_stat_names[i] + ": "), std::string::npos) << qva_stat_names[i];
}

TEST_F(DumpsOnTheDriver, BlacklistOfBothFamilies)
{
    bool refused = true;
    ASSERT_TRUE(thread->BlacklistIp(Ip("198.51.100.4"), "198.51.100.4", 60, refused));
    ASSERT_TRUE(thread->BlacklistIp(Ip("203.0.113.7"), "203.0.113.7", 60, refused));
    qvi_blacklist_addr v6{};
    v6.op = 2; // add, IPv6
    v6.addr_len = 16;
    v6.lifetime_ms = 60000;
    inet_pton(AF_INET6, "2001:db8::9", v6.addr);
    ASSERT_EQ(qvi_add_blacklist(handle, &v6), 0);
    void* list = nullptr;
    ASSERT_TRUE(thread->getDriverBlacklist(list));
    uint32_t total;
    memcpy(&total, static_cast<uint8_t*>(list) + QVI_BLACKLIST_OFF_TOTAL, sizeof total);
    dumptest::Dump d;
    zr_dump_blacklist(&d, list, QVI_BLACKLIST_HEADER_BYTES + total);
    free(list);
    // The driver's order of one family is its own.
    const std::string& out = d.out();
    const std::string v4Text = "\nQVA_BLACKLIST_IPv4 count=2 size=4\n";
    const std::string v6Text = "\nQVA_BLACKLIST_IPv6 count=1 size=16\n    [0] 2001:db8:0:0:0:0:0:9\n";
    ASSERT_EQ(out.compare(0, v4Text.size(), v4Text), 0) << out;
    const std::string addresses = out.substr(v4Text.size(), out.size() - v4Text.size() - v6Text.size());
    EXPECT_TRUE(addresses == "    [0] 198.51.100.4\n    [1] 203.0.113.7\n" ||
                addresses == "    [0] 203.0.113.7\n    [1] 198.51.100.4\n")
        << out;
    EXPECT_EQ(out.substr(out.size() - v6Text.size()), v6Text) << out;
}

TEST_F(DumpsOnTheDriver, VariablesOfALoadedImage)
{
    std::vector<uint8_t> image = qva::test::BuildImage([](qib* b) {
        qib_add_ifstates(b, 1, 0);
        qib_set_var(b, 4, 120000);
        qib_set_var(b, 63, 250);
    });
    ASSERT_EQ(qvi_load_config(handle, image.data(), static_cast<uint32_t>(image.size())), 0);
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {
        {4, "MSEC_TIMEOUT_FIN_WAIT1         ( timeoutFinWait                ) = 120000\n"},
        {63, "MSEC_TIMEOUT_ACKSTORM          ( timeoutAckStorm               ) = 250\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        qvi_filter_variable v{c.id, 0};
        ASSERT_TRUE(thread->getDriverVariables(&v, 1));
        dumptest::Dump d;
        zr_dump_filter_variable(&d, &v, 0);
        EXPECT_EQ(d.out(), c.text);
    }
}

} // namespace
