// The application object's ini data and manager data.
#include "DbTestSupport.h"

#include "AgentApp.h"
#include "AgentEventLog.h"
#include "ConfigUpdateThread.h"
#include "DatabaseSchema.h"

#include "qvacore/Time.h"

#include <wx/fileconf.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <string>

using namespace dbtest;

class CAgentAppTestAccess {
public:
    static void SetIni(CAgentApp& app, const wxString& path)
    {
        app.m_iniPath = path;
        app.m_ini.reset(
            new ZRAgent::CIniConfig(wxT("qv_agent"), wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    }
    static int64_t LastAgentToMgr(const CAgentApp& app) { return app.m_lastAgentToMgr; }
    static int64_t LastMgrToAgent(const CAgentApp& app) { return app.m_lastMgrToAgent; }
    static bool RelayPatternOnly(const CAgentApp& app) { return app.m_relayPatternOnly; }
    static wxString RelayIPv4(const CAgentApp& app) { return app.m_relayIPv4Addr; }
    static uint32_t HighestSeverity(const CAgentApp& app) { return app.m_highestLogSeverity; }
    static void SetClock(CAgentApp& app, ZRAgent::CConfigUpdateThread* thread, bool activated, uint32_t tick,
                         int64_t time)
    {
        app.m_configThread = thread;
        app.m_activated = activated;
        app.m_baselineTick = tick;
        app.m_baselineTime = time;
    }
    static int64_t BaselineTime(const CAgentApp& app) { return app.m_baselineTime; }
};

// Keeps the watcher's system-log lines in the test.
struct KeptSyslog : ZRAgent::ISyslogSink {
    std::vector<std::string> lines;
    void Open(const char*) override {}
    void Write(int, const wxString& text) override { lines.push_back(std::string(text.utf8_str())); }
    void Close() override {}
    bool Contains(const std::string& part) const
    {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
};

class PersistentData : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        ZRAgent::CAgentLogWatcher::SetSyslogSink(&syslog);
    }
    void TearDown() override
    {
        ZRAgent::CAgentLogWatcher::SetSyslogSink(nullptr);
        DbTest::TearDown();
    }
    std::string Ini() const { return env.dir + "/qv_agent.ini"; }
    KeptSyslog syslog;
};

TEST_F(PersistentData, readAppliesAndCleansTheIniData)
{
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent));
    {
        std::ofstream f(Ini());
        f << "Events=<AgentEvents><AgentEvent code=\"5000\" severity=\"1\" time=\"200\" data=\"old\"/></AgentEvents>\n"
             "Interfaces=x\nCommSize=4096\nLastAgentToMgr=1700000001\nLastMgrToAgent=1700000002\n"
             "LastMgrVersion=QVM 9 (9.0.5)\nTrace=Appl\tCfg\n"
             "[RelayServer]\nEnabled=1\nPatternOnly=0\nIPv4Addr=10.0.0.1\n"
             "[Old]\nPacketCounters=1\n";
    }
    ZRAgent::SLogWatcherSetup setup;
    ZRAgent::CAgentLogWatcher* watcher = new ZRAgent::CAgentLogWatcher(setup);
    wxLog::SetActiveTarget(watcher); // the application deletes its log target at the end
    {
        CAgentApp app;
        CAgentAppTestAccess::SetIni(app, wxString::FromUTF8(Ini().c_str()));
        app.PersistentDataRead();
        EXPECT_EQ(app.GetLargestCommandBody(), 4194304u);
        EXPECT_TRUE(app.IsRelayEnabled());
        EXPECT_FALSE(CAgentAppTestAccess::RelayPatternOnly(app));
        EXPECT_EQ(CAgentAppTestAccess::RelayIPv4(app), wxT("10.0.0.1"));
        EXPECT_EQ(CAgentAppTestAccess::LastAgentToMgr(app), 1700000001);
        EXPECT_EQ(CAgentAppTestAccess::LastMgrToAgent(app), 1700000002);
        int32_t a = 0, b = 0, c = 0;
        EXPECT_TRUE(app.GetLastMgrVersion(a, b, c));
        EXPECT_EQ(a * 10000 + b * 100 + c, 90005);
        EXPECT_TRUE(app.ManagerVersionIsGreaterOrEqual(4, 0, 191));
        EXPECT_FALSE(app.ManagerVersionIsGreaterOrEqual(9, 0, 6));
        EXPECT_FALSE(app.GetIniConfig()->HasEntry(wxT("Events")));
        EXPECT_FALSE(app.GetIniConfig()->HasEntry(wxT("Interfaces")));
        EXPECT_TRUE(app.GetIniConfig()->HasEntry(wxT("Old/PacketCounters"))); // only top-level keys go

        app.SetLastAgentToMgrSession(1800000000);
        app.SetLastMgrVersion(wxT("not a manager"));
        EXPECT_FALSE(app.GetLastMgrVersion(a, b, c));
        app.PersistentDataWrite();

        ZRRpc::CAgentEvents events;
        watcher->FetchAll(events, nullptr);
        ASSERT_EQ(events.GetCount(), 1u);
        EXPECT_EQ(events.Events()[0]->GetTimeMillis(), 200000);
        EXPECT_EQ(events.Events()[0]->GetData(), wxT("old"));
    }
    delete wxLog::SetActiveTarget(log);
    wxFileConfig back(wxT("qv_agent"), wxEmptyString, wxString::FromUTF8(Ini().c_str()), wxEmptyString,
                      wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(back.Read(wxT("LastAgentToMgr"), wxString()), wxT("1800000000"));
    EXPECT_EQ(back.Read(wxT("LastMgrVersion"), wxString()), wxT("not a manager"));
    EXPECT_FALSE(PathExists(Ini() + ".tmp"));
}

// The application's clock check asks the configuration thread for the
// tolerated shift (0 without a configuration) and reports a jump only when
// the agent is activated.
TEST_F(PersistentData, clockChangeIsReportedThroughTheConfiguration)
{
    struct RestoreLog {
        CaptureLog* log;
        ~RestoreLog() { delete wxLog::SetActiveTarget(log); }
    } restore{log};
    std::unique_ptr<ZRAgent::CConfigUpdateThread> config(new ZRAgent::CConfigUpdateThread);
    ASSERT_EQ(config->getAgentConfigurationMaxClockShift(), 0);
    struct Case {
        ZRAgent::CConfigUpdateThread* thread;
        bool activated;
        bool reported;
    } const cases[] = {
        {config.get(), true, true},
        {config.get(), false, false},
        {nullptr, true, false},
    };
    for (const Case& c : cases) {
        // The application deletes its log target at the end and leaves a
        // plain one, which goes here.
        CaptureLog* seen = new CaptureLog;
        wxLog* before = wxLog::SetActiveTarget(seen);
        if (before != log)
            delete before;
        CAgentApp app;
        const int64_t now = static_cast<int64_t>(time(nullptr));
        // The wall clock stands 1000 s after where the tick count puts it.
        CAgentAppTestAccess::SetClock(app, c.thread, c.activated, QvaCore::SystemTickCount(), now - 1000);
        app.CheckForClockChange(false);
        bool found = false;
        for (const std::string& m : seen->Messages())
            found = found || m.rfind("5004|" + std::to_string(now - 1000) + "|", 0) == 0;
        EXPECT_EQ(found, c.reported) << "activated=" << c.activated << " thread=" << (c.thread != nullptr);
        if (c.thread != nullptr) {
            EXPECT_GE(CAgentAppTestAccess::BaselineTime(app), now) << "the baseline moves to the wall clock";
        }
        CAgentAppTestAccess::SetClock(app, nullptr, false, 0, 0);
    }
}

TEST_F(PersistentData, malformedEventsStayAndNoVersionIsFalse)
{
    struct RestoreLog {
        CaptureLog* log;
        ~RestoreLog() { delete wxLog::SetActiveTarget(log); }
    } restore{log};
    wxLog::SetActiveTarget(new CaptureLog); // the application deletes its log target at the end
    {
        std::ofstream f(Ini());
        f << "Events=<AgentEvents><broken\nCommSize=12x\n";
    }
    CAgentApp app;
    CAgentAppTestAccess::SetIni(app, wxString::FromUTF8(Ini().c_str()));
    app.PersistentDataRead();
    EXPECT_TRUE(app.GetIniConfig()->HasEntry(wxT("Events")));
    EXPECT_EQ(app.GetLargestCommandBody(), 1048576u);
    EXPECT_FALSE(app.ManagerVersionIsGreaterOrEqual(4, 0, 191));
    int32_t a = 1, b = 1, c = 1;
    EXPECT_FALSE(app.GetLastMgrVersion(a, b, c));
    EXPECT_EQ(a + b + c, 0);
}

// The application's set-up wires the event log to its highest-severity field
// and reports a failed SQLite configuration without stopping.
TEST_F(PersistentData, sqliteSetUpAndHighestSeverity)
{
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent));
    struct RestoreLog {
        CaptureLog* log;
        TestEnvironment* env;
        ~RestoreLog()
        {
            delete wxLog::SetActiveTarget(log);
            ZRAgent::CSqliteDatabase::SetEnvironment(env);
        }
    } restore{log, &env};
    ZRAgent::SLogWatcherSetup setup;
    ZRAgent::CAgentLogWatcher* watcher = new ZRAgent::CAgentLogWatcher(setup);
    wxLog::SetActiveTarget(watcher);
    CAgentApp app;
    app.InitializeSQLite(); // SQLite is up already: its configuration is refused
    ZRAgent::CSqliteDatabase::SetEnvironment(&env);
    watcher->DoLog(wxLOG_Warning, wxT("1|w"));
    EXPECT_EQ(CAgentAppTestAccess::HighestSeverity(app), 2u);
    watcher->DoLog(wxLOG_FatalError, wxT("1|f"));
    watcher->DoLog(wxLOG_Message, wxT("1|m"));
    watcher->DoLog(wxLOG_Error, wxT("plain text"));
    EXPECT_EQ(CAgentAppTestAccess::HighestSeverity(app), 4u);
    // The agent-status command reads it and sets it back to 0.
    EXPECT_EQ(app.GetHighestLogSeverity(), 4u);
    EXPECT_EQ(app.ResetHighestLogSeverity(), 4u);
    EXPECT_EQ(app.GetHighestLogSeverity(), 0u);
    watcher->DoLog(wxLOG_Error, wxT("1|e"));
    EXPECT_EQ(app.GetHighestLogSeverity(), 3u) << "raised again after the reset";
    EXPECT_TRUE(syslog.Contains("Error initializing SQLite: "));
    EXPECT_TRUE(syslog.Contains("plain text"));
}
