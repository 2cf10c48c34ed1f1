// The agent event log: parsing, storage, queue, system log and fetch.
#include "AgentEventLog.h"

#include "AgentEventText.h"
#include "SqlRecord.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/dir.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgout.h>

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace ZRAgent {

std::deque<std::unique_ptr<ZRRpc::CAgentEvent>> CAgentLogWatcher::s_AgentEvents;
uint64_t CAgentLogWatcher::s_LostEvents = 0;
wxMutex CAgentLogWatcher::s_AgentEventsCS;

namespace {

class CSystemSyslog : public ISyslogSink {
public:
    void Open(const char* ident) override { openlog(ident, LOG_PID | LOG_CONS, LOG_LOCAL0); }
    void Write(int priority, const wxString& text) override
    {
        const std::string utf8(text.utf8_str());
        syslog(priority, "%s", utf8.c_str());
    }
    void Close() override { closelog(); }
};

CSystemSyslog s_systemSyslog;
ISyslogSink* s_pSyslog = &s_systemSyslog;         // [I] set before the watcher exists
std::mutex s_hookLock;                            // guards s_severitySink
std::function<void(int32_t)> s_severitySink;      // [s_hookLock]
int64_t (*s_nowMillis)() = &QvaCore::TimeNowMillis; // [I]
CAgentLogWatcher* s_pInstance = nullptr;          // [I] the live watcher

const char* const kTraceArea = "Appl";

} // namespace

void CAgentLogWatcher::SetSyslogSink(ISyslogSink* sink) { s_pSyslog = sink ? sink : &s_systemSyslog; }

void CAgentLogWatcher::SetSeveritySink(std::function<void(int32_t)> raise)
{
    std::lock_guard<std::mutex> g(s_hookLock);
    s_severitySink = std::move(raise);
}

void CAgentLogWatcher::SetClock(int64_t (*nowMillis)()) { s_nowMillis = nowMillis ? nowMillis : &QvaCore::TimeNowMillis; }

CAgentLogWatcher* CAgentLogWatcher::GetInstance() { return s_pInstance; }

int CAgentLogWatcher::SyslogPriority(wxLogLevel level)
{
    static const int prio[] = {LOG_CRIT, LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_NOTICE, LOG_INFO, LOG_DEBUG, LOG_NOTICE};
    return level < 8 ? prio[level] : LOG_DEBUG;
}

int CAgentLogWatcher::HighestSeverityValue(wxLogLevel level)
{
    static const int value[] = {4, 3, 2, 1};
    return level < 4 ? value[level] : -1;
}

CAgentLogWatcher::CAgentLogWatcher(const SLogWatcherSetup& setup) : m_DiagDir(setup.diagDir)
{
    wxString ident = setup.appName.empty() ? wxString(wxT("qv_agent")) : setup.appName;
    const std::string utf8(ident.utf8_str());
    m_SyslogIdent.reset(new char[utf8.size() + 1]);
    std::memcpy(m_SyslogIdent.get(), utf8.c_str(), utf8.size() + 1);
    s_pSyslog->Open(m_SyslogIdent.get());
    ReadIniValues(setup);
    s_pInstance = this;
}

CAgentLogWatcher::~CAgentLogWatcher()
{
    if (s_pInstance == this)
        s_pInstance = nullptr;
    {
        wxMutexLocker lock(m_DbLock);
        m_pInsertStmt.reset();
        m_pDb.reset();
    }
    {
        wxMutexLocker lock(s_AgentEventsCS);
        s_AgentEvents.clear();
    }
    s_pSyslog->Close();
}

// The trace-file values are read and kept; nothing rotates the files.
void CAgentLogWatcher::ReadIniValues(const SLogWatcherSetup& setup)
{
    if (setup.iniPath.empty() || !wxFileExists(setup.iniPath))
        return;
    wxFileConfig ini(setup.appName, setup.vendorName, setup.iniPath, wxEmptyString,
                     wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    wxString name;
    if (!ini.Read(wxT("Trace.file_name"), &name))
        return;
    m_LogFileName = name;
    if (!setup.diagDir.empty()) {
        // Owner-only: the agent runs as root.
        wxFileName::Mkdir(setup.diagDir + wxT("/log"), 0700, wxPATH_MKDIR_FULL);
    }
    long size = 1048576;
    ini.Read(wxT("Trace.file_size"), &size, 1048576L);
    if (size >= 1 && size <= 131071)
        size = 131072;
    m_LogFileSize = size;
    long count = 10;
    ini.Read(wxT("Trace.file_count"), &count, 10L);
    if (count > 99)
        count = 10;
    m_LogFileCount = static_cast<uint64_t>(count);
}

void CAgentLogWatcher::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    DoLog(level, msg);
}

// The framework's plain text output is standard error (its base text sink
// only asserts); the agent itself never calls this.
void CAgentLogWatcher::DoLogString(const wxString& text)
{
    wxString out = text.StartsWith(wxT("!")) ? text.Mid(1) : text;
    wxMessageOutputStderr().Output(out);
}

bool CAgentLogWatcher::EnsureConnection()
{
    if (m_pDb && m_pInsertStmt)
        return true;
    m_pInsertStmt.reset();
    std::unique_ptr<CSqliteDatabase> db(new CSqliteDatabase(nullptr, nullptr));
    if (!db->Open(DB_AGENT, WXSQLITE_JOURNALMODE_WAL, false))
        return false;
    ZRRpc::CAgentEvent shape;
    QvaCore::SqlStatement insert;
    if (!shape.SQLInsert(insert))
        return false;
    m_pInsertStmt.reset(new wxSQLite3Statement(db->PrepareStatement(insert.sql)));
    m_pDb = std::move(db);
    return true;
}

void CAgentLogWatcher::InsertEvent(const ZRRpc::CAgentEvent& event)
{
    QvaCore::SqlStatement insert;
    if (!event.SQLInsert(insert))
        throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("agent event has no SQL form"));
    for (size_t i = 0; i < insert.values.size(); i++) {
        const int index = static_cast<int>(i + 1);
        if (insert.values[i].isNull)
            m_pInsertStmt->BindNull(index);
        else
            m_pInsertStmt->Bind(index, insert.values[i].text);
    }
    try {
        m_pInsertStmt->ExecuteUpdate();
    } catch (wxSQLite3Exception&) {
        m_pInsertStmt->ClearBindings();
        m_pInsertStmt->Reset();
        throw;
    }
    m_pInsertStmt->ClearBindings();
    m_pInsertStmt->Reset();
}

// The queued events, oldest first; one that fails stays at the head. Once the
// queue is empty, the events dropped while it was full are reported.
void CAgentLogWatcher::FlushQueue()
{
    wxMutexLocker lock(s_AgentEventsCS);
    try {
        while (!s_AgentEvents.empty()) {
            InsertEvent(*s_AgentEvents.front());
            s_AgentEvents.pop_front();
        }
        if (s_LostEvents != 0) {
            ZRRpc::CAgentEvent lost;
            const int64_t now = s_nowMillis();
            lost.SetCode(kLostEventsCode);
            lost.SetSeverity(ZRRpc::CAgentEvent::ToSeverity(wxLOG_Error));
            lost.SetTime(static_cast<int32_t>((now + 500) / 1000));
            lost.SetTimeMillis(now);
            lost.SetData(wxString::Format(wxT("%llu agent events were lost while the agent database could not store them"),
                                          static_cast<unsigned long long>(s_LostEvents)));
            InsertEvent(lost);
            s_LostEvents = 0;
        }
    } catch (wxSQLite3Exception&) {
        // They wait for the next event.
    }
}

void CAgentLogWatcher::Queue(std::unique_ptr<ZRRpc::CAgentEvent> event)
{
    wxMutexLocker lock(s_AgentEventsCS);
    if (s_AgentEvents.size() < kMaxQueuedEvents)
        s_AgentEvents.push_back(std::move(event));
    else
        s_LostEvents++;
}

size_t CAgentLogWatcher::QueuedEventCount() const
{
    wxMutexLocker lock(s_AgentEventsCS);
    return s_AgentEvents.size();
}

void CAgentLogWatcher::CloseConnection()
{
    wxMutexLocker lock(m_DbLock);
    m_pInsertStmt.reset();
    m_pDb.reset();
}

void CAgentLogWatcher::WriteSyslog(wxLogLevel level, const wxString& text)
{
    wxMutexLocker lock(m_SyslogLock);
    s_pSyslog->Write(SyslogPriority(level), text);
}

void CAgentLogWatcher::DoLog(wxLogLevel level, const wxString& text)
{
    const int savedErrno = errno;
    const SAgentEventText parsed = ParseAgentEventText(text, s_nowMillis());
    if (parsed.isEvent) {
        std::unique_ptr<ZRRpc::CAgentEvent> event(new ZRRpc::CAgentEvent);
        event->SetCode(parsed.code);
        event->SetSeverity(ZRRpc::CAgentEvent::ToSeverity(level));
        event->SetTime(static_cast<int32_t>(parsed.seconds));
        event->SetTimeMillis(parsed.millis);
        event->SetData(parsed.data);
        wxString failure;
        {
            wxMutexLocker lock(m_DbLock);
            try {
                if (!EnsureConnection())
                    throw wxSQLite3Exception(WXSQLITE_ERROR, wxT("the agent database cannot be opened"));
                InsertEvent(*event);
                event.reset();
                FlushQueue();
            } catch (wxSQLite3Exception& e) {
                failure = e.GetMessage();
            }
        }
        if (event) {
            wxLogError(wxT("!3010!%s"), failure);
            Queue(std::move(event));
        }
        const int value = HighestSeverityValue(level);
        if (value >= 0) {
            std::lock_guard<std::mutex> g(s_hookLock);
            if (s_severitySink)
                s_severitySink(value);
        }
        if (level > wxLOG_Warning && !(wxLog::IsEnabled() && QvaCore::LogTraceIsEnabled(kTraceArea))) {
            errno = savedErrno;
            return;
        }
    }
    WriteSyslog(level, parsed.rest);
    errno = savedErrno;
}

void CAgentLogWatcher::FetchAll(ZRRpc::CAgentEvents& events, const QvaCore::CRunnable* thread)
{
    events.SetToDefaults();
    {
        wxMutexLocker lock(s_AgentEventsCS);
        while (!s_AgentEvents.empty()) {
            events.Add(std::move(s_AgentEvents.front()));
            s_AgentEvents.pop_front();
        }
    }
    CSqliteDatabase db(thread, kTraceArea);
    if (!db.Open(DB_AGENT, WXSQLITE_JOURNALMODE_WAL, false))
        return;
    ZRRpc::CAgentEvent shape;
    const wxString table = shape.GetSqlTable();
    try {
        db.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
        wxSQLite3ResultSet rows =
            db.ExecuteQuery(wxString::Format(wxT("select * from [%s] order by [%s];"), table, wxString(wxT("jTime"))));
        SqlForEachRowTexts(rows, [&](const std::vector<wxString>& columns, const std::vector<QvaCore::SqlValue>& values) {
            std::unique_ptr<ZRRpc::CAgentEvent> event(new ZRRpc::CAgentEvent);
            event->SQLLoad(columns, values);
            events.Add(std::move(event));
        });
        rows.Finalize();
        db.ExecuteUpdate(wxString::Format(wxT("delete from [%s];"), table));
        db.Commit();
        db.Close();
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!%s"), e.GetMessage()); // the rows stay for the next fetch
    }
}

void CAgentLogWatcher::Clear()
{
    CSqliteDatabase db(nullptr, nullptr);
    if (!db.Open(DB_AGENT, WXSQLITE_JOURNALMODE_WAL, false))
        return;
    try {
        db.ExecuteUpdate(wxString::Format(wxT("delete from [%s];"), ZRRpc::CAgentEvent().GetSqlTable()));
        db.Close();
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!%s"), e.GetMessage());
    }
}

void CAgentLogWatcher::FromINI(ZRRpc::CAgentEvents& events)
{
    for (ZRRpc::CAgentEvent* e : events.Events())
        e->SetTimeMillis(static_cast<int64_t>(e->GetTime()) * 1000);
    CSqliteDatabase db(nullptr, nullptr);
    if (!db.Open(DB_AGENT, WXSQLITE_JOURNALMODE_WAL, false))
        return;
    try {
        db.Begin();
        for (ZRRpc::CAgentEvent* e : events.Events()) {
            QvaCore::SqlStatement insert;
            if (!e->SQLInsert(insert))
                continue;
            wxSQLite3Statement stmt = db.PrepareStatement(insert.sql);
            for (size_t i = 0; i < insert.values.size(); i++) {
                if (insert.values[i].isNull)
                    stmt.BindNull(static_cast<int>(i + 1));
                else
                    stmt.Bind(static_cast<int>(i + 1), insert.values[i].text);
            }
            stmt.ExecuteUpdate();
        }
        db.Commit();
        db.Close();
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!%s"), e.GetMessage());
    }
}

// Trace-file rotation: base01.log is the newest; the agent never calls it.
void CAgentLogWatcher::RefreshLogFiles(wxFile& file, const wxString& baseName)
{
    file.Close();
    const wxString dirPath = m_DiagDir + wxT("/log");
    std::vector<unsigned long> numbers;
    wxDir dir(dirPath);
    if (dir.IsOpened()) {
        wxString name;
        for (bool more = dir.GetFirst(&name, baseName + wxT("*"), wxDIR_FILES); more; more = dir.GetNext(&name)) {
            wxString middle = name.Mid(baseName.length());
            int dot = middle.Find('.', true);
            unsigned long n = 0;
            if (dot != wxNOT_FOUND && middle.Left(dot).ToULong(&n))
                numbers.push_back(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    auto pathOf = [&](unsigned long n) {
        return dirPath + wxT("/") + baseName + wxString::Format(wxT("%02lu.log"), n);
    };
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        if (*it + 1 > m_LogFileCount) {
            wxRemoveFile(pathOf(*it)); // beyond the kept count, the new file included
            continue;
        }
        wxRenameFile(pathOf(*it), pathOf(*it + 1), true);
    }
    const wxString first = pathOf(1);
    if (wxFileExists(first))
        wxRemoveFile(first);
    file.Open(first, wxFile::write);
}

} // namespace ZRAgent
