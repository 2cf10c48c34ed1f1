// The manager's fetch of stored log-inspection events: it purges rows that
// the manager has had for long (more than 2000 ids behind the last id it
// asks after), then reads up to 20,000 rows, either the oldest after the
// last id or, with a time window, the newest inside it (in id order).
#include "LogInspectionThread.h"

#include "SqlRecord.h"
#include "SqliteDatabase.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"
#include "rpc/LogInspectionEvent.h"

#include <wx/log.h>

#include <algorithm>
#include <vector>

namespace ZRAgent {

namespace {

const int64_t kPurgeWindow = 2000;
const int kMaxRows = 20000;
const int kVacuumFreePages = 1023;

struct Query
{
    wxString sql;
    std::vector<int64_t> values; // ?1, ?2, ... in order
};

// The SELECT of a fetch; table and column names come from the row class.
Query SelectQuery(int64_t lastId, int64_t from, int64_t to, int limit)
{
    const wxString table = ZRRpc::CSqlLogInspectionEvents::ElementName;
    const wxString id = ZRRpc::CSqlLogInspectionEvent::s_Id;
    const wxString recorded = ZRRpc::CSqlLogInspectionEvent::s_Recorded;
    Query q;
    if (from <= 0 && to <= 0) {
        q.sql = wxString::Format("SELECT * FROM [%s] WHERE [%s]>?1 ORDER BY [%s] LIMIT ?2;", table, id, id);
        q.values = {lastId, limit};
        return q;
    }
    wxString condition;
    auto add = [&](const wxString& column, const char* op, int64_t value) {
        if (!condition.empty())
            condition += " AND ";
        q.values.push_back(value);
        condition += wxString::Format("[%s]%s?%u", column, op, static_cast<unsigned>(q.values.size()));
    };
    if (from > 0)
        add(recorded, ">=", from);
    if (to > 0)
        add(recorded, "<=", to);
    if (lastId > 0)
        add(id, ">", lastId);
    q.values.push_back(limit);
    q.sql = wxString::Format("SELECT * FROM (SELECT * FROM [%s] WHERE %s ORDER BY [%s] DESC, [%s] DESC LIMIT ?%u) "
                             "ORDER BY [%s];",
                             table, condition, recorded, id, static_cast<unsigned>(q.values.size()), id);
    return q;
}

int Purge(CSqliteDatabase& db, int64_t lastId)
{
    wxSQLite3Statement purge = db.PrepareStatement(
        wxString::Format("DELETE FROM [%s] WHERE [%s]<=?1;", ZRRpc::CSqlLogInspectionEvents::ElementName,
                         ZRRpc::CSqlLogInspectionEvent::s_Id));
    purge.Bind(1, static_cast<wxLongLong>(lastId - kPurgeWindow));
    return purge.ExecuteUpdate();
}

int64_t Load(CSqliteDatabase& db, const Query& q, ZRRpc::CSqlLogInspectionEvents& list)
{
    wxSQLite3Statement select = db.PrepareStatement(q.sql);
    for (size_t i = 0; i < q.values.size(); ++i)
        select.Bind(static_cast<int>(i + 1), static_cast<wxLongLong>(q.values[i]));
    wxSQLite3ResultSet rows = select.ExecuteQuery();
    int64_t count = 0;
    SqlForEachRowTexts(rows, [&](const std::vector<wxString>& columns, const std::vector<QvaCore::SqlValue>& values) {
        std::unique_ptr<ZRRpc::CSqlLogInspectionEvent> event(new ZRRpc::CSqlLogInspectionEvent);
        event->SQLLoad(columns, values);
        list.Add(std::move(event));
        ++count;
    });
    rows.Finalize();
    return count;
}

} // namespace

ZRRpc::CEvents* CLogInspectionThread::GetEvents(const QvaCore::CRunnable* caller, int64_t lastId, int64_t from,
                                                int64_t to, int max, int& status, wxString& message)
{
    QvaCore::LogTrace(s_Trace, "GetEvents()");
    CSqliteDatabase db(caller, s_Trace);
    if (!db.Open(DB_LCA, WXSQLITE_JOURNALMODE_WAL, false)) {
        status = 500;
        message = "Error opening log inspection database";
        return nullptr;
    }
    std::unique_ptr<ZRRpc::CEvents> events(new ZRRpc::CEvents);
    ZRRpc::CSqlLogInspectionEvents* list = static_cast<ZRRpc::CSqlLogInspectionEvents*>(
        events->AddChild(std::unique_ptr<QvaCore::XMLObject>(new ZRRpc::CSqlLogInspectionEvents)));
    try {
        int deleted = 0;
        if (lastId > kPurgeWindow) {
            const uint32_t start = QvaCore::SystemTickCount();
            deleted = Purge(db, lastId);
            const uint32_t msec = QvaCore::SystemTickCount() - start;
            if (msec != 0)
                QvaCore::LogTrace(s_Trace, "%u msec purging %d event records.", msec, deleted);
        }
        const int limit = max <= 0 ? 1 : std::min(max, kMaxRows);
        const uint32_t start = QvaCore::SystemTickCount();
        const int64_t loaded = Load(db, SelectQuery(lastId, from, to, limit), *list);
        const uint32_t msec = QvaCore::SystemTickCount() - start;
        if (msec != 0)
            QvaCore::LogTrace(s_Trace, "%u msec loading %lld event records.", msec, static_cast<long long>(loaded));
        if (deleted > 0 && db.GetFreePageCount() > kVacuumFreePages)
            db.Vacuum();
        db.Close();
        return events.release();
    } catch (wxSQLite3Exception& e) {
        wxLogError("!3010!%s", e.GetMessage());
        status = 500;
        message = e.GetMessage();
        return nullptr;
    }
}

} // namespace ZRAgent
