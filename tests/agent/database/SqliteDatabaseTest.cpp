// Opening by id, keying with SQLCipher, the plain-to-encrypted conversion and
// the connection helpers.
#include "DbTestSupport.h"

#include "SqlHashAggregate.h"
#include "SqliteEngine.h"
#include "SqliteSchemaText.h"

#include "qvacore/Bytes.h"
#include "qvacore/Trace.h"

#include <wx/filefn.h>

using ZRAgent::CSqliteDatabase;
using namespace dbtest;

namespace {

// Opens `path` with the bare engine, optionally keyed, and counts rows of a.
int RawCount(const std::string& path, const char* rawKey, std::string& error)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rawKey) {
        sqlite3_key(db, rawKey, static_cast<int>(strlen(rawKey)));
        sqlite3_exec(db, "PRAGMA cipher_page_size = 4096;", nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* st = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM a;", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        count = sqlite3_column_int(st, 0);
    else
        error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
}

void CreateRows(int id, int rows)
{
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(id, WXSQLITE_JOURNALMODE_WAL));
    db.ExecuteUpdate("CREATE TABLE a (x INTEGER PRIMARY KEY AUTOINCREMENT, y TEXT);");
    for (int i = 0; i < rows; i++)
        db.ExecuteUpdate(wxString::Format("INSERT INTO a (y) VALUES ('row %d');", i));
    db.Close();
}

} // namespace

class SqliteDatabase : public DbTest {};

// The engine under wxSQLite3 must be SQLCipher, or nothing gets encrypted.
TEST_F(SqliteDatabase, engineIsSqlcipher)
{
    EXPECT_EQ(std::string(sqlite3_libversion()), "3.15.2");
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL));
    wxSQLite3ResultSet r = db.ExecuteQuery("PRAGMA cipher_version;");
    ASSERT_TRUE(r.NextRow());
    EXPECT_FALSE(r.GetAsString(0).empty());
}

// An encrypted database does not start with the plain SQLite header, opens
// with its key and refuses any other key or none.
TEST_F(SqliteDatabase, sqlcipherKeysTheFiles)
{
    CreateRows(ZRAgent::DB_SI, 3);
    const std::string path = Path(ZRAgent::DB_SI);
    EXPECT_NE(ReadHeader(path, 16), std::string("SQLite format 3\0", 16));

    std::string error;
    EXPECT_EQ(RawCount(path, nullptr, error), -1);
    EXPECT_NE(error.find("file is encrypted or is not a database"), std::string::npos) << error;
    wxString rightKey = ZRAgent::SqlcipherRawKeyLiteral(env.key);
    EXPECT_EQ(RawCount(path, rightKey.utf8_str(), error), 3) << error;
    wxString wrongKey = ZRAgent::SqlcipherRawKeyLiteral(MakeKey(2));
    EXPECT_EQ(RawCount(path, wrongKey.utf8_str(), error), -1);

    // Through the wrapper: the right key reads the rows, another key is told
    // to re-install and does not touch the file.
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL, true));
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM a;"), 3);
    }
    env.key = MakeKey(2);
    CSqliteDatabase other;
    EXPECT_FALSE(other.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_TRUE(log->Contains("!3010!Unable to access encrypted database")) << log->Messages().size();
    EXPECT_TRUE(log->Contains("will have to be removed and re-installed"));
    EXPECT_FALSE(other.IsOpen());
    env.key = MakeKey(1);
    CSqliteDatabase again;
    ASSERT_TRUE(again.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL, true));
    EXPECT_EQ(again.ExecuteScalar("SELECT COUNT(*) FROM a;"), 3);
}

TEST_F(SqliteDatabase, invalidIdsTouchNoFile)
{
    for (int id : {5, 6, 100, -1}) {
        CSqliteDatabase db;
        EXPECT_FALSE(db.Open(id, WXSQLITE_JOURNALMODE_WAL)) << id;
        EXPECT_FALSE(db.IsOpen());
    }
    wxString path = wxT("unchanged");
    CSqliteDatabase::GetDatabaseFilename(7, path);
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(log->Contains("Invalid database ID 7 supplied to CSqliteDatabase::GetDatabaseFilename()"));
    EXPECT_EQ(wxFindFirstFile(wxString::FromUTF8((env.dir + "/*").c_str())), wxString());
}

TEST_F(SqliteDatabase, policyTables)
{
    struct Row {
        int id;
        bool encrypted;
        CSqliteDatabase::SyncMode sync;
        bool hash;
    } const rows[] = {
        {0, false, CSqliteDatabase::SYNC_FULL, false},  {1, true, CSqliteDatabase::SYNC_NORMAL, false},
        {2, true, CSqliteDatabase::SYNC_OFF, true},     {3, true, CSqliteDatabase::SYNC_NORMAL, false},
        {4, true, CSqliteDatabase::SYNC_NORMAL, false}, {5, false, CSqliteDatabase::SYNC_NORMAL, false},
        {9, false, CSqliteDatabase::SYNC_NORMAL, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CSqliteDatabase::IsEncrypted(r.id), r.encrypted) << r.id;
        EXPECT_EQ(CSqliteDatabase::GetSynchronousMode(r.id), r.sync) << r.id;
        EXPECT_EQ(CSqliteDatabase::NeedsHashFunction(r.id), r.hash) << r.id;
    }
}

TEST_F(SqliteDatabase, openSetsModesUnlessReadOnly)
{
    struct Row {
        int id;
        int sync;
    } const rows[] = {{0, 2}, {1, 1}, {2, 0}, {3, 1}, {4, 1}};
    for (const Row& r : rows) {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(r.id, WXSQLITE_JOURNALMODE_WAL)) << r.id;
        EXPECT_EQ(db.ExecuteScalar("PRAGMA synchronous;"), r.sync) << r.id;
        wxSQLite3ResultSet jm = db.ExecuteQuery("PRAGMA journal_mode;");
        ASSERT_TRUE(jm.NextRow());
        EXPECT_EQ(jm.GetAsString(0), wxT("wal")) << r.id;
    }
    // A file in DELETE mode keeps it under a read-only connection.
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_AM, WXSQLITE_JOURNALMODE_DELETE));
        db.ExecuteUpdate("CREATE TABLE t (x);");
    }
    CSqliteDatabase ro;
    ASSERT_TRUE(ro.Open(ZRAgent::DB_AM, WXSQLITE_JOURNALMODE_WAL, true));
    wxSQLite3ResultSet jm = ro.ExecuteQuery("PRAGMA journal_mode;");
    ASSERT_TRUE(jm.NextRow());
    EXPECT_EQ(jm.GetAsString(0), wxT("delete"));
}

TEST_F(SqliteDatabase, encryptedIdWithoutKeyCreatesNoFile)
{
    env.haveKey = false;
    for (int id = 1; id <= 4; id++) {
        CSqliteDatabase db;
        EXPECT_FALSE(db.Open(id, WXSQLITE_JOURNALMODE_WAL)) << id;
        EXPECT_FALSE(PathExists(Path(id))) << id;
    }
    EXPECT_TRUE(log->Contains("Attempt to open an encrypted database before the database key is available."));
    // The plain agent database needs no key.
    CSqliteDatabase agent;
    EXPECT_TRUE(agent.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
}

// A plain si.db from before encryption is converted in place on first open.
TEST_F(SqliteDatabase, plainFileIsConvertedInPlace)
{
    const std::string path = Path(ZRAgent::DB_SI);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "PRAGMA journal_mode=WAL; CREATE TABLE a (x INTEGER PRIMARY KEY AUTOINCREMENT, y TEXT);"
                               "INSERT INTO a (y) VALUES ('one'),('two'); CREATE INDEX a_y ON a (y);"
                               "PRAGMA user_version = 17;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    ASSERT_EQ(ReadHeader(path, 15), "SQLite format 3");
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM a;"), 2);
        EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 17);
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master WHERE name='a_y';"), 1);
        db.ExecuteUpdate("INSERT INTO a (y) VALUES ('three');");
        EXPECT_EQ(db.ExecuteScalar("SELECT MAX(x) FROM a;"), 3);
    }
    EXPECT_NE(ReadHeader(path, 15), "SQLite format 3");
    EXPECT_FALSE(PathExists(path + ".tmp"));
    std::string error;
    EXPECT_EQ(RawCount(path, ZRAgent::SqlcipherRawKeyLiteral(env.key).utf8_str(), error), 3) << error;
}

// A file that is no database at all cannot be converted: re-install message.
TEST_F(SqliteDatabase, garbageFileGivesReinstallMessage)
{
    const std::string path = Path(ZRAgent::DB_LCA);
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 8192; i++)
            fputc((i * 131 + 7) & 0xff, f);
        fclose(f);
    }
    CSqliteDatabase db;
    EXPECT_FALSE(db.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_TRUE(log->Contains("The agent will have to be removed and re-installed."));
    EXPECT_FALSE(PathExists(path + ".tmp"));
}

TEST_F(SqliteDatabase, invalidPathFails)
{
    struct Env2 : TestEnvironment {
        wxString GetDatabasePath(int) const override { return wxT("/tmp/qva-not-a-database.txt"); }
    } bad;
    CSqliteDatabase::SetEnvironment(&bad);
    CSqliteDatabase db;
    EXPECT_FALSE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_TRUE(log->Contains("Internal error - filename for DB number 0 is invalid!"));
    CSqliteDatabase::SetEnvironment(&env);
}

// The SQL function hash exists on si only, is stable and follows row order.
TEST_F(SqliteDatabase, hashAggregate)
{
    CSqliteDatabase si;
    ASSERT_TRUE(si.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    si.ExecuteUpdate("CREATE TABLE t (n INTEGER, a TEXT);"
                     "INSERT INTO t VALUES (1,'x'),(2,'y'),(3,NULL),(4,x'00');"
                     "CREATE TABLE u (n INTEGER, a TEXT);"
                     "INSERT INTO u VALUES (1,'xy'),(2,'');");
    auto digest = [&](const char* sql) {
        wxSQLite3ResultSet r = si.ExecuteQuery(sql);
        EXPECT_TRUE(r.NextRow());
        wxMemoryBuffer b;
        r.GetBlob(0, b);
        return std::string(static_cast<const char*>(b.GetData()), b.GetDataLen());
    };
    const std::string asc = digest("SELECT hash(a, 'sha1') FROM (SELECT * FROM t ORDER BY n);");
    EXPECT_EQ(asc.size(), 20u);
    EXPECT_EQ(asc, digest("SELECT hash(a, 'sha1') FROM (SELECT * FROM t ORDER BY n);"));
    EXPECT_NE(asc, digest("SELECT hash(a, 'sha1') FROM (SELECT * FROM t ORDER BY n DESC);"));
    // The digest name selects the digest and is not part of the input.
    EXPECT_EQ(digest("SELECT hash(a, 'sha256') FROM (SELECT * FROM t ORDER BY n);").size(), 32u);
    // 'x','y' and 'xy','' over two rows each must not collide.
    EXPECT_NE(digest("SELECT hash(a, 'sha1') FROM (SELECT * FROM t WHERE n<3 ORDER BY n);"),
              digest("SELECT hash(a, 'sha1') FROM (SELECT * FROM u ORDER BY n);"));
    {
        wxSQLite3ResultSet none = si.ExecuteQuery("SELECT hash(a, 'sha1') FROM t WHERE 0;");
        ASSERT_TRUE(none.NextRow());
        EXPECT_TRUE(none.IsNull(0));
    }
    EXPECT_THROW(digest("SELECT hash(a, 'nosuchdigest') FROM t;"), wxSQLite3Exception);

    CSqliteDatabase lca;
    ASSERT_TRUE(lca.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_THROW(lca.ExecuteQuery("SELECT hash('a','sha1');"), wxSQLite3Exception);
}

// HashTextValues gives what the aggregate gives over the same text rows,
// whatever digest the same thread used before (an unknown name between).
TEST_F(SqliteDatabase, hashTextValuesMatchesTheAggregate)
{
    CSqliteDatabase si;
    ASSERT_TRUE(si.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    si.ExecuteUpdate("CREATE TABLE t (n INTEGER, a TEXT);"
                     "INSERT INTO t VALUES (1,'x'),(2,'y'),(3,'');");
    const std::string x = "x", y = "y", empty;
    const std::vector<const std::string*> values{&x, &y, &empty};
    const struct {
        const char* name;
        size_t size; // 0: unknown
    } cases[] = {{"sha1", 20}, {"sha256", 32}, {"nosuchdigest", 0}, {"sha1", 20}, {"md5", 16}, {"sha256", 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxMemoryBuffer direct = ZRAgent::HashTextValues(c.name, values);
        ASSERT_EQ(direct.GetDataLen(), c.size);
        if (c.size == 0)
            continue;
        wxSQLite3ResultSet r = si.ExecuteQuery(
            wxString::Format("SELECT hash(a, '%s') FROM (SELECT * FROM t ORDER BY n);", c.name));
        ASSERT_TRUE(r.NextRow());
        wxMemoryBuffer b;
        r.GetBlob(0, b);
        EXPECT_EQ(std::string(static_cast<const char*>(b.GetData()), b.GetDataLen()),
                  std::string(static_cast<const char*>(direct.GetData()), direct.GetDataLen()));
    }
    EXPECT_EQ(ZRAgent::HashTextValues("sha1", {}).GetDataLen(), 0u);
}

TEST_F(SqliteDatabase, attachRefusesOddAliasesAndBindsPaths)
{
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    const wxString odd = wxString::FromUTF8((env.dir + "/it's odd.db").c_str());
    db.AttachDatabase(odd, wxT("si_x"), true);
    db.ExecuteUpdate("CREATE TABLE si_x.t (x); INSERT INTO si_x.t VALUES (1);");
    db.DetachDatabase(wxT("si_x"));
    EXPECT_EQ(ReadHeader(std::string(odd.utf8_str()), 15), "SQLite format 3"); // attached plain
    for (const char* alias : {"", "a b", "x;DROP", "1abc", "[q]"})
        EXPECT_THROW(db.AttachDatabase(odd, wxString(alias), true), wxSQLite3Exception) << alias;
    EXPECT_THROW(db.DetachDatabase(wxT("x y")), wxSQLite3Exception);
    // A name that is not UTF-8, with URI characters in it, is attached at
    // its exact bytes.
    const std::string rawName = env.dir + "/odd \xE9\xFF%3F?#.db";
    db.AttachDatabase(QvaCore::FromBytes(rawName), wxT("si_y"), true);
    db.ExecuteUpdate("CREATE TABLE si_y.t (x);");
    db.DetachDatabase(wxT("si_y"));
    EXPECT_EQ(ReadHeader(rawName, 15), "SQLite format 3");
}

TEST(SqliteSchemaText, qualifyCreateStatement)
{
    struct Row {
        const char* in;
        const char* out;
    } const rows[] = {
        {"CREATE TABLE Entitys (a)", "CREATE TABLE si_x.Entitys (a)"},
        {"CREATE TABLE [Entitys] (a)", "CREATE TABLE si_x.[Entitys] (a)"},
        {"CREATE TABLE \"Entitys\"(a)", "CREATE TABLE si_x.\"Entitys\"(a)"},
        {"create unique index Attributes_EntityId_Name ON Attributes (entityId, name)",
         "create unique index si_x.Attributes_EntityId_Name ON Attributes (entityId, name)"},
        {"CREATE TRIGGER Entitys_Delete AFTER DELETE ON Entitys FOR EACH ROW BEGIN DELETE FROM Attributes; END",
         "CREATE TRIGGER si_x.Entitys_Delete AFTER DELETE ON Entitys FOR EACH ROW BEGIN DELETE FROM Attributes; END"},
        {"CREATE TABLE IF NOT EXISTS t(a)", "CREATE TABLE IF NOT EXISTS si_x.t(a)"},
        {"CREATE TABLE main.t(a)", ""},
        {"DROP TABLE t", ""},
        {"CREATE TABLE", ""},
        {"CREATE TABLE [unterminated", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ZRAgent::QualifyCreateStatement(wxString(r.in), wxT("si_x")), wxString(r.out)) << r.in;
}

// The table, its indexes, its triggers and its sequence reach the attached
// plain database; a missing table copies nothing and still commits.
TEST_F(SqliteDatabase, cloneTableSchema)
{
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    db.ExecuteUpdate("CREATE TABLE [Entitys] (entityId INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT UNIQUE);"
                     "CREATE INDEX Entitys_K ON Entitys (k);"
                     "CREATE TABLE Attributes (entityId INTEGER);"
                     "CREATE TRIGGER Entitys_Delete AFTER DELETE ON Entitys FOR EACH ROW BEGIN "
                     "DELETE FROM Attributes WHERE entityId = OLD.entityId; END;"
                     "INSERT INTO Entitys (entityId, k) VALUES (41, 'a');");
    db.AttachDatabase(wxString::FromUTF8((env.dir + "/change.db").c_str()), wxT("si_x"), true);
    db.CloneTableSchema(wxT("main"), wxT("si_x"), wxT("Entitys"), true);
    EXPECT_TRUE(db.GetAutoCommit());
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM si_x.sqlite_master WHERE type='table' AND name='Entitys';"), 1);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM si_x.sqlite_master WHERE type='index' AND name='Entitys_K';"), 1);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM si_x.sqlite_master WHERE type='trigger';"), 1);
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM main.sqlite_master WHERE name LIKE 'si_x%';"), 0);
    db.ExecuteUpdate("INSERT INTO si_x.Entitys (k) VALUES ('b');");
    EXPECT_EQ(db.ExecuteScalar("SELECT entityId FROM si_x.Entitys WHERE k='b';"), 42);

    db.CloneTableSchema(wxT("main"), wxT("si_x"), wxT("Missing"), true);
    EXPECT_TRUE(db.GetAutoCommit());
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM si_x.sqlite_master WHERE tbl_name='Missing';"), 0);

    // A failure rolls back and leaves no transaction open.
    EXPECT_THROW(db.CloneTableSchema(wxT("main"), wxT("nowhere"), wxT("Entitys"), false), wxSQLite3Exception);
    EXPECT_TRUE(db.GetAutoCommit());
}

TEST_F(SqliteDatabase, freePagesVacuumAndMemoryStats)
{
    CSqliteDatabase db(nullptr, "SQLTEST");
    ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_DELETE));
    db.ExecuteUpdate("CREATE TABLE t (x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<2000) "
                     "INSERT INTO t SELECT randomblob(200) FROM c; DELETE FROM t;");
    EXPECT_GT(db.GetFreePageCount(), 0);
    db.Vacuum();
    EXPECT_EQ(db.GetFreePageCount(), 0);

    int cur = 0, high = 0;
    CSqliteDatabase::Status(SQLITE_STATUS_PAGECACHE_USED, cur, high, false);
    EXPECT_GT(high, 1) << "page-cache slots must fit a 4096-byte page and its header";
    EXPECT_THROW(CSqliteDatabase::Status(-1, cur, high, false), wxSQLite3Exception);
    EXPECT_THROW(db.StatusConnection(-1, cur, high, false), wxSQLite3Exception);
    db.DumpMemoryStats(nullptr, false); // area not enabled: no line, no failure
}

TEST(SqliteBusyHandler, withoutContextSleepsUntilTheLimit)
{
    CSqliteDatabase::s_DbSleepMsec = 1;
    CSqliteDatabase::s_DbMaxWaitMsec = 40;
    struct Row {
        int count;
        int answer;
    } const rows[] = {{0, 1}, {39, 1}, {40, 1}, {41, 0}, {1000, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(CSqliteDatabase::BusyHandler(nullptr, r.count), r.answer) << r.count;
    CSqliteDatabase::s_DbSleepMsec = 3000;
    CSqliteDatabase::s_DbMaxWaitMsec = 120000;
}

TEST_F(SqliteDatabase, memoryStatsTraceLines)
{
    QvaCore::EnableTraceArea("SQL-Mem");
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
    log->Clear();
    db.DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats, true);
    QvaCore::DisableAllTraceAreas();
    const std::vector<std::string> lines = log->Messages();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "[SQL-Mem] SQLite memory usage stats for <Unknown>:");
    EXPECT_NE(lines[1].find("Lookaside cache slots (128 bytes each) for DB 0 - current: "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[3], "[SQL-Mem]  Pagecache:");
    EXPECT_EQ(lines[7], "[SQL-Mem]  Scratch buffer:");
}

// After a failed statement the open transaction is undone; with none open,
// or on a closed connection, nothing happens and nothing is thrown.
TEST_F(SqliteDatabase, rollbackAfterErrorUndoesWhatIsOpenAndNeverThrows)
{
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL));
    db.ExecuteUpdate("CREATE TABLE t (v INTEGER NOT NULL);");
    db.Begin();
    db.ExecuteUpdate("INSERT INTO t VALUES (1);");
    EXPECT_THROW(db.ExecuteUpdate("INSERT INTO t VALUES (NULL);"), wxSQLite3Exception);
    db.RollbackAfterError();
    EXPECT_TRUE(db.GetAutoCommit());
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM t;"), 0);
    EXPECT_NO_THROW(db.RollbackAfterError());
    db.Close();
    EXPECT_NO_THROW(db.RollbackAfterError());
}
