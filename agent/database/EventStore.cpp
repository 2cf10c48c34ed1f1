#include "EventStore.h"

#include "SqlRecord.h"
#include "SqliteDatabase.h"
#include "qvacore/Time.h"
#include "SqliteEngine.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <memory>
#include <vector>

namespace ZRAgent {

namespace {

const int64_t kKeptAcknowledged = 256;
const int kMaxRows = 20000;
const int kVacuumFreePages = 1023;

} // namespace

int EventFetchLimit(int max)
{
    if (max <= 0)
        return 1;
    return max > kMaxRows ? kMaxRows : max;
}

wxString EventPurgeSql(const SEventTable& table, int64_t lastId)
{
    if (lastId <= kKeptAcknowledged)
        return wxString();
    return wxString::Format(wxT("DELETE FROM [%s] WHERE [%s]<=%lld;"), table.table, table.idColumn,
                            static_cast<long long>(lastId - kKeptAcknowledged));
}

wxString EventSelectSql(const SEventTable& table, const SEventFetch& fetch)
{
    const int limit = EventFetchLimit(fetch.max);
    if (fetch.from <= 0 && fetch.to <= 0)
        return wxString::Format(wxT("SELECT * FROM [%s] WHERE [%s]>%lld ORDER BY [%s] LIMIT %d;"), table.table,
                                table.idColumn, static_cast<long long>(fetch.lastId), table.idColumn, limit);
    std::vector<wxString> parts;
    if (fetch.from > 0)
        parts.push_back(wxString::Format(wxT("[%s]>=%lld"), table.timeColumn, static_cast<long long>(fetch.from)));
    if (fetch.to > 0)
        parts.push_back(wxString::Format(wxT("[%s]<=%lld"), table.timeColumn, static_cast<long long>(fetch.to)));
    if (fetch.lastId > 0)
        parts.push_back(wxString::Format(wxT("[%s]>%lld"), table.idColumn, static_cast<long long>(fetch.lastId)));
    wxString condition;
    for (const wxString& part : parts)
        condition += (condition.empty() ? wxString() : wxString(wxT(" AND "))) + part;
    return wxString::Format(
        wxT("SELECT * FROM (SELECT * FROM [%s] WHERE %s ORDER BY [%s] DESC, [%s] DESC LIMIT %d) ORDER BY [%s];"),
        table.table, condition, table.timeColumn, table.idColumn, limit, table.idColumn);
}

wxString EventDeleteOldestSql(const SEventTable& table)
{
    return wxString::Format(wxT("DELETE FROM [%s] WHERE [%s] <= (SELECT [%s] FROM [%s] ORDER BY [%s] LIMIT 1);"),
                            table.table, table.idColumn, table.idColumn, table.table, table.idColumn);
}

void LoadEventRows(wxSQLite3ResultSet& rows, QvaCore::XMLObject& parent, const wxString& itemName)
{
    SqlForEachRowTexts(rows, [&](const std::vector<wxString>& columns, const std::vector<QvaCore::SqlValue>& values) {
        std::unique_ptr<QvaCore::XMLObject> item = parent.CreateChild(itemName);
        item->SQLLoad(columns, values);
        parent.AddChild(std::move(item));
    });
}

bool IsStoreWriteError(const wxSQLite3Exception& e)
{
    return e.GetExtendedErrorCode() == SQLITE_IOERR_WRITE;
}

void BindRecordValues(wxSQLite3Statement& statement, const QvaCore::SqlStatement& record)
{
    for (size_t i = 0; i < record.values.size(); i++) {
        const int index = static_cast<int>(i + 1);
        if (record.values[i].isNull)
            statement.BindNull(index);
        else
            statement.Bind(index, record.values[i].text);
    }
}

void ExecuteRecordInsert(wxSQLite3Statement& statement, const QvaCore::XMLObject& record)
{
    QvaCore::SqlStatement insert;
    if (!record.SQLInsert(insert))
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("record has no SQL form"));
    BindRecordValues(statement, insert);
    StatementScope reset{statement};
    statement.ExecuteUpdate();
}

void FetchEvents(CSqliteDatabase& db, const SEventTable& table, const SEventFetch& fetch,
                 QvaCore::XMLObjectList& list, const char* traceArea)
{
    int purged = 0;
    const wxString purge = EventPurgeSql(table, fetch.lastId);
    if (!purge.empty()) {
        const uint32_t start = QvaCore::SystemTickCount();
        purged = db.ExecuteUpdate(purge);
        const uint32_t took = QvaCore::SystemTickCount() - start;
        if (took > 0)
            QvaCore::LogTrace(traceArea, "%u msec purging %d event records.", took, purged);
    }
    const uint32_t start = QvaCore::SystemTickCount();
    wxSQLite3ResultSet rows = db.ExecuteQuery(EventSelectSql(table, fetch));
    LoadEventRows(rows, list, list.GetItemName());
    rows.Finalize();
    const uint32_t took = QvaCore::SystemTickCount() - start;
    if (took > 0)
        QvaCore::LogTrace(traceArea, "%u msec loading %lld event records.", took,
                          static_cast<long long>(list.GetCount()));
    if (purged > 0 && db.GetFreePageCount() > kVacuumFreePages)
        db.Vacuum();
}

bool FetchStoreEvents(const SEventStore& store, const QvaCore::CRunnable* caller, const SEventTable& table,
                      const SEventFetch& fetch, QvaCore::XMLObjectList& list, int& status, wxString& text)
{
    QvaCore::LogTrace(store.traceArea, "GetEvents()");
    CSqliteDatabase db(caller, store.traceArea);
    if (!db.Open(store.dbId, WXSQLITE_JOURNALMODE_DELETE, false)) {
        QvaCore::LogTrace(store.traceArea, "GetEvents(): db.Open() failed");
        status = 500;
        text = store.openFailedText;
        return false;
    }
    try {
        FetchEvents(db, table, fetch, list, store.traceArea);
        db.Close();
        return true;
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!%s::GetEvents() - %s"), store.className, e.GetMessage());
        status = 500;
        text = e.GetMessage();
        return false;
    }
}

} // namespace ZRAgent
