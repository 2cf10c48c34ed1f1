// What the manager reaches of the integrity controller through the command
// protocol: the reset, the scan status and the fetches of integrity events
// and entities. These run on the calling command threads; the queries open
// a connection of their own each time. Statements hold only table and
// column names and numbers.
#include "SystemIntegrityThread.h"

#include "EventStore.h"
#include "SqlRecord.h"
#include "HostServices.h"
#include "IntegrityHost.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <algorithm>

namespace ZRAgent {

namespace {

const char* const kStatsTrace = "SysI-Stats";
const int64_t kEventPurgeWindow = 2000;
const int kVacuumFreePages = 1023;
const uint32_t kTraceMs = 20;
const uint32_t kAttributeTraceMs = 49;
const char* const kScanInProgress = "Integrity scan in progress";

const QvaCore::CRunnable* Owner(void* caller)
{
    return static_cast<const QvaCore::CRunnable*>(caller);
}

// (a × 1000 / b + 5) / 10 in 32-bit integers: a / b in percent, rounded.
int Percent(int a, int b)
{
    return (a * 1000 / b + 5) / 10;
}

int Scalar(CSqliteDatabase& db, const wxString& sql)
{
    return db.ExecuteScalar(sql);
}

int64_t Scalar64(CSqliteDatabase& db, const wxString& sql)
{
    wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
    int64_t value = 0;
    if (rows.NextRow() && !rows.IsNull(0))
        value = rows.GetInt64(0).GetValue();
    rows.Finalize();
    return value;
}

// Opens si.db for a fetch; false while a scan runs (when `waitForScan`:
// the text only) or when si.db does not open (500 and `openFailed`).
bool OpenForFetch(CSqliteDatabase& db, bool waitForScan, const char* openFailed, int& status, wxString& text)
{
    if (waitForScan && GetIntegrityHost().IsIntegrityScanRunning()) {
        text = kScanInProgress;
        return false;
    }
    if (!db.Open(DB_SI, WXSQLITE_JOURNALMODE_WAL, false)) {
        status = 500;
        text = openFailed;
        return false;
    }
    return true;
}

void VacuumAfterPurge(CSqliteDatabase& db, int purged)
{
    if (purged > 0 && !GetIntegrityHost().IsIntegrityScanRunning() && db.GetFreePageCount() > kVacuumFreePages)
        db.Vacuum();
}

// Deletes the events the manager has had for long; traces a slow purge.
int PurgeEvents(CSqliteDatabase& db, int64_t lastEventId)
{
    if (lastEventId <= kEventPurgeWindow)
        return 0;
    const uint32_t start = QvaCore::SystemTickCount();
    const int purged = db.ExecuteUpdate(wxString::Format("DELETE FROM [%s] WHERE [%s]<=%lld;", "IntegrityEvents",
                                                         "integrityEventId",
                                                         static_cast<long long>(lastEventId - kEventPurgeWindow)));
    const uint32_t took = QvaCore::SystemTickCount() - start;
    if (took > kTraceMs)
        QvaCore::LogTrace(kStatsTrace, "%u msec purging %d integrity event records.", took, purged);
    return purged;
}

// Reads the selected events into `list`: reading ends at the first event
// past maxEntityId; change-5 events are deleted instead for an old manager.
void LoadEvents(CSqliteDatabase& db, const wxString& sql, int64_t maxEntityId, bool newManager,
                QvaCore::XMLObjectList& list)
{
    const uint32_t start = QvaCore::SystemTickCount();
    std::vector<int64_t> dropped;
    wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
    const std::vector<wxString> columns = SqlColumnNames(rows);
    while (rows.NextRow()) {
        std::unique_ptr<ZRRpc::CSqlIntegrityEvent> event(new ZRRpc::CSqlIntegrityEvent);
        event->SQLLoad(columns, SqlRowTexts(rows, columns.size()));
        if (maxEntityId != 0 && (event->GetAttributeInt("wasEntity") > maxEntityId ||
                                 event->GetAttributeInt("isEntity") > maxEntityId))
            break;
        if (!newManager && event->GetAttributeInt("change") == 5) {
            dropped.push_back(event->GetKey());
            continue;
        }
        list.Add(std::move(event));
    }
    rows.Finalize();
    for (int64_t id : dropped)
        db.ExecuteUpdate(wxString::Format("DELETE FROM [%s] WHERE [%s]=%lld;", "IntegrityEvents", "integrityEventId",
                                          static_cast<long long>(id)));
    const uint32_t took = QvaCore::SystemTickCount() - start;
    if (took > kTraceMs)
        QvaCore::LogTrace(kStatsTrace, "%u msec loading %lld integrity event records.", took,
                          static_cast<long long>(list.GetCount()));
}

// Deletes the superseded and deprecated versions the manager has had.
int PurgeEntities(CSqliteDatabase& db, int64_t lastEntityId)
{
    const uint32_t start = QvaCore::SystemTickCount();
    const int purged = db.ExecuteUpdate(
        wxString::Format("DELETE FROM [Entitys] WHERE [entityId]<=%lld AND ([supercededBy]=-1 OR [supercededBy]>0);",
                         static_cast<long long>(lastEntityId)));
    const uint32_t took = QvaCore::SystemTickCount() - start;
    if (took > kTraceMs)
        QvaCore::LogTrace(kStatsTrace, "%u msec purging %d entity records.", took, purged);
    return purged;
}

// The attributes of one entity, ordered by name, timestamps in ms.
void LoadEntityAttributes(CSqliteDatabase& db, int64_t entityId, ZRRpc::CEntity& entity)
{
    const uint32_t start = QvaCore::SystemTickCount();
    wxSQLite3ResultSet rows = db.ExecuteQuery(wxString::Format("SELECT * FROM [%ss] WHERE [%s]=%lld ORDER BY [%s];",
                                                               "Attribute", "entityId",
                                                               static_cast<long long>(entityId), "name"));
    const std::vector<wxString> columns = SqlColumnNames(rows);
    long long count = 0;
    while (rows.NextRow()) {
        std::unique_ptr<QvaCore::XMLObject> attribute(new ZRRpc::CEntityAttribute);
        attribute->SQLLoad(columns, SqlRowTexts(rows, columns.size()));
        if (CSystemIntegrityThread::IsTimestampAttribute(attribute->GetAttribute("name"))) {
            const uint64_t ns = static_cast<uint64_t>(attribute->GetAttributeInt("value"));
            attribute->SetAttribute("value", wxString::Format("%lld", static_cast<long long>(FileTimestampToJTime(ns))));
        }
        entity.AddChild(std::move(attribute));
        ++count;
    }
    rows.Finalize();
    const uint32_t took = QvaCore::SystemTickCount() - start;
    if (took > kAttributeTraceMs)
        QvaCore::LogTrace(kStatsTrace, "%u msec loading %lld attribute records for %s entity %s", took, count,
                          entity.GetAttribute("entityType"), entity.GetAttribute("key"));
}

// The entity of a row, or null for a scan marker or an entity not yet hashed.
std::unique_ptr<ZRRpc::CEntity> EntityOfRow(wxSQLite3ResultSet& rows)
{
    const wxString key = rows.GetAsString("key");
    const int64_t ruleId = rows.IsNull("integrityRuleId") ? 0 : rows.GetInt64("integrityRuleId").GetValue();
    if (key.empty() || ruleId == 0 || rows.IsNull("attributeHash"))
        return nullptr;
    int length = 0;
    const unsigned char* bytes = rows.GetBlob("attributeHash", length);
    if (length <= 0)
        return nullptr;
    wxMemoryBuffer hash;
    hash.AppendData(bytes, static_cast<size_t>(length));
    std::unique_ptr<ZRRpc::CEntity> entity(new ZRRpc::CEntity);
    entity->SetAttributeInt("entityId", rows.GetInt64("entityId").GetValue());
    entity->SetAttribute("entityType", rows.GetAsString("entityType"));
    entity->SetAttributeInt("integrityRuleId", ruleId);
    entity->SetAttribute("key", key);
    entity->SetAttributeInt("whenScanned", rows.IsNull("whenScanned") ? 0 : rows.GetInt64("whenScanned").GetValue());
    entity->SetAttribute("attributeHash", CIntegrityScanThread::DigestText(hash));
    return entity;
}

} // namespace

// --- reset -----------------------------------------------------------------------

void CSystemIntegrityThread::OnDeactivate(void* caller)
{
    NoteThread("OnDeactivate");
    StopScannerThreads();
    {
        wxMutexLocker hold(m_WaitingMutex);
        DeleteScannersWaitingHaveLock();
    }
    {
        wxMutexLocker hold(m_StateMutex);
        m_RequestedRuleIds.clear();
        m_bScanForChangesRequested = false;
        m_bOnChangePollDue = false;
        m_bRebuildBaselineRequested = false;
    }
    requestExit();
    CSqliteDatabase db(Owner(caller), s_Trace);
    if (!db.Open(DB_SI, WXSQLITE_JOURNALMODE_WAL, false))
        return;
    // The delete triggers take the attributes, subscans, scan filters and
    // rule sets with them. A database error is logged here: the reset of
    // the agent goes on with its other parts.
    try {
        db.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        db.ExecuteUpdate(wxString::Format("DELETE FROM [%ss]; DELETE FROM [%ss]; DELETE FROM [%ss]; DELETE FROM [%ss];",
                                          "Entity", "Scan", "IntegrityRule", "IntegrityEvent"));
        db.Commit();
        db.Vacuum();
    } catch (wxSQLite3Exception& e) {
        wxLogError("!3010!OnDeactivate() error accessing si.db: %s", e.GetMessage());
        db.RollbackAfterError();
    }
    db.Close();
}

void CSystemIntegrityThread::OnActivation(void* caller)
{
    NoteThread("OnActivation");
    OnDeactivate(caller);
}

// --- status -------------------------------------------------------------------------

int CSystemIntegrityThread::ScanPercentComplete(int running, int subscans, int finished, int rules, int pending,
                                                bool counted)
{
    const int done = subscans != 0 ? Percent(finished, subscans) : 0;
    const int part = counted && rules != 0 ? Percent(std::max(rules - pending, 0), rules) : 0;
    if (part <= 0 || running > subscans)
        return done;
    const int share = Percent(running, subscans);
    if (share < 1 || share > 100)
        return done;
    return std::min(100, done + part * share / 100);
}

bool CSystemIntegrityThread::GetStatus(void* caller, ZRRpc::CImScanStatus& status)
{
    int pending = m_bRebuildBaselineRequested || m_bRulesDiffer ? 1 : 0;
    if (m_bScanForChangesRequested)
        pending += 2;
    if (m_bOnChangeDataAvailable)
        pending += 4;
    if (m_bOnChangePollDue)
        pending += 8;
    int running = 0;
    int kind = 0;
    int64_t scanId = 0;
    {
        wxMutexLocker hold(m_RunningMutex);
        running = static_cast<int>(m_RunningScanners.size());
        if (running >= 1 && m_RunningScanners.front() != nullptr) {
            kind = m_RunningScanners.front()->GetScanKind() + 1;
            scanId = m_RunningScanners.front()->GetScanId();
        }
    }
    CSqliteDatabase db(Owner(caller), s_Trace);
    const bool open = db.Open(DB_SI, WXSQLITE_JOURNALMODE_WAL, true);
    int64_t startingId = 0;
    int rules = 0;
    if (open && scanId != 0) {
        // The scan's kind, start and rules as stored: the scanner's own copies
        // are written by its thread while it starts.
        wxSQLite3ResultSet scan = db.ExecuteQuery(wxString::Format(
            "SELECT [%s],[%s] FROM [%s] WHERE [%s]=%lld;", "incrementalScan", "startingHighestExistingEntityId", "Scans",
            "scanId", static_cast<long long>(scanId)));
        if (scan.NextRow()) {
            kind = scan.GetInt(0) + 1;
            startingId = scan.IsNull(1) ? 0 : scan.GetInt64(1).GetValue();
        }
        scan.Finalize();
        rules = Scalar(db, wxString::Format("SELECT COUNT(DISTINCT [%s]) FROM [%s] WHERE [%s]=%lld;", "integrityRuleId",
                                            "ScanIntegrityRuleIds", "scanId", static_cast<long long>(scanId)));
    }
    status.SetScanState(kind >= 1 && kind <= 4 ? 1 : 4);
    status.SetFullScan(kind == 3 || kind == 4 ? 0 : 1);
    status.SetScanKind(kind);
    status.SetPendingRequests(pending);
    if (!open)
        return true;
    status.SetHighestHashedEntityId(
        Scalar64(db, wxString::Format("SELECT MAX([%s]) FROM [%s] WHERE [%s] NOT NULL;", "entityId", "Entitys",
                                      "attributeHash")));
    if (kind == 0) {
        db.Close();
        return true;
    }
    if (rules == 0)
        rules = Scalar(db, wxString::Format("SELECT COUNT(*) FROM [%s];", "IntegrityRules"));
    int subscans = 0, finished = 0;
    if (scanId != 0) {
        subscans = Scalar(db, wxString::Format("SELECT COUNT(*) FROM [%s] WHERE [%s]=%lld;", "Subscans", "scanId",
                                               static_cast<long long>(scanId)));
        finished = Scalar(db, wxString::Format("SELECT COUNT(*) FROM [%s] WHERE [%s]=%lld AND [%s] NOT NULL;",
                                               "Subscans", "scanId", static_cast<long long>(scanId), "endTime"));
    }
    int unhashed = 0;
    if (startingId > 0)
        unhashed = Scalar(db, wxString::Format("SELECT COUNT(DISTINCT [%s]) FROM [%s] WHERE [%s]>%lld AND [%s] ISNULL;",
                                               "integrityRuleId", "Entitys", "entityId",
                                               static_cast<long long>(startingId), "attributeHash"));
    status.SetPercentComplete(ScanPercentComplete(running, subscans, finished, rules, unhashed, startingId > 0));
    db.Close();
    return true;
}

// --- fetches ---------------------------------------------------------------------------

ZRRpc::CEvents* CSystemIntegrityThread::GetEvents(void* caller, int64_t lastEventId, int64_t maxEntityId,
                                                  int64_t fromTime, int64_t toTime, int maxCount, int& status,
                                                  wxString& text)
{
    IIntegrityHost& host = GetIntegrityHost();
    const bool window = fromTime > 0 || toTime > 0;
    CSqliteDatabase db(Owner(caller), s_Trace);
    if (!OpenForFetch(db, !window, "Error opening integrity monitoring database", status, text))
        return nullptr;
    const bool newManager = host.ManagerVersionIsGreaterOrEqual(7, 0, 130);
    std::unique_ptr<ZRRpc::CEvents> events(new ZRRpc::CEvents);
    QvaCore::XMLObjectList* list = static_cast<QvaCore::XMLObjectList*>(events->AddChild(
        window ? std::unique_ptr<QvaCore::XMLObject>(new ZRRpc::CSqlIntegrityEvents)
               : std::unique_ptr<QvaCore::XMLObject>(new ZRRpc::CIntegrityEvents)));
    try {
        // Deleting change-5 rows after reading needs the write lock from the
        // start, or a scanner's commit in between fails the fetch.
        db.Begin(newManager ? WXSQLITE_TRANSACTION_DEFERRED : WXSQLITE_TRANSACTION_IMMEDIATE);
        const int purged = PurgeEvents(db, lastEventId);
        SEventFetch fetch;
        fetch.lastId = lastEventId;
        fetch.from = fromTime;
        fetch.to = toTime;
        fetch.max = maxCount;
        LoadEvents(db, EventSelectSql({"IntegrityEvents", "integrityEventId", "recorded"}, fetch), maxEntityId,
                   newManager, *list);
        db.Commit();
        VacuumAfterPurge(db, purged);
        db.Close();
        return events.release();
    } catch (wxSQLite3Exception& e) {
        wxLogError("!3010!GetEvents() error accessing si.db: %s", e.GetMessage());
        db.RollbackAfterError();
        status = 500;
        text = e.GetMessage();
        return nullptr;
    }
}

ZRRpc::CEntitys* CSystemIntegrityThread::GetEntities(void* caller, int64_t lastEntityId, int maxCount, int& status,
                                                     wxString& text)
{
    CSqliteDatabase db(Owner(caller), s_Trace);
    if (!OpenForFetch(db, true, "Error opening integrity monitoring database.", status, text))
        return nullptr;
    try {
        const int purged = PurgeEntities(db, lastEntityId);
        const uint32_t start = QvaCore::SystemTickCount();
        wxSQLite3ResultSet rows = db.ExecuteQuery(wxString::Format(
            "SELECT * FROM [Entitys] WHERE [entityId]>%lld ORDER BY [entityId];", static_cast<long long>(lastEntityId)));
        const uint32_t took = QvaCore::SystemTickCount() - start;
        if (took > kTraceMs)
            QvaCore::LogTrace(kStatsTrace, "%u msec fetching entity records.", took);
        std::unique_ptr<ZRRpc::CEntitys> entities(new ZRRpc::CEntitys);
        while (maxCount > 0 || entities->GetCount() == 0) {
            if (!rows.NextRow())
                break;
            std::unique_ptr<ZRRpc::CEntity> entity = EntityOfRow(rows);
            if (!entity)
                continue;
            LoadEntityAttributes(db, entity->GetAttributeInt("entityId"), *entity);
            entities->Add(std::move(entity));
            --maxCount;
        }
        rows.Finalize();
        VacuumAfterPurge(db, purged);
        db.Close();
        return entities.release();
    } catch (wxSQLite3Exception& e) {
        wxLogError("!3010!GetEntities() error accessing si.db: %s", e.GetMessage());
        status = 500;
        text = e.GetMessage();
        return nullptr;
    }
}

} // namespace ZRAgent
