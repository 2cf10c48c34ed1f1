#include "SystemIntegrityThread.h"

#include "IntegrityHost.h"
#include "SystemIntegrityOnChangeThread.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/config.h>
#include <wx/log.h>
#include <wx/datetime.h>
#include <wx/tokenzr.h>

#include <cstdlib>

namespace ZRAgent {

const char* const CSystemIntegrityThread::s_Trace = "SysI";
int CSystemIntegrityThread::s_WarnedOfLowDiskMb = 0;
uint32_t CSystemIntegrityThread::s_DiskCheckIntervalMs = 30000;

namespace {

const uint32_t kIdleWaitMs = 15000;
const uint32_t kScanStartedWaitMs = 10;

} // namespace

void CSystemIntegrityThread::NoteThread(const char* what)
{
    QvaCore::LogTrace("Appl", "thread CSystemIntegrityThread %s", what);
}

// --- construction ------------------------------------------------------------

size_t CSystemIntegrityThread::MaxRunningScannersFor(int cpuCount, long threadsPerCpu)
{
    if (cpuCount < 1)
        cpuCount = 1;
    const long long product = static_cast<long long>(cpuCount) * threadsPerCpu;
    if (product == 0)
        return 1;
    // Held unsigned: a negative product sets no limit.
    return static_cast<size_t>(product);
}

CSystemIntegrityThread::CSystemIntegrityThread() : CRunnable(false, -1, false)
{
    NoteThread("created");
    QvaCore::LogTrace(s_Trace, "CSystemIntegrityThread()");
    long perCpu = 0;
    wxConfigBase* ini = wxConfigBase::Get(true);
    if (ini != nullptr) {
        ini->Read("SystemIntegrity/ThreadsPerCpu", &perCpu, 0L);
        m_MaxRunningScanners = MaxRunningScannersFor(wxThread::GetCPUCount(), perCpu);
    }
    m_LastPollTick = QvaCore::SystemTickCount();
}

CSystemIntegrityThread::~CSystemIntegrityThread()
{
    CloseSystemIntegrityDb();
    NoteThread("deleted");
}

bool CSystemIntegrityThread::IsTimestampAttribute(const wxString& name)
{
    return name == "lastModified" || name == "created" || name == "lastAccessed";
}

// --- from other threads ----------------------------------------------------------

bool CSystemIntegrityThread::OnSystemIntegrityCommand(bool rebuildBaseline, const wxString& ruleIds)
{
    wxMutexLocker hold(m_StateMutex);
    m_RequestedRuleIds.clear();
    wxStringTokenizer tokens(ruleIds, ",");
    while (tokens.HasMoreTokens()) {
        const long long id = atoll(tokens.GetNextToken().utf8_str());
        if (id >= 1)
            m_RequestedRuleIds.insert(id);
    }
    m_bScanForChangesRequested = !rebuildBaseline;
    m_bRebuildBaselineRequested = rebuildBaseline;
    Awaken();
    return true;
}

void CSystemIntegrityThread::SignalOnChangeDataAvailability()
{
    m_bOnChangeDataAvailable = true;
    Awaken();
}

bool CSystemIntegrityThread::IsSystemIntegrityScanRunning() const
{
    wxMutexLocker hold(m_RunningMutex);
    return !m_RunningScanners.empty();
}

bool CSystemIntegrityThread::CommandHook(bool, void*, void*, void*, bool&)
{
    return true;
}

void CSystemIntegrityThread::OnReceivedExternalEntityData(QvaCore::XMLObjectList* list, bool)
{
    NoteThread("OnReceivedExternalEntityData");
    delete list;
}

// --- connection --------------------------------------------------------------------

bool CSystemIntegrityThread::OpenSystemIntegrityDb()
{
    if (!m_pDb)
        m_pDb.reset(new CSqliteDatabase(this, s_Trace));
    if (!m_pDb->IsOpen() && !m_pDb->Open(DB_SI, WXSQLITE_JOURNALMODE_WAL, false))
        return false;
    if (!m_pRulesWithoutEntitiesQuery)
        m_pRulesWithoutEntitiesQuery.reset(new wxSQLite3Statement(m_pDb->PrepareStatement(wxString::Format(
            "SELECT [%1$s],[%2$s] FROM (SELECT * FROM [%3$s] NATURAL LEFT JOIN [%4$s] WHERE [%5$s] IS NULL) WHERE "
            "[%6$s] IS NULL;",
            "integrityRuleId", "name", "IntegrityRules", "Entitys", "supercededBy", "entityId"))));
    return true;
}

void CSystemIntegrityThread::CloseSystemIntegrityDb()
{
    m_pRulesWithoutEntitiesQuery.reset();
    if (m_pDb) {
        if (m_pDb->IsOpen())
            m_pDb->Close();
        m_pDb.reset();
    }
}

// --- threads ---------------------------------------------------------------------------

void CSystemIntegrityThread::StopScannerThreads()
{
    {
        wxMutexLocker hold(m_OnChangeMutex);
        if (m_pOnChangeThread)
            m_pOnChangeThread->requestExit();
    }
    {
        wxMutexLocker hold(m_RunningMutex);
        for (CIntegrityScanThread* t : m_RunningScanners)
            if (t)
                t->requestExit();
    }
    {
        wxMutexLocker hold(m_OnChangeMutex);
        if (m_pOnChangeThread) {
            GetIntegrityHost().StopThread(m_pOnChangeThread);
            delete m_pOnChangeThread;
            m_pOnChangeThread = nullptr;
        }
    }
    wxMutexLocker hold(m_RunningMutex);
    while (!m_RunningScanners.empty()) {
        CIntegrityScanThread* t = m_RunningScanners.front();
        m_RunningScanners.pop_front();
        if (t) {
            GetIntegrityHost().StopThread(t);
            delete t;
        }
    }
}

void CSystemIntegrityThread::DeleteScannersWaitingHaveLock()
{
    while (!m_WaitingScanners.empty()) {
        delete m_WaitingScanners.front();
        m_WaitingScanners.pop_front();
    }
}

int CSystemIntegrityThread::QueueIncompleteScanners()
{
    ZRRpc::CSqlSubscans subscans;
    {
        wxSQLite3ResultSet rows = m_pDb->ExecuteQuery(wxString::Format(
            "SELECT * FROM [%1$ss] WHERE ([%2$s] ISNULL OR [%2$s]=0) AND [%3$s] IN (SELECT [%4$s] FROM [%5$ss] WHERE "
            "[%6$s] ISNULL OR [%6$s]=0);",
            "Subscan", "endTime", "scanId", "scanId", "Scan", "endTime"));
        SqlLoadList(rows, subscans);
    }
    int queued = 0;
    for (ZRRpc::CSqlSubscan* row : subscans.Children()) {
        ZRRpc::CSqlSubscan* subscan = new ZRRpc::CSqlSubscan;
        subscan->CopyFrom(*row);
        CIntegrityScanThread* scanner = CIntegrityScanThread::CreateIntegrityScanThread(this, subscan);
        if (scanner == nullptr) {
            wxLogWarning("Unable to create integrity scanner for subscan record %lld of type %s",
                         static_cast<long long>(subscan->GetSubscanId()), subscan->GetEntityType());
            SqlDelete(*m_pDb, *subscan);
            delete subscan;
            continue;
        }
        {
            wxMutexLocker hold(m_WaitingMutex);
            m_WaitingScanners.push_back(scanner);
        }
        ++queued;
        QvaCore::LogTrace(s_Trace, "Queued a scanner thread for %s entities.", scanner->GetEntityType());
    }
    return queued;
}

size_t CSystemIntegrityThread::PruneScanners(bool& finished, bool& failed, int64_t& scanId, int& scanKind)
{
    wxMutexLocker hold(m_RunningMutex);
    for (auto it = m_RunningScanners.begin(); it != m_RunningScanners.end();) {
        CIntegrityScanThread* t = *it;
        if (t != nullptr && t->isRunning()) {
            ++it;
            continue;
        }
        if (t != nullptr) {
            scanId = t->GetScanId();
            scanKind = t->GetScanKind();
            if (!t->IsFinished()) {
                QvaCore::LogTrace(s_Trace, "Thread %s terminated before finishing the scan. Rescheduling it.",
                                  t->GetThreadName());
                failed = true;
            }
            t->join();
            delete t;
            finished = true;
        }
        it = m_RunningScanners.erase(it);
    }
    return m_RunningScanners.size();
}

void CSystemIntegrityThread::StartWaitingScanners(size_t& running)
{
    while (running < m_MaxRunningScanners) {
        CIntegrityScanThread* next = nullptr;
        {
            wxMutexLocker hold(m_WaitingMutex);
            if (m_WaitingScanners.empty())
                return;
            next = m_WaitingScanners.front();
            m_WaitingScanners.pop_front();
        }
        if (next == nullptr)
            continue;
        wxMutexLocker hold(m_RunningMutex);
        m_RunningScanners.push_back(next);
        const unsigned old = next->GetCPULimit();
        next->SetCPULimit(m_CpuLimit);
        QvaCore::LogTrace(s_Trace, "QVA Set CPU %d -> %d", static_cast<int>(old), static_cast<int>(m_CpuLimit.load()));
        next->start(40, true, 0);
        running = m_RunningScanners.size();
    }
}

void CSystemIntegrityThread::StartOnChangeThreadIfWanted()
{
    wxMutexLocker hold(m_OnChangeMutex);
    if (m_pOnChangeThread != nullptr || !m_bOnChangeEnabled || GetIntegrityHost().IsTestMode())
        return;
    m_pOnChangeThread =
        CSystemIntegrityOnChangeThread::CreateOnChangeThread(this, m_OnChangeIntervalMs, m_OnChangeInterval2Ms);
    if (m_pOnChangeThread != nullptr)
        m_pOnChangeThread->start(50);
}

// --- the loop -------------------------------------------------------------------------------

void CSystemIntegrityThread::OnRun()
{
    QvaCore::LogTrace(s_Trace, "OnRun()");
    QvaCore::LogTrace(s_Trace, "OnRun %s", GetCPUTimeStr());
    IIntegrityHost& host = GetIntegrityHost();
    if (host.IsTerminating() || TestDestroy(0) || !OpenSystemIntegrityDb())
        return;
    OnSecurityConfigurationChanged();
    QueueIncompleteScanners();

    uint32_t lastDiskCheck = QvaCore::SystemTickCount() - s_DiskCheckIntervalMs;
    uint32_t wait = kIdleWaitMs;
    int retryPasses = 0;
    bool failed = false;
    bool lowDiskPause = false;
    const uint32_t startTick = QvaCore::SystemTickCount();
    wxString dbFile;
    CSqliteDatabase::GetDatabaseFilename(DB_SI, dbFile);
    const wxString workDir = host.GetWorkingDirectory();

    while (!host.IsTerminating() && !TestDestroy(0)) {
        try {
            if (!host.HasConfiguration()) {
                TestDestroy(kIdleWaitMs);
                continue;
            }
            bool finished = false;
            int64_t scanId = 0;
            int scanKind = 0;
            size_t running = PruneScanners(finished, failed, scanId, scanKind);

            // Free disk space, while there is work.
            bool haveDiskResult = false;
            if ((running > 0 || m_pOnChangeThread != nullptr || lowDiskPause) &&
                QvaCore::TickElapsed(lastDiskCheck, QvaCore::SystemTickCount()) > s_DiskCheckIntervalMs - 1) {
                lastDiskCheck = QvaCore::SystemTickCount();
                int64_t freeBytes = 0;
                if (host.GetFreeDiskSpace(workDir, freeBytes)) {
                    haveDiskResult = true;
                    const long long freeMb = freeBytes / 1048576;
                    if (freeMb >= m_MinFreeDiskMb) {
                        if (lowDiskPause)
                            QueueIncompleteScanners();
                        lowDiskPause = false;
                    } else {
                        if (!lowDiskPause) {
                            if (m_MinFreeDiskMb != s_WarnedOfLowDiskMb) {
                                s_WarnedOfLowDiskMb = m_MinFreeDiskMb;
                                wxLogWarning("6012|%s|%lld|%d", dbFile, freeMb, m_MinFreeDiskMb.load());
                            }
                            StopScannerThreads();
                        }
                        lowDiskPause = true;
                        TestDestroy(wait);
                        continue;
                    }
                }
            }
            if (!haveDiskResult && lowDiskPause) {
                TestDestroy(wait);
                continue;
            }

            StartWaitingScanners(running);
            if (running > 0) {
                TestDestroy(wait);
                continue;
            }
            if (finished && !CompleteScan(scanId, scanKind, failed, retryPasses)) {
                TestDestroy(wait);
                continue;
            }

            // Requests, only while no scanner runs.
            {
                wxMutexLocker hold(m_StateMutex);
                if (m_bConfigurationChanged) {
                    StopScannerThreads();
                    OnRulesChangedHaveLock();
                } else if (m_bOnChangeEnabled && m_LastPollSubscanCount != 0) {
                    wait = host.IsTestMode() ? kIdleWaitMs : TimePolls(wait, startTick);
                } else {
                    wait = kIdleWaitMs;
                }
                if (m_bOnChangeDataAvailable || m_bRebuildBaselineRequested || m_bScanForChangesRequested ||
                    m_bOnChangePollDue) {
                    InitiateScanHaveLock();
                    TestDestroy(kScanStartedWaitMs);
                    continue;
                }
            }
            StartOnChangeThreadIfWanted();
            TestDestroy(wait);
        } catch (wxSQLite3Exception& e) {
            // A database error ends neither the controller nor the agent:
            // undo what it left open and try again on the next pass.
            wxLogError("!3010!CSystemIntegrityThread error accessing si.db: %s", e.GetMessage());
            if (m_pDb)
                m_pDb->RollbackAfterError();
            TestDestroy(wait);
        }
    }
}

void CSystemIntegrityThread::OnExit()
{
    QvaCore::LogTrace(s_Trace, "OnExit()");
    {
        wxMutexLocker hold(m_WaitingMutex);
        DeleteScannersWaitingHaveLock();
    }
    StopScannerThreads();
    CloseSystemIntegrityDb();
    QvaCore::LogTrace(s_Trace, "OnExit %s", GetCPUTimeStr());
    CRunnable::OnExit();
}

int CSystemIntegrityThread::PollPeriodMs(int64_t d)
{
    static const struct {
        int64_t upTo;
        int period;
    } table[] = {{1000, 10000}, {2500, 15000}, {5000, 20000}, {10000, 30000},
                 {20000, 60000}, {30000, 120000}, {60000, 300000}};
    for (const auto& row : table)
        if (d <= row.upTo)
            return row.period;
    return 600000;
}

uint32_t CSystemIntegrityThread::TimePolls(uint32_t wait, uint32_t startTick)
{
    const uint32_t now = QvaCore::SystemTickCount();
    const uint32_t elapsed = QvaCore::TickElapsed(m_LastPollTick, now);
    const uint32_t sinceStart = QvaCore::TickElapsed(startTick, now);
    const uint32_t period = elapsed > sinceStart ? 10000u : static_cast<uint32_t>(PollPeriodMs(m_LastPollDurationMs));
    if (period > elapsed) {
        if (period <= 29999)
            wait = period / 2;
    } else {
        m_bOnChangePollDue = true;
    }
    return wait;
}

// --- scans --------------------------------------------------------------------------------

int64_t CSystemIntegrityThread::InsertMarker(const char* type)
{
    ZRRpc::CSqlEntity marker;
    marker.SetAttribute("entityType", type);
    marker.SetAttributeInt("whenScanned", QvaCore::TimeNowMillis());
    SqlInsert(*m_pDb, marker);
    return marker.GetEntityId();
}

void CSystemIntegrityThread::DeleteMarker(int64_t entityId)
{
    ZRRpc::CSqlEntity marker;
    marker.SetKey(entityId);
    SqlDelete(*m_pDb, marker);
}

bool CSystemIntegrityThread::CompleteScan(int64_t scanId, int scanKind, bool& failed, int& retryPasses)
{
    if (m_pOnChangeThread == nullptr)
        CIntegrityScanThread::SyslogClose();
    if (failed) {
        if (retryPasses > 4) {
            wxLogWarning("!2001!At least one integrity scan thread has failed %d times in a row. Giving up on it and "
                         "marking the integrity scan as completed.",
                         retryPasses);
            AbandonUnfinishedSubscans(scanId);
        } else {
            const int n = QueueIncompleteScanners();
            ++retryPasses;
            wxLogWarning("Retry #%d for %d failed integrity scan threads.", retryPasses, n);
            failed = false;
            return false;
        }
    }
    QvaCore::LogTrace(s_Trace, "The scan with ID %lld just completed.", static_cast<long long>(scanId));
    m_pDb->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    const int64_t end = InsertMarker("-ScanEnd-");
    if (scanId > 0) {
        wxSQLite3Statement update = m_pDb->PrepareStatement(wxString::Format(
            "UPDATE [%ss] SET [%s]=?1, [%s]=?2 WHERE [%s]=?3;", "Scan", "endTime", "endingHighestExistingEntityId", "scanId"));
        update.Bind(1, static_cast<wxLongLong>(QvaCore::TimeNowMillis()));
        update.Bind(2, static_cast<wxLongLong>(end));
        update.Bind(3, static_cast<wxLongLong>(scanId));
        update.ExecuteUpdate();
        update.Finalize();
        DeleteMarker(end);
        if (scanId > s_NumOldScansToKeep)
            m_pDb->ExecuteUpdate(wxString::Format("DELETE FROM [%ss] WHERE [%s]<=%lld", "Scan", "scanId",
                                                  static_cast<long long>(scanId - s_NumOldScansToKeep)));
    }
    m_pDb->Commit();
    if (scanId > 0) {
        long long duration = 0;
        GenerateScanCompletedEvent(scanId, duration);
        if (scanKind == 3) {
            m_LastPollDurationMs = duration;
            m_LastPollTick = QvaCore::SystemTickCount();
        } else if (scanKind == 2 &&
                   m_pDb->ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM [%s] WHERE [%s] IS NULL;",
                                                         "ScanEntitySetIds", "scanId")) > 0) {
            wxMutexLocker hold(m_StateMutex);
            m_bScanForChangesRequested = true;
        }
    }
    if (m_pDb->GetFreePageCount() > 1023)
        m_pDb->Vacuum();
    retryPasses = 0;
    failed = false;
    return true;
}

void CSystemIntegrityThread::AbandonUnfinishedSubscans(int64_t scanId)
{
    ZRRpc::CSqlSubscans subscans;
    {
        wxSQLite3Statement st = m_pDb->PrepareStatement(
            wxString::Format("SELECT * FROM [%s] WHERE [%s]=?1 AND [%s]<>?2;", "Subscans", "scanId", "scanStep"));
        st.Bind(1, static_cast<wxLongLong>(scanId));
        st.Bind(2, ZRRpc::CSqlSubscan::STEP_FINISHED);
        wxSQLite3ResultSet rows = st.ExecuteQuery();
        SqlLoadList(rows, subscans);
    }
    m_pDb->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    try {
        for (ZRRpc::CSqlSubscan* subscan : subscans.Children()) {
            CIntegrityScanThread::AbandonSubscan(*m_pDb, *subscan);
            subscan->SetScanStep(ZRRpc::CSqlSubscan::STEP_FINISHED);
            subscan->SetAttributeNull("checkpointInfo", true);
            SqlUpdate(*m_pDb, *subscan);
        }
        m_pDb->Commit();
    } catch (wxSQLite3Exception&) {
        m_pDb->Rollback();
        throw;
    }
}

void CSystemIntegrityThread::GenerateScanCompletedEvent(long long scanId, long long& durationMs)
{
    ZRRpc::CSqlScan scan;
    scan.SetKey(scanId);
    if (!SqlLoad(*m_pDb, scan))
        return;
    durationMs = scan.GetAttributeInt("endTime") - scan.GetAttributeInt("startTime");
    const wxTimeSpan span = wxTimeSpan::Milliseconds(durationMs);
    const wxString durationText = span.Format(durationMs > 3600000 ? "%H:%M:%S.%l" : "%M:%S.%l");
    const long long start = scan.GetAttributeInt("startingHighestExistingEntityId");
    const long long end = scan.GetAttributeInt("endingHighestExistingEntityId");
    unsigned total = static_cast<unsigned>(m_pDb->ExecuteScalar(wxString::Format(
        "SELECT COUNT(*) FROM [%ss] WHERE [%s]>%lld AND [%s]<%lld;", "Entity", "entityId", start, "entityId", end)));
    {
        wxSQLite3ResultSet sum = m_pDb->ExecuteQuery(wxString::Format(
            "SELECT SUM([%s]) FROM [%ss] WHERE [%s]=%lld;", "numEntitiesDeleted", "Subscan", "scanId", scanId));
        if (sum.NextRow() && !sum.IsNull(0))
            total += static_cast<unsigned>(sum.GetInt64(0).GetValue());
    }
    const int kind = scan.GetIncrementalScan();
    if (kind != 2 && kind != 3)
        m_pDb->DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats, false);
    if (kind == 1) {
        wxLogMessage("8002|%s|%u", durationText, total);
        GetIntegrityHost().UpdateLastHeartbeatTimestamp(true);
    } else if (kind == 0) {
        QvaCore::Int64Set rules;
        {
            wxSQLite3ResultSet rows = m_pDb->ExecuteQuery(wxString::Format(
                "SELECT [%s] FROM [%s] WHERE [%s]=%lld;", "integrityRuleId", "ScanIntegrityRuleIds", "scanId", scanId));
            while (rows.NextRow())
                rules.insert(rows.GetInt64(0).GetValue());
        }
        {
            wxSQLite3ResultSet rows = m_pRulesWithoutEntitiesQuery->ExecuteQuery();
            while (rows.NextRow()) {
                const long long id = rows.GetInt64(0).GetValue();
                if (rules.empty() || rules.count(id))
                    wxLogMessage("8015|%lld|%s", id, QvaCore::ReplaceBars(rows.GetAsString(1)));
            }
            m_pRulesWithoutEntitiesQuery->Reset(); // while its result set lives
        }
        wxLogMessage(rules.empty() ? "8000|%s|%u" : "8001|%s|%u", durationText, total);
        GetIntegrityHost().UpdateLastHeartbeatTimestamp(true);
    }
}

int CSystemIntegrityThread::CreateSubscans(int64_t scanId, int kind)
{
    const bool testMode = GetIntegrityHost().IsTestMode();
    const int firstStep = testMode ? ZRRpc::CSqlSubscan::STEP_FINISHED : ZRRpc::CSqlSubscan::STEP_INIT;
    std::vector<wxString> types;
    if (kind == 2) {
        if (!testMode) {
            wxSQLite3ResultSet rows =
                m_pDb->ExecuteQuery(wxString::Format("SELECT DISTINCT [%s] FROM [%s];", "entityType", "RealtimeChanges"));
            while (rows.NextRow())
                types.push_back(rows.GetAsString(0));
        }
    } else {
        std::vector<wxString> tables;
        {
            wxSQLite3ResultSet rows =
                m_pDb->ExecuteQuery("SELECT NAME FROM sqlite_master WHERE TYPE='table' AND NAME GLOB '*Sets';");
            while (rows.NextRow())
                tables.push_back(rows.GetAsString(0));
        }
        for (const wxString& table : tables) {
            if (!IsPlainSqlIdentifier(table))
                continue;
            const int count = m_pDb->ExecuteScalar(
                wxString::Format("SELECT COUNT(*) FROM [%s]%s;", table, kind == 3 ? " WHERE [onChange]=1" : ""));
            if (count <= 0)
                continue;
            const wxString type = table.Left(table.length() - 4);
            if (kind == 3 && (type == "File" || type == "Directory" || type == "Process"))
                continue;
            types.push_back(type);
        }
    }
    for (const wxString& type : types) {
        ZRRpc::CSqlSubscan subscan;
        subscan.SetAttributeInt("scanId", scanId);
        subscan.SetAttribute("entityType", type);
        subscan.SetScanStep(firstStep);
        SqlInsert(*m_pDb, subscan);
        QvaCore::LogTrace(s_Trace, kind == 2 ? "Created a realtime subscan record in the DB for %s entities."
                                             : "Created a subscan record in the DB for %s entities.",
                          type);
    }
    return static_cast<int>(types.size());
}

void CSystemIntegrityThread::InitiateScanHaveLock()
{
    QvaCore::LogTrace(s_Trace, "InitiateScanHaveLock()");
    {
        wxMutexLocker hold(m_WaitingMutex);
        DeleteScannersWaitingHaveLock();
    }
    const int kind = m_bRebuildBaselineRequested ? 0 : m_bScanForChangesRequested ? 1 : m_bOnChangePollDue ? 3 : 2;
    // The realtime flag is cleared before its changes are read, so that
    // changes signalled from now on start another scan.
    if (kind == 2)
        m_bOnChangeDataAvailable = false;
    m_pDb->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    const int64_t start = InsertMarker("-ScanStart-");
    ZRRpc::CSqlScan scan;
    scan.SetAttributeInt("startTime", QvaCore::TimeNowMillis());
    scan.SetAttributeInt("startingHighestExistingEntityId", start);
    scan.SetAttributeInt("incrementalScan", kind);
    SqlInsert(*m_pDb, scan);
    DeleteMarker(start);
    const long long scanId = scan.GetScanId();

    bool limited = false;
    bool noScope = false;
    auto requestedRules = [&]() {
        for (int64_t id : m_RequestedRuleIds) {
            ZRRpc::CSqlScanIntegrityRuleId row;
            row.SetAttributeInt("scanId", scanId);
            row.SetAttributeInt("integrityRuleId", id);
            SqlInsert(*m_pDb, row);
        }
        limited = !m_RequestedRuleIds.empty();
        m_RequestedRuleIds.clear();
    };
    if (kind == 3) {
        noScope = m_pDb->ExecuteUpdate(wxString::Format(
                      "INSERT INTO [%1$s] ([%2$s],[%3$s]) SELECT %4$lld AS [%2$s], [%3$s] FROM [%5$s] WHERE [%6$s]=1;",
                      "ScanIntegrityRuleIds", "scanId", "integrityRuleId", scanId, "IntegrityRules", "allowOnChange")) == 0;
    } else if (kind == 1) {
        const int claimed = m_pDb->ExecuteUpdate(wxString::Format("UPDATE [%1$s] SET [%2$s]=%3$lld WHERE [%2$s] IS NULL;",
                                                                  "ScanEntitySetIds", "scanId", scanId));
        if (claimed == 0)
            requestedRules();
    } else if (kind == 0) {
        requestedRules();
    }
    const int created = noScope ? 0 : CreateSubscans(scanId, kind);
    m_pDb->Commit();
    if (kind == 3)
        m_LastPollSubscanCount = created;

    // A scan none of whose subscans got a scanner (their rows are gone)
    // would never finish: it is completed at once, as one without subscans.
    const int queued = created == 0 ? 0 : QueueIncompleteScanners();
    if (queued == 0) {
        m_pDb->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        const int64_t end = InsertMarker("-ScanEnd-");
        scan.SetAttributeInt("endTime", QvaCore::TimeNowMillis());
        scan.SetAttributeInt("endingHighestExistingEntityId", end);
        SqlUpdate(*m_pDb, scan);
        DeleteMarker(end);
        m_pDb->Commit();
        if (kind == 1)
            wxLogMessage("8002|00:00|0");
        else if (kind == 0)
            wxLogMessage(limited ? "8001|00:00|0" : "8000|00:00|0");
        if (kind != 2)
            GetIntegrityHost().UpdateLastHeartbeatTimestamp(true);
    }
    m_bScanForChangesRequested = false;
    m_bRebuildBaselineRequested = false;
    if (kind == 3)
        m_bOnChangePollDue = false;
}

} // namespace ZRAgent
