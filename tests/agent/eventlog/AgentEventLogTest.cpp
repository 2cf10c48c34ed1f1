// The watcher stores events, queues them while the database is unavailable,
// sends the right messages to the system log and hands the events over.
#include "DbTestSupport.h"

#include "AgentEventLog.h"
#include "DatabaseSchema.h"

#include "qvacore/Runnable.h"
#include "qvacore/Trace.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <thread>

using ZRAgent::CAgentLogWatcher;
using ZRAgent::CSqliteDatabase;
using namespace dbtest;

namespace {

struct FakeSyslog : ZRAgent::ISyslogSink {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    std::string ident;
    bool closed = false;
    void Open(const char* id) override { ident = id; }
    void Write(int prio, const wxString& text) override
    {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back({prio, std::string(text.utf8_str())});
    }
    void Close() override { closed = true; }
    size_t Count(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& l : lines)
            n += l.second == text;
        return n;
    }
};

int64_t s_fakeNow = 1700000000000;
int64_t FakeNow() { return s_fakeNow; }

// Points the agent database at a directory that does not exist.
struct MovableEnv : TestEnvironment {
    bool broken = false;
    wxString GetDatabasePath(int id) const override
    {
        return broken ? wxString(wxT("/nonexistent-qva/qv_agent.db")) : TestEnvironment::GetDatabasePath(id);
    }
};

class WorkerLogger : public QvaCore::CRunnable {
public:
    wxString GetThreadName() const override { return wxT("EventWorker"); }

protected:
    void OnRun() override { wxLogError(wxT("4321|from a worker")); }
};

} // namespace

class AgentEventLog : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        menv.dir = env.dir;
        menv.key = env.key;
        CSqliteDatabase::SetEnvironment(&menv);
        ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent));
        CAgentLogWatcher::SetSyslogSink(&syslog);
        CAgentLogWatcher::SetClock(&FakeNow);
        CAgentLogWatcher::SetSeveritySink([this](int32_t v) { raised.push_back(v); });
        setup.appName = wxT("qv_agent_test");
        watcher = new CAgentLogWatcher(setup);
        wxLog::SetActiveTarget(watcher);
        QvaCore::DisableAllTraceAreas();
    }
    void TearDown() override
    {
        wxLog::SetActiveTarget(log);
        delete watcher;
        CAgentLogWatcher::SetSyslogSink(nullptr);
        CAgentLogWatcher::SetClock(nullptr);
        CAgentLogWatcher::SetSeveritySink(nullptr);
        QvaCore::DisableAllTraceAreas();
        DbTest::TearDown();
    }

    struct Row {
        int64_t jTime;
        int severity;
        std::string data;
        int64_t time;
        int code;
    };
    std::vector<Row> Rows()
    {
        std::vector<Row> out;
        CSqliteDatabase db;
        EXPECT_TRUE(db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL, true));
        wxSQLite3ResultSet r = db.ExecuteQuery("SELECT jTime, severity, data, time, code FROM AgentEvents ORDER BY rowid;");
        while (r.NextRow())
            out.push_back({r.GetInt64(0).GetValue(), r.GetInt(1), std::string(r.GetAsString(2).utf8_str()),
                           r.GetInt64(3).GetValue(), r.GetInt(4)});
        return out;
    }

    MovableEnv menv;
    FakeSyslog syslog;
    ZRAgent::SLogWatcherSetup setup;
    CAgentLogWatcher* watcher = nullptr;
    std::vector<int32_t> raised;
};

TEST_F(AgentEventLog, eventsAreStoredWithTimeAndSeverity)
{
    watcher->DoLog(wxLOG_Error, wxT("5005|"));
    watcher->DoLog(wxLOG_Warning, wxT("!3008!3008|"));
    watcher->DoLog(wxLOG_Error, wxT("^100^3006|getaddrinfo|x"));
    watcher->DoLog(wxLOG_Error, wxT("!3010!Unable to delete existing unsupported database file."));
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].code, 5005);
    EXPECT_EQ(rows[0].severity, 3);
    EXPECT_EQ(rows[0].time, 1700000000);
    EXPECT_EQ(rows[0].jTime, 1700000000000);
    EXPECT_EQ(rows[1].code, 3008);
    EXPECT_EQ(rows[1].severity, 2);
    EXPECT_EQ(rows[2].code, 3006);
    EXPECT_EQ(rows[2].time, 100);
    EXPECT_EQ(rows[2].jTime, 100000);
    EXPECT_EQ(rows[2].data, "getaddrinfo|x");
    EXPECT_EQ(syslog.Count("5005|"), 1u);
    EXPECT_EQ(syslog.Count("3008|"), 1u);
    EXPECT_EQ(syslog.Count("Unable to delete existing unsupported database file."), 1u);
    EXPECT_EQ(syslog.ident, "qv_agent_test");
}

// Levels: the three most severe always reach syslog; level 3 and above only
// with the trace area "Appl"; plain messages always, without severity.
TEST_F(AgentEventLog, levelsSyslogAndSeverity)
{
    struct Case {
        wxLogLevel level;
        const char* text;
        bool appl;
        bool toSyslog;
        int priority;
        int raise; // -1: none
    } const cases[] = {
        {wxLOG_FatalError, "1|a", false, true, 2, 4}, {wxLOG_Error, "1|b", false, true, 3, 3},
        {wxLOG_Warning, "1|c", false, true, 4, 2},    {wxLOG_Message, "1|d", false, false, 5, 1},
        {wxLOG_Message, "1|e", true, true, 5, 1},     {wxLOG_Info, "1|f", false, false, 6, -1},
        {wxLOG_Debug, "1|g", true, true, 7, -1},      {wxLOG_Trace, "plain t", false, true, 5, -1},
        {wxLOG_Info, "plain i", false, true, 6, -1},  {wxLOG_Progress, "plain p", false, true, 7, -1},
        {wxLOG_Error, "!unterminated", false, true, 3, -1},
    };
    for (const Case& c : cases) {
        syslog.lines.clear();
        raised.clear();
        QvaCore::DisableAllTraceAreas();
        if (c.appl)
            QvaCore::EnableTraceArea("Appl");
        watcher->DoLog(c.level, wxString(c.text));
        ASSERT_EQ(syslog.lines.size(), c.toSyslog ? 1u : 0u) << c.text;
        if (c.toSyslog) {
            EXPECT_EQ(syslog.lines[0].first, c.priority) << c.text;
        }
        if (c.raise < 0) {
            EXPECT_TRUE(raised.empty()) << c.text;
        } else {
            EXPECT_EQ(raised, std::vector<int32_t>{c.raise}) << c.text;
        }
    }
    EXPECT_EQ(syslog.lines.back().second, ""); // "!unterminated" leaves an empty text
    EXPECT_EQ(Rows().size(), 7u);
}

TEST_F(AgentEventLog, errnoIsKept)
{
    errno = EACCES;
    watcher->DoLog(wxLOG_Error, wxT("5005|"));
    watcher->DoLog(wxLOG_Error, wxT("plain"));
    EXPECT_EQ(errno, EACCES);
}

// While the database cannot take events, 1024 wait in order; the rest are
// counted and reported once it can again.
TEST_F(AgentEventLog, queueWhileUnavailable)
{
    menv.broken = true;
    watcher->CloseConnection();
    for (int i = 0; i < 1030; i++)
        watcher->DoLog(wxLOG_Error, wxString::Format(wxT("77|%d"), i));
    EXPECT_EQ(watcher->QueuedEventCount(), 1024u);
    EXPECT_GE(syslog.Count("77|0"), 1u);
    menv.broken = false;
    watcher->DoLog(wxLOG_Error, wxT("78|recovered"));
    EXPECT_EQ(watcher->QueuedEventCount(), 0u);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1026u);
    EXPECT_EQ(rows[0].data, "recovered");
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(rows[1 + i].data, std::to_string(i));
    EXPECT_EQ(rows[1025].code, CAgentLogWatcher::kLostEventsCode);
    EXPECT_NE(rows[1025].data.find("6 agent events were lost"), std::string::npos) << rows[1025].data;
}

TEST_F(AgentEventLog, fetchAllQueuedFirstThenRowsByTime)
{
    s_fakeNow = 3000;
    watcher->DoLog(wxLOG_Error, wxT("1|late"));
    s_fakeNow = 1000;
    watcher->DoLog(wxLOG_Error, wxT("2|early"));
    menv.broken = true;
    watcher->CloseConnection();
    watcher->DoLog(wxLOG_Error, wxT("3|queued"));
    menv.broken = false;
    s_fakeNow = 1700000000000;
    ZRRpc::CAgentEvents events;
    watcher->FetchAll(events, nullptr);
    std::vector<ZRRpc::CAgentEvent*> got = events.Events();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->GetData(), wxT("queued"));
    EXPECT_EQ(got[1]->GetData(), wxT("early"));
    EXPECT_EQ(got[1]->GetTimeMillis(), 1000);
    EXPECT_EQ(got[1]->GetCode(), 2);
    EXPECT_EQ(got[2]->GetData(), wxT("late"));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(watcher->QueuedEventCount(), 0u);
    ZRRpc::CAgentEvents again;
    watcher->FetchAll(again, nullptr);
    EXPECT_EQ(again.GetCount(), 0u);
}

TEST_F(AgentEventLog, fromIniAndClear)
{
    ZRRpc::CAgentEvents events;
    ASSERT_TRUE(events.FromXML(wxT("<AgentEvents><AgentEvent code=\"5000\" severity=\"1\" time=\"200\" data=\"a|b\"/>"
                                   "<AgentEvent code=\"5001\" severity=\"2\" time=\"300\"/></AgentEvents>")));
    watcher->FromINI(events);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].jTime, 200000);
    EXPECT_EQ(rows[0].data, "a|b");
    EXPECT_EQ(rows[1].code, 5001);
    watcher->Clear();
    EXPECT_TRUE(Rows().empty());
}

// A worker thread's event is stored at once, not when the main thread flushes.
TEST_F(AgentEventLog, workerThreadEventIsStoredAtOnce)
{
    WorkerLogger worker;
    ASSERT_TRUE(worker.start());
    worker.join();
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].code, 4321);
}

TEST_F(AgentEventLog, throughTheFrameworkLog)
{
    wxLogError(wxT("5005|"));
    wxLogWarning(wxT("plain warning %d"), 7);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(syslog.Count("plain warning 7"), 1u);
}

// The trace-file values of the ini data are read and bounded; the rotation
// shifts the numbered files and opens number 01 anew.
TEST_F(AgentEventLog, traceFileValuesAndRotation)
{
    struct Case {
        const char* ini;
        int64_t size;
        uint64_t count;
    } const cases[] = {
        {"Trace.file_name=agent\n", 1048576, 10},
        {"Trace.file_name=agent\nTrace.file_size=5\nTrace.file_count=100\n", 131072, 10},
        {"Trace.file_name=agent\nTrace.file_size=200000\nTrace.file_count=3\n", 200000, 3},
    };
    const std::string iniPath = env.dir + "/qv_agent.ini";
    for (const Case& c : cases) {
        {
            std::ofstream f(iniPath);
            f << c.ini;
        }
        ZRAgent::SLogWatcherSetup s;
        s.appName = wxT("qv_agent");
        s.iniPath = wxString::FromUTF8(iniPath.c_str());
        s.diagDir = wxString::FromUTF8((env.dir + "/diag").c_str());
        CAgentLogWatcher w(s);
        EXPECT_EQ(w.GetLogFileName(), wxT("agent")) << c.ini;
        EXPECT_EQ(w.GetLogFileSize(), c.size) << c.ini;
        EXPECT_EQ(w.GetLogFileCount(), c.count) << c.ini;
        if (c.count == 3) {
            const std::string logDir = env.dir + "/diag/log/";
            struct stat st;
            ASSERT_EQ(stat(logDir.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            for (const char* n : {"agent01.log", "agent02.log", "agent03.log"})
                std::ofstream(logDir + n) << n;
            wxFile file;
            w.RefreshLogFiles(file, wxT("agent"));
            EXPECT_TRUE(file.IsOpened());
            EXPECT_EQ(ReadHeader(logDir + "agent02.log", 11), "agent01.log");
            EXPECT_EQ(ReadHeader(logDir + "agent03.log", 11), "agent02.log");
            EXPECT_FALSE(PathExists(logDir + "agent04.log"));
            EXPECT_EQ(ReadHeader(logDir + "agent01.log", 11), "");
        }
    }
    setup.appName = wxT("qv_agent_test");
}
