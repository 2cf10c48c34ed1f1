// ZRAgent::CLogInspectionThread: the host of the log-analysis engine.
//
// One object serves one engine run; the application creates it, starts it
// only when the configuration holds both log-inspection rules and decoders,
// stops it (StopThread, then a poll until it no longer runs) and deletes it.
// A run:
//
//   OnRun: open lca.db, prepare the alert INSERT
//        -> write LAconf.xml, LAdecoders.xml, LArules.xml (BuildXMLConfigFiles)
//        -> LQ_LequarInit (trace trap on) -> remove the three files -> "8102|"
//        -> "LIrecovered" -> LQ_LogCollectorStart until stopped (skipped in
//           test mode or when a stop came first) -> LQ_LogCollectorEnd
//   OnExit (the runnable's exit hook, also called by the fatal-error
//   callback): release the database and remove any engine file left.
//
// Alert rows stored while the collector runs share one transaction per
// collector cycle (at most s_BatchMaxRows rows), committed at the cycle's
// end, when the collector returns and in OnExit: a row is either committed
// once or, when the process dies within a cycle, not there at all.
//
// The engine reports through the callbacks of the host record; their
// behaviour (trace, engine errors, fatal errors, alerts into syslog and
// lca.db) is in AlertSink.cpp, the manager's fetch in LogInspectionEvents.cpp.
// A fatal engine error leaves OnRun by the exception "Exit" (a text), which
// the runnable base catches.
//
// Threads: OnRun, the engine and the callbacks run on this thread;
// StopThread on the thread that stops log inspection; OnActivation and
// GetEvents are static and run on other threads with their own connections.
#pragma once

#include "ConfigUpdateThread.h"
#include "Syslogger.h"

#include "qvacore/Runnable.h"
#include "rpc/Events.h"

#include "shim/lequar2zr.h"

#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class wxSQLite3Exception;
class wxSQLite3Statement;
class wxOutputStream;

namespace ZRAgent {

class CDeleteOnDestroyFileOutputStream;
class CSqliteDatabase;

class CLogInspectionThread : public QvaCore::CRunnable
{
public:
    explicit CLogInspectionThread(CConfigUpdateThread* config);
    ~CLogInspectionThread() override;

    wxString GetThreadName() const override { return "CLogInspectionThread"; }

    unsigned long GetRuleCount() const { return m_ruleCount; }
    unsigned long GetDecoderCount() const { return m_decoderCount; }

    // Asks the engine to stop and waits until its collector has ended (or
    // the thread no longer runs). A request made before the collector starts
    // is kept and keeps it from starting. Returns true.
    bool StopThread();
    // Re-reads the rule and decoder counts and the minimum free disk space.
    void OnSecurityConfigurationChanged();
    // Deletes the configuration, decoder and rule streams (and their files).
    void RemoveXMLFiles();

    // Empties the event table of lca.db; false when the database does not
    // open or the statement fails ("!3010!Error resetting %s - %s").
    static bool OnActivation(const QvaCore::CRunnable* caller);
    static bool OnActivation(void* caller) { return OnActivation(static_cast<const QvaCore::CRunnable*>(caller)); }
    // The stored events for the manager (see LogInspectionEvents.cpp).
    static ZRRpc::CEvents* GetEvents(const QvaCore::CRunnable* caller, int64_t lastId, int64_t from, int64_t to,
                                     int max, int& status, wxString& message);
    static ZRRpc::CEvents* GetEvents(void* caller, int64_t lastId, int64_t from, int64_t to, int max, int& status,
                                     wxString& message)
    {
        return GetEvents(static_cast<const QvaCore::CRunnable*>(caller), lastId, from, to, max, status, message);
    }

    // Writes the three engine files from the configuration's log-inspection
    // rules and decoders and closes the streams; fills `map` (engine rule id
    // -> manager rule id) when given. Returns 0.
    static int BuildXMLConfigFiles(const CConfigUpdateThread* config, wxOutputStream& conf, wxOutputStream& dec,
                                   wxOutputStream& rules, std::map<int, int>* map);
    // The same over given lists (QvaCore::XMLObjectList of LogInspectionRule
    // and LogInspectionDecoder items).
    static int BuildXMLConfigFiles(const QvaCore::XMLObjectList& ruleList, const QvaCore::XMLObjectList& decoderList,
                                   wxOutputStream& conf, wxOutputStream& dec, wxOutputStream& rules,
                                   std::map<int, int>* map);

    static const char* getConfXMLName() { return "LAconf.xml"; }
    static const char* getDecodersXMLName() { return "LAdecoders.xml"; }
    static const char* getRulesXMLName() { return "LArules.xml"; }

    // --- engine callbacks (AlertSink.cpp) ---------------------------------
    static void LequarTrace(void* host, const char* text, size_t size);
    static void LequarError(void* host, const char* text, size_t size);
    [[noreturn]] static void LequarExit(void* host, const char* text, size_t size);
    static void LequarStore(void* host, struct _Eventinfo* event);
    static void LequarLog(void* host, struct _Eventinfo* event);
    static void LequarFWLog(void* host, struct _Eventinfo* event);
    static void LequarDeleteXML(void* host);
    // End of a collector cycle: commits the alerts the cycle stored.
    static void LequarCycleEnd(void* host);

    bool SyslogSend(const struct _Eventinfo* event, int managerRuleId);
    bool SyslogFormat(const struct _Eventinfo* event, int managerRuleId, wxString& line);

    // The signature id of a manager rule's identifier text: 40 when empty or
    // not a number (`error` set to the reason, "" when none), the value plus
    // 2,000,000 above 999,999.
    static long SignatureId(int managerRuleId, const wxString& identifier, wxString& error);
    // CEF severity of a rule level: level/4 -> 3, 6, 8, 10; else 9.
    static int CefSeverity(int level);

    const std::map<int, int>& GetRuleIdMap() const { return m_ruleIdMap; }
    const LequarHostRecord& GetHostRecord() const { return m_hostRecord; }
    bool IsEngineStopped() const { return m_engineStopped.load(); }

    // Store guards of the process (tests reset them).
    static void ResetStoreGuards();

    // While the collector runs, alert rows are inserted in one transaction
    // that is committed at the end of each collector cycle, after this many
    // rows, when the collector ends and on the exit hook. 1 commits every
    // row on its own (the benchmark compares both).
    static unsigned s_BatchMaxRows;

protected:
    friend class CLogInspectionThreadTestAccess;
    void OnExit() override;
    void OnRun() override;

private:
    bool OpenEventDatabase();
    bool OpenEngineFiles();
    void StartEngine();
    void HandleRecovered();
    void RunCollector();
    void SetEngineStopped(bool stopped);
    bool StopWanted() const;
    // The alert's path after the clip level and the map: syslog, guards, row.
    void StoreAlert(struct _Eventinfo* event, int managerRuleId, const wxString& fullLog);
    bool DatabaseTooLarge();
    bool DiskTooLow();
    void InsertRow(const struct _Eventinfo* event, int managerRuleId, const wxString& fullLog);
    // Reports a failed write: a full disk as 6012 (once), else 3010.
    void ReportWriteError(const wxSQLite3Exception& e);
    // Commits the open batch of alert rows, if any.
    void CommitBatch();

    CConfigUpdateThread* m_config; // not owned, may be null
    int m_eventClipLevel = 0;
    int m_syslogClipLevel = 0;
    std::unique_ptr<CDeleteOnDestroyFileOutputStream> m_decoderStream;
    std::unique_ptr<CDeleteOnDestroyFileOutputStream> m_ruleStream;
    std::unique_ptr<CDeleteOnDestroyFileOutputStream> m_confStream;
    CSyslogger m_syslog;
    unsigned long m_decoderCount = 0;
    unsigned long m_ruleCount = 0;
    wxString m_dbFileName;
    int m_alertCount = 0;
    bool m_batching = false;  // the collector runs: rows go into a batch
    unsigned m_batchRows = 0; // rows in the open batch
    int64_t m_maxDbSize;
    int m_minFreeMb = 5;
    LequarHostRecord m_hostRecord;
    std::unique_ptr<CSqliteDatabase> m_db;
    std::unique_ptr<wxSQLite3Statement> m_insert;
    std::atomic<bool> m_engineStopped{true};
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_stopLock;
    std::condition_variable m_stopped; // [m_stopLock], signalled when the engine stops
    std::map<int, int> m_ruleIdMap;

    static const char* const s_Trace; // "LCA"
    static bool s_bTraceEnabled;
    static bool s_bTraceTrapEnabled;
    static wxString s_TraceTrap;
    static bool s_bDiskFull;
    static bool s_bReportedDbOverflow;
    static int s_WarnedOfLowDiskMb;
};

} // namespace ZRAgent
