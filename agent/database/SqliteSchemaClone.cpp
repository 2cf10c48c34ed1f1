// CSqliteDatabase::CloneTableSchema: gives a table of one attached database,
// with its indexes and triggers, to another one.
#include "SqliteDatabase.h"

#include "SqliteSchemaText.h"

namespace ZRAgent {

namespace {

bool IsSpace(wxUniChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the next bare word at `pos`, upper-cased; empty at a non-word.
wxString NextWord(const wxString& sql, size_t& pos)
{
    while (pos < sql.length() && IsSpace(sql[pos]))
        pos++;
    size_t start = pos;
    while (pos < sql.length()) {
        wxUniChar c = sql[pos];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            break;
        pos++;
    }
    return sql.Mid(start, pos - start).Upper();
}

} // namespace

wxString QualifyCreateStatement(const wxString& sql, const wxString& schema)
{
    size_t pos = 0;
    if (NextWord(sql, pos) != wxT("CREATE"))
        return wxString();
    wxString word;
    size_t before;
    for (;;) {
        before = pos;
        word = NextWord(sql, pos);
        if (word == wxT("TEMP") || word == wxT("TEMPORARY") || word == wxT("UNIQUE"))
            continue;
        break;
    }
    if (word != wxT("TABLE") && word != wxT("INDEX") && word != wxT("TRIGGER") && word != wxT("VIEW"))
        return wxString();
    before = pos;
    if (NextWord(sql, pos) == wxT("IF")) {
        if (NextWord(sql, pos) != wxT("NOT") || NextWord(sql, pos) != wxT("EXISTS"))
            return wxString();
        before = pos;
    } else {
        pos = before;
    }
    while (pos < sql.length() && IsSpace(sql[pos]))
        pos++;
    if (pos >= sql.length())
        return wxString();
    // The name: bare, or quoted with [], "", `` or ''.
    size_t end = pos;
    wxUniChar open = sql[pos];
    wxUniChar close = open == '[' ? wxUniChar(']') : open;
    if (open == '[' || open == '"' || open == '`' || open == '\'') {
        end = sql.find(close, pos + 1);
        if (end == wxString::npos)
            return wxString();
        end++;
    } else {
        NextWord(sql, end);
        if (end == pos)
            return wxString();
    }
    if (end < sql.length() && sql[end] == '.')
        return wxString(); // already qualified
    return sql.Left(pos) + schema + wxT(".") + sql.Mid(pos);
}

void CSqliteDatabase::CloneTableSchema(const wxString& source, const wxString& target, const wxString& table,
                                       bool copySequence)
{
    if (!IsPlainSqlIdentifier(source) || !IsPlainSqlIdentifier(target))
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("invalid database alias"));
    Begin();
    try {
        wxSQLite3Statement select = PrepareStatement(
            wxT("SELECT name, sql FROM [") + source + wxT("].sqlite_master WHERE tbl_name=?2 AND type=?1;"));
        bool tableFound = false;
        static const wxChar* const kTypes[] = {wxT("table"), wxT("index"), wxT("trigger")};
        for (const wxChar* type : kTypes) {
            select.Bind(1, wxString(type));
            select.Bind(2, table);
            wxSQLite3ResultSet rows = select.ExecuteQuery();
            while (rows.NextRow()) {
                if (rows.IsNull(1))
                    continue; // an automatic index has no text
                wxString sql = QualifyCreateStatement(rows.GetAsString(1), target);
                if (sql.empty())
                    throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("cannot read the schema of ") + rows.GetAsString(0));
                ExecuteUpdate(sql);
                if (wxString(type) == wxT("table"))
                    tableFound = true;
            }
            select.Reset();
        }
        select.Finalize();
        if (tableFound && copySequence) {
            wxSQLite3Statement seq = PrepareStatement(wxT("INSERT OR REPLACE INTO ") + target +
                                                      wxT(".sqlite_sequence SELECT * FROM ") + source +
                                                      wxT(".sqlite_sequence WHERE name=?1;"));
            seq.Bind(1, table);
            seq.ExecuteUpdate();
        }
        Commit();
    } catch (wxSQLite3Exception&) {
        try {
            Rollback();
        } catch (wxSQLite3Exception&) {
        }
        throw;
    }
}

} // namespace ZRAgent
