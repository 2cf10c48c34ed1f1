// The thread table operations on an application object that is not running.
#include "AppHarness.h"

#include "ConfigUpdateThread.h"
#include "LogInspectionThread.h"
#include "SystemIntegrityThread.h"
#include "SyncoraThread.h"
#include "tempdir.h"

#include <gtest/gtest.h>

using agenttest::Harness;
using qva::test::TempDir;

TEST(threads, integrity_start_is_a_no_op_while_it_runs)
{
    TempDir t;
    Harness h(t.path() + "/qvtest_agent", {"-t"});
    ASSERT_TRUE(h.ok);
    CAgentApp& a = *h.app;
    ASSERT_TRUE(a.StartSystemIntegrityThread());
    ZRAgent::CSystemIntegrityThread* first = a.GetSystemIntegrityThread();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(a.StartSystemIntegrityThread());
    EXPECT_EQ(first, a.GetSystemIntegrityThread()) << "a second start changes nothing";
    // A thread that has ended is replaced on the next start.
    first->requestExit();
    first->join();
    ASSERT_TRUE(a.StartSystemIntegrityThread());
    EXPECT_NE(nullptr, a.GetSystemIntegrityThread());
    EXPECT_TRUE(a.GetSystemIntegrityThread()->isRunning());
    a.StopSystemIntegrityThread();
    EXPECT_EQ(nullptr, a.GetSystemIntegrityThread());
    a.StopThread(nullptr); // ignored
}

TEST(threads, log_inspection_needs_rules_and_decoders)
{
    TempDir t;
    Harness h(t.path() + "/qvtest_agent", {"-t"});
    ASSERT_TRUE(h.ok);
    CAgentApp& a = *h.app;
    a.StartLogInspectionThread(); // no configuration thread: counts 0
    ASSERT_NE(nullptr, a.GetLogInspectionThread()) << "always created";
    EXPECT_FALSE(a.GetLogInspectionThread()->isRunning()) << "not started without rules";
    a.StopLogInspectionThread();
    EXPECT_EQ(nullptr, a.GetLogInspectionThread());
}

TEST(threads, relay_threads_only_in_relay_mode)
{
    TempDir t;
    Harness h(t.path() + "/qvtest_agent", {"-t"});
    ASSERT_TRUE(h.ok);
    CAgentApp& a = *h.app;
    a.StartVxThread();
    a.StartRelayServer();
    EXPECT_EQ(nullptr, a.GetVxThread());
    EXPECT_EQ(nullptr, a.GetRelayServer());
    a.StopVxThread(); // nothing to stop
    a.StopRelayServer();
    a.StartScheduledTaskThread();
    ZRAgent::CScheduledTaskThread* s = a.GetScheduledTaskThread();
    ASSERT_NE(nullptr, s);
    a.StartScheduledTaskThread();
    EXPECT_EQ(s, a.GetScheduledTaskThread());
    a.StopScheduledTaskThread();
    EXPECT_EQ(nullptr, a.GetScheduledTaskThread());
}
