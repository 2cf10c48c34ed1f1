// Realtime scans on a real tree: change records written into si.db as the
// on-change thread writes them, applied by the file and directory
// scanners' realtime step, reported as events and CEF lines and removed.
#include "FileScanFixture.h"

#include "FileIntegrityScanThread.h"
#include "LoopbackSyslog.h"

#include <functional>

using namespace integritytest;

namespace {

const int kBaseChanged = -1000000;

// One ChangeDetails row; times are ms since 1970.
struct Detail {
    int change;
    int64_t first, last;
    std::string oldRel; // the key before a rename, relative to the root; empty for none
    std::string user, process;
};

class integrityRealtimeChanges : public FileScanTest
{
protected:
    // The entitySetIds text of a type's sets with onChange=1, made so.
    std::string OnChangeSets(const std::string& type)
    {
        Db().ExecuteUpdate(wxString::Format("UPDATE %sSets SET onChange = 1;", type));
        std::string ids;
        wxSQLite3ResultSet rows =
            Db().ExecuteQuery(wxString::Format("SELECT entitySetId FROM %sSets ORDER BY entitySetId;", type));
        while (rows.NextRow())
            ids += (ids.empty() ? "(" : ",") + rows.GetAsString(0).ToStdString();
        return ids + ")";
    }
    // The records of one key, as the on-change thread writes them.
    void Record(const std::string& type, const std::string& rel, const std::string& setIds,
                const std::vector<Detail>& details)
    {
        wxSQLite3Statement change = Db().PrepareStatement(
            "INSERT INTO RealtimeChanges (entityType, keyCanonical, entitySetIds) VALUES (?1, ?2, ?3);");
        change.Bind(1, wxString(type));
        change.Bind(2, wxString::FromUTF8(Path(rel).c_str()));
        change.Bind(3, wxString(setIds));
        change.ExecuteUpdate();
        const wxLongLong id = Db().GetLastRowId();
        for (const Detail& d : details) {
            wxSQLite3Statement st = Db().PrepareStatement(
                "INSERT INTO ChangeDetails (realtimeChangeId, change, whenChangedFirst, whenChangedLast, "
                "keyCanonicalOld, user, process) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);");
            st.Bind(1, id);
            st.Bind(2, d.change);
            st.Bind(3, wxLongLong(d.first));
            st.Bind(4, wxLongLong(d.last));
            st.Bind(5, d.oldRel.empty() ? wxString() : wxString::FromUTF8(Path(d.oldRel).c_str()));
            st.Bind(6, wxString(d.user));
            st.Bind(7, wxString(d.process));
            st.ExecuteUpdate();
        }
    }
    int Records() { return Count("SELECT COUNT(*) FROM RealtimeChanges;") + Count("SELECT COUNT(*) FROM ChangeDetails;"); }
    // Rows that name a newer version that does not exist, and attributes
    // of no row: what a half-undone key would leave.
    int Dangling()
    {
        return Count("SELECT COUNT(*) FROM Entitys e WHERE supercededBy > 0 AND NOT EXISTS "
                     "(SELECT 1 FROM Entitys n WHERE n.entityId = e.supercededBy);") +
               Count("SELECT COUNT(*) FROM Attributes a WHERE NOT EXISTS (SELECT 1 FROM Entitys e WHERE "
                     "e.entityId = a.entityId);");
    }
    // The user, process and time of the event of a change below `rel`.
    std::string EventWho(int change, const std::string& rel)
    {
        wxSQLite3Statement st = Db().PrepareStatement(
            "SELECT user, process, recorded, severity FROM IntegrityEvents WHERE change = ?1 AND key LIKE ?2 AND "
            "integrityEventId > ?3;");
        st.Bind(1, change);
        st.Bind(2, wxString::FromUTF8(("%" + rel).c_str()));
        st.Bind(3, eventMark);
        wxSQLite3ResultSet row = st.ExecuteQuery();
        if (!row.NextRow())
            return "none";
        return row.GetAsString(0).ToStdString() + "|" + row.GetAsString(1).ToStdString() + "|" +
               row.GetAsString(2).ToStdString() + "|" + row.GetAsString(3).ToStdString();
    }
    int64_t WhenScanned(const std::string& rel)
    {
        wxSQLite3Statement st =
            Db().PrepareStatement("SELECT whenScanned FROM Entitys WHERE key = ?1 AND supercededBy IS NULL;");
        st.Bind(1, wxString::FromUTF8(Path(rel).c_str()));
        wxSQLite3ResultSet row = st.ExecuteQuery();
        return row.NextRow() ? row.GetInt64(0).GetValue() : -1;
    }
};

const std::string k17 = "seventeen bytes!!";

} // namespace

TEST_F(integrityRealtimeChanges, eachRecordIsAppliedReportedAndRemoved)
{
    struct Case {
        const char* name;
        std::function<void(integrityRealtimeChanges&)> before, change;
        std::function<std::vector<Detail>()> details;
        std::multiset<std::string> events;
        std::string setIds = "*"; // "*": the sets of the rule
        std::string keyRel = ""; // empty: <name>/a
    };
    auto write = [](const std::string& rel, const std::string& content) {
        return [=](integrityRealtimeChanges& t) { t.Write(rel, content); };
    };
    auto nothing = [](integrityRealtimeChanges&) {};
    auto details = [](std::vector<Detail> d) { return [=]() { return d; }; };
    const std::vector<Case> cases = {
        {"created", nothing, write("created/a", "new"), details({{1, 1000, 1001, "", "root", "touch"}}),
         {"created  -> created/a"}},
        // The two updates name nobody: condensed away, the creation is last
        // and gathers the attributes.
        {"createdThenSilentUpdates", nothing, write("createdThenSilentUpdates/a", "new"),
         details({{1, 1000, 1000, "", "", ""}, {2, 1100, 1150, "", "", ""}, {2, 1200, 1250, "", "", ""}}),
         {"created  -> createdThenSilentUpdates/a"}},
        {"threeUsers", write("threeUsers/a", "old"), write("threeUsers/a", "newer"),
         details({{2, 2000, 2010, "", "bob", "vi"}, {2, 2100, 2110, "", "alice", ""}, {2, 2200, 2290, "", "carol", "vi"}}),
         {"updated threeUsers/a -> threeUsers/a"}},
        {"unchanged", write("unchanged/a", "same"), nothing, details({{2, 3000, 3000, "", "bob", ""}}), {}},
        {"updateOfUnknownKey", nothing, write("updateOfUnknownKey/a", "new"), details({{2, 3000, 3000, "", "bob", ""}}),
         {"created  -> updateOfUnknownKey/a"}},
        {"deleted", write("deleted/a", "x"), [](integrityRealtimeChanges& t) { t.Remove("deleted/a"); },
         details({{3, 4000, 4000, "", "", ""}}), {"deleted deleted/a -> "}},
        {"renamedFromOldKey", write("renamedFromOldKey/old", k17),
         [](integrityRealtimeChanges& t) { t.Rename("renamedFromOldKey/old", "renamedFromOldKey/a"); },
         details({{4, 5000, 5000, "renamedFromOldKey/old", "", ""}}),
         {"renamed renamedFromOldKey/old -> renamedFromOldKey/a"}},
        // Without the old key the key's own rows are the ones renamed.
        {"renamedWithoutOldKey", write("renamedWithoutOldKey/a", "x"), nothing, details({{4, 5000, 5000, "", "", ""}}),
         {"renamed renamedWithoutOldKey/a -> renamedWithoutOldKey/a"}},
        {"createdThenDeleted", nothing, nothing, details({{1, 6000, 6000, "", "", ""}, {3, 6100, 6100, "", "", ""}}),
         {"created  -> createdThenDeleted/a", "deleted createdThenDeleted/a -> "}},
        {"baseChanged", write("baseChanged/a", "x"), nothing, details({{kBaseChanged, 7000, 7000, "", "", ""}}), {}},
        {"unreadableSetIds", write("unreadableSetIds/a", "x"), write("unreadableSetIds/a", "changed"),
         details({{2, 8000, 8000, "", "bob", ""}}), {}, "(1,x)"},
        // A key that is in no set any more leaves the sets it was in.
        {"inNoSet", write("inNoSet/a", "x"), nothing, details({{2, 9000, 9000, "", "bob", ""}}), {"deleted inNoSet/a -> "},
         ""},
        {"otherCode", write("otherCode/a", "x"), write("otherCode/a", "changed"), details({{7, 9500, 9500, "", "", ""}}),
         {}},
    };
    for (const Case& c : cases) {
        Mkdir(c.name);
        c.before(*this);
    }
    Ingest({FileRule(1, "FileSet", root, "size,sha256")});
    Scan(0);
    const std::string sets = OnChangeSets("File");
    for (const Case& c : cases) {
        c.change(*this);
        Record("File", c.keyRel.empty() ? std::string(c.name) + "/a" : c.keyRel, c.setIds == "*" ? sets : c.setIds,
               c.details());
    }
    LoopbackSyslog syslog(1);
    Scan(2);
    const std::multiset<std::string> events = Events();
    for (const Case& c : cases) {
        std::multiset<std::string> mine;
        for (const std::string& e : events)
            if (e.find(std::string(" ") + c.name + "/") != std::string::npos)
                mine.insert(e);
        EXPECT_EQ(mine, c.events) << c.name;
    }
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(Dangling(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT key FROM Entitys WHERE supercededBy IS NULL GROUP BY key "
                    "HAVING COUNT(*) > 1);"),
              0);

    // Who and when: the run's users and processes, its first time; the
    // row's scan time is the run's last.
    EXPECT_EQ(EventWho(2, "threeUsers/a"), "alice\nbob\ncarol|vi|2000|2");
    EXPECT_EQ(WhenScanned("threeUsers/a"), 2290);
    EXPECT_EQ(EventWho(1, "created/a"), "root|touch|1000|2");
    EXPECT_EQ(Attributes("threeUsers/a").count("size=5"), 1u);
    EXPECT_EQ(Attributes("createdThenSilentUpdates/a").count("size=3"), 1u);
    // The unchanged file keeps its baseline row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE key LIKE '%/unchanged/a' AND supercededBy IS NULL AND "
                    "entityId < (SELECT startingHighestExistingEntityId FROM Scans ORDER BY scanId DESC LIMIT 1);"),
              1);
    // A changed search base queues the key's sets for the next scan for
    // changes; records of unreadable set ids are dropped unapplied.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ScanEntitySetIds WHERE scanId IS NULL AND entityType = 'File';"), 1);
    EXPECT_EQ(Keys().count("unreadableSetIds/a"), 1u);
    EXPECT_EQ(Keys().count("createdThenDeleted/a"), 0u);

    const std::string head = "CEF:0|Vendor|Agent|9.0.0.3500|1|rule1|6|cn1=42 act=";
    EXPECT_EQ(syslog.Lines(),
              (std::multiset<std::string>{
                  head + "created fname=" + Path("created/a"), head + "created fname=" + Path("createdThenSilentUpdates/a"),
                  head + "updated fname=" + Path("threeUsers/a") + " msg=sha256,size",
                  head + "created fname=" + Path("updateOfUnknownKey/a"), head + "deleted fname=" + Path("deleted/a"),
                  head + "renamed fname=" + Path("renamedFromOldKey/old") + " -> " + Path("renamedFromOldKey/a"),
                  head + "renamed fname=" + Path("renamedWithoutOldKey/a") + " -> " + Path("renamedWithoutOldKey/a"),
                  head + "created fname=" + Path("createdThenDeleted/a"),
                  head + "deleted fname=" + Path("createdThenDeleted/a"), head + "deleted fname=" + Path("inNoSet/a")}));
}

TEST_F(integrityRealtimeChanges, aRenamedDirectoryMovesTheFilesBelowIt)
{
    // "_" and "%" are matched literally; "dxz" would match "d_%" as a
    // pattern, "D_%" without case.
    for (const char* d : {"d_%", "d_%/sub", "dxz", "D_%", "d_%other"})
        Mkdir(d);
    for (const char* f : {"d_%/f1", "d_%/sub/f2", "dxz/f", "D_%/f", "d_%other/f"})
        Write(f, f);
    Ingest({FileRule(1, "DirectorySet", root, "permissions"), FileRule(2, "FileSet", root, "size,sha256"),
            FileRule(3, "FileSet", root, "size")});
    Scan(0, {"Directory", "File"});
    const std::set<std::string> before = Attributes("d_%/sub/f2");
    const std::string dirSets = OnChangeSets("Directory");
    OnChangeSets("File");
    // Rule 3's files are not monitored on change: they stay where they were.
    Db().ExecuteUpdate("UPDATE FileSets SET onChange = 0 WHERE integrityRuleId = 3;");
    Rename("d_%", "e_%");
    Record("Directory", "e_%", dirSets, {{4, 1000, 1000, "d_%", "bob", "mv"}});
    Scan(2, {"Directory"});
    EXPECT_EQ(Events(), (std::multiset<std::string>{"renamed d_% -> e_%", "renamed d_%/f1 -> e_%/f1",
                                                    "renamed d_%/sub/f2 -> e_%/sub/f2"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM IntegrityEvents WHERE user = 'bob' AND process = 'mv' AND recorded = 1000;"), 3);
    EXPECT_EQ(Keys("File"), (std::set<std::string>{"e_%/f1", "e_%/sub/f2", "d_%/f1", "d_%/sub/f2", "dxz/f", "D_%/f",
                                                   "d_%other/f"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE key LIKE '%/e|_|%/%' ESCAPE '|' AND supercededBy IS NULL AND "
                    "integrityRuleId = 2;"),
              2);
    // The copy keeps the attributes and the hash of the row it replaces.
    const std::set<std::string> after = Attributes("e_%/sub/f2");
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys n JOIN Entitys o ON o.supercededBy = n.entityId WHERE "
                    "n.attributeHash = o.attributeHash AND n.entityType = 'File';"),
              2);
    EXPECT_EQ(Dangling(), 0);
    EXPECT_EQ(Records(), 0);
}

namespace {

// A file scanner whose attribute gathering fails with a database error a
// number of times, then works; or asks itself to stop after its first key.
class FaultyScanner : public ZRAgent::CFileIntegrityScanThread
{
public:
    using CFileIntegrityScanThread::CFileIntegrityScanThread;
    static ZRAgent::CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* s) { return new FaultyScanner(s); }
    static int s_failures;
    static bool s_stopAfterFirstKey;

protected:
    void GatherAttributes(const wxString& key, ZRAgent::EntityInfoList& entities) override
    {
        if (s_failures > 0) {
            --s_failures;
            throw wxSQLite3Exception(WXSQLITE_ERROR, "injected fault");
        }
        CFileIntegrityScanThread::GatherAttributes(key, entities);
        if (s_stopAfterFirstKey)
            requestExit();
    }
};
int FaultyScanner::s_failures = 0;
bool FaultyScanner::s_stopAfterFirstKey = false;

struct RegisterFaulty {
    RegisterFaulty() { ZRAgent::CIntegrityScanThread::RegisterScanner("File", &FaultyScanner::Make); }
    ~RegisterFaulty()
    {
        ZRAgent::CIntegrityScanThread::RegisterScanner("File", nullptr);
        FaultyScanner::s_failures = 0;
        FaultyScanner::s_stopAfterFirstKey = false;
    }
};

} // namespace

TEST_F(integrityRealtimeChanges, aFailedAttributePhaseRedoesTheWholeKey)
{
    // Given up after six failures, the key is applied without gathering:
    // the update's placeholder equals the creation's, so it reports nothing.
    struct Case {
        int failures;
        bool hashed; // the last row's attributes were gathered
    } const cases[] = {{1, true}, {6, false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string rel = "k" + std::to_string(++n);
        Write(rel, "before");
        Ingest({FileRule(1, "FileSet", root, "size,sha256")});
        Scan(0);
        const std::string sets = OnChangeSets("File");
        Remove(rel);
        Write(rel, "after");
        // The creation is not last: a placeholder row, replaced by the
        // update's row, which the failures hit.
        Record("File", rel, sets, {{3, 100, 100, "", "", ""}, {1, 200, 200, "", "", ""}, {2, 300, 300, "", "bob", ""}});
        RegisterFaulty faulty;
        FaultyScanner::s_failures = c.failures;
        Scan(2);
        std::multiset<std::string> expected{"deleted " + rel + " -> ", "created  -> " + rel};
        if (c.hashed)
            expected.insert("updated " + rel + " -> " + rel);
        EXPECT_EQ(Events(), expected) << c.failures;
        EXPECT_EQ(Dangling(), 0) << c.failures;
        EXPECT_EQ(Records(), 0) << c.failures;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE supercededBy IS NULL AND entityType = 'File';"), n)
            << c.failures;
        EXPECT_EQ(Attributes(rel).count("size=5"), c.hashed ? 1u : 0u) << c.failures;
    }
}

TEST_F(integrityRealtimeChanges, aScannerStoppedBetweenKeysLeavesTheRestForTheNext)
{
    for (const char* f : {"a", "b", "c"})
        Write(f, "old");
    Ingest({FileRule(1, "FileSet", root, "size,sha256")});
    Scan(0);
    const std::string sets = OnChangeSets("File");
    for (const char* f : {"a", "b", "c"}) {
        Write(f, "newer");
        Record("File", f, sets, {{2, 100, 100, "", "bob", ""}});
    }
    {
        RegisterFaulty faulty;
        FaultyScanner::s_stopAfterFirstKey = true;
        expectFinished = false;
        Scan(2);
    }
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges;"), 2);
    EXPECT_EQ(Count(wxString::Format("SELECT scanStep FROM Subscans WHERE subscanId = %lld;",
                                     static_cast<long long>(lastSubscans[0]))),
              250000);
    EXPECT_TRUE(RunSubscan(lastSubscans[0]));
    EXPECT_EQ(Events(), (std::multiset<std::string>{"updated a -> a", "updated b -> b", "updated c -> c"}));
    EXPECT_EQ(Records(), 0);
}
