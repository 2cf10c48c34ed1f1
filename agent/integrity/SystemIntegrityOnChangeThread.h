// ZRAgent::CSystemIntegrityOnChangeThread: collects change notices about
// single entities between scans, lets the notices about one entity settle,
// then moves them into si.db (RealtimeChanges, ChangeDetails) and tells the
// controller, whose realtime-change scan folds them into the baseline.
//
// Notices are kept in the scratch database "onChange" attached to the
// thread's own si.db connection (in memory, or the unencrypted file
// onChange.db in the working directory with "OnChange/UseMemoryDb" 0),
// with copies of the two tables whose AUTOINCREMENT counter continues
// si.db's, so moved rows keep unique ids. Repeated identical notices only
// move a detail's whenChangedLast. An entity is moved once none of its
// notices came within the quiet interval, or once its first notice is
// older than the maximum delay. Keys no on-change rule includes are cached
// as rows without set ids (the newest "OnChange/CacheMaxSize" of them are
// kept), so that repeated notices about them cost one look-up; the agent's
// own database files are cached that way from the start.
//
// The change sources are the platform subclass's; the thread itself polls
// the running processes every "OnChange/ProcessCheckFrequency" seconds and
// reports those that appeared (created) or ended (deleted) and that a set
// of type Process includes. Processes running at start are never reported
// created; a process id that comes back with another key between two polls
// is a new process (the old one deleted, the new one created).
#pragma once

#include "EntityTypeInfo.h"
#include "SqliteDatabase.h"

#include "qvacore/HostMetaData.h"
#include "qvacore/Runnable.h"
#include "qvacore/Text.h"

#include <cstdint>
#include <map>
#include <memory>

namespace ZRAgent {

class CSystemIntegrityThread;

class CSystemIntegrityOnChangeThread : public QvaCore::CRunnable
{
public:
    // Change codes of ChangeDetails.
    enum { CHANGE_CREATED = 1, CHANGE_UPDATED = 2, CHANGE_DELETED = 3, CHANGE_RENAMED = 4 };
    static const int CHANGE_BASE_CHANGED = -1000000;

    // A new thread of this platform, for the caller to start and own.
    static CSystemIntegrityOnChangeThread* CreateOnChangeThread(CSystemIntegrityThread* owner, int quietIntervalMs,
                                                                int maxDelayMs);

    CSystemIntegrityOnChangeThread(CSystemIntegrityThread* owner, uint32_t quietIntervalMs, uint32_t maxDelayMs);
    ~CSystemIntegrityOnChangeThread() override;

    wxString GetThreadName() const override { return "CSystemIntegrityOnChangeThread"; }

    // Records one change notice about the entity of the record (its type
    // and key); whenMs 0 is now; process and processId may be null.
    void OnEntityChanged(const QvaCore::CHostMetaData& entity, int change, long long whenMs, const wxString& user,
                         const char* process, const char* processId);
    // Whether an on-change set of the entity's type includes it, the ids of
    // the including sets added to `setIds`. The record form lets process
    // features be answered from the record.
    bool IsIncluded(const QvaCore::CHostMetaData& entity, QvaCore::Int64Set& setIds) const;
    bool IsIncluded(const wxString& entityType, const wxString& key, QvaCore::Int64Set& setIds) const;

    // The trace name of a change code.
    static const char* ChangeName(int change);

    static const char* const s_Trace; // "SysI-OnChange"

protected:
    void OnRun() override;
    void OnExit() override;
    // Waits up to `ms` between loop passes; an exit request ends it early.
    virtual void OnMainLoopSleep(unsigned int ms) = 0;
    // Starts the platform's monitors for the sets of a type.
    virtual void StartMonitoring(const ZRRpc::CEntitySetInfoPtrList& sets) = 0;

    // Opens si.db, attaches and fills the scratch database, prepares the
    // statements and loads the on-change sets; false when si.db does not
    // open. Database errors other than those of the table copies and the
    // placeholders are thrown.
    bool StartUp();
    // Takes a process snapshot; with `report`, reports the processes that
    // appeared or ended since the last one.
    void UpdateProcessInfo(bool report);
    // Moves the entities ready at `nowMs` (ms since 1970) into si.db.
    void MoveOnChangeRecords(int64_t nowMs);
    void MoveOnChangeRecords();
    void PruneCachedRecords();
    // Empties the process cache.
    void FlushTables();
    void CloseDb();

    int GetCacheMaxSize() const { return m_CacheMaxSize; }
    bool IsMonitoringProcesses() const { return m_bMonitorProcesses; }
    size_t GetCachedProcessCount() const { return m_Processes.size(); }

private:
    enum Statement {
        ST_BASELINE_SETS,  // the sets whose current baseline holds the key
        ST_READY,          // the entities ready to move
        ST_FIND_CHANGE,    // the onChange row of a type and key
        ST_DETAILS,        // a row's details, newest first
        ST_INSERT_CHANGE,  // a new onChange row
        ST_INSERT_DETAIL,  // a new detail
        ST_PRUNE,          // the cached rows too far below the newest id
        ST_TOUCH_DETAIL,   // a detail's whenChangedLast
        ST_COUNT
    };

    void ReadIniSettings();
    void AttachScratchDatabase();
    void CopyTablesAndPlaceholders();
    int64_t InsertChange(const wxString& entityType, const wxString& key, const wxString& setIds);
    void PrepareStatements();
    void LoadEntityTypeInfos();
    void OnEntityChangedInternal(const QvaCore::CHostMetaData& entity, int change, long long whenMs,
                                 const wxString& user, const char* process, const char* processId);
    // The id of the onChange row for a new entity (0 when it was cached as
    // not included).
    int64_t NewChangeRow(const QvaCore::CHostMetaData& entity);
    // Whether a new detail is needed; otherwise the matching one was touched.
    bool NeedsNewDetail(int64_t changeId, int change, long long whenMs, const wxString& user,
                        const wxString& process, const wxString& oldKey);
    void ReportNewProcess(QvaCore::CHostMetaData& record);
    const ZRRpc::CEntityTypeInfo* InfoOfType(const wxString& entityType) const;
    wxString ScratchFilePath() const;

    CSystemIntegrityThread* const m_pOwner;
    const uint32_t m_QuietIntervalMs;
    const uint32_t m_MaxDelayMs;
    int m_CacheMaxSize = 1024;
    bool m_bUseMemoryDb = true;
    long m_MemoryStatsFrequencySec = 900;
    long m_ProcessCheckFrequencySec = 15;
    const bool m_bTrace;
    bool m_bMonitorProcesses = false;
    ZRRpc::CEntityTypeInfo m_DirectoryInfo;
    ZRRpc::CEntityTypeInfo m_FileInfo;
    ZRRpc::CEntityTypeInfo m_ProcessInfo;
    std::map<int32_t, std::unique_ptr<QvaCore::CHostMetaData>> m_Processes;
    std::unique_ptr<CSqliteDatabase> m_pDb;
    wxSQLite3Statement m_Statements[ST_COUNT];
    int64_t m_LastPlaceholderId = 0;
};

} // namespace ZRAgent
