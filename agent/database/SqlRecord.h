// Runs the statements of the si.db row records (rpc/IntegrityRecords.h) on
// a wxSQLite3 connection: every value is bound by its column's kind
// (integers as integers, blobs from their hex text), never formatted into
// the SQL. Inserts write a generated primary key back into the record.
#pragma once

#include "rpc/IntegrityRecords.h"

#include <wx/wxsqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ZRAgent {

// One prepared statement of a record class (insert, update or delete by
// key), for the per-entity paths; the statement is bound, run, cleared and
// reset on each Execute.
class CRecordStatement
{
public:
    enum Kind { INSERT, UPDATE, DELETE };
    CRecordStatement(wxSQLite3Database& db, const ZRRpc::CSqlRecord& shape, Kind kind);
    // Runs the statement for `record` (of the shape's class); an insert
    // writes the generated key back. Returns the number of rows changed.
    int Execute(ZRRpc::CSqlRecord& record);

private:
    wxSQLite3Database& m_db;
    Kind m_kind;
    std::vector<wxString> m_columns; // the bound columns, in parameter order
    wxSQLite3Statement m_statement;
};

// One-off forms on a connection; wxSQLite3Exception on database errors.
void SqlInsert(wxSQLite3Database& db, ZRRpc::CSqlRecord& record);
int SqlUpdate(wxSQLite3Database& db, ZRRpc::CSqlRecord& record);
int SqlDelete(wxSQLite3Database& db, ZRRpc::CSqlRecord& record);
// Loads the row whose primary key the record holds; false when none.
bool SqlLoad(wxSQLite3Database& db, ZRRpc::CSqlRecord& record);
// Sets the record's declared columns from the current row, by column name
// (NULL clears a column); columns the row lacks are left as they are.
void SqlLoadRow(wxSQLite3ResultSet& row, ZRRpc::CSqlRecord& record);
// The same with the result's column names read once (SqlColumnNames), for
// loading many rows of one result.
void SqlLoadRow(wxSQLite3ResultSet& row, const std::vector<wxString>& columns, ZRRpc::CSqlRecord& record);
std::vector<wxString> SqlColumnNames(wxSQLite3ResultSet& row);
// A result row's values as SQLite gives them, kept once the statement has
// moved on: a record loads from them as SqlLoadRow loads from the row, with
// no connection needed (a reader taking turns on a connection can give it
// back before making its records).
struct SqlCapturedValue
{
    bool isNull = true;
    int64_t integer = 0; // the value as an integer column reads it
    std::string bytes;   // as a blob column reads it: a text's UTF-8 bytes
};
typedef std::vector<SqlCapturedValue> SqlCapturedRow;
void SqlCaptureRow(wxSQLite3ResultSet& row, size_t count, SqlCapturedRow& out);
void SqlLoadCaptured(const SqlCapturedRow& values, const std::vector<wxString>& columns,
                     ZRRpc::CSqlRecord& record);
// The text a text column reads from a captured value.
wxString SqlCapturedText(const SqlCapturedValue& value);
// The current row's first `count` values as texts, NULL kept as NULL: the
// form the XML records' SQLLoad takes.
std::vector<QvaCore::SqlValue> SqlRowTexts(wxSQLite3ResultSet& row, size_t count);

// Calls load(columns, values) for each remaining row of the result set,
// with the column names read once.
template <typename Load> void SqlForEachRowTexts(wxSQLite3ResultSet& rows, Load&& load)
{
    const std::vector<wxString> columns = SqlColumnNames(rows);
    while (rows.NextRow())
        load(columns, SqlRowTexts(rows, columns.size()));
}

// Appends one record per row of the result set to the list.
template <typename T> void SqlLoadList(wxSQLite3ResultSet& rows, ZRRpc::CSqlRecordList<T>& list)
{
    while (rows.NextRow()) {
        std::unique_ptr<T> item(new T);
        SqlLoadRow(rows, *item);
        list.Add(std::move(item));
    }
}

} // namespace ZRAgent
