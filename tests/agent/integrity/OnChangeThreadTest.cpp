// The on-change thread on a fresh si.db and a fixture /proc (Linux form):
// the process poll (created, deleted, short-lived, a reused pid, processes
// no rule includes), the coalescing of details, the settling of notices
// (quiet interval, maximum delay), the cache of keys not included and its
// ini size, the scratch file, a failing move, and the thread run by the
// controller, stopped while it polls.
#include "IntegrityFixture.h"

#include "HostDataSource.h"
#include "SystemIntegrityOnChangeThreadUnix.h"

#include "qvacore/Time.h"

#include <wx/fileconf.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <tuple>

using namespace integritytest;

namespace {

// The thread's steps, run on the test's thread.
class OnChangeUnderTest : public ZRAgent::CSystemIntegrityOnChangeThreadUnix
{
public:
    OnChangeUnderTest(ZRAgent::CSystemIntegrityThread* owner, uint32_t quietMs, uint32_t maxDelayMs)
        : CSystemIntegrityOnChangeThreadUnix(owner, quietMs, maxDelayMs)
    {}
    using CSystemIntegrityOnChangeThread::GetCacheMaxSize;
    using CSystemIntegrityOnChangeThread::IsMonitoringProcesses;
    using CSystemIntegrityOnChangeThread::MoveOnChangeRecords;
    using CSystemIntegrityOnChangeThread::PruneCachedRecords;
    using CSystemIntegrityOnChangeThread::StartUp;
    using CSystemIntegrityOnChangeThread::UpdateProcessInfo;
};

// A detail as stored: key, change, user, process, whenChangedFirst, whenChangedLast.
typedef std::tuple<std::string, int, std::string, std::string, long long, long long> Detail;

// The ini keys of one test, in force while the object lives.
class ScopedIni
{
public:
    explicit ScopedIni(const std::vector<std::pair<const char*, long>>& keys)
        : m_config(new wxFileConfig("qva-test", wxEmptyString, "/nonexistent/qva-test.ini", wxEmptyString,
                                    wxCONFIG_USE_LOCAL_FILE))
    {
        for (const auto& k : keys)
            m_config->Write(k.first, k.second);
        m_previous = wxConfigBase::Set(m_config.get());
    }
    ~ScopedIni() { wxConfigBase::Set(m_previous); }

private:
    std::unique_ptr<wxFileConfig> m_config;
    wxConfigBase* m_previous = nullptr;
};

class integrityOnChange : public IntegrityTest
{
protected:
    void SetUp() override
    {
        IntegrityTest::SetUp();
        root = tmp->path() + "/host";
        std::string cmd = "mkdir -p " + root + "/proc " + root + "/etc";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(root + "/etc/passwd") << "root:x:0:0::/root:/bin/sh\nalice:x:1001:50::/home/alice:/bin/sh\n";
        std::ofstream(root + "/etc/group") << "root:x:0:\nstaff:x:50:\n";
        source = ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(root.c_str()), [] { return int64_t(0); });
        ZRAgent::SetHostDataSource(&source);
        // Rule 4 allows on-change monitoring; its process set includes the
        // "worker*" processes. Rule 5's set is not marked for it.
        Db().ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name, severity, allowOnChange) VALUES "
                           "(4, 'workers', 2, 1), (5, 'all', 2, 0);");
        Db().ExecuteUpdate("INSERT INTO ProcessSets (entitySetId, integrityRuleId, onChange, monitorUser) VALUES "
                           "(1, 4, 1, 1), (2, 5, 0, 1);");
        Db().ExecuteUpdate("INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId, exclude) VALUES "
                           "(1, 'Process', 1, 0);");
        Db().ExecuteUpdate("INSERT INTO Patterns (includeExcludeId, pattern, caseSensitive) VALUES (1, 'worker*', 1);");
    }
    void TearDown() override
    {
        ZRAgent::SetHostDataSource(nullptr);
        IntegrityTest::TearDown();
    }
    void StartProcess(int pid, const std::string& name, int uid = 1001, int ppid = 1)
    {
        const std::string dir = root + "/proc/" + std::to_string(pid);
        mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/stat") << pid << " (" << name << ") S " << ppid
                                     << " 1 1 0 -1 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n";
        std::ofstream(dir + "/status") << "Name:\t" << name << "\nUid:\t" << uid << "\t" << uid << "\t" << uid
                                       << "\t" << uid << "\nGid:\t50\t50\t50\t50\n";
        std::ofstream(dir + "/cmdline") << name;
    }
    void EndProcess(int pid)
    {
        std::string cmd = "rm -rf " + root + "/proc/" + std::to_string(pid);
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The moved rows of si.db, in id and time order.
    std::vector<Detail> MovedDetails()
    {
        std::vector<Detail> rows;
        wxSQLite3ResultSet r = Db().ExecuteQuery(
            "SELECT keyCanonical, change, ifnull(user, ''), ifnull(process, ''), whenChangedFirst, whenChangedLast "
            "FROM RealtimeChanges NATURAL JOIN ChangeDetails ORDER BY realtimeChangeId, whenChangedFirst, change;");
        while (r.NextRow())
            rows.emplace_back(r.GetAsString(0).utf8_string(), r.GetInt(1), r.GetAsString(2).utf8_string(),
                              r.GetAsString(3).utf8_string(), r.GetInt64(4).GetValue(), r.GetInt64(5).GetValue());
        return rows;
    }
    static QvaCore::CHostMetaData Process(const char* key)
    {
        return QvaCore::CHostMetaData("Process", key);
    }
    std::string root;
    ZRAgent::CHostDataSource source;
};

// Keeps only key, change and user of the details.
std::vector<std::tuple<std::string, int, std::string>> Changes(const std::vector<Detail>& details)
{
    std::vector<std::tuple<std::string, int, std::string>> out;
    for (const Detail& d : details)
        out.emplace_back(std::get<0>(d), std::get<1>(d), std::get<2>(d));
    return out;
}

TEST_F(integrityOnChange, processPollReportsStartsAndEndsOfIncludedProcesses)
{
    StartProcess(10, "sshd", 0);
    StartProcess(20, "worker");
    StartProcess(21, "worker-old");
    ZRAgent::CSystemIntegrityThread owner;
    OnChangeUnderTest t(&owner, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    ASSERT_TRUE(t.IsMonitoringProcesses());
    t.UpdateProcessInfo(false); // running at start: never reported created

    EndProcess(20);
    StartProcess(30, "worker", 1001, 21);
    StartProcess(40, "worker-brief");
    EndProcess(40); // started and ended between two polls: never seen
    EndProcess(10); // not included by any on-change set
    t.UpdateProcessInfo(true);
    // Pid 30 reused by another program before the next poll: the old
    // process ended, a new one started.
    EndProcess(30);
    StartProcess(30, "workerB");
    t.UpdateProcessInfo(true);
    EXPECT_FALSE(ControllerAccess::OnChangeDataAvailable(owner));
    t.MoveOnChangeRecords(QvaCore::TimeNowMillis() + 60000);

    const std::vector<std::tuple<std::string, int, std::string>> expected = {
        {"worker/20", 3, ""}, {"worker/30", 1, "alice"}, {"worker/30", 3, ""}, {"workerB/30", 1, "alice"}};
    EXPECT_EQ(Changes(MovedDetails()), expected);
    // The creator is the parent's pid (the provider names no parent path).
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ChangeDetails WHERE change = 1 AND process = '21';"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges WHERE entitySetIds = '(1)' AND entityType = 'Process';"), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges WHERE keyCanonical LIKE 'sshd%' OR entitySetIds ISNULL;"),
              0)
        << "keys not included stay in the scratch cache";
    EXPECT_TRUE(ControllerAccess::OnChangeDataAvailable(owner));
}

TEST_F(integrityOnChange, aStopEndsThePollsReportsOfNewProcesses)
{
    StartProcess(20, "worker");
    OnChangeUnderTest t(nullptr, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    t.UpdateProcessInfo(false);
    EndProcess(20);
    for (int pid = 100; pid < 400; pid++)
        StartProcess(pid, "worker");
    t.requestExit();
    t.UpdateProcessInfo(true);
    t.MoveOnChangeRecords(QvaCore::TimeNowMillis() + 60000);
    // The end found first is recorded; no new process is reported once
    // the thread is asked to leave.
    EXPECT_EQ(Changes(MovedDetails()), (std::vector<std::tuple<std::string, int, std::string>>{{"worker/20", 3, ""}}));
}

TEST_F(integrityOnChange, aKeyInTheCurrentBaselineNeedsNoMatchingSet)
{
    // "sshd/10" is not matched by set 1, but set 2's baseline holds it.
    Db().ExecuteUpdate("INSERT INTO Entitys (entityType, keyCanonical, key, entitySetId) VALUES "
                       "('Process', 'sshd/10', 'sshd/10', 2);");
    // A change record of an earlier run still waits: moved rows keep unique ids.
    Db().ExecuteUpdate("INSERT INTO RealtimeChanges (realtimeChangeId, entityType, keyCanonical, entitySetIds) "
                       "VALUES (500, 'Process', 'worker/5', '(1)');");
    OnChangeUnderTest t(nullptr, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    t.OnEntityChanged(Process("sshd/10"), 3, 1000, "", nullptr, nullptr);
    t.MoveOnChangeRecords(100000);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges WHERE keyCanonical = 'sshd/10' AND entitySetIds = '(2)' "
                    "AND realtimeChangeId > 500;"),
              1);
}

TEST_F(integrityOnChange, aDatabaseWithoutTheChangeTablesEndsTheThreadWithItsReason)
{
    Db().ExecuteUpdate("DROP TABLE ChangeDetails;");
    ZRAgent::CSystemIntegrityOnChangeThreadUnix t(nullptr, 5000, 30000);
    ASSERT_TRUE(t.start(50));
    while (t.isRunning())
        wxMilliSleep(5);
    t.join();
    // The statements on the missing table fail: the thread ends and says why.
    EXPECT_TRUE(log->Contains("Unhandled exception in the onChange thread: ")) << Joined(log->Messages());
    EXPECT_TRUE(log->Contains("ChangeDetails")) << Joined(log->Messages());
}

TEST_F(integrityOnChange, theOnChangeSetsOfEachTypeAnswerWhichIncludeAKey)
{
    Db().ExecuteUpdate("INSERT INTO FileSets (entitySetId, integrityRuleId, onChange, directory, directorySearchBase) "
                       "VALUES (10, 4, 1, '/data', '/data/'), (13, 5, 0, '/data', '/data');");
    Db().ExecuteUpdate("INSERT INTO FileSets (entitySetId, integrityRuleId, onChange, directory, directorySearchBase, "
                       "directoryRegEx) VALUES (11, 4, 1, '/srv/*-app', '/srv', '^/srv/[^/]*-app$');");
    Db().ExecuteUpdate("INSERT INTO DirectorySets (entitySetId, integrityRuleId, onChange, directory, "
                       "directorySearchBase) VALUES (12, 4, 1, '/data', '/data');");
    Db().ExecuteUpdate("INSERT INTO ProcessSets (entitySetId, integrityRuleId, onChange, monitorUser) VALUES (3, 4, 1, 1);");
    Db().ExecuteUpdate("INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId, exclude) VALUES "
                       "(10, 'File', 10, 0), (11, 'File', 10, 1), (3, 'Process', 3, 0);");
    Db().ExecuteUpdate("INSERT INTO Patterns (includeExcludeId, pattern, caseSensitive) VALUES (10, '*.conf', 1), "
                       "(11, 'old*', 1);");
    Db().ExecuteUpdate("INSERT INTO Features (includeExcludeId, name, value, caseSensitive) VALUES "
                       "(3, 'user', 'alice', 1);");
    OnChangeUnderTest t(nullptr, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    struct Case
    {
        const char* type;
        const char* key;
        QvaCore::Int64Set sets;
    } cases[] = {
        {"File", "/data/a.conf", {10}},
        {"File", "/data/sub/b.conf", {10}},
        {"File", "/data/old.conf", {}},     // excluded
        {"File", "/data/a.txt", {}},
        {"File", "/database/a.conf", {}},   // beside the base, not below it
        {"File", "/srv/web-app/x", {11}},   // below a directory the wildcard base accepts
        {"File", "/srv/web/x", {}},
        {"Directory", "/data/sub", {12}},
        {"Process", "worker/1", {1}},       // no record: features do not hold
        {"Port", "tcp:127.0.0.1:22", {}},   // no on-change monitoring of this type
        {"", "/data/a.conf", {}},
    };
    for (const Case& c : cases) {
        QvaCore::Int64Set sets;
        EXPECT_EQ(t.IsIncluded(c.type, c.key, sets), !c.sets.empty()) << c.type << " " << c.key;
        EXPECT_EQ(sets, c.sets) << c.type << " " << c.key;
    }
    // The record form answers process features from the record.
    for (const char* user : {"alice", "root"}) {
        QvaCore::CHostMetaData record("Process", "worker/1");
        record.AddAttribute("userId", {"1001"});
        record.AddAttribute("user", {user});
        QvaCore::Int64Set sets;
        EXPECT_TRUE(t.IsIncluded(record, sets));
        const QvaCore::Int64Set expected = user == std::string("alice") ? QvaCore::Int64Set{1, 3} : QvaCore::Int64Set{1};
        EXPECT_EQ(sets, expected) << user;
    }
}

TEST_F(integrityOnChange, noticesAboutOneEntityCoalesceIntoDetails)
{
    struct Notice
    {
        int change;
        const char* user;
        long long when;
    };
    struct Case
    {
        const char* name;
        std::vector<Notice> notices;
        std::vector<Detail> details;
    } cases[] = {
        {"repeated notice moves only its last time",
         {{2, "A", 1000}, {2, "A", 1500}},
         {Detail("worker/1", 2, "A", "", 1000, 1500)}},
        {"the walk passes another user's detail",
         {{2, "A", 1000}, {2, "B", 1100}, {2, "A", 1200}},
         {Detail("worker/1", 2, "A", "", 1000, 1200), Detail("worker/1", 2, "B", "", 1100, 1100)}},
        {"a newer detail of another change stops the walk",
         {{2, "A", 1000}, {3, "", 1100}, {2, "A", 1200}},
         {Detail("worker/1", 2, "A", "", 1000, 1000), Detail("worker/1", 3, "", "", 1100, 1100),
          Detail("worker/1", 2, "A", "", 1200, 1200)}},
    };
    for (const Case& c : cases) {
        Db().ExecuteUpdate("DELETE FROM RealtimeChanges;");
        OnChangeUnderTest t(nullptr, 5000, 30000);
        ASSERT_TRUE(t.StartUp());
        for (const Notice& n : c.notices)
            t.OnEntityChanged(Process("worker/1"), n.change, n.when, n.user, nullptr, nullptr);
        t.MoveOnChangeRecords(100000);
        EXPECT_EQ(MovedDetails(), c.details) << c.name;
    }
}

TEST_F(integrityOnChange, renamesKeepOneDetailPerOldKey)
{
    OnChangeUnderTest t(nullptr, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    for (const char* old : {"worker-a/1", "worker-b/1", "worker-a/1"}) {
        QvaCore::CHostMetaData renamed = Process("worker/1");
        renamed.AddAttribute("~oldName", {old});
        t.OnEntityChanged(renamed, 4, 1000, "", "mv", "77");
    }
    t.MoveOnChangeRecords(100000);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ChangeDetails WHERE change = 4 AND process = 'mv/77';"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ChangeDetails WHERE keyCanonicalOld = 'worker-a/1';"), 1);
}

TEST_F(integrityOnChange, entitiesSettleForTheQuietIntervalAtMostTheMaximumDelay)
{
    // Quiet 5 s, maximum 30 s, a move every 2.5 s: the time of the first move
    // that takes the entity, for one notice and for a notice every second.
    struct Case
    {
        const char* name;
        long long noticeEveryMs; // 0: a single notice at 0
        long long movedAt;
    } cases[] = {{"single notice", 0, 7500}, {"steady stream", 1000, 30000}};
    for (const Case& c : cases) {
        Db().ExecuteUpdate("DELETE FROM RealtimeChanges;");
        OnChangeUnderTest t(nullptr, 5000, 30000);
        ASSERT_TRUE(t.StartUp());
        const long long base = 1000000;
        long long movedAt = -1;
        for (long long ms = 0; ms <= 40000 && movedAt < 0; ms += 500) {
            if (ms == 0 || (c.noticeEveryMs > 0 && ms % c.noticeEveryMs == 0))
                t.OnEntityChanged(Process("worker/1"), 2, base + ms, "A", nullptr, nullptr);
            if (ms % 2500 == 0) {
                t.MoveOnChangeRecords(base + ms);
                if (Count("SELECT COUNT(*) FROM RealtimeChanges;") > 0)
                    movedAt = ms;
            }
        }
        EXPECT_EQ(movedAt, c.movedAt) << c.name;
    }
}

// The scratch file's rows of one condition, in id order.
std::vector<std::string> ScratchKeys(const std::string& file, const char* where)
{
    wxSQLite3Database scratch;
    scratch.Open(wxString::FromUTF8(file.c_str()), wxEmptyString, WXSQLITE_OPEN_READONLY);
    std::vector<std::string> out;
    wxSQLite3ResultSet r = scratch.ExecuteQuery(wxString("SELECT keyCanonical FROM RealtimeChanges WHERE ") + where +
                                                " ORDER BY realtimeChangeId;");
    while (r.NextRow())
        out.push_back(r.GetAsString(0).utf8_string());
    r.Finalize();
    scratch.Close();
    return out;
}

TEST_F(integrityOnChange, theCacheOfKeysNotIncludedKeepsTheNewestIds)
{
    ScopedIni ini({{"OnChange/UseMemoryDb", 0}, {"OnChange/CacheMaxSize", 3}});
    const std::string file = tmp->path() + "/onChange.db";
    OnChangeUnderTest t(nullptr, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    EXPECT_EQ(t.GetCacheMaxSize(), 3);
    for (int pid = 1; pid <= 6; pid++)
        t.OnEntityChanged(Process(("sshd/" + std::to_string(pid)).c_str()), 1, 1000, "", nullptr, nullptr);
    t.OnEntityChanged(Process("worker/9"), 1, 1000, "", nullptr, nullptr); // included: never pruned
    t.OnEntityChanged(Process("sshd/1"), 3, 1000, "", nullptr, nullptr);   // cached: ignored
    t.PruneCachedRecords();
    // The cached ids more than the cache size below the newest id go
    // (sshd/1 to sshd/3); a notice about one of them is looked up and cached
    // anew, one about a kept key is still ignored.
    t.OnEntityChanged(Process("sshd/2"), 3, 1000, "", nullptr, nullptr);
    t.OnEntityChanged(Process("sshd/6"), 3, 1000, "", nullptr, nullptr);
    EXPECT_EQ(ScratchKeys(file, "entityType = 'Process' AND entitySetIds ISNULL"),
              (std::vector<std::string>{"sshd/4", "sshd/5", "sshd/6", "sshd/2"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges;"), 0) << "cached keys never reach si.db";
    t.MoveOnChangeRecords(100000);
    EXPECT_EQ(Changes(MovedDetails()), (std::vector<std::tuple<std::string, int, std::string>>{{"worker/9", 1, ""}}));
    EXPECT_EQ(ScratchKeys(file, "entitySetIds NOTNULL"), std::vector<std::string>{});
}

TEST_F(integrityOnChange, aScratchFileIsRecreatedEmptyAndCachesItsOwnPath)
{
    ScopedIni ini({{"OnChange/UseMemoryDb", 0}});
    const std::string file = tmp->path() + "/onChange.db";
    std::ofstream(file) << "left over from an earlier run";
    const std::vector<std::string> placeholders = {Path(ZRAgent::DB_SI), Path(ZRAgent::DB_LCA), file};
    for (int start = 0; start < 2; start++) {
        OnChangeUnderTest t(nullptr, 5000, 30000);
        ASSERT_TRUE(t.StartUp());
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file is the agent's alone";
        EXPECT_EQ(ScratchKeys(file, "1"), placeholders) << "start " << start;
        // The agent's own files are never recorded.
        QvaCore::CHostMetaData own("File", wxString::FromUTF8(file.c_str()));
        t.OnEntityChanged(own, 2, 1000, "", nullptr, nullptr);
        t.OnEntityChanged(Process("worker/9"), 1, 1000, "", nullptr, nullptr);
        std::vector<std::string> keys = placeholders;
        keys.push_back("worker/9");
        EXPECT_EQ(ScratchKeys(file, "1"), keys);
    }
}

TEST_F(integrityOnChange, aFailedMoveRollsBackAndIsRetried)
{
    ZRAgent::CSystemIntegrityThread owner;
    OnChangeUnderTest t(&owner, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    t.OnEntityChanged(Process("worker/1"), 1, 1000, "", nullptr, nullptr);
    // The details' copy fails after the change rows were copied.
    Db().ExecuteUpdate("CREATE TRIGGER NoDetails BEFORE INSERT ON ChangeDetails BEGIN "
                       "SELECT RAISE(ABORT, 'injected'); END;");
    t.MoveOnChangeRecords(100000);
    EXPECT_TRUE(log->Contains("Error moving data from the onChange database to the main database: "));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges;"), 0);
    EXPECT_FALSE(ControllerAccess::OnChangeDataAvailable(owner));

    Db().ExecuteUpdate("DROP TRIGGER NoDetails;");
    t.MoveOnChangeRecords(100000);
    EXPECT_EQ(Changes(MovedDetails()), (std::vector<std::tuple<std::string, int, std::string>>{{"worker/1", 1, ""}}));
    EXPECT_TRUE(ControllerAccess::OnChangeDataAvailable(owner));
}

TEST_F(integrityOnChange, withoutAnOnChangeProcessSetNoProcessIsPolled)
{
    Db().ExecuteUpdate("UPDATE ProcessSets SET onChange = 0;");
    StartProcess(20, "worker");
    OnChangeUnderTest t(nullptr, 5000, 30000);
    ASSERT_TRUE(t.StartUp());
    EXPECT_FALSE(t.IsMonitoringProcesses());
    t.UpdateProcessInfo(false);
    EndProcess(20);
    t.UpdateProcessInfo(true);
    t.MoveOnChangeRecords(100000);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges;"), 0);
}

// The controller starts the thread outside test mode; it polls every
// second, moves a new process into si.db and the controller runs a
// realtime-change scan; then it is stopped while it reports a large
// number of new processes.
TEST_F(integrityOnChange, theControllersThreadRecordsANewProcessAndStopsMidPoll)
{
    ScopedIni ini({{"OnChange/ProcessCheckFrequency", 1}});
    host.settings.onChangeEnabled = true;
    host.settings.onChangeIntervalMs = 1000;
    host.settings.secondIntervalMs = 11000;
    host.SetRules({"<IntegrityRule id=\"4\" name=\"workers\" identifier=\"P4\" hash=\"h\" severity=\"2\" "
                   "allowOnChange=\"true\"><ProcessSet onChange=\"true\"><Attributes><user/></Attributes>"
                   "<Include key=\"worker*\"/></ProcessSet></IntegrityRule>"});
    StubScanner::Unregister();
    StartProcess(20, "worker");
    auto waitFor = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            wxMilliSleep(50);
        }
        return false;
    };
    std::unique_ptr<ZRAgent::CSystemIntegrityThread> controller(new ZRAgent::CSystemIntegrityThread);
    ASSERT_TRUE(controller->start(50, true, 0));
    // The baseline first; the on-change thread starts once the controller is idle.
    ASSERT_TRUE(waitFor([&] { return Count("SELECT COUNT(*) FROM Scans WHERE endTime NOTNULL;") > 0; }));
    wxMilliSleep(1500); // its first snapshot
    StartProcess(30, "worker");
    // The new process is recorded once, and the realtime scan may have
    // taken the record already (its rows are gone then, its created event
    // stored).
    ASSERT_TRUE(waitFor([&] {
        return Count("SELECT COUNT(*) FROM Scans WHERE incrementalScan = 2;") > 0 &&
               (Count("SELECT COUNT(*) FROM ChangeDetails NATURAL JOIN RealtimeChanges WHERE keyCanonical = "
                      "'worker/30' AND change = 1;") == 1 ||
                Count("SELECT COUNT(*) FROM IntegrityEvents WHERE entityType = 'Process' AND key = 'worker/30' "
                      "AND change = 1;") == 1);
    })) << Joined(log->Messages());

    for (int pid = 1000; pid < 4000; pid++)
        StartProcess(pid, "worker");
    wxMilliSleep(1200);
    host.StopThread(controller.get());
    controller.reset();
    EXPECT_FALSE(log->Contains("Unhandled exception")) << Joined(log->Messages());
}

} // namespace
