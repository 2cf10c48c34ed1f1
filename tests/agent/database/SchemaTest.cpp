// The schema pass: creation, upgrades, replacement of newer files, identity
// rows, and the figures the manager asks for.
#include "DbTestSupport.h"
#include "SchemaSupport.h"

#include "AgentApp.h"
#include "DatabaseSchema.h"

#include "rpc/DatabaseInfo.h"
#include "files.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

using ZRAgent::CSqliteDatabase;
using namespace dbtest;
using qva::test::ReadFile;

namespace {

const char* const kNames[] = {"agent", "lca", "si", "am", "urep"};

int UserVersion(int id)
{
    CSqliteDatabase db;
    EXPECT_TRUE(db.Open(id, WXSQLITE_JOURNALMODE_WAL));
    return db.ExecuteScalar("PRAGMA user_version;");
}

// Runs `sql` on a new file of database `id`.
void MakeFixture(int id, const std::string& sql)
{
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(id, WXSQLITE_JOURNALMODE_WAL));
    db.ExecuteUpdate(wxString::FromUTF8(sql.c_str()));
}

int CountMessages(CaptureLog* log, const std::string& part)
{
    int n = 0;
    for (const std::string& m : log->Messages())
        if (m.find(part) != std::string::npos)
            n++;
    return n;
}

} // namespace

class Schema : public DbTest {};

// A new database of every id is created at its version in one script, gets
// one identity row, and has exactly the objects of its golden file.
TEST_F(Schema, freshDatabasesMatchTheirGoldenDump)
{
    for (int id = 0; id < 5; id++) {
        log->Clear();
        ASSERT_TRUE(ZRAgent::DoDatabase(id, *ZRAgent::sqlSchemaVersion[id], ZRAgent::sqlSchema[id])) << id;
        EXPECT_EQ(CountMessages(log, "Updating database"), 1) << id;
        EXPECT_TRUE(log->Contains(wxString::Format("from schema version 0 to version %d", *ZRAgent::sqlSchemaVersion[id])
                                      .ToStdString()));
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(id, WXSQLITE_JOURNALMODE_WAL, true));
        EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), *ZRAgent::sqlSchemaVersion[id]);
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM DatabaseInfo;"), 1);
        EXPECT_EQ(db.ExecuteScalar("PRAGMA page_size;"), 4096);
        const std::string golden = std::string(QVA_DB_GOLDEN_DIR) + "/" + kNames[id] + ".txt";
        const std::string dump = SchemaDump(db);
        if (std::getenv("QVA_UPDATE_GOLDEN"))
            std::ofstream(golden) << dump;
        EXPECT_EQ(dump, ReadFile(golden)) << golden;
    }
    // A second pass changes nothing and writes no second identity row.
    ASSERT_TRUE(ZRAgent::PerformSchemaManagement(true, true));
    for (int id = 0; id < 5; id++) {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(id, WXSQLITE_JOURNALMODE_WAL, true));
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM DatabaseInfo;"), 1) << id;
    }
}

TEST_F(Schema, identityRowHoldsGuidTimeHostAndPlatform)
{
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent));
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL, true));
    wxSQLite3ResultSet r = db.ExecuteQuery("SELECT guid, creationTime, createdOnHostname, agentPlatform FROM DatabaseInfo;");
    ASSERT_TRUE(r.NextRow());
    EXPECT_EQ(r.GetAsString(0).length(), 36u);
    EXPECT_GT(r.GetInt64(1).GetValue(), 1600000000000LL);
    EXPECT_FALSE(r.GetAsString(2).empty());
    EXPECT_FALSE(r.GetAsString(3).empty());
}

// Version 1 (no DatabaseInfo, no Settings) goes through [1] and [2].
TEST_F(Schema, agentVersionOneIsRaisedByTwoScripts)
{
    std::string v1 = WithoutLines(ZRAgent::sqlSchemaAgent[0], {"DatabaseInfo", "Settings"});
    v1 = Replace(v1, "PRAGMA user_version = 3;", "PRAGMA user_version = 1;");
    MakeFixture(ZRAgent::DB_AGENT, v1 + "INSERT INTO AgentEvents (jTime, code) VALUES (1000, 5005);");
    ASSERT_EQ(UserVersion(ZRAgent::DB_AGENT), 1);
    log->Clear();
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent));
    EXPECT_EQ(CountMessages(log, "Updating database"), 2);
    EXPECT_TRUE(log->Contains("from schema version 1 to version 2"));
    EXPECT_TRUE(log->Contains("from schema version 2 to version 3"));
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 3);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM DatabaseInfo;"), 1);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM AgentEvents;"), 1);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master WHERE name='Settings_Name';"), 1);
}

// Every older version of the event stores reaches the fresh schema's objects;
// the columns added by upgrades keep their historical declarations.
TEST_F(Schema, eventStoresUpgradeFromEveryVersion)
{
    struct Row {
        int id;
        int from;
        std::vector<std::string> dropLines;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> expectColumns;
    } const rows[] = {
        {ZRAgent::DB_LCA, 1, {}, {{", description TEXT);", ");"}}, {"LogInspectionEvents.description TEXT"}},
        {ZRAgent::DB_AM, 2, {"AntiMalwareSpyware", "BEGIN DELETE FROM AntiMalwareSpywareEventItems"}, {}, {}},
        {ZRAgent::DB_AM,
         1,
         {"AntiMalwareSpyware", "BEGIN DELETE FROM AntiMalwareSpywareEventItems"},
         {{"(eventId INTEGER PRIMARY KEY AUTOINCREMENT, amConfigId INTEGER, recordTime INTEGER, infectedFilePath",
           "(eventId INTEGER PRIMARY KEY AUTOINCREMENT, recordTime INTEGER, infectedFilePath"}},
         {"AntiMalwareEvents.amConfigId INTEGER"}},
        {ZRAgent::DB_UREP, 2, {}, {{", category INTEGER, ip TEXT);", ");"}},
         {"SiteRatingEvents.category INTEGER(1) default 0", "SiteRatingEvents.ip TEXT default 0"}},
        {ZRAgent::DB_UREP, 1, {}, {{", detectOnly INTEGER(1) default 0, category INTEGER, ip TEXT);", ");"}},
         {"SiteRatingEvents.detectOnly INTEGER(1) default 0", "SiteRatingEvents.ip TEXT default 0"}},
    };
    for (const Row& r : rows) {
        SetUp(); // a fresh directory per row
        const int current = *ZRAgent::sqlSchemaVersion[r.id];
        std::string text = WithoutLines(ZRAgent::sqlSchema[r.id][0], r.dropLines);
        for (const auto& e : r.edits)
            text = Replace(text, e.first, e.second);
        text = Replace(text, wxString::Format("PRAGMA user_version = %d;", current).ToStdString(),
                       wxString::Format("PRAGMA user_version = %d;", r.from).ToStdString());
        MakeFixture(r.id, text);
        ASSERT_TRUE(ZRAgent::DoDatabase(r.id, current, ZRAgent::sqlSchema[r.id])) << r.id << " from " << r.from;
        std::set<std::string> upgraded;
        {
            CSqliteDatabase db;
            ASSERT_TRUE(db.Open(r.id, WXSQLITE_JOURNALMODE_WAL));
            EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), current);
            upgraded = SchemaShape(db);
        }
        for (const std::string& c : r.expectColumns)
            EXPECT_TRUE(upgraded.count(c)) << c;
        TearDown();
        SetUp();
        ASSERT_TRUE(ZRAgent::DoDatabase(r.id, current, ZRAgent::sqlSchema[r.id]));
        CSqliteDatabase fresh;
        ASSERT_TRUE(fresh.Open(r.id, WXSQLITE_JOURNALMODE_WAL));
        std::set<std::string> objects, freshObjects;
        for (const std::string& s : upgraded)
            if (s.find('.') == std::string::npos)
                objects.insert(s);
        for (const std::string& s : SchemaShape(fresh))
            if (s.find('.') == std::string::npos)
                freshObjects.insert(s);
        EXPECT_EQ(objects, freshObjects) << r.id << " from " << r.from;
        fresh.Close();
        TearDown();
    }
    SetUp();
}

TEST_F(Schema, newerDatabaseIsReplaced)
{
    MakeFixture(ZRAgent::DB_UREP, "CREATE TABLE FromTheFuture (x); PRAGMA user_version = 5;");
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_UREP, ZRAgent::sqlSchemaUrepVersion, ZRAgent::sqlSchemaUrep));
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_UREP, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 3);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master WHERE name='FromTheFuture';"), 0);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master WHERE name='SiteRatingEvents';"), 1);
}

// No script for the version: the version stays and the pass succeeds. A script
// that fails leaves its database where it was, rolled back.
TEST_F(Schema, missingScriptStopsAndFailingScriptRollsBack)
{
    static const char* const scripts[] = {
        "BEGIN TRANSACTION;\nCREATE TABLE t (x);\nPRAGMA user_version = 1;\nCOMMIT TRANSACTION;\n", nullptr};
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, 4, scripts));
    EXPECT_EQ(UserVersion(ZRAgent::DB_AGENT), 1);

    static const char* const failing[] = {
        "", "BEGIN TRANSACTION;\nCREATE TABLE u (x);\nINSERT INTO nowhere VALUES (1);\nPRAGMA user_version = 2;\nCOMMIT TRANSACTION;\n",
        nullptr};
    EXPECT_FALSE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, 2, failing));
    EXPECT_TRUE(log->Contains("!3010!Error updating schema of"));
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 1);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master WHERE name='u';"), 0);
    EXPECT_TRUE(db.GetAutoCommit());
}

TEST_F(Schema, missingDatabaseInfoIsOnlyAWarning)
{
    static const char* const scripts[] = {
        "BEGIN TRANSACTION;\nCREATE TABLE t (x);\nPRAGMA user_version = 1;\nCOMMIT TRANSACTION;\n", nullptr};
    EXPECT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, 1, scripts));
    EXPECT_TRUE(log->Contains("Table 'DatabaseInfo' doesn't exist in"));
}

TEST_F(Schema, encryptedPassNeedsTheKey)
{
    env.haveKey = false;
    EXPECT_TRUE(ZRAgent::PerformSchemaManagement(true, false));
    EXPECT_FALSE(ZRAgent::PerformSchemaManagement(false, true));
    EXPECT_FALSE(PathExists(Path(ZRAgent::DB_LCA)));
    env.haveKey = true;
    EXPECT_TRUE(ZRAgent::PerformSchemaManagement(false, true));
    for (int id = 1; id < 5; id++)
        EXPECT_NE(ReadHeader(Path(id), 15), "SQLite format 3") << id;
    EXPECT_EQ(ReadHeader(Path(0), 15), "SQLite format 3");
}

TEST_F(Schema, databaseInfoFigures)
{
    ASSERT_TRUE(ZRAgent::PerformSchemaManagement(true, true));
    {
        CSqliteDatabase am;
        ASSERT_TRUE(am.Open(ZRAgent::DB_AM, WXSQLITE_JOURNALMODE_WAL));
        am.ExecuteUpdate("INSERT INTO AntiMalwareEvents (recordTime) VALUES (1);"
                         "INSERT INTO AntiMalwareEvents (recordTime) VALUES (2);"
                         "INSERT INTO AntiMalwareSpywareEvents (recordTime) VALUES (3);");
        CSqliteDatabase lca;
        ASSERT_TRUE(lca.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL));
        lca.ExecuteUpdate("DELETE FROM DatabaseInfo;");
        CSqliteDatabase urep;
        ASSERT_TRUE(urep.Open(ZRAgent::DB_UREP, WXSQLITE_JOURNALMODE_WAL));
        urep.ExecuteUpdate("INSERT INTO SiteRatingEvents (siteRatingEventId) VALUES (9223372036854775000);"
                           "CREATE TABLE extra (i INTEGER PRIMARY KEY AUTOINCREMENT);"
                           "INSERT INTO extra (i) VALUES (9223372036854775000);");
    }
    struct Row {
        int id;
        bool present;
        int version;
        int64_t sum;
    } const rows[] = {
        {ZRAgent::DB_AGENT, true, 3, 0},
        {ZRAgent::DB_LCA, false, 0, 0},
        {ZRAgent::DB_SI, true, 25, 0},
        {ZRAgent::DB_AM, true, 3, 3},
        {ZRAgent::DB_UREP, true, 3, std::numeric_limits<int64_t>::max()},
    };
    for (const Row& r : rows) {
        ZRAgent::SDatabaseInfoFigures f;
        int status = 0;
        wxString text;
        EXPECT_EQ(ZRAgent::GetDbInfoFigures(nullptr, r.id, f, status, text), r.present) << r.id;
        EXPECT_EQ(status, 0) << r.id;
        if (!r.present)
            continue;
        EXPECT_EQ(f.version, r.version) << r.id;
        EXPECT_EQ(f.sequenceSum, r.sum) << r.id;
        EXPECT_EQ(f.guid.length(), 36u) << r.id;
        EXPECT_GT(f.creationTime, 0) << r.id;
    }
    const char* expectedOrder[] = {"qv_agent", "si", "lca", "am", "urep"};
    const int expectedIds[] = {0, 2, 1, 3, 4};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(ZRAgent::kDatabaseInfoOrder[i].name, expectedOrder[i]);
        EXPECT_EQ(ZRAgent::kDatabaseInfoOrder[i].id, expectedIds[i]);
    }
}

TEST_F(Schema, databaseInfoErrorGivesStatus550)
{
    static const char* const scripts[] = {
        "BEGIN TRANSACTION;\nCREATE TABLE DatabaseInfo (guid TEXT, creationTime INTEGER);\n"
        "INSERT INTO DatabaseInfo VALUES ('g', 1);\n"
        "PRAGMA user_version = 1;\nCOMMIT TRANSACTION;\n",
        nullptr};
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, 1, scripts));
    {
        // An identity "table" that cannot be read makes the query fail.
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
        db.ExecuteUpdate("DROP TABLE DatabaseInfo; CREATE VIEW DatabaseInfo AS SELECT guid, creationTime FROM nowhere;");
    }
    ZRAgent::SDatabaseInfoFigures f;
    int status = 0;
    wxString text;
    EXPECT_FALSE(ZRAgent::GetDbInfoFigures(nullptr, ZRAgent::DB_AGENT, f, status, text));
    EXPECT_EQ(status, 550);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(log->Contains("!3010!GetDbInfo(0) - "));
}

// The manager's records: fixed names and order, databases without an
// identity row left out.
TEST_F(Schema, databaseInfoRecords)
{
    ASSERT_TRUE(ZRAgent::PerformSchemaManagement(true, true));
    {
        CSqliteDatabase lca;
        ASSERT_TRUE(lca.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL));
        lca.ExecuteUpdate("DELETE FROM DatabaseInfo;");
        CSqliteDatabase am;
        ASSERT_TRUE(am.Open(ZRAgent::DB_AM, WXSQLITE_JOURNALMODE_WAL));
        am.ExecuteUpdate("DELETE FROM DatabaseInfo;");
    }
    int status = 0;
    wxString text;
    std::unique_ptr<ZRRpc::CDatabaseInfos> infos(ZRAgent::GetDatabaseInfo(nullptr, status, text));
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->GetCount(), 3u);
    const char* names[] = {"qv_agent", "si", "urep"};
    const int versions[] = {3, 25, 3};
    for (size_t i = 0; i < 3; i++) {
        auto* info = dynamic_cast<ZRRpc::CDatabaseInfo*>(infos->GetItem(i));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetName(), wxString(names[i]));
        EXPECT_EQ(info->GetSchemaVersion(), versions[i]);
        EXPECT_EQ(info->GetGuid().length(), 36u);
    }
    EXPECT_EQ(status, 0);
    std::unique_ptr<ZRRpc::CDatabaseInfo> none(ZRAgent::GetDbInfo(nullptr, ZRAgent::DB_LCA, status, text));
    EXPECT_FALSE(none);
    // The application object's members give the same records. The object
    // takes the log target and the database environment with it at its end.
    struct Restore {
        CaptureLog* log;
        TestEnvironment* env;
        ~Restore()
        {
            delete wxLog::SetActiveTarget(log);
            ZRAgent::CSqliteDatabase::SetEnvironment(env);
        }
    } restore{log, &env};
    wxLog::SetActiveTarget(new CaptureLog);
    CAgentApp app;
    std::unique_ptr<ZRRpc::CDatabaseInfos> viaApp(app.GetDatabaseInfo(nullptr, status, text));
    ASSERT_TRUE(viaApp);
    ASSERT_EQ(viaApp->GetCount(), 3u);
    EXPECT_EQ(dynamic_cast<ZRRpc::CDatabaseInfo*>(viaApp->GetItem(1))->GetName(), wxString("si"));
    std::unique_ptr<ZRRpc::CDatabaseInfo> one(app.GetDbInfo(nullptr, ZRAgent::DB_UREP, status, text));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->GetSchemaVersion(), 3);
    EXPECT_FALSE(app.GetDbInfo(nullptr, ZRAgent::DB_LCA, status, text));
}

TEST_F(Schema, agentVersionTwoGetsSettings)
{
    std::string v2 = WithoutLines(ZRAgent::sqlSchemaAgent[0], {"Settings"});
    v2 = Replace(v2, "PRAGMA user_version = 3;", "PRAGMA user_version = 2;");
    MakeFixture(ZRAgent::DB_AGENT, v2);
    log->Clear();
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent));
    EXPECT_EQ(CountMessages(log, "Updating database"), 1);
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 3);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('Settings','Settings_Name');"), 2);
}
