// ZRAgent::CAgentLogWatcher: the agent's one framework log target.
//
// Every message logged in the agent reaches DoLog. Texts that follow the agent
// event message convention (AgentEventText.h) are stored as rows of the table
// AgentEvents of the agent database through the watcher's own connection;
// while the database cannot take them, at most kMaxQueuedEvents wait in memory
// and the number dropped beyond that is reported as an event once the
// database takes events again. Ordinary messages, and events of the three
// most severe levels (every level while the trace area "Appl" is on), go to
// the system log.
//
// Lock order: m_DbLock, then s_AgentEventsCS; m_SyslogLock is taken alone.
// The database layer's own messages logged under m_DbLock are ordinary
// messages and never take m_DbLock again.
#ifndef ZRAGENT_AGENT_EVENT_LOG_H
#define ZRAGENT_AGENT_EVENT_LOG_H

#include "SqliteDatabase.h"

#include "rpc/AgentEvent.h"

#include <wx/file.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace ZRAgent {

// Where system-log lines go; the default is syslog(3). Tests install theirs.
class ISyslogSink {
public:
    virtual ~ISyslogSink() = default;
    virtual void Open(const char* ident) = 0; // openlog(ident, LOG_PID | LOG_CONS, LOG_LOCAL0)
    virtual void Write(int priority, const wxString& text) = 0;
    virtual void Close() = 0;
};

struct SLogWatcherSetup {
    wxString appName;    // syslog identity and ini application name
    wxString vendorName;
    wxString iniPath;    // empty: no ini values are read
    wxString diagDir;    // the "log" directory of the trace files lives below it
};

class CAgentLogWatcher : public wxLog {
public:
    static constexpr size_t kMaxQueuedEvents = 1024;
    static constexpr int32_t kLostEventsCode = 3010; // the database-error event

    explicit CAgentLogWatcher(const SLogWatcherSetup& setup);
    ~CAgentLogWatcher() override;

    // The per-message entry point (the framework calls DoLogRecord).
    void DoLog(wxLogLevel level, const wxString& text);
    // Writes `text` without one leading '!' to the plain output (standard error).
    void DoLogString(const wxString& text);

    // Every stored event (queued ones first, then rows in jTime order) into
    // `events`, removed from the store in the same exclusive transaction.
    void FetchAll(ZRRpc::CAgentEvents& events, const QvaCore::CRunnable* thread);
    void Clear();
    void FromINI(ZRRpc::CAgentEvents& events);
    void RefreshLogFiles(wxFile& file, const wxString& baseName);

    // Closes the watcher's connection (before a fork); the next event reopens it.
    void CloseConnection();

    size_t QueuedEventCount() const;
    const wxString& GetLogFileName() const { return m_LogFileName; }
    int64_t GetLogFileSize() const { return m_LogFileSize; }
    uint64_t GetLogFileCount() const { return m_LogFileCount; }

    // The live watcher, or null.
    static CAgentLogWatcher* GetInstance();

    // Hooks: the system-log sink (null: syslog(3)); the raise of the
    // application's highest log severity; the wall clock (ms since 1970).
    static void SetSyslogSink(ISyslogSink* sink);
    static void SetSeveritySink(std::function<void(int32_t)> raise);
    static void SetClock(int64_t (*nowMillis)());

    static int SyslogPriority(wxLogLevel level);
    // The highest-severity value of a level, or -1 for levels above 3.
    static int HighestSeverityValue(wxLogLevel level);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    bool EnsureConnection();   // [m_DbLock]
    void InsertEvent(const ZRRpc::CAgentEvent& event); // [m_DbLock], throws
    void FlushQueue();         // [m_DbLock]
    void Queue(std::unique_ptr<ZRRpc::CAgentEvent> event);
    void WriteSyslog(wxLogLevel level, const wxString& text);
    void ReadIniValues(const SLogWatcherSetup& setup);

    wxMutex m_DbLock;
    std::unique_ptr<CSqliteDatabase> m_pDb;             // [m_DbLock] null until the first event
    std::unique_ptr<wxSQLite3Statement> m_pInsertStmt;  // [m_DbLock]
    wxFile m_LogFile;
    wxString m_LogFileName;
    int64_t m_LogFileSize = 1048576;
    uint64_t m_LogFileCount = 10;
    wxString m_DiagDir;
    std::unique_ptr<char[]> m_SyslogIdent;
    wxMutex m_SyslogLock;

    static std::deque<std::unique_ptr<ZRRpc::CAgentEvent>> s_AgentEvents; // [s_AgentEventsCS]
    static uint64_t s_LostEvents;                                          // [s_AgentEventsCS]
    static wxMutex s_AgentEventsCS;
};

} // namespace ZRAgent

#endif
