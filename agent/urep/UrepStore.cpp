// The URL-reputation store's database work: start-up, the fetch, the writer
// and the reset.
#include "Urep.h"

#include "AgentApp.h"
#include "EventStore.h"
#include "SyncoraThread.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

namespace {

const int kMaxWriteAttempts = 16;
const SEventStore kStore = {DB_UREP, "UREP", "CUrep", "Error opening urep event database"};

// Component notifier of the rating engine: nothing to load or unload.
int LoadUrepEngine()
{
    return 0;
}

int UnloadUrepEngine()
{
    return 0;
}

SEventTable UrepTable()
{
    return SEventTable{ZRRpc::CSqlUrepEvent().GetSqlTable(), ZRRpc::CSqlUrepEvent::s_EventId,
                       ZRRpc::CSqlUrepEvent::s_RecordTime};
}

// The insert of one event: true once it is stored, false on a write error
// (disk full); other database errors are logged and thrown.
bool TryInsert(CSqliteDatabase& db, const ZRRpc::CSqlUrepEvent& event)
{
    try {
        QvaCore::SqlStatement insert;
        event.SQLInsert(insert);
        wxSQLite3Statement statement = db.PrepareStatement(insert.sql);
        ExecuteRecordInsert(statement, event);
        QvaCore::LogTrace(CUrep::s_Trace, "urepEvent.SQLInsert() done");
        return true;
    } catch (wxSQLite3Exception& e) {
        if (!IsStoreWriteError(e)) {
            wxLogError(wxT("!3010!Error writing to %s: %s"), CUrep::m_UrepDbName, e.GetMessage());
            throw;
        }
    }
    if (!CUrep::m_bWarnedOfNoDiskSpace) {
        wxLogWarning(wxT("6012|%s|0|1"), CUrep::m_UrepDbName);
        CUrep::m_bWarnedOfNoDiskSpace = true;
    }
    return false;
}

// Makes room after the write error number `writeErrors` (1 = the first):
// the first reopens with the MEMORY journal, later ones delete the oldest
// event. False when the event is to be given up.
bool MakeRoom(CSqliteDatabase& db, int writeErrors)
{
    if (writeErrors == 1) {
        db.Close();
        if (!CUrep::OpenDb(db, WXSQLITE_JOURNALMODE_MEMORY)) {
            QvaCore::LogTrace(CUrep::s_Trace, "DB ReOpen: failed");
            return false;
        }
        QvaCore::LogTrace(CUrep::s_Trace, "DB ReOpen: done");
        return true;
    }
    try {
        const int deleted = db.ExecuteUpdate(EventDeleteOldestSql(UrepTable()));
        QvaCore::LogTrace(CUrep::s_Trace, "deleted %d old urep events", deleted);
        return deleted > 0;
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!Error Deleting from %s: %s"), CUrep::m_UrepDbName, e.GetMessage());
        return false;
    }
}

} // namespace

const char* const CUrep::s_Trace = "UREP";
std::mutex CUrep::s_configCS;
wxString CUrep::m_UrepDbName;
bool CUrep::m_bWarnedOfNoDiskSpace = false;

void CUrep::Start()
{
    QvaCore::LogTrace(s_Trace, "urep starting");
    CAgentApp* app = dynamic_cast<CAgentApp*>(wxApp::GetInstance());
    if (app != nullptr && app->GetVxThread() != nullptr)
        app->GetVxThread()->RegisterComponentNotifier("urep_update_engine", 2, 0x28080100, &LoadUrepEngine,
                                                      &UnloadUrepEngine);
    m_bWarnedOfNoDiskSpace = false;
    CSqliteDatabase::GetDatabaseFilename(DB_UREP, m_UrepDbName);
}

void CUrep::OnDeactivate(void* caller)
{
    QvaCore::LogTrace(s_Trace, "OnDeactivate()");
    CSqliteDatabase db(static_cast<const QvaCore::CRunnable*>(caller), s_Trace);
    if (!db.Open(DB_UREP, WXSQLITE_JOURNALMODE_WAL, false))
        return;
    try {
        db.Begin();
        db.ExecuteUpdate(wxString::Format(wxT("DELETE FROM [%ss];"), ZRRpc::CSqlUrepEvent().GetElementName()));
        db.Commit();
        db.Vacuum();
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!CUrep::OnDeactivate() - %s"), e.GetMessage());
        db.RollbackAfterError();
    }
}

ZRRpc::CEvents* CUrep::GetUrepEvents(void* caller, int64_t lastId, int64_t from, int64_t to, int max, int& status,
                                     wxString& text)
{
    std::unique_ptr<ZRRpc::CEvents> reply(new ZRRpc::CEvents);
    ZRRpc::CSqlUrepEvents* list = new ZRRpc::CSqlUrepEvents;
    reply->AddChild(std::unique_ptr<QvaCore::XMLObject>(list));
    if (GetEvents(caller, lastId, from, to, max, status, text, list) == nullptr)
        return nullptr;
    return reply.release();
}

ZRRpc::CSqlUrepEvents* CUrep::GetEvents(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                        int& status, wxString& text, ZRRpc::CSqlUrepEvents* list)
{
    const SEventFetch fetch = {lastId, from, to, max};
    if (!FetchStoreEvents(kStore, static_cast<const QvaCore::CRunnable*>(caller), UrepTable(), fetch, *list, status,
                          text))
        return nullptr;
    return list;
}

bool CUrep::OpenDb(CSqliteDatabase& db, wxSQLite3JournalMode journalMode)
{
    try {
        if (db.Open(DB_UREP, journalMode, false))
            return true;
        wxLogError(wxT("!3010!Open of %s failed"), m_UrepDbName);
        return false;
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!CUrep::OpenDb() - %s"), e.GetMessage());
        db.Close();
        return false;
    }
}

void CUrep::addEvent(const QvaCore::CRunnable* caller, const ZRRpc::CSqlUrepEvent& event)
{
    CSqliteDatabase db(caller, s_Trace);
    if (!OpenDb(db, WXSQLITE_JOURNALMODE_DELETE) && !OpenDb(db, WXSQLITE_JOURNALMODE_MEMORY)) {
        QvaCore::LogTrace(s_Trace, "DB ReOpen: failed");
        return;
    }
    int writeErrors = 0;
    try {
        for (int attempt = 0; attempt < kMaxWriteAttempts; attempt++) {
            if (TryInsert(db, event))
                break;
            if (!MakeRoom(db, ++writeErrors))
                break;
        }
    } catch (wxSQLite3Exception&) {
        // Logged where it was raised; the event is lost.
    }
    db.Close();
}

void CUrep::OnRun()
{
    QvaCore::LogTrace(s_Trace, "OnRun()");
    QvaCore::LogTrace(s_Trace, "OnExit()");
}

} // namespace ZRAgent
