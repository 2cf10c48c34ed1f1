// What the event stores that the manager acknowledges by event id (the
// anti-malware and URL-reputation stores) share: the fetch, loading rows into
// records, binding a record's values and telling a write error.
//
// A fetch first purges the acknowledged events but the newest 256 ids up to
// the last id the manager saw, then reads either the oldest events after that
// id (no time range) or the newest events of the time range, returned in id
// order. It vacuums a database that purged rows and has more than 1,023 free
// pages. Statements hold only integers and plain identifiers.
#ifndef ZRAGENT_EVENT_STORE_H
#define ZRAGENT_EVENT_STORE_H

#include "rpc/XMLObject.h"

#include <wx/string.h>
#include <wx/wxsqlite3.h>

#include <cstdint>
#include <vector>

namespace QvaCore {
class CRunnable;
}

namespace ZRAgent {

class CSqliteDatabase;

// What the manager asked for: the last id it holds, the record-time range
// (0 = open end) and the most events it wants.
struct SEventFetch {
    int64_t lastId = 0;
    int64_t from = 0;
    int64_t to = 0;
    int max = 0;
};

// The store's table and the names of its two key columns.
struct SEventTable {
    wxString table;
    wxString idColumn;
    wxString timeColumn;
};

// At most 20,000 rows, and 1 when the maximum is not positive.
int EventFetchLimit(int max);
// The purge statement, or empty when the last id is 256 or below.
wxString EventPurgeSql(const SEventTable& table, int64_t lastId);
// The read statement of a fetch.
wxString EventSelectSql(const SEventTable& table, const SEventFetch& fetch);

// The statement that deletes the store's oldest event.
wxString EventDeleteOldestSql(const SEventTable& table);

// Runs a whole fetch on an open database and fills `list` with its items.
// Database errors are thrown (wxSQLite3Exception); `traceArea` gets the
// timing lines.
void FetchEvents(CSqliteDatabase& db, const SEventTable& table, const SEventFetch& fetch,
                 QvaCore::XMLObjectList& list, const char* traceArea);

// One store: its database, the trace area and class name of its lines, and
// the reply text when its database does not open.
struct SEventStore {
    int dbId;
    const char* traceArea;
    const char* className;
    const char* openFailedText;
};

// The whole fetch with its own connection (DELETE journal mode) for `caller`:
// true with `list` filled, or false with status 500 and the reply text in
// `text` (a database error is logged as "!3010!<class>::GetEvents() - ...").
bool FetchStoreEvents(const SEventStore& store, const QvaCore::CRunnable* caller, const SEventTable& table,
                      const SEventFetch& fetch, QvaCore::XMLObjectList& list, int& status, wxString& text);

// Appends to `parent` one child record `itemName` per result row.
void LoadEventRows(wxSQLite3ResultSet& rows, QvaCore::XMLObject& parent, const wxString& itemName);
// True when a statement failed because the store could not be written (the
// disk is full): SQLite's SQLITE_IOERR_WRITE.
bool IsStoreWriteError(const wxSQLite3Exception& e);
// Binds the values of a record statement (?1, ?2, ... in order).
void BindRecordValues(wxSQLite3Statement& statement, const QvaCore::SqlStatement& record);
// Runs the prepared insert of the record's class with the record's values,
// leaving the statement reset for the next use; database errors are thrown.
void ExecuteRecordInsert(wxSQLite3Statement& statement, const QvaCore::XMLObject& record);

} // namespace ZRAgent

#endif
