// Change detection on a real tree: a baseline, changes an operator makes,
// a scan for changes, and the events it reports; candidates left by scans
// that never finish; a scan stopped while settling deletions.
#include "FileScanFixture.h"

#include "FakeSyslogSource.h"
#include "FileIntegrityScanThread.h"
#include "Syslogger.h"

#include <functional>

using namespace integritytest;

namespace {

class integrityChangeDetection : public FileScanTest
{
protected:
    // Events whose keys lie below `dir`, with that prefix dropped.
    std::multiset<std::string> EventsBelow(const std::multiset<std::string>& events, const std::string& dir)
    {
        std::multiset<std::string> out;
        const std::string prefix = dir + "/";
        for (std::string e : events) {
            if (e.find(prefix) == std::string::npos)
                continue;
            size_t at;
            while ((at = e.find(prefix)) != std::string::npos)
                e.erase(at, prefix.size());
            out.insert(e);
        }
        return out;
    }
    int Candidates() { return Count("SELECT COUNT(*) FROM Entitys WHERE supercededBy = 0;"); }
};

const std::string k17 = "seventeen bytes!!"; // 17 bytes: renames are found by content
const std::string k16 = "sixteen bytes!!!";  // 16 bytes: too short for that

} // namespace

TEST_F(integrityChangeDetection, eachChangeIsReportedOnceAsItsKind)
{
    struct Case {
        const char* dir;
        std::function<void(FileScanTest&, const std::string&)> before, change;
        std::multiset<std::string> events;
    };
    auto write = [](const std::string& name, const std::string& content) {
        return [=](FileScanTest& t, const std::string& d) { t.Write(d + "/" + name, content + d); };
    };
    auto rename = [](const std::string& from, const std::string& to) {
        return [=](FileScanTest& t, const std::string& d) { t.Rename(d + "/" + from, d + "/" + to); };
    };
    auto nothing = [](FileScanTest&, const std::string&) {};
    // Contents end in the case's directory name, so that no two cases
    // share a digest.
    const std::vector<Case> cases = {
        {"unchanged", write("a", k17), nothing, {}},
        {"content", write("a", k17), write("a", "other " + k17), {"updated a -> a"}},
        {"renamed16", write("a", k16.substr(0, 7)), rename("a", "b"), {"created  -> b", "deleted a -> "}},
        {"renamed17", write("a", k17), rename("a", "b"), {"renamed a -> b"}},
        {"twinRenamed",
         [&](FileScanTest& t, const std::string& d) { write("a", k17)(t, d), write("b", k17)(t, d); },
         rename("a", "c"),
         {"created  -> c", "deleted a -> "}},
        {"copiedTwiceDeleted", write("a", k17),
         [&](FileScanTest& t, const std::string& d) {
             write("b", k17)(t, d), write("c", k17)(t, d);
             t.Remove(d + "/a");
         },
         {"deleted a -> ", "created  -> b", "created  -> c"}},
        {"copyBeside", write("a", k17), write("b", k17), {"created  -> b"}},
        {"created", nothing, write("new", "x"), {"created  -> new"}},
        {"deleted", write("a", "x"), [](FileScanTest& t, const std::string& d) { t.Remove(d + "/a"); },
         {"deleted a -> "}},
    };
    std::vector<std::string> rules;
    int id = 0;
    for (const Case& c : cases) {
        Mkdir(c.dir);
        c.before(*this, c.dir);
        rules.push_back(FileRule(++id, "FileSet", Path(c.dir), "size,sha256"));
    }
    Ingest(rules);
    Scan(0);
    EXPECT_TRUE(Events().empty());
    const std::set<std::string> baseline = Keys();
    for (const Case& c : cases)
        c.change(*this, c.dir);
    Scan(1);
    const std::multiset<std::string> events = Events();
    for (const Case& c : cases)
        EXPECT_EQ(EventsBelow(events, c.dir), c.events) << c.dir;
    EXPECT_EQ(Candidates(), 0);
    // The unchanged file keeps its baseline row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE key LIKE '%/unchanged/a' AND supercededBy IS NULL AND "
                    "entityId < (SELECT startingHighestExistingEntityId FROM Scans ORDER BY scanId DESC LIMIT 1);"),
              1);

    // A rebuild reports nothing and leaves one current row per key.
    const int before = Count("SELECT COUNT(*) FROM Entitys WHERE supercededBy IS NULL;");
    Scan(0);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE supercededBy IS NULL;"), before);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT key FROM Entitys WHERE supercededBy IS NULL GROUP BY key "
                    "HAVING COUNT(*) > 1);"),
              0);
    (void)baseline;
}

TEST_F(integrityChangeDetection, aScanLimitedToOneRuleComparesOnlyThatRulesBaseline)
{
    Mkdir("one");
    Mkdir("two");
    Write("one/a", "1");
    Write("two/a", "2");
    Ingest({FileRule(1, "FileSet", Path("one"), "sha256"), FileRule(2, "FileSet", Path("two"), "sha256")});
    Scan(0);
    Write("one/a", "changed");
    Remove("two/a");
    Scan(1, {"File"}, {2});
    EXPECT_EQ(Events(), (std::multiset<std::string>{"deleted two/a -> "}));
    EXPECT_EQ(Candidates(), 0);
    Scan(1);
    EXPECT_EQ(Events(), (std::multiset<std::string>{"updated one/a -> one/a"}));
}

TEST_F(integrityChangeDetection, candidatesOfAnAbortedScanDoNotTurnIntoDeletionsLater)
{
    Mkdir("one");
    Mkdir("two");
    Write("one/a", "1");
    Write("two/b", "2");
    Ingest({FileRule(1, "FileSet", Path("one"), "sha256"), FileRule(2, "FileSet", Path("two"), "sha256")});
    Scan(0);
    // A base-directory expression that does not compile aborts the type's
    // subscan after step 100000 made the baseline candidates.
    Db().ExecuteUpdate("UPDATE FileSets SET directoryRegEx = '(' WHERE integrityRuleId = 2;");
    Scan(1);
    EXPECT_EQ(Candidates(), 0);
    Db().ExecuteUpdate("UPDATE FileSets SET directoryRegEx = NULL WHERE integrityRuleId = 2;");
    // Neither a scan of the other rule, nor a rebuild and a full scan for
    // changes, report the untouched file of rule 1 as deleted.
    Scan(1, {"File"}, {2});
    EXPECT_TRUE(Events().empty());
    Scan(0);
    Scan(1);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(Keys(), (std::set<std::string>{"one/a", "two/b"}));
}

namespace {

// A file scanner that stops itself after gathering a number of keys, as
// if the agent had stopped there.
class StopInGather : public ZRAgent::CFileIntegrityScanThread
{
public:
    using CFileIntegrityScanThread::CFileIntegrityScanThread;
    static ZRAgent::CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* s) { return new StopInGather(s); }
    static int s_keys;

protected:
    void GatherAttributes(const wxString& key, ZRAgent::EntityInfoList& entities) override
    {
        CFileIntegrityScanThread::GatherAttributes(key, entities);
        if (--s_keys == 0)
            requestExit();
    }
};
int StopInGather::s_keys = 0;

} // namespace

TEST_F(integrityChangeDetection, aSubscanGivenUpMidwayLeavesASoundBaseline)
{
    Mkdir("d");
    for (const char* n : {"a", "b", "c", "e"})
        Write(std::string("d/") + n, n);
    Ingest({FileRule(1, "FileSet", Path("d"), "sha256")});
    Scan(0);
    Write("d/a", "changed"); // gathered before the stop: reported then
    Write("d/e", "changed"); // after it: reported by the next scan
    ZRAgent::CIntegrityScanThread::RegisterScanner("File", &StopInGather::Make);
    StopInGather::s_keys = 2;
    expectFinished = false;
    Scan(1);
    expectFinished = true;
    ZRAgent::CIntegrityScanThread::RegisterScanner("File", nullptr);
    EXPECT_EQ(Events(), (std::multiset<std::string>{"updated d/a -> d/a"}));
    EXPECT_EQ(Candidates(), 2);

    // Given up there: what it left half done is undone.
    std::unique_ptr<ZRRpc::CSqlSubscan> stored(new ZRRpc::CSqlSubscan);
    stored->SetKey(lastSubscans.front());
    ASSERT_TRUE(ZRAgent::SqlLoad(Db(), *stored));
    EXPECT_EQ(stored->GetScanStep(), 300000);
    ZRAgent::CIntegrityScanThread::AbandonSubscan(Db(), *stored);
    EXPECT_EQ(Candidates(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE supercededBy IS NULL;"), 4);
    Scan(1);
    EXPECT_EQ(Events(), (std::multiset<std::string>{"updated d/e -> d/e"}));
}

namespace {

// The syslog settings of the test: lines to a loopback port nothing
// listens on, and the scanner stopped (through the host) by the first.
class StopAfterFirstLine : public agenttest::FakeSyslogSource
{
public:
    explicit StopAfterFirstLine(TestHost& host) : m_host(host)
    {
        format = 1;
        identity = "host";
        hostId = 1;
        ZRAgent::SetSyslogConfigSource(this);
    }
    ~StopAfterFirstLine() override { ZRAgent::SetSyslogConfigSource(nullptr); }
    bool GetConfigurationTick(uint32_t& t) const override
    {
        m_host.terminating = true;
        t = 1;
        return true;
    }

private:
    TestHost& m_host;
};

} // namespace

TEST_F(integrityChangeDetection, aScanStoppedWhileSettlingDeletionsReportsEachOnce)
{
    Mkdir("d");
    for (const char* n : {"a", "b", "c", "keep"})
        Write(std::string("d/") + n, n);
    Ingest({FileRule(1, "FileSet", Path("d"), "sha256")});
    Scan(0);
    for (const char* n : {"a", "b", "c"})
        Remove(std::string("d/") + n);
    int64_t subscan = 0;
    {
        StopAfterFirstLine stopper(host);
        subscan = NewSubscan("File", 1, ScanStartingId()).subscanId;
        eventMark = Count("SELECT COALESCE(MAX(integrityEventId), 0) FROM IntegrityEvents;");
        EXPECT_FALSE(RunSubscan(subscan));
    }
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(Count(wxString::Format("SELECT scanStep FROM Subscans WHERE subscanId = %lld;",
                                     static_cast<long long>(subscan))),
              400000);
    host.terminating = false;
    EXPECT_TRUE(RunSubscan(subscan));
    EXPECT_EQ(Events(), (std::multiset<std::string>{"deleted d/a -> ", "deleted d/b -> ", "deleted d/c -> "}));
    EXPECT_EQ(Count(wxString::Format("SELECT numEntitiesDeleted FROM Subscans WHERE subscanId = %lld;",
                                     static_cast<long long>(subscan))),
              3);
}
