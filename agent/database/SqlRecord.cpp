#include "SqlRecord.h"

#include "SqliteDatabase.h"

#include <algorithm>

namespace ZRAgent {

namespace {

wxString Bracketed(const wxString& name)
{
    return "[" + name + "]";
}

void BindColumn(wxSQLite3Statement& st, int index, const ZRRpc::CSqlRecord& record, const wxString& column)
{
    if (record.IsNull(column)) {
        st.BindNull(index);
        return;
    }
    switch (record.GetColumnKind(column)) {
    case ZRRpc::SqlColumnKind::Int:
        st.Bind(index, static_cast<wxLongLong>(record.GetAttributeInt(column)));
        break;
    case ZRRpc::SqlColumnKind::Blob:
        st.Bind(index, record.GetBlob(column));
        break;
    case ZRRpc::SqlColumnKind::Text:
        st.Bind(index, record.GetAttribute(column));
        break;
    }
}

wxString StatementText(const ZRRpc::CSqlRecord& shape, CRecordStatement::Kind kind, std::vector<wxString>& columns)
{
    const wxString table = Bracketed(shape.GetSqlTable());
    const wxString key = shape.GetKeyColumn();
    const std::vector<wxString> all = shape.GetSqlColumns();
    columns.clear();
    wxString names, params;
    switch (kind) {
    case CRecordStatement::INSERT:
        for (const wxString& c : all) {
            names += (columns.empty() ? "" : ",") + Bracketed(c);
            columns.push_back(c);
            params += wxString::Format(columns.size() == 1 ? "?%u" : ",?%u", static_cast<unsigned>(columns.size()));
        }
        return "INSERT INTO " + table + " (" + names + ") VALUES (" + params + ");";
    case CRecordStatement::UPDATE:
        for (const wxString& c : all) {
            if (c == key)
                continue;
            columns.push_back(c);
            names += wxString::Format(columns.size() == 1 ? "%s=?%u" : ",%s=?%u", Bracketed(c),
                                      static_cast<unsigned>(columns.size()));
        }
        columns.push_back(key);
        return wxString::Format("UPDATE %s SET %s WHERE %s=?%u;", table, names, Bracketed(key),
                                static_cast<unsigned>(columns.size()));
    case CRecordStatement::DELETE:
        columns.push_back(key);
        return "DELETE FROM " + table + " WHERE " + Bracketed(key) + "=?1;";
    }
    return wxString();
}

} // namespace

CRecordStatement::CRecordStatement(wxSQLite3Database& db, const ZRRpc::CSqlRecord& shape, Kind kind)
    : m_db(db), m_kind(kind)
{
    if (kind != INSERT && shape.GetKeyColumn().empty())
        throw wxSQLite3Exception(WXSQLITE_ERROR, shape.GetSqlTable() + " has no primary key");
    m_statement = db.PrepareStatement(StatementText(shape, kind, m_columns));
}

int CRecordStatement::Execute(ZRRpc::CSqlRecord& record)
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        BindColumn(m_statement, static_cast<int>(i + 1), record, m_columns[i]);
    int changed = 0;
    {
        StatementScope reset{m_statement};
        changed = m_statement.ExecuteUpdate();
    }
    if (m_kind == INSERT && !record.GetKeyColumn().empty())
        record.SetKey(m_db.GetLastRowId().GetValue());
    return changed;
}

void SqlInsert(wxSQLite3Database& db, ZRRpc::CSqlRecord& record)
{
    CRecordStatement(db, record, CRecordStatement::INSERT).Execute(record);
}

int SqlUpdate(wxSQLite3Database& db, ZRRpc::CSqlRecord& record)
{
    return CRecordStatement(db, record, CRecordStatement::UPDATE).Execute(record);
}

int SqlDelete(wxSQLite3Database& db, ZRRpc::CSqlRecord& record)
{
    return CRecordStatement(db, record, CRecordStatement::DELETE).Execute(record);
}

bool SqlLoad(wxSQLite3Database& db, ZRRpc::CSqlRecord& record)
{
    const wxString key = record.GetKeyColumn();
    if (key.empty())
        return false;
    wxSQLite3Statement st =
        db.PrepareStatement("SELECT * FROM " + Bracketed(record.GetSqlTable()) + " WHERE " + Bracketed(key) + "=?1;");
    st.Bind(1, static_cast<wxLongLong>(record.GetKey()));
    wxSQLite3ResultSet row = st.ExecuteQuery();
    if (!row.NextRow())
        return false;
    SqlLoadRow(row, record);
    return true;
}

void SqlLoadRow(wxSQLite3ResultSet& row, ZRRpc::CSqlRecord& record)
{
    SqlLoadRow(row, SqlColumnNames(row), record);
}

std::vector<wxString> SqlColumnNames(wxSQLite3ResultSet& row)
{
    std::vector<wxString> names;
    const int count = row.GetColumnCount();
    for (int i = 0; i < count; ++i)
        names.push_back(row.GetColumnName(i));
    return names;
}

std::vector<QvaCore::SqlValue> SqlRowTexts(wxSQLite3ResultSet& row, size_t count)
{
    std::vector<QvaCore::SqlValue> values(count);
    for (size_t i = 0; i < count; i++) {
        values[i].isNull = row.IsNull(static_cast<int>(i));
        if (!values[i].isNull)
            values[i].text = row.GetAsString(static_cast<int>(i));
    }
    return values;
}

void SqlLoadRow(wxSQLite3ResultSet& row, const std::vector<wxString>& columns, ZRRpc::CSqlRecord& record)
{
    const int count = static_cast<int>(columns.size());
    // One allocation for the row's attributes instead of one per doubling.
    record.ReserveAttributes(record.GetAttributes().size() + columns.size());
    for (int i = 0; i < count; ++i) {
        const wxString& column = columns[i];
        if (record.GetAttributeCount() != 0 && record.FindColumn(column) < 0)
            continue;
        if (row.IsNull(i)) {
            record.SetNull(column);
            continue;
        }
        switch (record.GetColumnKind(column)) {
        case ZRRpc::SqlColumnKind::Int:
            record.SetAttributeInt(column, row.GetInt64(i).GetValue());
            break;
        case ZRRpc::SqlColumnKind::Blob: {
            wxMemoryBuffer bytes;
            row.GetBlob(i, bytes);
            record.SetBlob(column, bytes);
            break;
        }
        case ZRRpc::SqlColumnKind::Text:
            record.SetAttribute(column, row.GetAsString(i));
            break;
        }
    }
}

void SqlCaptureRow(wxSQLite3ResultSet& row, size_t count, SqlCapturedRow& out)
{
    out.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const int column = static_cast<int>(i);
        SqlCapturedValue& value = out[i];
        value.isNull = row.IsNull(column);
        value.bytes.clear();
        if (value.isNull)
            continue;
        // The integer first: SQLite reads it without touching the value's
        // text, which the blob form then gives (a number in its text form).
        value.integer = row.GetInt64(column).GetValue();
        int length = 0;
        const unsigned char* bytes = row.GetBlob(column, length);
        if (bytes != nullptr && length > 0)
            value.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
}

wxString SqlCapturedText(const SqlCapturedValue& value)
{
    // As the row reads a text: its UTF-8 up to the first NUL.
    return wxString::FromUTF8(value.bytes.c_str());
}

void SqlLoadCaptured(const SqlCapturedRow& values, const std::vector<wxString>& columns, ZRRpc::CSqlRecord& record)
{
    const size_t count = std::min(columns.size(), values.size());
    record.ReserveAttributes(record.GetAttributes().size() + count);
    for (size_t i = 0; i < count; ++i) {
        const wxString& column = columns[i];
        if (record.GetAttributeCount() != 0 && record.FindColumn(column) < 0)
            continue;
        const SqlCapturedValue& value = values[i];
        if (value.isNull) {
            record.SetNull(column);
            continue;
        }
        switch (record.GetColumnKind(column)) {
        case ZRRpc::SqlColumnKind::Int:
            record.SetAttributeInt(column, value.integer);
            break;
        case ZRRpc::SqlColumnKind::Blob: {
            wxMemoryBuffer bytes;
            bytes.AppendData(value.bytes.data(), value.bytes.size());
            record.SetBlob(column, bytes);
            break;
        }
        case ZRRpc::SqlColumnKind::Text:
            record.SetAttribute(column, SqlCapturedText(value));
            break;
        }
    }
}

} // namespace ZRAgent
