// The integrity database: cascading deletes of a fresh database, and the
// upgrade of older versions to the fresh shape.
#include "DbTestSupport.h"
#include "SchemaSupport.h"

#include "DatabaseSchema.h"

using ZRAgent::CSqliteDatabase;
using namespace dbtest;

class IntegritySchema : public DbTest {
protected:
    void Fresh(CSqliteDatabase& db)
    {
        ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_SI, ZRAgent::sqlSchemaSiVersion, ZRAgent::sqlSchemaSi));
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    }
    int Count(CSqliteDatabase& db, const char* table)
    {
        return db.ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM %s;", table));
    }
};

// Deleting a rule removes its sets of every kind, their includes and
// excludes, and those rows' patterns and features.
TEST_F(IntegritySchema, ruleDeleteCascades)
{
    CSqliteDatabase db;
    Fresh(db);
    struct Set {
        const char* table;
        const char* type;
    } const sets[] = {{"DirectorySets", "Directory"}, {"FileSets", "File"},
                      {"GroupSets", "Group"},         {"InstalledSoftwareSets", "InstalledSoftware"},
                      {"PortSets", "Port"},           {"ProcessSets", "Process"},
                      {"RegistryKeySets", "RegistryKey"}, {"RegistryValueSets", "RegistryValue"},
                      {"ServiceSets", "Service"},     {"UserSets", "User"},
                      {"WqlSets", "Wql"}};
    db.ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name) VALUES (1, 'r1'), (2, 'r2');");
    int setId = 100;
    for (const Set& s : sets) {
        for (int rule = 1; rule <= 2; rule++) {
            setId++;
            db.ExecuteUpdate(wxString::Format("INSERT INTO %s (entitySetId, integrityRuleId) VALUES (%d, %d);", s.table,
                                              setId, rule));
            db.ExecuteUpdate(wxString::Format(
                "INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId, exclude) VALUES (%d, '%s', %d, 0);",
                setId, s.type, setId));
            db.ExecuteUpdate(wxString::Format("INSERT INTO Patterns (includeExcludeId, pattern) VALUES (%d, '*');", setId));
            db.ExecuteUpdate(wxString::Format("INSERT INTO Features (includeExcludeId, name) VALUES (%d, 'f');", setId));
        }
    }
    // A set of another type with the same id keeps its include rows.
    db.ExecuteUpdate("INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId) VALUES (999, 'Other', 101);");
    db.ExecuteUpdate("DELETE FROM IntegrityRules WHERE integrityRuleId = 1;");
    for (const Set& s : sets) {
        EXPECT_EQ(db.ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM %s WHERE integrityRuleId = 1;", s.table)), 0)
            << s.table;
        EXPECT_EQ(db.ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM %s WHERE integrityRuleId = 2;", s.table)), 1)
            << s.table;
    }
    EXPECT_EQ(Count(db, "IncludeExcludes"), 12);
    EXPECT_EQ(Count(db, "Patterns"), 11);
    EXPECT_EQ(Count(db, "Features"), 11);
    EXPECT_EQ(db.ExecuteScalar("SELECT caseSensitive FROM Patterns LIMIT 1;"), 2);
    EXPECT_EQ(Count(db, "IncludeExcludePatterns"), 11);
}

TEST_F(IntegritySchema, entityScanAndRealtimeDeletesCascade)
{
    CSqliteDatabase db;
    Fresh(db);
    db.ExecuteUpdate("INSERT INTO Entitys (entityId, keyCanonical) VALUES (1, '/a'), (2, '/b');"
                     "INSERT INTO Attributes (entityId, name, value) VALUES (1, 'size', '1'), (1, 'mode', '2'), (2, 'size', '3');"
                     "INSERT INTO Scans (scanId) VALUES (7), (8);"
                     "INSERT INTO Subscans (scanId) VALUES (7), (8);"
                     "INSERT INTO ScanEntitySetIds (scanId, entitySetId) VALUES (7, 1), (8, 1);"
                     "INSERT INTO ScanIntegrityRuleIds (scanId, integrityRuleId) VALUES (7, 1), (8, 1);"
                     "INSERT INTO RealtimeChanges (realtimeChangeId, entityType) VALUES (5, 'File'), (6, 'File');"
                     "INSERT INTO ChangeDetails (realtimeChangeId, change) VALUES (5, 1), (5, 2), (6, 1);");
    EXPECT_EQ(Count(db, "EntityAttributes"), 3);
    EXPECT_THROW(db.ExecuteUpdate("INSERT INTO Attributes (entityId, name) VALUES (1, 'size');"), wxSQLite3Exception);
    db.ExecuteUpdate("DELETE FROM Entitys WHERE entityId = 1; DELETE FROM Scans WHERE scanId = 7;"
                     "DELETE FROM RealtimeChanges WHERE realtimeChangeId = 5;");
    EXPECT_EQ(Count(db, "Attributes"), 1);
    EXPECT_EQ(Count(db, "Subscans"), 1);
    EXPECT_EQ(Count(db, "ScanEntitySetIds"), 1);
    EXPECT_EQ(Count(db, "ScanIntegrityRuleIds"), 1);
    EXPECT_EQ(Count(db, "ChangeDetails"), 1);
    EXPECT_EQ(Count(db, "RealtimeChangeDetails"), 1);
}

// A version-15 database, made from the creation script without what scripts
// [15] to [23] add, reaches the shape of a fresh database (column order aside).
TEST_F(IntegritySchema, versionFifteenUpgradesToTheFreshShape)
{
    std::string v15 = WithoutLines(ZRAgent::sqlSchemaSi[0],
                                   {"RealtimeChange", "ChangeDetails", "TABLE WqlSets", "TRIGGER WqlSets_",
                                    "TABLE UserSets", "TRIGGER UserSets_", "TABLE GroupSets", "TRIGGER GroupSets_",
                                    "ScanEntitySetIds (scanId", "Attributes_Digests"});
    v15 = Replace(v15, ", monitorListeners INTEGER(1) DEFAULT 0", "");
    v15 = Replace(v15, ", monitorFlagsAll INTEGER(1) DEFAULT 0", ""); // FileSets
    v15 = Replace(v15, ", monitorFlagsAll INTEGER(1) DEFAULT 0", ""); // DirectorySets
    v15 = Replace(v15, ", internalValue TEXT", "");
    v15 = Replace(v15, "PRAGMA user_version = 25;", "PRAGMA user_version = 15;");
    // The rule and scan triggers of version 15.
    v15 = Replace(v15, " DELETE FROM GroupSets WHERE integrityRuleId = OLD.integrityRuleId;", "");
    v15 = Replace(v15, " DELETE FROM UserSets WHERE integrityRuleId = OLD.integrityRuleId;", "");
    v15 = Replace(v15, " DELETE FROM WqlSets WHERE integrityRuleId = OLD.integrityRuleId;", "");
    v15 = Replace(v15, "DELETE FROM ScanEntitySetIds WHERE scanId = OLD.scanId; ", "");
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
        db.ExecuteUpdate(wxString::FromUTF8(v15.c_str()));
        ASSERT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master WHERE name='GroupSets';"), 0);
        db.ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId) VALUES (1); INSERT INTO PortSets (integrityRuleId) VALUES (1);");
    }
    log->Clear();
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_SI, ZRAgent::sqlSchemaSiVersion, ZRAgent::sqlSchemaSi));
    int upgrades = 0;
    for (const std::string& m : log->Messages())
        upgrades += m.find("Updating database") != std::string::npos;
    EXPECT_EQ(upgrades, 10);
    std::set<std::string> upgraded;
    std::vector<std::string> groupColumns;
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
        EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 25);
        upgraded = SchemaShape(db);
        wxSQLite3ResultSet r = db.ExecuteQuery("PRAGMA table_info(GroupSets);");
        while (r.NextRow())
            groupColumns.push_back(std::string(r.GetAsString(1).utf8_str()));
        // The final rule trigger reaches the new set tables.
        db.ExecuteUpdate("INSERT INTO GroupSets (integrityRuleId) VALUES (1); INSERT INTO WqlSets (integrityRuleId) VALUES (1);"
                         "DELETE FROM IntegrityRules;");
        EXPECT_EQ(db.ExecuteScalar("SELECT (SELECT COUNT(*) FROM GroupSets) + (SELECT COUNT(*) FROM WqlSets) + "
                                   "(SELECT COUNT(*) FROM PortSets);"),
                  0);
    }
    ASSERT_FALSE(groupColumns.empty());
    EXPECT_EQ(groupColumns.back(), "monitorGroup"); // added last by [20]
    TearDown();
    SetUp();
    CSqliteDatabase fresh;
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_SI, ZRAgent::sqlSchemaSiVersion, ZRAgent::sqlSchemaSi));
    ASSERT_TRUE(fresh.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    EXPECT_EQ(upgraded, SchemaShape(fresh));
}

// Script [4] changes only the version, outside any transaction; every
// upgrade script ends at the next version.
TEST_F(IntegritySchema, upgradeScriptsStepOneVersionEach)
{
    EXPECT_STREQ(ZRAgent::sqlSchemaSi[4], "PRAGMA user_version = 5;\n");
    EXPECT_EQ(ZRAgent::sqlSchemaSi[25], nullptr);
    for (int v = 1; v < 25; v++) {
        const std::string s = ZRAgent::sqlSchemaSi[v];
        EXPECT_NE(s.find(wxString::Format("PRAGMA user_version = %d;", v + 1).ToStdString()), std::string::npos) << v;
        if (v != 4) {
            EXPECT_EQ(s.rfind("BEGIN TRANSACTION;", 0), 0u) << v;
        }
    }
    {
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
        db.ExecuteUpdate("CREATE TABLE Marker (x); PRAGMA user_version = 4;");
        db.ExecuteUpdate(ZRAgent::sqlSchemaSi[4]);
        EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 5);
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM sqlite_master;"), 1);
    }
}

namespace {

// What each upgrade script adds to the shape of the database, as edits that
// take it out of the creation script again. Applied from [23] down to [v],
// they give a database of version v.
struct ShapeEdit {
    int script;
    std::vector<std::string> dropLines;   // statements that script creates
    std::vector<std::string> removeTexts; // columns or trigger steps it adds
};

std::string RuleStep(const char* table)
{
    return std::string(" DELETE FROM ") + table + " WHERE integrityRuleId = OLD.integrityRuleId;";
}

const std::vector<ShapeEdit>& ShapeEdits()
{
    static const std::vector<ShapeEdit> edits = {
        {24, {"Attributes_Digests"}, {}},
        {23, {}, {", monitorListeners INTEGER(1) DEFAULT 0"}},
        {22, {"ScanEntitySetIds (scanId"}, {"DELETE FROM ScanEntitySetIds WHERE scanId = OLD.scanId; "}},
        {21, {}, {", internalValue TEXT"}},
        {20, {}, {"monitorDescription INTEGER(1) DEFAULT 0, monitorGroup INTEGER(1) DEFAULT 0, "}},
        {19, {"TABLE GroupSets", "TRIGGER GroupSets_"}, {RuleStep("GroupSets")}},
        {18, {}, {", monitorFlagsAll INTEGER(1) DEFAULT 0"}},
        {17, {"TABLE UserSets", "TRIGGER UserSets_"}, {RuleStep("UserSets")}},
        {16, {"TABLE WqlSets", "TRIGGER WqlSets_"}, {RuleStep("WqlSets")}},
        {15, {"RealtimeChange", "ChangeDetails"}, {}},
        {14, {}, {"monitorCreated INTEGER(1) DEFAULT 0, monitorGroup INTEGER(1) DEFAULT 0, monitorPath"}},
        {13, {"TABLE PortSets", "TRIGGER PortSets_"}, {RuleStep("PortSets")}},
        {12, {"TABLE ProcessSets", "TRIGGER ProcessSets_"}, {RuleStep("ProcessSets")}},
        {11, {}, {", monitorProcessId INTEGER(1) DEFAULT 0);"}},
        {10, {}, {"value TEXT, caseSensitive INTEGER(1) DEFAULT 2);"}},
        {9, {}, {", monitorDisplayName INTEGER(1) DEFAULT 0"}},
        {8, {"TABLE InstalledSoftwareSets", "TRIGGER InstalledSoftwareSets_"}, {RuleStep("InstalledSoftwareSets")}},
        {7, {"TABLE ServiceSets", "TRIGGER ServiceSets_"}, {RuleStep("ServiceSets")}},
        {5, {"CREATE TABLE DatabaseInfo"}, {}},
        {1, {}, {", numEntitiesDeleted INTEGER"}},
    };
    return edits;
}

// Replacements of the removed texts that keep the statement whole.
std::string RemoveText(std::string text, const std::string& what)
{
    std::string by;
    if (what == "monitorCreated INTEGER(1) DEFAULT 0, monitorGroup INTEGER(1) DEFAULT 0, monitorPath")
        by = "monitorGroup INTEGER(1) DEFAULT 0, monitorPath";
    else if (what == "monitorDescription INTEGER(1) DEFAULT 0, monitorGroup INTEGER(1) DEFAULT 0, ")
        by = "monitorDescription INTEGER(1) DEFAULT 0, ";
    else if (what == "value TEXT, caseSensitive INTEGER(1) DEFAULT 2);")
        by = "value TEXT);";
    else if (what.back() == ';' && what.find("DELETE") == std::string::npos)
        by = ");"; // the last column of its table
    int replaced = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
        text.replace(at, what.size(), by);
        replaced++;
    }
    EXPECT_GT(replaced, 0) << what;
    return text;
}

std::string SiFixture(int version)
{
    std::string text = ZRAgent::sqlSchemaSi[0];
    for (const ShapeEdit& e : ShapeEdits()) {
        if (e.script < version)
            continue;
        const size_t before = text.size();
        text = WithoutLines(text.c_str(), e.dropLines);
        EXPECT_EQ(e.dropLines.empty(), text.size() == before) << "script " << e.script;
        for (const std::string& r : e.removeTexts)
            text = RemoveText(text, r);
    }
    return Replace(text, "PRAGMA user_version = 25;", "PRAGMA user_version = " + std::to_string(version) + ";");
}

} // namespace

// Every older version reaches the fresh shape through one script per version,
// and its rule trigger then reaches every set table.
TEST_F(IntegritySchema, everyOlderVersionUpgradesToTheFreshShape)
{
    std::set<std::string> freshShape;
    {
        CSqliteDatabase fresh;
        Fresh(fresh);
        freshShape = SchemaShape(fresh);
    }
    const char* const sets[] = {"DirectorySets", "FileSets", "GroupSets", "InstalledSoftwareSets", "PortSets",
                                "ProcessSets", "RegistryKeySets", "RegistryValueSets", "ServiceSets", "UserSets",
                                "WqlSets"};
    for (int v = 1; v < 25; v++) {
        TearDown();
        SetUp();
        {
            CSqliteDatabase db;
            ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
            const std::string fixture = SiFixture(v);
            try {
                db.ExecuteUpdate(wxString::FromUTF8(fixture.c_str()));
            } catch (wxSQLite3Exception& e) {
                FAIL() << "version " << v << ": " << e.GetMessage().ToStdString() << "\n" << fixture;
            }
            ASSERT_EQ(db.ExecuteScalar("PRAGMA user_version;"), v);
            EXPECT_NE(SchemaShape(db), freshShape) << v;
        }
        log->Clear();
        ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_SI, ZRAgent::sqlSchemaSiVersion, ZRAgent::sqlSchemaSi)) << v;
        int upgrades = 0;
        for (const std::string& m : log->Messages())
            upgrades += m.find("Updating database") != std::string::npos;
        EXPECT_EQ(upgrades, 25 - v) << v;
        CSqliteDatabase db;
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
        EXPECT_EQ(db.ExecuteScalar("PRAGMA user_version;"), 25) << v;
        EXPECT_EQ(SchemaShape(db), freshShape) << "from version " << v;
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM DatabaseInfo;"), 1) << v;
        db.ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId) VALUES (1);");
        for (const char* t : sets)
            db.ExecuteUpdate(wxString::Format("INSERT INTO %s (integrityRuleId) VALUES (1);", t));
        db.ExecuteUpdate("DELETE FROM IntegrityRules;");
        for (const char* t : sets)
            EXPECT_EQ(db.ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM %s;", t)), 0) << t << " from " << v;
    }
}
