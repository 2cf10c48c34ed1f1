#include "SystemIntegrityOnChangeThread.h"

#include "AgentApp.h"
#include "HostDataSource.h"
#include "HostServices.h"
#include "HostMetaDataScanners.h"
#include "IntegrityHost.h"
#include "PathKeyMatch.h"
#include "SystemIntegrityThread.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/config.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace ZRAgent {

const char* const CSystemIntegrityOnChangeThread::s_Trace = "SysI-OnChange";

namespace {

const char* const kScratch = "onChange";
const char* const kScratchFile = "onChange.db";

// The values of a record's attribute as one text; false without it.
bool AttributeText(const QvaCore::CHostMetaData& record, const wxString& name, wxString& text)
{
    for (const auto& a : record.GetAttributes())
        if (a.name == name) {
            text = CHostMetaDataIntegrityScanThread::JoinValues(a);
            return true;
        }
    return false;
}

bool HasAttribute(const QvaCore::CHostMetaData& record, const wxString& name)
{
    wxString ignored;
    return AttributeText(record, name, ignored);
}

// The record's "pid", or -1 without one.
long long ProcessId(const QvaCore::CHostMetaData& record)
{
    wxString text;
    long long pid = -1;
    if (!AttributeText(record, "pid", text) || !text.ToLongLong(&pid))
        return -1;
    return pid;
}

void BindText(wxSQLite3Statement& st, int index, const wxString& text)
{
    if (text.empty())
        st.BindNull(index);
    else
        st.Bind(index, text);
}

// Runs an update statement and makes it ready for the next binding.
int RunUpdate(wxSQLite3Statement& st)
{
    const int changed = st.ExecuteUpdate();
    st.Reset();
    st.ClearBindings();
    return changed;
}

} // namespace

const char* CSystemIntegrityOnChangeThread::ChangeName(int change)
{
    static const char* const names[] = {"?unknown?", "created", "updated", "deleted", "renamed"};
    if (change == CHANGE_BASE_CHANGED)
        return "base-changed";
    if (change < 0 || change > CHANGE_RENAMED)
        return names[0];
    return names[change];
}

CSystemIntegrityOnChangeThread::CSystemIntegrityOnChangeThread(CSystemIntegrityThread* owner,
                                                               uint32_t quietIntervalMs, uint32_t maxDelayMs)
    : CRunnable(false, -1, false), m_pOwner(owner), m_QuietIntervalMs(quietIntervalMs), m_MaxDelayMs(maxDelayMs),
      m_bTrace(QvaCore::LogTraceIsEnabled(s_Trace)),
      m_DirectoryInfo(new ZRRpc::CSqlDirectoryEntitySets, new ZRRpc::CDirectoryIntegrityKeyMatch(wxPATH_NATIVE)),
      m_FileInfo(new ZRRpc::CSqlFileEntitySets,
                 new ZRRpc::CFileIntegrityKeyMatch(&CAgentApp::FileIsExecutable, wxPATH_NATIVE)),
      m_ProcessInfo(new ZRRpc::CSqlProcessEntitySets, new CProcessIntegrityScanThread::CKeyMatch)
{}

CSystemIntegrityOnChangeThread::~CSystemIntegrityOnChangeThread()
{
    CloseDb();
}

// --- start-up --------------------------------------------------------------------

void CSystemIntegrityOnChangeThread::ReadIniSettings()
{
    wxConfigBase* ini = wxConfigBase::Get(true);
    if (ini == nullptr)
        return;
    long cacheSize = m_CacheMaxSize, memoryDb = 1;
    ini->Read("OnChange/CacheMaxSize", &cacheSize, cacheSize);
    ini->Read("OnChange/UseMemoryDb", &memoryDb, 1L);
    ini->Read("OnChange/MemoryStatsFrequency", &m_MemoryStatsFrequencySec, 900L);
    ini->Read("OnChange/ProcessCheckFrequency", &m_ProcessCheckFrequencySec, 15L);
    m_CacheMaxSize = static_cast<int>(cacheSize);
    m_bUseMemoryDb = memoryDb != 0;
}

wxString CSystemIntegrityOnChangeThread::ScratchFilePath() const
{
    return wxFileName(GetIntegrityHost().GetWorkingDirectory(), kScratchFile).GetFullPath();
}

void CSystemIntegrityOnChangeThread::AttachScratchDatabase()
{
    // Every start begins empty, in either mode.
    const wxString file = ScratchFilePath();
    if (wxFileExists(file))
        wxRemoveFile(file);
    wxString path = ":memory:";
    if (!m_bUseMemoryDb) {
        // The file holds monitored keys, user and process names in clear:
        // created for the agent's user alone before SQLite opens it.
        const int fd = open(file.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
        path = file;
    }
    m_pDb->AttachDatabase(path, kScratch, true);
}

int64_t CSystemIntegrityOnChangeThread::InsertChange(const wxString& entityType, const wxString& key,
                                                     const wxString& setIds)
{
    wxSQLite3Statement& st = m_Statements[ST_INSERT_CHANGE];
    st.Bind(1, entityType);
    st.Bind(2, key);
    BindText(st, 3, setIds);
    RunUpdate(st);
    return m_pDb->GetLastRowId().GetValue();
}

void CSystemIntegrityOnChangeThread::CopyTablesAndPlaceholders()
{
    try {
        m_pDb->CloneTableSchema("main", kScratch, "RealtimeChanges", true);
        m_pDb->CloneTableSchema("main", kScratch, "ChangeDetails", false);
        m_Statements[ST_INSERT_CHANGE] = m_pDb->PrepareStatement(wxString::Format(
            "INSERT INTO %s.[%ss] ([%s],[%s],[%s]) VALUES (?1,?2,?3);", kScratch, "RealtimeChange", "entityType",
            "keyCanonical", "entitySetIds"));
        // The agent's own busy databases are never reported.
        wxString path;
        CSqliteDatabase::GetDatabaseFilename(DB_SI, path);
        m_LastPlaceholderId = InsertChange("File", path, wxString());
        CSqliteDatabase::GetDatabaseFilename(DB_LCA, path);
        m_LastPlaceholderId = InsertChange("File", path, wxString());
        if (!m_bUseMemoryDb)
            m_LastPlaceholderId = InsertChange("File", ScratchFilePath(), wxString());
    } catch (wxSQLite3Exception& e) {
        // Start-up goes on; the statements that need the tables fail next.
        wxLogError("Error creating the tables of the onChange database: %s", e.GetMessage());
    }
}

void CSystemIntegrityOnChangeThread::PrepareStatements()
{
    m_Statements[ST_BASELINE_SETS] = m_pDb->PrepareStatement(
        wxString::Format("SELECT [%s] FROM [%s] WHERE [%s]=?1 AND [%s]=?2 AND [%s] ISNULL;", "entitySetId", "Entitys",
                         "entityType", "keyCanonical", "supercededBy"));
    m_Statements[ST_READY] = m_pDb->PrepareStatement(wxString::Format(
        "SELECT DISTINCT [%1$s] FROM %5$s.[%2$s] WHERE ([%3$s]<=?1) OR ([%1$s] NOT IN (SELECT DISTINCT [%1$s] FROM "
        "%5$s.[%2$s] WHERE [%4$s]>=?2));",
        "realtimeChangeId", "ChangeDetails", "whenChangedFirst", "whenChangedLast", kScratch));
    m_Statements[ST_FIND_CHANGE] = m_pDb->PrepareStatement(wxString::Format(
        "SELECT * FROM %s.[%s] WHERE [%s]=?1 AND [%s]=?2;", kScratch, "RealtimeChanges", "entityType", "keyCanonical"));
    m_Statements[ST_DETAILS] = m_pDb->PrepareStatement(
        wxString::Format("SELECT ROWID,* FROM %s.[%s] WHERE [%s]=?1 ORDER BY [%s] DESC;", kScratch, "ChangeDetails",
                         "realtimeChangeId", "whenChangedFirst"));
    m_Statements[ST_INSERT_CHANGE] = m_pDb->PrepareStatement(
        wxString::Format("INSERT INTO %s.[%ss] ([%s],[%s],[%s]) VALUES (?1,?2,?3);", kScratch, "RealtimeChange",
                         "entityType", "keyCanonical", "entitySetIds"));
    m_Statements[ST_INSERT_DETAIL] = m_pDb->PrepareStatement(wxString::Format(
        "INSERT INTO %s.[%ss] ([%s],[%s],[%s],[%s],[%s],[%s],[%s]) VALUES (?1,?2,?3,?4,?5,?6,?7);", kScratch,
        "ChangeDetail", "realtimeChangeId", "change", "whenChangedFirst", "whenChangedLast", "keyCanonicalOld", "user",
        "process"));
    m_Statements[ST_PRUNE] = m_pDb->PrepareStatement(
        wxString::Format("DELETE FROM %1$s.[%2$s] WHERE [%3$s] IS NULL AND ROWID > ?1 AND ROWID < (SELECT seq - ?2 "
                         "FROM %1$s.sqlite_sequence WHERE name = '%2$s');",
                         kScratch, "RealtimeChanges", "entitySetIds"));
    m_Statements[ST_TOUCH_DETAIL] = m_pDb->PrepareStatement(wxString::Format(
        "UPDATE %s.[%s] SET [%s]=?1 WHERE ROWID=?2;", kScratch, "ChangeDetails", "whenChangedLast"));
}

void CSystemIntegrityOnChangeThread::LoadEntityTypeInfos()
{
    m_DirectoryInfo.Init(*m_pDb, true);
    StartMonitoring(m_DirectoryInfo.GetSets());
    m_FileInfo.Init(*m_pDb, true);
    StartMonitoring(m_FileInfo.GetSets());
    m_ProcessInfo.Init(*m_pDb, true);
    m_bMonitorProcesses = m_ProcessInfo.GetSetCount() > 0;
}

bool CSystemIntegrityOnChangeThread::StartUp()
{
    ReadIniSettings();
    m_pDb.reset(new CSqliteDatabase(this, s_Trace));
    if (!m_pDb->Open(DB_SI, WXSQLITE_JOURNALMODE_WAL, false)) {
        m_pDb.reset();
        return false;
    }
    AttachScratchDatabase();
    CopyTablesAndPlaceholders();
    PrepareStatements();
    LoadEntityTypeInfos();
    return true;
}

void CSystemIntegrityOnChangeThread::OnRun()
{
    if (m_bTrace)
        QvaCore::LogTrace(s_Trace, "OnRun()");
    IIntegrityHost& host = GetIntegrityHost();
    try {
        if (!StartUp())
            return;
    } catch (wxSQLite3Exception& e) {
        // Nothing is monitored until the controller starts a new thread.
        wxLogError("Unhandled exception in the onChange thread: %s", e.GetMessage());
        return;
    }
    const uint32_t movePeriod = m_QuietIntervalMs / 2;
    const uint32_t processPeriod = static_cast<uint32_t>(m_ProcessCheckFrequencySec * 1000);
    const uint32_t statsPeriod = static_cast<uint32_t>(m_MemoryStatsFrequencySec * 1000);
    const uint32_t sleep = std::min(movePeriod, processPeriod);
    uint32_t lastMove = QvaCore::SystemTickCount(), lastProcess = lastMove, lastStats = lastMove;
    try {
        UpdateProcessInfo(false);
    } catch (wxSQLite3Exception& e) {
        wxLogError("Unhandled exception in the onChange thread: %s", e.GetMessage());
    }
    while (!host.IsTerminating() && !TestDestroy(0)) {
        try {
            const uint32_t now = QvaCore::SystemTickCount();
            if (QvaCore::TickElapsed(lastMove, now) >= movePeriod) {
                MoveOnChangeRecords();
                PruneCachedRecords();
                lastMove = now;
            }
            if (QvaCore::TickElapsed(lastProcess, now) >= processPeriod) {
                UpdateProcessInfo(true);
                lastProcess = QvaCore::SystemTickCount();
            }
            if (QvaCore::TickElapsed(lastStats, now) >= statsPeriod) {
                m_pDb->DumpMemoryStats(s_Trace, false);
                lastStats = QvaCore::SystemTickCount();
            }
        } catch (wxSQLite3Exception& e) {
            wxLogError("Unhandled exception in the onChange thread: %s", e.GetMessage());
            m_pDb->RollbackAfterError();
        }
        OnMainLoopSleep(sleep);
    }
}

void CSystemIntegrityOnChangeThread::OnExit()
{
    CRunnable::OnExit();
    FlushTables();
    CloseDb();
}

void CSystemIntegrityOnChangeThread::FlushTables()
{
    m_Processes.clear();
}

void CSystemIntegrityOnChangeThread::CloseDb()
{
    if (!m_pDb)
        return;
    for (wxSQLite3Statement& st : m_Statements)
        st.Finalize();
    try {
        if (m_pDb->IsOpen()) {
            m_pDb->DetachDatabase(kScratch);
            m_pDb->Close();
        }
    } catch (wxSQLite3Exception& e) {
        wxLogWarning("Error closing the onChange database: %s", e.GetMessage());
    }
    m_pDb.reset();
}

// --- inclusion ---------------------------------------------------------------------------

const ZRRpc::CEntityTypeInfo* CSystemIntegrityOnChangeThread::InfoOfType(const wxString& entityType) const
{
    const wxUniChar first = entityType.empty() ? wxUniChar(0) : entityType[0];
    if (first == 'D')
        return &m_DirectoryInfo;
    if (first == 'F')
        return &m_FileInfo;
    if (first == 'P')
        return &m_ProcessInfo;
    return nullptr;
}

bool CSystemIntegrityOnChangeThread::IsIncluded(const QvaCore::CHostMetaData& entity, QvaCore::Int64Set& setIds) const
{
    const ZRRpc::CEntityTypeInfo* info = InfoOfType(entity.GetType());
    if (info == nullptr)
        return false;
    // Files and directories match on their paths; a process matcher answers
    // its features from the record.
    const uintptr_t context = info == &m_ProcessInfo ? reinterpret_cast<uintptr_t>(&entity) : ~uintptr_t(0);
    return info->IsIncluded(entity.GetKey(), context, setIds);
}

bool CSystemIntegrityOnChangeThread::IsIncluded(const wxString& entityType, const wxString& key,
                                                QvaCore::Int64Set& setIds) const
{
    const ZRRpc::CEntityTypeInfo* info = InfoOfType(entityType);
    if (info == nullptr)
        return false;
    return info->IsIncluded(key, info == &m_ProcessInfo ? 0 : ~uintptr_t(0), setIds);
}

// --- notices --------------------------------------------------------------------------------

void CSystemIntegrityOnChangeThread::OnEntityChanged(const QvaCore::CHostMetaData& entity, int change,
                                                     long long whenMs, const wxString& user, const char* process,
                                                     const char* processId)
{
    if (whenMs == 0)
        whenMs = QvaCore::TimeNowMillis();
    if (m_bTrace) {
        wxString line = wxString::Format("%s %s %s (%d)", entity.GetType(), entity.GetKey(), ChangeName(change), change);
        if (process != nullptr && *process != '\0')
            line += wxString(" by ") + wxString::FromUTF8(process);
        if (processId != nullptr && *processId != '\0')
            line += wxString(" (") + wxString::FromUTF8(processId) + ")";
        if (!user.empty())
            line += " by user " + user;
        QvaCore::LogTrace(s_Trace, "%s", line);
    }
    m_pDb->Begin(WXSQLITE_TRANSACTION_DEFERRED);
    OnEntityChangedInternal(entity, change, whenMs, user, process, processId);
    m_pDb->Commit();
}

int64_t CSystemIntegrityOnChangeThread::NewChangeRow(const QvaCore::CHostMetaData& entity)
{
    QvaCore::Int64Set setIds;
    {
        wxSQLite3Statement& st = m_Statements[ST_BASELINE_SETS];
        st.Bind(1, entity.GetType());
        st.Bind(2, entity.GetKey());
        wxSQLite3ResultSet rows = st.ExecuteQuery();
        while (rows.NextRow())
            setIds.insert(rows.GetInt64(0).GetValue());
        st.Reset();
        st.ClearBindings();
    }
    if (setIds.empty() && !IsIncluded(entity, setIds)) {
        if (entity.GetType() == "Directory")
            IsIncluded("File", entity.GetKey(), setIds);
        else if (entity.GetType() == "RegistryKey")
            IsIncluded("RegistryValue", entity.GetKey(), setIds);
    }
    if (setIds.empty()) {
        if (m_bTrace)
            QvaCore::LogTrace(s_Trace, "%s %s is not included by any rules - caching its status", entity.GetType(),
                              entity.GetKey());
        InsertChange(entity.GetType(), entity.GetKey(), wxString());
        return 0;
    }
    return InsertChange(entity.GetType(), entity.GetKey(), QvaCore::toList(setIds, ',', true));
}

bool CSystemIntegrityOnChangeThread::NeedsNewDetail(int64_t changeId, int change, long long whenMs,
                                                    const wxString& user, const wxString& process,
                                                    const wxString& oldKey)
{
    wxSQLite3Statement& st = m_Statements[ST_DETAILS];
    st.Bind(1, static_cast<wxLongLong>(changeId));
    wxSQLite3ResultSet rows = st.ExecuteQuery();
    int64_t touch = 0;
    while (rows.NextRow()) {
        if (rows.GetInt("change") != change)
            break;
        const bool same = rows.GetString("user") == user && rows.GetString("process") == process &&
                          (change != CHANGE_RENAMED || rows.GetString("keyCanonicalOld") == oldKey);
        if (same) {
            touch = rows.GetInt64(0).GetValue();
            break;
        }
    }
    st.Reset();
    st.ClearBindings();
    if (touch == 0)
        return true;
    wxSQLite3Statement& update = m_Statements[ST_TOUCH_DETAIL];
    update.Bind(1, static_cast<wxLongLong>(whenMs));
    update.Bind(2, static_cast<wxLongLong>(touch));
    RunUpdate(update);
    return false;
}

void CSystemIntegrityOnChangeThread::OnEntityChangedInternal(const QvaCore::CHostMetaData& entity, int change,
                                                             long long whenMs, const wxString& user,
                                                             const char* process, const char* processId)
{
    int64_t changeId = 0;
    bool existing = false;
    {
        wxSQLite3Statement& st = m_Statements[ST_FIND_CHANGE];
        st.Bind(1, entity.GetType());
        st.Bind(2, entity.GetKey());
        wxSQLite3ResultSet rows = st.ExecuteQuery();
        bool cached = false;
        if (rows.NextRow()) {
            cached = rows.IsNull("entitySetIds");
            changeId = rows.GetInt64("realtimeChangeId").GetValue();
            existing = true;
        }
        st.Reset();
        st.ClearBindings();
        if (cached)
            return; // not included by any rule
    }
    if (!existing) {
        changeId = NewChangeRow(entity);
        if (changeId == 0)
            return;
    }
    wxString processText = process != nullptr ? wxString::FromUTF8(process) : wxString();
    if (processId != nullptr && *processId != '\0') {
        if (!processText.empty())
            processText += "/";
        processText += wxString::FromUTF8(processId);
    }
    wxString oldKey;
    if (change == CHANGE_RENAMED)
        AttributeText(entity, "~oldName", oldKey);
    if (existing && !NeedsNewDetail(changeId, change, whenMs, user, processText, oldKey))
        return;
    wxSQLite3Statement& insert = m_Statements[ST_INSERT_DETAIL];
    insert.Bind(1, static_cast<wxLongLong>(changeId));
    insert.Bind(2, change);
    insert.Bind(3, static_cast<wxLongLong>(whenMs));
    insert.Bind(4, static_cast<wxLongLong>(whenMs));
    BindText(insert, 5, oldKey);
    BindText(insert, 6, user);
    BindText(insert, 7, processText);
    RunUpdate(insert);
}

// --- processes ----------------------------------------------------------------------------------

void CSystemIntegrityOnChangeThread::UpdateProcessInfo(bool report)
{
    if (!m_bMonitorProcesses)
        return;
    QvaCore::CHostMetaDataQueryResult snapshot;
    if (!ReadProcesses(CurrentHostDataSource(), false, true, snapshot))
        return;
    std::vector<QvaCore::CHostMetaData> records = snapshot.GetRecords();
    std::map<long long, const QvaCore::CHostMetaData*> byPid;
    for (QvaCore::CHostMetaData& record : records) {
        record.SetType("Process");
        const long long pid = ProcessId(record);
        if (pid > 0)
            byPid.emplace(pid, &record);
    }
    if (report) {
        if (m_bTrace)
            QvaCore::LogTrace(s_Trace, "pidsRunningNow: %lld", static_cast<long long>(byPid.size()));
        for (auto it = m_Processes.begin(); it != m_Processes.end();) {
            auto now = byPid.find(it->first);
            // A pid running another program now (another key) is a new
            // process: the old one ended.
            if (now != byPid.end() && now->second->GetKey() == it->second->GetKey()) {
                ++it;
                continue;
            }
            OnEntityChanged(*it->second, CHANGE_DELETED, 0, wxString(), nullptr, nullptr);
            it = m_Processes.erase(it);
        }
    }
    std::vector<int32_t> newPids;
    for (const auto& entry : byPid) {
        const int32_t pid = static_cast<int32_t>(entry.first);
        auto cached = m_Processes.find(pid);
        if (cached != m_Processes.end()) {
            QvaCore::CHostMetaData& old = *cached->second;
            if (!HasAttribute(old, "created"))
                for (const auto& a : entry.second->GetAttributes())
                    if (!HasAttribute(old, a.name))
                        old.AddAttribute(a.name, a.values);
            continue;
        }
        newPids.push_back(pid);
        m_Processes[pid].reset(new QvaCore::CHostMetaData(*entry.second));
    }
    if (m_bTrace)
        QvaCore::LogTrace(s_Trace, "hmdqr objects: %lld", static_cast<long long>(records.size()));
    if (!report)
        return;
    for (int32_t pid : newPids) {
        if (TestDestroy(0))
            return; // notices not yet recorded are lost with the thread anyway
        ReportNewProcess(*m_Processes[pid]);
    }
}

void CSystemIntegrityOnChangeThread::ReportNewProcess(QvaCore::CHostMetaData& record)
{
    wxString user, created, parentText, processText;
    AttributeText(record, "user", user);
    long long when = 0;
    if (AttributeText(record, "created", created)) {
        long long ns = 0;
        if (created.ToLongLong(&ns))
            when = FileTimestampToJTime(static_cast<uint64_t>(ns));
    }
    if (AttributeText(record, "parent", parentText)) {
        long parent = 0;
        if (parentText.ToLong(&parent)) {
            auto found = m_Processes.find(static_cast<int32_t>(parent));
            if (found != m_Processes.end()) {
                AttributeText(*found->second, "path", processText);
                wxString parentUser;
                if (AttributeText(*found->second, "user", parentUser) && !parentUser.empty())
                    user = parentUser;
            }
        }
    }
    OnEntityChanged(record, CHANGE_CREATED, when, user, processText.utf8_str(), parentText.utf8_str());
}

// --- moving --------------------------------------------------------------------------------------

void CSystemIntegrityOnChangeThread::MoveOnChangeRecords()
{
    MoveOnChangeRecords(QvaCore::TimeNowMillis());
}

void CSystemIntegrityOnChangeThread::MoveOnChangeRecords(int64_t nowMs)
{
    QvaCore::Int64Set ready;
    {
        wxSQLite3Statement& st = m_Statements[ST_READY];
        st.Bind(1, static_cast<wxLongLong>(nowMs - m_MaxDelayMs));
        st.Bind(2, static_cast<wxLongLong>(nowMs - m_QuietIntervalMs));
        wxSQLite3ResultSet rows = st.ExecuteQuery();
        while (rows.NextRow()) {
            const int64_t id = rows.GetInt64(0).GetValue();
            if (id >= 1)
                ready.insert(id);
        }
        st.Reset();
        st.ClearBindings();
    }
    if (ready.empty())
        return;
    // Built from the numbers just read, never from stored text.
    const wxString ids = QvaCore::toList(ready, ',', true);
    int details = 0, entities = 0;
    try {
        m_pDb->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        entities = m_pDb->ExecuteUpdate(wxString::Format("INSERT INTO [%1$ss] SELECT * FROM %2$s.[%1$ss] WHERE [%3$s] IN %4$s;",
                                                         "RealtimeChange", kScratch, "realtimeChangeId", ids));
        details = m_pDb->ExecuteUpdate(wxString::Format("INSERT INTO [%1$ss] SELECT * FROM %2$s.[%1$ss] WHERE [%3$s] IN %4$s;",
                                                        "ChangeDetail", kScratch, "realtimeChangeId", ids));
        m_pDb->ExecuteUpdate(wxString::Format("DELETE FROM %s.[%ss] WHERE [%s] IN %s;", kScratch, "RealtimeChange",
                                              "realtimeChangeId", ids));
        m_pDb->Commit();
    } catch (wxSQLite3Exception& e) {
        wxLogError("Error moving data from the onChange database to the main database: %s", e.GetMessage());
        m_pDb->RollbackAfterError();
        return;
    }
    if (m_bTrace)
        QvaCore::LogTrace(s_Trace, "Moved %d change records for %d entities into the main database.", details,
                          entities);
    if (entities > 0 && m_pOwner != nullptr)
        m_pOwner->SignalOnChangeDataAvailability();
}

void CSystemIntegrityOnChangeThread::PruneCachedRecords()
{
    wxSQLite3Statement& st = m_Statements[ST_PRUNE];
    st.Bind(1, static_cast<wxLongLong>(m_LastPlaceholderId));
    st.Bind(2, m_CacheMaxSize);
    const int pruned = RunUpdate(st);
    if (pruned > 0 && m_bTrace)
        QvaCore::LogTrace(s_Trace, "Pruned %d records from the onChange cache", pruned);
}

} // namespace ZRAgent
