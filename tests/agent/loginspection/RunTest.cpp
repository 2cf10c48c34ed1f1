// The thread's run against a fake engine: the engine files exist only while
// the engine starts, the start event, "LIrecovered", test mode, a stream that
// does not open, stops that come early or late, and fatal engine errors.
#include "FakeEngine.h"
#include "LiFixture.h"

#include "qvacore/Trace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace litest;
using ZRAgent::CLogInspectionThread;
using fakeengine::g;

namespace {

struct Run : LiFixture {
    std::unique_ptr<CLogInspectionThread> t;

    void SetUp() override
    {
        LiFixture::SetUp();
        g.Reset();
        QvaCore::EnableTraceArea("LCA");
        Configure(RuleItem(100, "1", "<group name=\"x,\"/>", "<localfile><location>/x</location></localfile>", "1"),
                  DecoderItem(110, "<decoder name=\"d\"></decoder>"));
        t.reset(new CLogInspectionThread(config.get()));
    }
    void TearDown() override
    {
        if (t && t->isRunning()) {
            t->StopThread();
            WaitEnded();
        }
        t.reset();
        QvaCore::DisableAllTraceAreas();
        g.Reset();
        LiFixture::TearDown();
    }
    bool WaitEnded()
    {
        bool ended = cfgtest::WaitFor([&] { return !t->isRunning(); });
        if (ended)
            t->join();
        return ended;
    }
    bool NoEngineFiles() const { return !Exists("LAconf.xml") && !Exists("LAdecoders.xml") && !Exists("LArules.xml"); }
};

} // namespace

TEST_F(Run, testModeStartsAndTearsDownTheEngine)
{
    host.testMode = true;
    host.StoreSetting("LIrecovered", "TRUE");
    ASSERT_EQ(1u, t->GetRuleCount());
    ASSERT_TRUE(t->start(50));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(1, g.inits.load());
    EXPECT_TRUE(g.filesAtInit) << "the three files exist while the engine starts";
    EXPECT_TRUE(NoEngineFiles()) << "and are gone after";
    EXPECT_EQ(0, g.collectorRuns.load()) << "test mode: no collector";
    EXPECT_EQ(1, g.ends.load()) << "but the engine is torn down";
    EXPECT_EQ(1, Count("8102|"));
    EXPECT_EQ(1, host.heartbeats.load()) << "\"TRUE\" asks for an early heartbeat";
    EXPECT_EQ("false", host.GetSetting("LIrecovered"));
    EXPECT_TRUE(t->IsEngineStopped());
    EXPECT_EQ(1, Count("OnExit()")) << "the exit hook ran with the thread";
    EXPECT_EQ(nullptr, Access::Db(*t));
    Access::Exit(*t); // again: nothing left to release
    EXPECT_EQ(nullptr, Access::Db(*t));
    EXPECT_TRUE(NoEngineFiles());
}

TEST_F(Run, streamThatDoesNotOpenEndsTheRun)
{
    ASSERT_EQ(0, mkdir((dir.path() + "/LAdecoders.xml").c_str(), 0700));
    ASSERT_TRUE(t->start(50));
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(1, Count("Error opening LAdecoders.xml"));
    EXPECT_EQ(0, g.inits.load());
    EXPECT_FALSE(Exists("LAconf.xml")) << "the stream opened first is removed";
    EXPECT_EQ(0, Count("8102|"));
}

TEST_F(Run, stopEndsTheCollector)
{
    host.testMode = false;
    ASSERT_TRUE(t->start(50));
    ASSERT_TRUE(cfgtest::WaitFor([] { return g.collectorRuns.load() == 1; }));
    EXPECT_FALSE(t->IsEngineStopped());
    EXPECT_TRUE(t->StopThread());
    EXPECT_TRUE(t->IsEngineStopped());
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(1, g.ends.load());
}

TEST_F(Run, stopDuringEngineStartIsNotLost)
{
    host.testMode = false;
    g.onInit = [&](LequarHostRecord*) {
        // Another thread stops log inspection while the engine starts.
        std::thread stopper([&] { t->StopThread(); });
        stopper.join();
    };
    ASSERT_TRUE(t->start(50));
    ASSERT_TRUE(WaitEnded()) << "the collector ran with nobody to stop it";
    EXPECT_EQ(0, g.collectorRuns.load());
    EXPECT_EQ(1, g.ends.load());
}

TEST_F(Run, fatalErrorsEndTheRun)
{
    struct Case {
        const char* name;
        bool inInit;
        const char* event;
    } cases[] = {
        {"while the engine starts: the trap text joins 8100", true, "8100|no parent/x\n/decoder d: trap line"},
        {"while collecting", false, "8100|no parent/x"},
    };
    for (const Case& c : cases) {
        g.Reset();
        log->Clear();
        host.StoreSetting("LIrecovered", "false");
        host.heartbeats = 0;
        host.testMode = false;
        t.reset(new CLogInspectionThread(config.get()));
        auto fatal = [](LequarHostRecord* r) {
            r->trace(r->host, "/decoder d: trap line", LQ_TRACE_BUF);
            r->exit(r->host, "no parent|x", LQ_ERROR_BUF);
        };
        if (c.inInit)
            g.onInit = fatal;
        else
            g.inCollector = fatal;
        ASSERT_TRUE(t->start(50)) << c.name;
        ASSERT_TRUE(WaitEnded()) << c.name;
        EXPECT_EQ(1, Count(c.event)) << c.name;
        EXPECT_EQ(c.inInit ? 0 : 1, Count("8102|")) << c.name;
        EXPECT_EQ("true", host.GetSetting("LIrecovered")) << c.name;
        EXPECT_EQ(1, host.heartbeats.load()) << c.name;
        EXPECT_TRUE(t->IsEngineStopped()) << c.name << ": a stop after the error returns";
        EXPECT_TRUE(t->StopThread()) << c.name;
        EXPECT_TRUE(NoEngineFiles()) << c.name;
    }
}
