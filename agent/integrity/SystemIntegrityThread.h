// ZRAgent::CSystemIntegrityThread: the integrity controller, the one
// long-lived thread of integrity monitoring.
//
// It decides when a scan runs and of which kind, writes the scan's rows
// into si.db (Scans, its scope, one Subscans row per entity type), runs a
// bounded pool of scanner threads (CIntegrityScanThread, one per subscan),
// watches the free disk space while scanning, and completes a finished
// scan (end marker, endTime, the 5 newest scans kept, agent events).
// Requests, configuration changes and new scans are handled only while no
// scanner runs; a scan left unfinished by a stopped agent is resumed by the
// next controller under its first scan id.
//
// Scan kinds (Scans.incrementalScan), the earlier winning when several are
// requested: 0 rebuild baseline, 1 scan for changes, 3 on-change poll,
// 2 realtime changes.
//
// Lock order: m_StateMutex may be held while m_WaitingMutex,
// m_RunningMutex or m_OnChangeMutex is taken; those three are never held
// together.
#pragma once

#include "IntegrityHost.h"
#include "IntegrityScanThread.h"
#include "SqliteDatabase.h"

#include "qvacore/Runnable.h"
#include "qvacore/Text.h"
#include "rpc/Events.h"
#include "rpc/IntegrityRecords.h"
#include "rpc/IntegrityRule.h"

#include <wx/filename.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>

namespace ZRAgent {

class CSystemIntegrityOnChangeThread;

// The separator of integrity paths ("/").
extern const wxString s_PathSep;

class CSystemIntegrityThread : public QvaCore::CRunnable
{
public:
    CSystemIntegrityThread();
    ~CSystemIntegrityThread() override;

    wxString GetThreadName() const override { return "CSystemIntegrityThread"; }

    // --- called from other threads ------------------------------------
    // Reads the integrity settings of the configuration, compares the
    // stored rules with the configured ones and wakes the loop.
    void OnSecurityConfigurationChanged();
    // A baseline rebuild (or a scan for changes) of the listed rule ids
    // ("1,2,3"; empty: all rules), started when the controller is idle.
    bool OnSystemIntegrityCommand(bool rebuildBaseline, const wxString& ruleIds);
    void SignalOnChangeDataAvailability();
    bool IsSystemIntegrityScanRunning() const;
    // A `cmd` request passes the hook unchanged.
    bool CommandHook(bool before, void* session, void* request, void* response, bool& handled);
    static bool IsTimestampAttribute(const wxString& name);

    // --- the manager interface (IntegrityManagerInterface.cpp) ----------
    // A reset: stops every scanner and the on-change thread, drops the
    // requests, ends this controller and deletes all rules, entities, scans
    // and events from si.db (change records stay). Activation does the same.
    void OnDeactivate(void* caller);
    void OnActivation(void* caller);
    void OnReceivedExternalEntityData(QvaCore::XMLObjectList* list, bool flag);
    // The six values of the integrity status; always true.
    bool GetStatus(void* caller, ZRRpc::CImScanStatus& status);
    // The share of a running scan that is done, 0..100: `finished` of
    // `subscans` subscans ended, `running` scanners at work, `pending` of
    // `rules` scan rules still have new entities without an attribute hash
    // (counted only when `counted`, i.e. the scan started above entity 0).
    static int ScanPercentComplete(int running, int subscans, int finished, int rules, int pending, bool counted);
    // Integrity events after lastEventId (or the newest of a time window,
    // in id order), at most maxCount (1..20,000), ending before the first
    // that refers to an entity past maxEntityId (0: no limit); purges the
    // events up to lastEventId - 2000. Null on a failure (status 500 and
    // the reason in text) or while a scan runs without a time bound.
    static ZRRpc::CEvents* GetEvents(void* caller, int64_t lastEventId, int64_t maxEntityId, int64_t fromTime,
                                     int64_t toTime, int maxCount, int& status, wxString& text);
    // Hashed entities after lastEntityId with their attributes (timestamps
    // in ms), at least one and at most maxCount; purges superseded and
    // deprecated versions up to lastEntityId. Null as GetEvents.
    static ZRRpc::CEntitys* GetEntities(void* caller, int64_t lastEntityId, int maxCount, int& status,
                                        wxString& text);

    // --- patterns and search bases ------------------------------------
    // The anchored regular expression of a wildcard pattern ("" when not
    // wanted): `*`, `?`, whole-component `**` and `\` escapes; in
    // search-base mode the directory itself or anything below it.
    wxString PatternToRegEx(const wxString& pattern, wxPathFormat format, bool searchBase, bool wanted) const;
    typedef void (ZRRpc::CSqlDirectoryEntitySet::*DirectorySetter)(const wxString&);
    // Expands and checks a set's base directory and writes its directory,
    // search base and (with wildcards) regular expression; false on an
    // unset variable (8003) or an unusable directory (8004), reported when
    // `report` is set.
    bool PopulateSearchBaseInfo(const ZRRpc::CIntegrityRule& rule, const wxString& baseDir, bool absolute, bool report,
                                ZRRpc::CSqlDirectoryEntitySet& set, DirectorySetter setDirectory,
                                DirectorySetter setSearchBase, DirectorySetter setRegEx);
    static wxPathFormat GetPathFormat() { return CIntegrityScanThread::GetPathFormat(); }

    // Most scanner threads running at one time.
    size_t GetMaxRunningScanners() const { return m_MaxRunningScanners; }
    // The limit for a CPU count and an ini "SystemIntegrity/ThreadsPerCpu".
    static size_t MaxRunningScannersFor(int cpuCount, long threadsPerCpu);
    static int PollPeriodMs(int64_t lastPollDurationMs);

    // Marks the current versions of the entities the condition selects as
    // deprecated (supercededBy -1) and records one change-5 event per run
    // of consecutive ids; returns the number of rows changed. The
    // condition is built from column names and numbers only.
    static int MarkExistingEntitiesAsDeprecated(wxSQLite3Database& db, const wxString& condition);

    static const char* const s_Trace;             // "SysI"
    static const int s_NumOldScansToKeep = 5;
    // How often the free disk space is checked while there is work (ms);
    // tests shorten it.
    static uint32_t s_DiskCheckIntervalMs;
    static int s_WarnedOfLowDiskMb;

protected:
    void OnRun() override;
    void OnExit() override;

private:
    friend class CSystemIntegrityThreadTestAccess;

    void StopScannerThreads();
    // Creates and starts the on-change thread when on-change monitoring is
    // enabled, none runs and the agent is not in test mode.
    void StartOnChangeThreadIfWanted();
    void DeleteScannersWaitingHaveLock();
    int QueueIncompleteScanners();
    void InitiateScanHaveLock();
    void GenerateScanCompletedEvent(long long scanId, long long& durationMs);
    bool OpenSystemIntegrityDb();
    void CloseSystemIntegrityDb();
    void OnRulesChangedHaveLock();

    // Rule ingestion.
    void StoreSettings(const SIntegritySettings& settings);
    void AddRuleToDb(const ZRRpc::CIntegrityRule& rule);
    // One set of any kind into its database record; false (nothing
    // written) when a file or directory set's base directory is unusable.
    bool PopulateEntitySet(const ZRRpc::CIntegrityRule& rule, const ZRRpc::CEntitySet& set,
                           ZRRpc::CSqlEntitySet& record);
    bool PopulateIncludeExcludes(const ZRRpc::CIntegrityRule& rule, ZRRpc::CSqlEntitySet& record,
                                 const std::vector<const ZRRpc::CIncludeExclude*>& elements, bool exclude);
    bool PopulatePattern(int64_t includeExcludeId, const wxString& pattern, const wxString& caseSensitive, bool wanted);
    bool PopulateFeature(int64_t includeExcludeId, const wxString& name, const wxString& value,
                         const wxString& caseSensitive);
    bool RuleExpansionDiffers(const ZRRpc::CIntegrityRule& rule);
    bool RuleExpansionDiffersFileOrDir(const ZRRpc::CIntegrityRule& rule, size_t count, const wxString& table);
    static bool RuleHashesDiffer(const ZRRpc::CIntegrityRule& rule, const wxString& oldList, const wxString& newList);
    static bool RuleHashesDiffer(const std::vector<const ZRRpc::CEntitySet*>& sets, const wxString& oldList,
                                 const wxString& newList);
    // The thread-table trace line of the application's threads ("Appl").
    static void NoteThread(const char* what);

    // Loop parts.
    size_t PruneScanners(bool& finished, bool& failed, int64_t& scanId, int& scanKind);
    void StartWaitingScanners(size_t& running);
    // Completes the scan; false when the failed scanners were requeued
    // instead.
    bool CompleteScan(int64_t scanId, int scanKind, bool& failed, int& retryPasses);
    // The subscans of a scan given up are finished, and what they left
    // half done is undone (CIntegrityScanThread::AbandonSubscan).
    void AbandonUnfinishedSubscans(int64_t scanId);
    int64_t InsertMarker(const char* type);
    void DeleteMarker(int64_t entityId);
    // Updates the poll timing; returns the wait of this pass.
    uint32_t TimePolls(uint32_t wait, uint32_t startTick);
    // The rows that start or complete a scan and nothing else; in test mode
    // new subscans start finished.
    int CreateSubscans(int64_t scanId, int kind);

    std::atomic<bool> m_bOnChangeEnabled{true};
    std::atomic<bool> m_bConfigurationChanged{false};
    bool m_bProblemsReported = false;
    std::atomic<bool> m_bOnChangeDataAvailable{false};
    wxMutex m_StateMutex;
    bool m_bScanForChangesRequested = false;   // [m_StateMutex]
    bool m_bOnChangePollDue = false;           // [m_StateMutex]
    bool m_bRebuildBaselineRequested = false;  // [m_StateMutex]
    QvaCore::Int64Set m_RequestedRuleIds;      // [m_StateMutex]
    std::atomic<bool> m_bRulesDiffer{false};
    std::atomic<int> m_MinFreeDiskMb{0};
    std::atomic<int> m_OnChangeInterval2Ms{0};
    std::atomic<int> m_OnChangeIntervalMs{0};
    std::atomic<unsigned> m_CpuLimit{0};
    wxString m_HashAlgorithms; // [m_StateMutex]
    std::unique_ptr<CSqliteDatabase> m_pDb;
    std::list<CIntegrityScanThread*> m_RunningScanners; // [m_RunningMutex]
    mutable wxMutex m_RunningMutex;
    size_t m_MaxRunningScanners = 1;
    std::deque<CIntegrityScanThread*> m_WaitingScanners; // [m_WaitingMutex]
    wxMutex m_WaitingMutex;
    int64_t m_LastPollDurationMs = 0;
    uint32_t m_LastPollTick = 0;
    int64_t m_LastPollSubscanCount = -1;
    std::unique_ptr<wxSQLite3Statement> m_pRulesWithoutEntitiesQuery;
    wxMutex m_OnChangeMutex;
    CSystemIntegrityOnChangeThread* m_pOnChangeThread = nullptr; // [m_OnChangeMutex]
};

} // namespace ZRAgent
