// The configuration thread's driver commands against the driver module
// loaded in this process: a first start with nothing loaded clears without
// a failure, the version and statistics come back, and a refused command is
// reported as event 1001.
#include "ConfigUpdateThread.h"

#include "AppHarness.h"

#include "qva_sol.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(DriverCommandsOnTheDriver, ClearVersionStatisticsAndARefusal)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    qvi_set_default_backend(qvi_backend_inproc());
    {
        qva::test::TempDir dir;
        agenttest::Harness h("qv_agent", {"-w", dir.path()});
        ASSERT_TRUE(h.ok);
        std::unique_ptr<ZRAgent::CConfigUpdateThread> t(new ZRAgent::CConfigUpdateThread);
        ASSERT_TRUE(t->OpenDriver(true));
        EXPECT_TRUE(t->ClearDriverConfiguration()) << "nothing loaded: no failure";
        EXPECT_TRUE(t->ClearDriverConfiguration()) << "and again";
        int16_t v[4] = {};
        ASSERT_TRUE(t->getDriverVersion(v[0], v[1], v[2], v[3]));
        EXPECT_EQ(v[0], 9);
        EXPECT_EQ(v[3], 3500);
        std::vector<uint8_t> stats(1720, 0);
        qvi_put_u16(stats.data(), 112, 166);
        qvi_put_u16(stats.data(), 114, 11);
        qvi_put_u16(stats.data(), 116, 1);
        EXPECT_TRUE(t->getDriverStatistics(stats.data(), 1720));
        EXPECT_TRUE(t->SetTimeZone(7200));
        EXPECT_TRUE(t->FlushDriverLogs());
        EXPECT_TRUE(h.messages.empty());
        std::vector<uint8_t> states(QVI_CONN_STATES_BYTES);
        EXPECT_FALSE(t->getDriverConnStates(states.data()));
        ASSERT_EQ(h.messages.size(), 1u);
        EXPECT_EQ(h.messages[0].rfind("1001|GET_CONN_STATES|-10003 (", 0), 0u) << h.messages[0];
        EXPECT_FALSE(t->SetDriverVariable(5, 1)) << "no configuration: refused, not reported";
        EXPECT_EQ(h.messages.size(), 1u);
        t->CloseDriver();
        // Queried closed: a handle of its own, closed again.
        ASSERT_TRUE(t->getDriverVersion(v[0], v[1], v[2], v[3]));
        EXPECT_FALSE(t->IsDriverOpen());
        t.reset();
    }
    qvi_set_default_backend(nullptr);
    for (int i = 0; i < 100 && ulk_module_unload(&qva_module) == EBUSY; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
}

} // namespace
