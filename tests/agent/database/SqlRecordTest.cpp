// The si.db row records against a fresh integrity database: each record's
// table and columns are the schema's, and every record survives the trip
// through SQL (values, NULLs, generated keys, blobs).
#include "DbTestSupport.h"

#include "DatabaseSchema.h"
#include "SqlRecord.h"

#include <functional>
#include <set>

using ZRAgent::CSqliteDatabase;
using namespace dbtest;

namespace {

typedef std::function<ZRRpc::CSqlRecord*()> Make;

template <typename T> Make Maker()
{
    return [] { return new T; };
}

const std::vector<Make>& AllRecords()
{
    static const std::vector<Make> all = {
        Maker<ZRRpc::CSqlScan>(),
        Maker<ZRRpc::CSqlSubscan>(),
        Maker<ZRRpc::CSqlScanIntegrityRuleId>(),
        Maker<ZRRpc::CSqlScanEntitySetId>(),
        Maker<ZRRpc::CSqlEntity>(),
        Maker<ZRRpc::CSqlAttribute>(),
        Maker<ZRRpc::CSqlIntegrityRule>(),
        Maker<ZRRpc::CSqlIntegrityEvent>(),
        Maker<ZRRpc::CSqlRealtimeChange>(),
        Maker<ZRRpc::CSqlChangeDetail>(),
        Maker<ZRRpc::CSqlIncludeExclude>(),
        Maker<ZRRpc::CSqlIncludeExcludePattern>(),
        Maker<ZRRpc::CSqlIncludeExcludeFeature>(),
        Maker<ZRRpc::CSqlDirectoryEntitySet>(),
        Maker<ZRRpc::CSqlFileEntitySet>(),
        Maker<ZRRpc::CSqlGroupEntitySet>(),
        Maker<ZRRpc::CSqlInstalledSoftwareEntitySet>(),
        Maker<ZRRpc::CSqlPortEntitySet>(),
        Maker<ZRRpc::CSqlProcessEntitySet>(),
        Maker<ZRRpc::CSqlUserEntitySet>(),
    };
    return all;
}

// A value for every column: distinct numbers, texts with quotes, blobs with
// zero bytes.
void FillAll(ZRRpc::CSqlRecord& r, int seed)
{
    int n = seed;
    for (const wxString& c : r.GetSqlColumns()) {
        if (c == r.GetKeyColumn())
            continue;
        switch (r.GetColumnKind(c)) {
        case ZRRpc::SqlColumnKind::Int:
            r.SetAttributeInt(c, ++n);
            break;
        case ZRRpc::SqlColumnKind::Text:
            r.SetAttribute(c, wxString::Format("it's %d; DROP TABLE x", ++n));
            break;
        case ZRRpc::SqlColumnKind::Blob: {
            wxMemoryBuffer b;
            b.AppendByte(0);
            b.AppendByte(static_cast<char>(++n));
            b.AppendByte(static_cast<char>(0xFF));
            r.SetBlob(c, b);
            break;
        }
        }
    }
}

// Equal NULLs and values in every declared column.
::testing::AssertionResult SameColumns(const ZRRpc::CSqlRecord& a, const ZRRpc::CSqlRecord& b)
{
    for (const wxString& c : a.GetSqlColumns())
        if (a.IsNull(c) != b.IsNull(c) || a.GetAttribute(c) != b.GetAttribute(c))
            return ::testing::AssertionFailure() << a.GetSqlTable() << "." << c << ": " << a.ToXML() << " vs "
                                                 << b.ToXML();
    return ::testing::AssertionSuccess();
}

class SqlRecord : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_SI, ZRAgent::sqlSchemaSiVersion, ZRAgent::sqlSchemaSi));
        ASSERT_TRUE(db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    }
    void TearDown() override
    {
        db.Close();
        DbTest::TearDown();
    }
    std::vector<wxString> TableColumns(const wxString& table)
    {
        std::vector<wxString> out;
        wxSQLite3ResultSet r = db.ExecuteQuery("PRAGMA table_info([" + table + "]);");
        while (r.NextRow())
            out.push_back(r.GetAsString(1));
        return out;
    }
    CSqliteDatabase db;
};

} // namespace

TEST_F(SqlRecord, columnsAreTheSchemas)
{
    for (const Make& make : AllRecords()) {
        std::unique_ptr<ZRRpc::CSqlRecord> r(make());
        EXPECT_EQ(r->GetSqlColumns(), TableColumns(r->GetSqlTable())) << r->GetSqlTable();
    }
    ZRRpc::CSqlFileEntitySets files;
    EXPECT_EQ(files.GetElementName(), "FileSets");
    EXPECT_EQ(ZRRpc::CSqlEntity::ElementName(), "Entity");
    EXPECT_EQ(ZRRpc::CSqlEntity().GetSqlTable(), "Entitys");
    // The view of changes with their details reads as one record.
    std::unique_ptr<ZRRpc::CSqlRecord> detail(new ZRRpc::CSqlRealtimeChangeDetail);
    EXPECT_EQ(detail->GetSqlColumns(), TableColumns(detail->GetSqlTable()));
    for (const char* type : {"File", "directory", "GROUP", "InstalledSoftware", "Port", "process", "User"}) {
        ZRRpc::CSqlEntitySetPtr set = ZRRpc::CreateEntitySetRecord(type);
        ASSERT_TRUE(set) << type;
        EXPECT_EQ(set->EntityType().Lower(), wxString(type).Lower());
        EXPECT_EQ(set->GetSqlTable(), set->EntityType() + "Sets");
    }
    EXPECT_FALSE(ZRRpc::CreateEntitySetRecord("RegistryKey"));
}

TEST_F(SqlRecord, everyRecordRoundTrips)
{
    int seed = 0;
    for (const Make& make : AllRecords()) {
        std::unique_ptr<ZRRpc::CSqlRecord> full(make());
        const wxString table = full->GetSqlTable();
        FillAll(*full, seed += 100);
        ZRAgent::SqlInsert(db, *full);
        std::unique_ptr<ZRRpc::CSqlRecord> sparse(make());
        ZRAgent::SqlInsert(db, *sparse); // every column NULL
        if (full->GetKeyColumn().empty()) {
            EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM [" + table + "];"), 2) << table;
            continue;
        }
        // Generated keys were written back.
        EXPECT_GT(full->GetKey(), 0) << table;
        EXPECT_EQ(sparse->GetKey(), full->GetKey() + 1) << table;

        std::unique_ptr<ZRRpc::CSqlRecord> back(make());
        back->SetKey(full->GetKey());
        ASSERT_TRUE(ZRAgent::SqlLoad(db, *back)) << table;
        EXPECT_TRUE(SameColumns(*back, *full));
        // Integers come back as integers, not texts.
        for (const wxString& c : full->GetSqlColumns()) {
            if (full->GetColumnKind(c) != ZRRpc::SqlColumnKind::Int || c == full->GetKeyColumn())
                continue;
            EXPECT_EQ(db.ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM [%s] WHERE typeof([%s])='integer';",
                                                            table, c)),
                          1)
                << table << "." << c;
        }

        back->SetKey(sparse->GetKey());
        ASSERT_TRUE(ZRAgent::SqlLoad(db, *back));
        EXPECT_TRUE(SameColumns(*back, *sparse));

        EXPECT_EQ(ZRAgent::SqlDelete(db, *full), 1) << table;
        back->SetKey(full->GetKey());
        EXPECT_FALSE(ZRAgent::SqlLoad(db, *back)) << table;
        // Update by key: the sparse row takes the deleted full row's
        // values (a unique index may forbid them twice).
        std::unique_ptr<ZRRpc::CSqlRecord> update(make());
        update->CopyFrom(*full);
        update->SetKey(sparse->GetKey());
        EXPECT_EQ(ZRAgent::SqlUpdate(db, *update), 1) << table;
        back->SetKey(sparse->GetKey());
        ASSERT_TRUE(ZRAgent::SqlLoad(db, *back));
        EXPECT_TRUE(SameColumns(*back, *update));

        // SetAttributeNull marks a column NULL; made present again it is
        // the empty text.
        const wxString last = full->GetSqlColumns().back();
        update->SetAttributeNull(last, true);
        EXPECT_TRUE(update->IsNull(last));
        update->SetAttributeNull(last, false);
        EXPECT_FALSE(update->IsNull(last));
        EXPECT_EQ(update->GetAttribute(last, "x"), "");

    }
}

TEST_F(SqlRecord, preparedStatementServesManyRowsAndLoadsJoinedRows)
{
    ZRRpc::CSqlFileEntitySet set;
    set.SetAttributeInt("integrityRuleId", 4);
    set.SetDirectory("/etc");
    ZRAgent::SqlInsert(db, set);
    ZRRpc::CSqlEntity shape;
    ZRAgent::CRecordStatement insert(db, shape, ZRAgent::CRecordStatement::INSERT);
    for (const char* key : {"/etc/b", "/etc/a"}) {
        ZRRpc::CSqlEntity e;
        e.SetAttribute("entityType", "File");
        e.SetAttributeInt("entitySetId", set.GetEntitySetId());
        e.SetAttributeInt("integrityRuleId", 4);
        e.SetAttribute("keyCanonical", key);
        EXPECT_EQ(insert.Execute(e), 1);
        EXPECT_GT(e.GetEntityId(), 0);
    }
    // One row of a natural join loads the entity and its set.
    wxSQLite3ResultSet rows =
        db.ExecuteQuery("SELECT * FROM [Entitys] NATURAL JOIN [FileSets] ORDER BY [keyCanonical];");
    ZRRpc::CSqlEntitys entities;
    ZRAgent::SqlLoadList(rows, entities);
    ASSERT_EQ(entities.GetCount(), 2u);
    EXPECT_EQ(entities.Children()[0]->GetKeyCanonical(), "/etc/a");
    EXPECT_FALSE(entities.Children()[0]->HasAttribute("directory"));
    wxSQLite3ResultSet again = db.ExecuteQuery("SELECT * FROM [Entitys] NATURAL JOIN [FileSets];");
    ASSERT_TRUE(again.NextRow());
    ZRRpc::CSqlFileEntitySet loaded;
    ZRAgent::SqlLoadRow(again, loaded);
    EXPECT_EQ(loaded.GetAttribute("directory"), "/etc");
    EXPECT_EQ(loaded.GetEntitySetId(), set.GetEntitySetId());
    EXPECT_FALSE(loaded.HasAttribute("keyCanonical"));
}

// A row captured while the statement is on it loads, once the statement has
// moved on and ended, into the record the row itself loads: every column
// kind from every storage class (a number in a text column, a text in an
// integer or blob column, a NUL inside a text, non-ASCII bytes, NULL).
TEST_F(SqlRecord, aCapturedRowLoadsAsTheRowItLoadsFrom)
{
    const char* const rows[] = {
        "SELECT 7 AS [entityId], 'Fil\xC3\xA9' AS [keyCanonical], 12 AS [entitySetId], x'00ff' AS [attributeHash]",
        "SELECT 8, 42, '34', 'hi'",
        "SELECT 9, 1.25, 2.5, 99",
        "SELECT 10, x'41004243', x'3536', x''",
        "SELECT NULL, NULL, NULL, NULL",
        "SELECT -9223372036854775808, '', ' 17 ', 0.5",
    };
    wxString sql;
    for (const char* row : rows)
        sql += (sql.empty() ? "" : " UNION ALL ") + wxString::FromUTF8(row);
    std::vector<std::unique_ptr<ZRRpc::CSqlEntity>> direct;
    std::vector<ZRAgent::SqlCapturedRow> captured;
    std::vector<wxString> columns;
    {
        wxSQLite3ResultSet r = db.ExecuteQuery(sql + ";");
        while (r.NextRow()) {
            columns = ZRAgent::SqlColumnNames(r);
            captured.emplace_back();
            ZRAgent::SqlCaptureRow(r, columns.size(), captured.back());
            direct.emplace_back(new ZRRpc::CSqlEntity);
            ZRAgent::SqlLoadRow(r, columns, *direct.back());
        }
    }
    ASSERT_EQ(direct.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < direct.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        ZRRpc::CSqlEntity loaded;
        ZRAgent::SqlLoadCaptured(captured[i], columns, loaded);
        EXPECT_TRUE(SameColumns(loaded, *direct[i]));
        EXPECT_EQ(ZRAgent::SqlCapturedText(captured[i][1]), direct[i]->GetKeyCanonical());
    }
}
