#include "SettingsStore.h"

#include "AgentApp.h"
#include "SqliteDatabase.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace ZRAgent {

namespace {

void StoreColumn(const wxString& sql, const wxString& name, const wxString* text, const wxMemoryBuffer* blob)
{
    CSqliteDatabase db;
    if (!db.Open(DB_AGENT, WXSQLITE_JOURNALMODE_WAL, false))
        return;
    wxSQLite3Statement stmt = db.PrepareStatement(sql);
    stmt.Bind(1, name);
    if (text)
        stmt.Bind(2, *text);
    else
        stmt.Bind(2, *blob);
    stmt.ExecuteUpdate();
    stmt.Finalize();
    db.Close();
}

} // namespace

void StoreSettingText(const wxString& name, const wxString& value)
{
    StoreColumn(wxT("INSERT OR REPLACE INTO [Settings] ([name],[value]) VALUES (?1,?2);"), name, &value, nullptr);
}

void StoreSettingBinary(const wxString& name, const wxMemoryBuffer& value)
{
    StoreColumn(wxT("INSERT OR REPLACE INTO [Settings] ([name],[valueBinary]) VALUES (?1,?2);"), name, nullptr, &value);
}

void StoreSettingInt(const wxString& name, int value) { StoreSettingText(name, wxString::Format(wxT("%d"), value)); }

wxString GetSettingText(const wxString& name)
{
    CSqliteDatabase db;
    if (!db.Open(DB_AGENT, WXSQLITE_JOURNALMODE_WAL, true))
        return wxString();
    wxSQLite3Statement stmt = db.PrepareStatement(wxT("SELECT [value] FROM Settings WHERE [name]=?1;"));
    stmt.Bind(1, name);
    wxSQLite3ResultSet row = stmt.ExecuteQuery();
    wxString value;
    if (row.NextRow() && !row.IsNull(0))
        value = row.GetAsString(0);
    return value;
}

bool ParseDecimalInt(const wxString& text, int& value)
{
    const std::string s(text.utf8_str());
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || end == s.c_str() || *end != '\0' || n < INT_MIN || n > INT_MAX)
        return false;
    value = static_cast<int>(n);
    return true;
}

bool GetSettingInt(const wxString& name, int& value) { return ParseDecimalInt(GetSettingText(name), value); }

bool GetSettingBinary(const wxString& name, wxMemoryBuffer& value)
{
    CSqliteDatabase db;
    if (!db.Open(DB_AGENT, WXSQLITE_JOURNALMODE_WAL, true))
        return false;
    wxSQLite3Statement stmt = db.PrepareStatement(wxT("SELECT [valueBinary] FROM Settings WHERE [name]=?1;"));
    stmt.Bind(1, name);
    wxSQLite3ResultSet row = stmt.ExecuteQuery();
    if (!row.NextRow())
        return false;
    value.SetDataLen(0);
    if (!row.IsNull(0))
        row.GetBlob(0, value);
    return true;
}

} // namespace ZRAgent

void CAgentApp::StoreSetting(const wxString& name, const wxString& value) const { ZRAgent::StoreSettingText(name, value); }

void CAgentApp::StoreSetting(const wxString& name, const wxMemoryBuffer& value) const
{
    ZRAgent::StoreSettingBinary(name, value);
}

void CAgentApp::StoreSetting(const wxString& name, int value) const { ZRAgent::StoreSettingInt(name, value); }

wxString CAgentApp::GetSetting(const wxString& name) const { return ZRAgent::GetSettingText(name); }

bool CAgentApp::GetSetting(const wxString& name, int& value) const { return ZRAgent::GetSettingInt(name, value); }

bool CAgentApp::GetSetting(const wxString& name, wxMemoryBuffer& value) const
{
    return ZRAgent::GetSettingBinary(name, value);
}
