// The scanner framework: its helpers, and the step machine run by the
// stand-in scanner on one Subscans row: completion, resumption after a
// stop, database failures in step 300000 and an exception leaving OnRun.
#include "IntegrityFixture.h"

#include "qvacore/Time.h"

#include <set>

#include <wx/utils.h>

using namespace integritytest;

namespace {

// The stand-in scanner with its protected helpers opened for the tests.
class ProbeScanner : public StubScanner
{
public:
    using StubScanner::StubScanner;
    using CIntegrityScanThread::CompareCheckpointInfoToEntity;
    using CIntegrityScanThread::SortKeys;
};

class integrityScanThread : public IntegrityTest
{
protected:
    // A rule with two user sets: one takes every key, one only keys of
    // the pattern; a scan of `kind` with one User subscan at step 0.
    void SetUp() override
    {
        IntegrityTest::SetUp();
        ZRAgent::CSqliteDatabase& db = Db();
        db.ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name, severity) VALUES (4, 'users', 2);");
        db.ExecuteUpdate("INSERT INTO UserSets (entitySetId, integrityRuleId, monitorUser) VALUES (1, 4, 1), (2, 4, 1);");
        db.ExecuteUpdate("INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId, exclude) "
                         "VALUES (1, 'User', 2, 0);");
        db.ExecuteUpdate("INSERT INTO Patterns (includeExcludeId, pattern, regExPattern, caseSensitive) "
                         "VALUES (1, 'b*', '^b([^/]*)$', 2);");
        std::lock_guard<std::mutex> hold(StubScanner::s_lock);
        StubScanner::s_keys = {"delta", "alpha", "bravo", "charlie", "beta"};
    }
    int64_t NewScan(int kind)
    {
        const SNewSubscan made = NewSubscan("User", kind);
        subscanId = made.subscanId;
        return made.scanId;
    }
    ZRRpc::CSqlSubscan* LoadSubscan()
    {
        ZRRpc::CSqlSubscan* sub = new ZRRpc::CSqlSubscan;
        sub->SetKey(subscanId);
        EXPECT_TRUE(ZRAgent::SqlLoad(Db(), *sub));
        return sub;
    }
    // Runs one scanner on the row to its end; true when it finished.
    bool RunScanner()
    {
        std::unique_ptr<ZRAgent::CIntegrityScanThread> t(
            ZRAgent::CIntegrityScanThread::CreateIntegrityScanThread(nullptr, LoadSubscan()));
        EXPECT_TRUE(t);
        if (!t)
            return false;
        EXPECT_TRUE(t->start(40));
        // Scanner threads are not joinable: their owner waits until they
        // no longer run.
        while (t->isRunning())
            wxMilliSleep(5);
        return t->IsFinished();
    }
    std::vector<wxString> Gathered()
    {
        std::lock_guard<std::mutex> hold(StubScanner::s_lock);
        return StubScanner::s_gathered;
    }
    // Every Entitys row of the scan has its one attribute and a SHA-1 hash.
    void ExpectEveryEntityComplete(int entities)
    {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), entities);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE length(attributeHash) = 20;"), entities);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Attributes;"), entities);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT entitySetId, keyCanonical FROM Entitys "
                        "GROUP BY entitySetId, keyCanonical HAVING COUNT(*) > 1);"),
                  0);
    }
    int64_t subscanId = 0;
    // Keys of both sets: all five in set 1, bravo and beta in set 2.
    const std::vector<wxString> allKeys{"alpha", "beta", "bravo", "charlie", "delta"};
};

} // namespace

TEST(integrityScanHelpers, trimAttributeNameAndMaxKeyPathDepth)
{
    struct Trim {
        const char* in;
        const char* out;
    } const trims[] = {{"monitorLastModified", "lastModified"}, {"monitorSha1", "sha1"}, {"monitor", "monitor"},
                       {"monitorX", "x"},                       {"size", "size"},        {"Monitorsize", "Monitorsize"}};
    for (const Trim& t : trims)
        EXPECT_EQ(ZRAgent::CIntegrityScanThread::TrimAttributeName(t.in), t.out) << t.in;

    auto depth = [](std::vector<const char*> texts) {
        ZRRpc::PatternList patterns;
        for (const char* text : texts) {
            patterns.emplace_back(new ZRRpc::CIncludeExcludePattern);
            patterns.back()->SetAttribute("pattern", text);
        }
        return ZRAgent::CIntegrityScanThread::MaxKeyPathDepth(patterns);
    };
    EXPECT_EQ(depth({}), 2147483647);
    EXPECT_EQ(depth({"a/b", "a/b/c"}), 3);
    EXPECT_EQ(depth({"a/b", "x/**/y"}), 2147483647);
    EXPECT_EQ(depth({"name"}), 1);
}

TEST_F(integrityScanThread, factoryFindsTheTypeWithoutCase)
{
    struct Row {
        const char* type;
        bool made;
    } const rows[] = {{"User", true}, {"user", true}, {"USER", true}, {"Registry", false}, {"Users", false}};
    for (const Row& row : rows) {
        log->Clear();
        ZRRpc::CSqlSubscan* sub = new ZRRpc::CSqlSubscan;
        sub->SetAttribute("entityType", row.type);
        std::unique_ptr<ZRAgent::CIntegrityScanThread> t(
            ZRAgent::CIntegrityScanThread::CreateIntegrityScanThread(nullptr, sub));
        EXPECT_EQ(static_cast<bool>(t), row.made) << row.type;
        if (!t) {
            delete sub;
            EXPECT_TRUE(log->Contains(std::string("Unknown/unsupported integrity monitoring entity type: '") +
                                      row.type + "'"));
        }
    }
}

TEST_F(integrityScanThread, checkpointComparisonAndKeyOrder)
{
    struct Row {
        int step;
        const char* checkpoint; // null: none
        int64_t setId;
        const char* key;
        int sign;
    } const rows[] = {
        {300000, "10:/b", 10, "/a", 0},
        {200000, nullptr, 10, "/a", -1},
        {200000, "12:/x", 10, "/a", 1},
        {200000, "3:/x", 10, "/a", -1},
        {200000, "9223372036854775807:/x", 1, "/a", 1}, // ids far apart keep their sign
        {200000, "0:/x", 10, "/a", 0},
        {200000, "10", 10, "/a", 0},
        {200000, "10:/b", 10, "/a", 1},
        {200000, "10:/a", 10, "/a", 0},
        {200000, "10:/a", 10, "/b", -1},
    };
    for (const Row& row : rows) {
        ZRRpc::CSqlSubscan* sub = new ZRRpc::CSqlSubscan;
        sub->SetAttribute("entityType", "User");
        if (row.checkpoint)
            sub->SetAttribute("checkpointInfo", row.checkpoint);
        ProbeScanner probe(sub);
        ZRRpc::CSqlUserEntitySet set;
        set.SetKey(row.setId);
        const int got = probe.CompareCheckpointInfoToEntity(row.step, set, row.key);
        EXPECT_EQ((got > 0) - (got < 0), row.sign) << (row.checkpoint ? row.checkpoint : "(none)") << " " << row.key;
    }
    ZRRpc::CSqlSubscan* sub = new ZRRpc::CSqlSubscan;
    ProbeScanner probe(sub);
    wxArrayString keys;
    for (const char* k : {"b-c", "b.c", "B", "b_c", "a"})
        keys.Add(k);
    probe.SortKeys(keys);
    std::vector<std::string> sorted;
    for (const wxString& k : keys)
        sorted.push_back(std::string(k.utf8_str()));
    EXPECT_EQ(sorted, (std::vector<std::string>{"B", "a", "b-c", "b.c", "b_c"}));
}

TEST_F(integrityScanThread, baselineRunsEveryStepAndWritesEveryEntity)
{
    const int64_t scanId = NewScan(0);
    EXPECT_TRUE(RunScanner());
    ExpectEveryEntityComplete(7);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE entitySetId = 2;"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleSeverity = 2 AND integrityRuleId = 4 "
                    "AND entityType = 'User' AND supercededBy IS NULL;"),
              7);
    // Two sets sharing a key: that key is gathered once for both rows.
    EXPECT_EQ(Gathered(), allKeys);
    std::unique_ptr<ZRRpc::CSqlSubscan> sub(LoadSubscan());
    EXPECT_EQ(sub->GetScanStep(), 999999999);
    EXPECT_TRUE(sub->HasAttribute("startTime"));
    EXPECT_TRUE(sub->HasAttribute("endTime"));
    EXPECT_TRUE(sub->IsNull("checkpointInfo"));
    EXPECT_EQ(sub->GetScanId(), scanId);
    // Equal values give equal hashes; the hash is SHA-1 sized.
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT attributeHash) FROM Entitys;"), 5);
}

TEST_F(integrityScanThread, scanForChangesTakesOnlyItsOwnTypesSets)
{
    const int64_t scanId = NewScan(1);
    // Set ids are per table: a File set 1 must not narrow the User scan.
    Db().ExecuteUpdate(wxString::Format(
        "INSERT INTO ScanEntitySetIds (scanId, entityType, entitySetId) VALUES (%lld, 'File', 1), (%lld, 'User', 2);",
        static_cast<long long>(scanId), static_cast<long long>(scanId)));
    EXPECT_TRUE(RunScanner());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE entitySetId = 1;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE entitySetId = 2;"), 2);
}

TEST_F(integrityScanThread, aStoppedScannerResumesAtItsCheckpoint)
{
    NewScan(0);
    StubScanner::s_stopAfterKeys = 2;
    EXPECT_FALSE(RunScanner());
    {
        std::unique_ptr<ZRRpc::CSqlSubscan> sub(LoadSubscan());
        EXPECT_EQ(sub->GetScanStep(), 300000);
        EXPECT_EQ(sub->GetCheckpointInfo(), "beta");
    }
    EXPECT_TRUE(RunScanner());
    EXPECT_EQ(Gathered(), allKeys); // each key once, in key order
    ExpectEveryEntityComplete(7);
}

// More keys than several reads of the next keys hold (those are read on a
// thread of their own while the keys before them are gathered): each key is
// gathered once and in key order, also when a failure takes the checkpoint
// back while a read is under way, and when the scanner stops and a new one
// resumes.
TEST_F(integrityScanThread, keysOfManyReadsAreGatheredInOrderAcrossARollbackAndAResume)
{
    std::vector<wxString> keys;
    for (int i = 0; i < 1500; ++i)
        keys.push_back(wxString::Format("k%04d", i));
    struct Row {
        const char* name;
        int failAfter; // gather calls before one fails; 0: none
        int stopAfter; // keys after which the scanner stops; 0: none
    } const rows[] = {{"straight", 0, 0}, {"one failure", 700, 0}, {"a stop", 0, 900}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Db().ExecuteUpdate("DELETE FROM Entitys; DELETE FROM Scans;");
        StubScanner::Reset();
        {
            std::lock_guard<std::mutex> hold(StubScanner::s_lock);
            StubScanner::s_keys = keys;
        }
        NewScan(0);
        StubScanner::s_callsBeforeFailing = row.failAfter;
        StubScanner::s_failGatherCalls = row.failAfter ? 1 : 0;
        StubScanner::s_stopAfterKeys = row.stopAfter;
        if (row.stopAfter) {
            EXPECT_FALSE(RunScanner());
        }
        EXPECT_TRUE(RunScanner());
        const std::vector<wxString> gathered = Gathered();
        // The rollback undid every key since the start: they are gathered
        // again, then every key after them.
        const size_t redone = row.failAfter;
        ASSERT_EQ(gathered.size(), keys.size() + redone);
        EXPECT_EQ(std::vector<wxString>(gathered.begin(), gathered.begin() + redone),
                  std::vector<wxString>(keys.begin(), keys.begin() + redone));
        EXPECT_EQ(std::vector<wxString>(gathered.begin() + redone, gathered.end()), keys);
        ExpectEveryEntityComplete(static_cast<int>(keys.size()));
    }
}

TEST_F(integrityScanThread, databaseFailuresAreRetriedFromTheCommittedState)
{
    struct Row {
        const char* name;
        int succeedFirst;
        int failures;
        int completeEntities; // with a hash and an attribute
        const char* givenUp;  // null: none
    } const rows[] = {
        // Two keys are rolled back with the failing third and redone.
        {"transient", 2, 1, 7, nullptr},
        {"five in a row", 0, 5, 7, nullptr},
        {"six in a row", 0, 6, 6, "Giving up on User 'alpha' after 6 consecutive failures"},
        // Failures of the key that fails and of the keys redone after its
        // rollback add up.
        {"six across a rollback", 2, 6, 6, "Giving up on User 'alpha' after 6 consecutive failures"},
    };
    for (const Row& row : rows) {
        Db().ExecuteUpdate("DELETE FROM Entitys; DELETE FROM Scans;");
        StubScanner::Reset();
        {
            std::lock_guard<std::mutex> hold(StubScanner::s_lock);
            StubScanner::s_keys = allKeys;
        }
        log->Clear();
        NewScan(0);
        StubScanner::s_callsBeforeFailing = row.succeedFirst;
        StubScanner::s_failGatherCalls = row.failures;
        EXPECT_TRUE(RunScanner()) << row.name;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), 7) << row.name;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE length(attributeHash) = 20;"), row.completeEntities)
            << row.name;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Attributes;"), row.completeEntities) << row.name;
        EXPECT_TRUE(log->Contains("!3010!User scanner accessing si.db for ")) << row.name;
        EXPECT_EQ(log->Contains("Giving up on"), row.givenUp != nullptr) << row.name << Joined(log->Messages());
        if (row.givenUp) {
            EXPECT_TRUE(log->Contains(row.givenUp)) << row.name << Joined(log->Messages());
        }
    }
}

// A baseline writes the keys' rows on a writer thread, several keys to a
// job, behind the keys being gathered: after a write fails the keys since
// the last commit are redone one to a job, so that the failure is reported
// for its own key, and a key whose write always fails is given up after as
// many failures as a key whose gathering fails.
TEST_F(integrityScanThread, aFailingWriteIsRetriedAndGivenUpForItsOwnKey)
{
    // The first key, and one behind keys of the same transaction: those keys
    // are rolled back with it each time and still get their rows.
    for (const char* failing : {"alpha", "charlie"}) {
        SCOPED_TRACE(failing);
        Db().ExecuteUpdate("DELETE FROM Entitys; DELETE FROM Scans;");
        log->Clear();
        Db().ExecuteUpdate(wxString::Format("CREATE TRIGGER FailOne BEFORE INSERT ON Attributes WHEN NEW.value = "
                                            "'%s' BEGIN SELECT RAISE(ABORT, 'injected write fault'); END;",
                                            failing));
        NewScan(0);
        EXPECT_TRUE(RunScanner());
        Db().ExecuteUpdate("DROP TRIGGER FailOne;");
        EXPECT_TRUE(log->Contains(std::string("!3010!User scanner accessing si.db for ") + failing + ": "))
            << Joined(log->Messages());
        EXPECT_TRUE(log->Contains(std::string("Giving up on User '") + failing + "' after 6 consecutive failures"))
            << Joined(log->Messages());
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), 7);
        EXPECT_EQ(Count(wxString::Format("SELECT COUNT(*) FROM Entitys WHERE keyCanonical <> '%s' AND "
                                         "length(attributeHash) = 20;",
                                         failing)),
                  6);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Attributes;"), 6);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Attributes a JOIN Entitys e USING (entityId) WHERE a.value <> e.key;"),
                  0);
    }
}

TEST_F(integrityScanThread, anExceptionLeavingOnRunEndsOnlyTheScanner)
{
    NewScan(0);
    StubScanner::s_throwInMatch = 1;
    EXPECT_FALSE(RunScanner());
    EXPECT_TRUE(log->Contains("Thread StubScanner ended by an exception: stand-in scanner fault"))
        << Joined(log->Messages());
    std::unique_ptr<ZRRpc::CSqlSubscan> sub(LoadSubscan());
    EXPECT_EQ(sub->GetScanStep(), 200000);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), 0);
    // The next scanner on the row completes it.
    EXPECT_TRUE(RunScanner());
    ExpectEveryEntityComplete(7);
}

TEST_F(integrityScanThread, aMissingScanAbortsTheTypesScan)
{
    NewScan(0);
    Db().ExecuteUpdate("DELETE FROM Scans;");
    Db().ExecuteUpdate(wxString::Format("INSERT INTO Subscans (subscanId, scanId, entityType, scanStep) "
                                        "VALUES (%lld, 99, 'User', 0);",
                                        static_cast<long long>(subscanId)));
    EXPECT_TRUE(RunScanner());
    EXPECT_TRUE(log->Contains("Unable to retrieve data for scan ID 99;"));
    EXPECT_TRUE(log->Contains("3010|User scan aborted"));
    std::unique_ptr<ZRRpc::CSqlSubscan> sub(LoadSubscan());
    EXPECT_EQ(sub->GetScanStep(), 999999999);
    EXPECT_TRUE(sub->IsNull("endTime"));
}
