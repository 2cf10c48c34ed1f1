// The thread's run against a fake engine: the engine files exist only while
// the engine starts, the start event, "LIrecovered", test mode, a stream that
// does not open, stops that come early or late, fatal engine errors, and
// the batches in which the collector's alerts are committed.
#include "FakeEngine.h"
#include "LiFixture.h"

#include "qvacore/Trace.h"

#include "analysisd/rules.h"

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

namespace {

// Rows of lca.db as another connection sees them (committed rows only).
int64_t CommittedRows()
{
    ZRAgent::CSqliteDatabase db;
    if (!db.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL, true))
        return -1;
    wxSQLite3ResultSet r = db.ExecuteQuery("SELECT COUNT(*) FROM LogInspectionEvents;");
    const int64_t n = r.NextRow() ? r.GetInt64(0).GetValue() : -1;
    r.Finalize();
    db.Close();
    return n;
}

// An alert of engine rule 1 (manager rule 100 of the fixture's policy).
struct EngineAlert {
    std::string text = "Dec 27 10:00:00 web sshd[1]: Invalid user x from 10.0.0.9 port 22";
    RuleInfo rule{};
    Eventinfo event{};
    EngineAlert()
    {
        rule.id = 1;
        rule.level = 5;
        event.full_log = const_cast<char*>(text.c_str());
        event.generated_rule = &rule;
    }
};

struct BatchRestore {
    unsigned saved = CLogInspectionThread::s_BatchMaxRows;
    ~BatchRestore() { CLogInspectionThread::s_BatchMaxRows = saved; }
};

} // namespace

// Inside the collector, alert rows become visible to other connections at the
// end of a cycle, after a full batch, when the collector ends (a stop) and
// when a fatal error ends it; each is stored exactly once.
TEST_F(Run, collectorAlertsAreCommittedOnceByCycleBatchStopAndFatalError)
{
    struct Case {
        const char* name;
        unsigned batchRows;
        int alerts;          // stored inside the collector
        bool cycleEnd;       // the cycle ends after them
        int64_t midCycle;    // committed rows seen inside the collector
        bool fatal;          // the engine fails after them
    } cases[] = {
        {"within a cycle: nothing committed yet", 1000, 3, false, 0, false},
        {"the cycle's end commits them", 1000, 3, true, 3, false},
        {"a full batch commits before the cycle ends", 2, 5, false, 4, false},
        {"one-row batches: every row at once", 1, 3, false, 3, false},
        {"a fatal error keeps what the collector stored", 1000, 3, false, 0, true},
    };
    BatchRestore restore;
    for (const Case& c : cases) {
        g.Reset();
        t.reset(new CLogInspectionThread(config.get()));
        const int64_t before = CommittedRows();
        CLogInspectionThread::s_BatchMaxRows = c.batchRows;
        host.testMode = false;
        std::atomic<int64_t> midCycle{-1};
        std::atomic<bool> hookSet{false};
        g.inCollector = [&](LequarHostRecord* r) {
            hookSet = g.cycleEnd != nullptr;
            EngineAlert a;
            for (int i = 0; i < c.alerts; ++i)
                r->log(r->host, &a.event);
            if (c.cycleEnd && g.cycleEnd)
                g.cycleEnd(r->host);
            midCycle = CommittedRows() - before;
            if (c.fatal)
                r->exit(r->host, "fatal", LQ_ERROR_BUF);
        };
        ASSERT_TRUE(t->start(50)) << c.name;
        ASSERT_TRUE(cfgtest::WaitFor([] { return g.collectorRuns.load() == 1; })) << c.name;
        if (!c.fatal) {
            ASSERT_TRUE(cfgtest::WaitFor([&] { return midCycle >= 0; })) << c.name;
            t->StopThread();
        }
        ASSERT_TRUE(WaitEnded()) << c.name;
        EXPECT_TRUE(hookSet) << c.name << ": the host asks for the cycle's end";
        EXPECT_EQ(nullptr, g.cycleEnd) << c.name << ": and forgotten when the run ends";
        EXPECT_EQ(c.midCycle, midCycle.load()) << c.name;
        EXPECT_EQ(c.alerts, CommittedRows() - before) << c.name << ": every alert once, none lost";
        EXPECT_EQ(0, Count("!3010!")) << c.name;
    }
}
