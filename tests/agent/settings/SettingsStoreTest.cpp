// Settings values, text and binary, through short-lived connections.
#include "DbTestSupport.h"

#include "DatabaseSchema.h"
#include "SettingsStore.h"
#include "SqliteEngine.h"

using ZRAgent::CSqliteDatabase;
using namespace dbtest;

namespace {

struct BrokenEnv : TestEnvironment {
    wxString GetDatabasePath(int) const override { return wxT("/nonexistent-qva/qv_agent.db"); }
};

wxMemoryBuffer Bytes(const char* data, size_t n)
{
    wxMemoryBuffer b;
    b.AppendData(data, n);
    return b;
}

} // namespace

class SettingsStore : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent));
    }
    // (value is null, valueBinary is null) of a row, or {-1,-1} without one.
    std::pair<int, int> Nulls(const char* name)
    {
        CSqliteDatabase db;
        EXPECT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL, true));
        wxSQLite3Statement s = db.PrepareStatement("SELECT value IS NULL, valueBinary IS NULL FROM Settings WHERE name=?1;");
        s.Bind(1, wxString(name));
        wxSQLite3ResultSet r = s.ExecuteQuery();
        if (!r.NextRow())
            return {-1, -1};
        return {r.GetInt(0), r.GetInt(1)};
    }
};

TEST_F(SettingsStore, textAndBinaryRoundTrip)
{
    const char raw[] = {'\0', '\x01', '\xff', 'z', '\0'};
    struct Row {
        wxString text;
    } const texts[] = {{wxT("")}, {wxT("proxy.example:3128")}, {wxString::FromUTF8("gr\xc3\xbc\xc3\x9f")}};
    for (const Row& r : texts) {
        ZRAgent::StoreSettingText(wxT("qvm_proxy"), r.text);
        EXPECT_EQ(ZRAgent::GetSettingText(wxT("qvm_proxy")), r.text);
    }
    ZRAgent::StoreSettingBinary(wxT("ZqInfo"), Bytes(raw, sizeof raw));
    wxMemoryBuffer out;
    ASSERT_TRUE(ZRAgent::GetSettingBinary(wxT("ZqInfo"), out));
    ASSERT_EQ(out.GetDataLen(), sizeof raw);
    EXPECT_EQ(memcmp(out.GetData(), raw, sizeof raw), 0);
    ZRAgent::StoreSettingBinary(wxT("empty"), wxMemoryBuffer());
    out.AppendByte('x');
    EXPECT_TRUE(ZRAgent::GetSettingBinary(wxT("empty"), out));
    EXPECT_EQ(out.GetDataLen(), 0u);
}

// Storing one form replaces the row: the other form becomes null.
TEST_F(SettingsStore, oneFormReplacesTheOther)
{
    ZRAgent::StoreSettingBinary(wxT("qvm_proxy"), Bytes("abc", 3));
    EXPECT_EQ(Nulls("qvm_proxy"), std::make_pair(1, 0));
    ZRAgent::StoreSettingText(wxT("qvm_proxy"), wxT("host:1"));
    EXPECT_EQ(Nulls("qvm_proxy"), std::make_pair(0, 1));
    wxMemoryBuffer out;
    EXPECT_TRUE(ZRAgent::GetSettingBinary(wxT("qvm_proxy"), out)); // the row exists, its blob is empty
    EXPECT_EQ(out.GetDataLen(), 0u);
    ZRAgent::StoreSettingBinary(wxT("qvm_proxy"), Bytes("abc", 3));
    EXPECT_EQ(ZRAgent::GetSettingText(wxT("qvm_proxy")), wxT(""));
    CSqliteDatabase db;
    ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL, true));
    EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM Settings WHERE name='qvm_proxy';"), 1);
}

TEST_F(SettingsStore, missingRowsAndNumbers)
{
    wxMemoryBuffer out;
    EXPECT_EQ(ZRAgent::GetSettingText(wxT("nothing")), wxT(""));
    EXPECT_FALSE(ZRAgent::GetSettingBinary(wxT("nothing"), out));
    int value = 77;
    EXPECT_FALSE(ZRAgent::GetSettingInt(wxT("nothing"), value));
    EXPECT_EQ(value, 77);
    ZRAgent::StoreSettingInt(wxT("LIrecovered"), -42);
    EXPECT_EQ(ZRAgent::GetSettingText(wxT("LIrecovered")), wxT("-42"));
    EXPECT_TRUE(ZRAgent::GetSettingInt(wxT("LIrecovered"), value));
    EXPECT_EQ(value, -42);
    struct Row {
        const char* text;
        bool ok;
        int value;
    } const rows[] = {{"12", true, 12},   {"-7", true, -7},         {"", false, 0},          {"12x", false, 0},
                      {"x", false, 0},    {"2147483647", true, 2147483647}, {"2147483648", false, 0},
                      {"1.5", false, 0}};
    for (const Row& r : rows) {
        ZRAgent::StoreSettingText(wxT("n"), wxString(r.text));
        int v = 5;
        EXPECT_EQ(ZRAgent::GetSettingInt(wxT("n"), v), r.ok) << r.text;
        EXPECT_EQ(v, r.ok ? r.value : 5) << r.text;
    }
}

TEST_F(SettingsStore, unopenableDatabaseIsSilent)
{
    BrokenEnv broken;
    CSqliteDatabase::SetEnvironment(&broken);
    ZRAgent::StoreSettingText(wxT("a"), wxT("b"));
    EXPECT_EQ(ZRAgent::GetSettingText(wxT("a")), wxT(""));
    wxMemoryBuffer out;
    EXPECT_FALSE(ZRAgent::GetSettingBinary(wxT("a"), out));
    CSqliteDatabase::SetEnvironment(&env);
    EXPECT_EQ(ZRAgent::GetSettingText(wxT("a")), wxT(""));
}

// A statement error reaches the caller as the database exception.
TEST_F(SettingsStore, statementErrorsAreThrown)
{
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL));
        db.ExecuteUpdate("DROP TABLE Settings;");
    }
    EXPECT_THROW(ZRAgent::StoreSettingText(wxT("a"), wxT("b")), wxSQLite3Exception);
    EXPECT_THROW(ZRAgent::GetSettingText(wxT("a")), wxSQLite3Exception);
}

// After SQLite's shutdown a new connection must not reach the freed memory
// blocks; a second set-up restores them.
TEST_F(SettingsStore, zz_connectionsAfterShutdownAndSetUpAgain)
{
    ZRAgent::CSqliteDatabase::ShutdownSQLite();
    ZRAgent::StoreSettingText(wxT("after"), wxT("shutdown"));
    EXPECT_EQ(ZRAgent::GetSettingText(wxT("after")), wxT("shutdown"));
    ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK); // the implicit set-up of the connections above
    ASSERT_NO_THROW(ZRAgent::CSqliteDatabase::InitializeSQLite());
    ZRAgent::StoreSettingText(wxT("after"), wxT("set-up"));
    EXPECT_EQ(ZRAgent::GetSettingText(wxT("after")), wxT("set-up"));
    int cur = 0, high = 0;
    ZRAgent::CSqliteDatabase::Status(SQLITE_STATUS_PAGECACHE_USED, cur, high, false);
    EXPECT_GT(high, 0);
}
