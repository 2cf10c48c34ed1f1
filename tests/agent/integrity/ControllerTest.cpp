// The integrity controller run as a thread on a fresh si.db, with the
// configured rules of the test host and the stand-in scanner: baselines,
// scans for changes, rule changes, restarts mid-scan, retries and the
// disk-space guard.
#include "IntegrityFixture.h"

#include <wx/utils.h>

#include <chrono>
#include <functional>

using namespace integritytest;

namespace {

std::string Rule(int id, const char* hash, const char* name = "users")
{
    return std::string("<IntegrityRule id=\"") + std::to_string(id) + "\" name=\"" + name + "\" identifier=\"U" +
           std::to_string(id) + "\" hash=\"" + hash +
           "\" severity=\"2\">"
           "<UserSet><Attributes><user/></Attributes><Include key=\"b*\"/></UserSet>"
           "<UserSet><Attributes><user/></Attributes></UserSet>"
           "</IntegrityRule>";
}

class integrityController : public IntegrityTest
{
protected:
    void SetUp() override
    {
        IntegrityTest::SetUp();
        host.settings.onChangeEnabled = false; // no on-change polls in these tests
        host.SetRules({Rule(4, "h4")});
        std::lock_guard<std::mutex> hold(StubScanner::s_lock);
        StubScanner::s_keys = {"alpha", "bravo", "charlie"};
        ZRAgent::CSystemIntegrityThread::s_WarnedOfLowDiskMb = 0;
    }
    void TearDown() override
    {
        StopController();
        ZRAgent::CSystemIntegrityThread::s_DiskCheckIntervalMs = 30000;
        IntegrityTest::TearDown();
    }
    void StartController()
    {
        controller.reset(new ZRAgent::CSystemIntegrityThread);
        ASSERT_TRUE(controller->start(50, true, 0));
    }
    void StopController()
    {
        if (controller) {
            host.StopThread(controller.get());
            controller.reset();
        }
    }
    // Waits (waking the controller as it goes) until the condition holds.
    bool WaitFor(const std::function<bool()>& condition, int seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            if (controller)
                controller->Awaken();
            wxMilliSleep(20);
        }
        return condition();
    }
    int CompletedScans() { return Count("SELECT COUNT(*) FROM Scans WHERE endTime > 0;"); }
    bool Logged(const char* text) { return log->Contains(text); }
    std::unique_ptr<ZRAgent::CSystemIntegrityThread> controller;
};

} // namespace

TEST(integrityControllerRules, scannerLimitAndPollPeriod)
{
    struct Limit {
        int cpus;
        long perCpu;
        size_t limit;
    } const limits[] = {{1, 0, 1}, {4, 0, 1}, {4, 2, 8}, {0, 3, 3}, {-2, 1, 1}, {4, -1, static_cast<size_t>(-4)}};
    for (const Limit& l : limits)
        EXPECT_EQ(ZRAgent::CSystemIntegrityThread::MaxRunningScannersFor(l.cpus, l.perCpu), l.limit)
            << l.cpus << " x " << l.perCpu;
    struct Period {
        int64_t lastPollMs;
        int periodMs;
    } const periods[] = {{0, 10000},      {1000, 10000},   {1001, 15000},   {2500, 15000},  {5000, 20000},
                         {10000, 30000},  {20000, 60000},  {30000, 120000}, {60000, 300000}, {60001, 600000}};
    for (const Period& p : periods)
        EXPECT_EQ(ZRAgent::CSystemIntegrityThread::PollPeriodMs(p.lastPollMs), p.periodMs) << p.lastPollMs;
    for (const char* name : {"lastModified", "created", "lastAccessed"})
        EXPECT_TRUE(ZRAgent::CSystemIntegrityThread::IsTimestampAttribute(name));
    for (const char* name : {"LastModified", "size", ""})
        EXPECT_FALSE(ZRAgent::CSystemIntegrityThread::IsTimestampAttribute(name));
}

TEST_F(integrityController, firstPassIngestsAndBuildsTheFullBaseline)
{
    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1 && Logged("8000|"); })) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Scans WHERE incrementalScan = 0;"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Subscans WHERE entityType = 'User' AND scanStep = 999999999 "
                    "AND endTime > 0;"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ScanIntegrityRuleIds;"), 0); // all rules
    // Both sets: three keys, and bravo again through the include.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE length(attributeHash) = 20 AND supercededBy IS NULL;"), 4);
    // No marker row survives a scan.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE entityType LIKE '-Scan%';"), 0);
    EXPECT_TRUE(Logged("8000|00:00.")) << Joined(log->Messages());
    EXPECT_FALSE(controller->IsSystemIntegrityScanRunning());
    EXPECT_GE(host.heartbeats.load(), 1);

    // A scan for changes of the manager.
    log->Clear();
    EXPECT_TRUE(controller->OnSystemIntegrityCommand(false, ""));
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 2 && Logged("8002|"); })) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Scans WHERE incrementalScan = 1;"), 1);
}

TEST_F(integrityController, ruleChangesRequestPartialBaselinesAndRemovalsDeprecate)
{
    host.SetRules({Rule(4, "h4"), Rule(5, "h5", "second")});
    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1; })) << Joined(log->Messages());
    const int before = Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 5;");
    EXPECT_EQ(before, 4);

    // One rule changed: a baseline of that rule only.
    log->Clear();
    host.SetRules({Rule(4, "h4"), Rule(5, "h5-new", "second")});
    controller->OnSecurityConfigurationChanged();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 2 && Logged("8001|"); })) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ScanIntegrityRuleIds WHERE integrityRuleId = 5;"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ScanIntegrityRuleIds WHERE integrityRuleId = 4;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 5 AND supercededBy = -1;"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 5 AND supercededBy IS NULL;"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 4 AND supercededBy IS NULL;"), 4);

    // Rule 5 removed: its rows go, its current entities are deprecated and
    // every run of their ids is one change-5 event.
    log->Clear();
    const int eventsBefore = Count("SELECT COUNT(*) FROM IntegrityEvents WHERE change = 5;");
    host.SetRules({Rule(4, "h4")});
    controller->OnSecurityConfigurationChanged();
    ASSERT_TRUE(WaitFor([&] {
        return Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 5 AND supercededBy IS NULL;") == 0;
    }));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IntegrityRules WHERE integrityRuleId = 5;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM UserSets WHERE integrityRuleId = 5;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IncludeExcludes WHERE entitySetId NOT IN (SELECT entitySetId FROM UserSets);"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Patterns WHERE includeExcludeId NOT IN (SELECT includeExcludeId FROM IncludeExcludes);"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 5 AND supercededBy = -1;"), 8);
    EXPECT_GT(Count("SELECT COUNT(*) FROM IntegrityEvents WHERE change = 5;"), eventsBefore);
    EXPECT_EQ(Count("SELECT SUM(isEntity - wasEntity + 1) FROM IntegrityEvents WHERE change = 5;"), 8);
    // Nothing was added or changed: no baseline follows.
    wxMilliSleep(200);
    EXPECT_EQ(CompletedScans(), 2);
}

TEST_F(integrityController, aRuleThatMatchesNothingIsNamedInItsBaseline)
{
    host.SetRules({Rule(4, "h4")});
    {
        std::lock_guard<std::mutex> hold(StubScanner::s_lock);
        StubScanner::s_keys.clear();
    }
    StartController();
    ASSERT_TRUE(WaitFor([&] { return Logged("8000|"); })) << Joined(log->Messages());
    EXPECT_TRUE(Logged("8015|4|users"));
}

TEST_F(integrityController, aScanWithoutAnyScannerCompletesAtOnce)
{
    StubScanner::RegisterNone(); // no scanner for the type of the only set
    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1; })) << Joined(log->Messages());
    EXPECT_TRUE(Logged("Unable to create integrity scanner for subscan record 1 of type User"));
    EXPECT_TRUE(Logged("8000|00:00|0"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Subscans;"), 0);
}

TEST_F(integrityController, testModeSubscansStartFinished)
{
    host.testMode = true;
    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1 && Logged("8000|"); })) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Subscans WHERE scanStep = 999999999;"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), 0);
}

TEST_F(integrityController, anOnChangePollWithoutOnChangeRulesCompletesAtOnceAndStopsTiming)
{
    host.settings.onChangeEnabled = true;
    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1; })) << Joined(log->Messages());
    // The first poll falls due 10 s after the rules were written.
    ASSERT_TRUE(WaitFor([&] { return Count("SELECT COUNT(*) FROM Scans WHERE incrementalScan = 3 AND endTime > 0;") == 1; },
                        30))
        << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Subscans WHERE scanId = (SELECT scanId FROM Scans WHERE incrementalScan = 3);"),
              0);
    EXPECT_EQ(ControllerAccess::LastPollSubscanCount(*controller), 0);
}

TEST_F(integrityController, aScanStoppedMidwayResumesUnderItsFirstScanId)
{
    StubScanner::s_holdAfterKeys = 2;
    StartController();
    ASSERT_TRUE(WaitFor([&] { return controller->IsSystemIntegrityScanRunning() && StubScanner::s_holdAfterKeys == 0; }));
    StopController();
    EXPECT_EQ(CompletedScans(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Subscans WHERE scanStep = 300000 AND checkpointInfo = 'bravo';"), 1);
    const int scanId = Count("SELECT MAX(scanId) FROM Scans;");

    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1; })) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Scans;"), 1) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT MAX(scanId) FROM Scans;"), scanId);
    std::vector<wxString> gathered;
    {
        std::lock_guard<std::mutex> hold(StubScanner::s_lock);
        gathered = StubScanner::s_gathered;
    }
    EXPECT_EQ(gathered, (std::vector<wxString>{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Attributes;"), 4);
}

TEST_F(integrityController, failedScannersAreRetriedFiveTimesThenGivenUp)
{
    StubScanner::s_stopAfterKeys = 1; // the first scanner dies once
    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1; })) << Joined(log->Messages());
    EXPECT_TRUE(Logged("Retry #1 for 1 failed integrity scan threads."));
    EXPECT_FALSE(Logged("!2001!"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE length(attributeHash) = 20;"), 4);

    log->Clear();
    StubScanner::s_stopEveryScanner = true;
    controller->OnSystemIntegrityCommand(true, "");
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 2; }, 60)) << Joined(log->Messages());
    EXPECT_TRUE(Logged("Retry #5 for 1 failed integrity scan threads."));
    EXPECT_TRUE(Logged("!2001!At least one integrity scan thread has failed 5 times in a row."));
    EXPECT_FALSE(Logged("Retry #6"));
}

TEST_F(integrityController, lowDiskSpaceStopsScanningUntilSpaceIsBack)
{
    ZRAgent::CSystemIntegrityThread::s_DiskCheckIntervalMs = 100;
    host.settings.minimumFreeMb = 50;
    host.freeMb = 49;
    StubScanner::s_holdAfterKeys = 1;
    StartController();
    ASSERT_TRUE(WaitFor([&] { return Logged("6012|"); })) << Joined(log->Messages());
    EXPECT_TRUE(Logged("|49|50")) << Joined(log->Messages());
    ASSERT_TRUE(WaitFor([&] { return !controller->IsSystemIntegrityScanRunning(); }));
    wxMilliSleep(300);
    EXPECT_EQ(CompletedScans(), 0);
    EXPECT_FALSE(controller->IsSystemIntegrityScanRunning());

    // Exactly the minimum is enough: the stopped subscan is resumed.
    StubScanner::s_holdAfterKeys = 0;
    host.freeMb = 50;
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1; })) << Joined(log->Messages());

    // A second low episode with the same minimum logs no second 6012.
    log->Clear();
    host.freeMb = 10;
    StubScanner::s_holdAfterKeys = 1;
    controller->OnSystemIntegrityCommand(true, "");
    ASSERT_TRUE(WaitFor([&] { return Count("SELECT COUNT(*) FROM Scans;") == 2; }));
    const int queries = host.diskQueries;
    ASSERT_TRUE(WaitFor([&] { return host.diskQueries > queries + 2; }));
    EXPECT_FALSE(Logged("6012|")) << Joined(log->Messages());
    EXPECT_EQ(CompletedScans(), 1);
    StubScanner::s_holdAfterKeys = 0;
    host.freeMb = 100;
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 2; })) << Joined(log->Messages());
}

TEST_F(integrityController, signalledChangeRecordsGetARealtimeScanThenAScanForChangesOfChangedBases)
{
    StartController();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 1 && Logged("8000|"); })) << Joined(log->Messages());
    {
        std::lock_guard<std::mutex> hold(StubScanner::s_lock);
        StubScanner::s_keys.push_back("delta");
    }
    // As the on-change thread leaves them: one new key, and one key whose
    // search base changed.
    const int sets = Count("SELECT entitySetId FROM UserSets WHERE entitySetId NOT IN (SELECT entitySetId FROM "
                           "Patterns NATURAL JOIN IncludeExcludes);");
    const wxString ids = wxString::Format("(%d)", sets);
    Db().ExecuteUpdate("INSERT INTO RealtimeChanges (entityType, keyCanonical, entitySetIds) VALUES ('User', 'delta', '" +
                       ids + "');");
    Db().ExecuteUpdate("INSERT INTO ChangeDetails (realtimeChangeId, change, whenChangedFirst, whenChangedLast) "
                       "VALUES (last_insert_rowid(), 1, 1000, 1000);");
    Db().ExecuteUpdate("INSERT INTO RealtimeChanges (entityType, keyCanonical, entitySetIds) VALUES ('User', 'alpha', '" +
                       ids + "');");
    Db().ExecuteUpdate("INSERT INTO ChangeDetails (realtimeChangeId, change, whenChangedFirst, whenChangedLast) "
                       "VALUES (last_insert_rowid(), -1000000, 1000, 1000);");
    log->Clear();
    controller->SignalOnChangeDataAvailability();
    ASSERT_TRUE(WaitFor([&] { return CompletedScans() == 3 && Logged("8002|"); })) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Scans WHERE incrementalScan = 2;"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Subscans u JOIN Scans s ON s.scanId = u.scanId WHERE incrementalScan = 2 "
                    "AND entityType = 'User' AND scanStep = 999999999;"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges;") + Count("SELECT COUNT(*) FROM ChangeDetails;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IntegrityEvents WHERE change = 1 AND key = 'delta' AND recorded = 1000;"), 1);
    // The scan for changes claimed the set the realtime scan queued.
    EXPECT_EQ(Count(wxString::Format("SELECT COUNT(*) FROM ScanEntitySetIds i JOIN Scans s ON s.scanId = i.scanId WHERE "
                                     "incrementalScan = 1 AND entitySetId = %d;",
                                     sets)),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ScanEntitySetIds WHERE scanId IS NULL;"), 0);
}
