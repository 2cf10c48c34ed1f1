// The application object's ini data and manager data.
#include "DbTestSupport.h"

#include "AgentApp.h"
#include "AgentEventLog.h"
#include "DatabaseSchema.h"

#include <wx/fileconf.h>

#include <fstream>

using namespace dbtest;

class CAgentAppTestAccess {
public:
    static void SetIni(CAgentApp& app, const wxString& path)
    {
        app.m_iniPath = path;
        app.m_ini.reset(new wxFileConfig(wxT("qv_agent"), wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    }
    static int64_t LastAgentToMgr(const CAgentApp& app) { return app.m_lastAgentToMgr; }
    static int64_t LastMgrToAgent(const CAgentApp& app) { return app.m_lastMgrToAgent; }
    static bool RelayPatternOnly(const CAgentApp& app) { return app.m_relayPatternOnly; }
    static wxString RelayIPv4(const CAgentApp& app) { return app.m_relayIPv4Addr; }
};

class PersistentData : public DbTest {
protected:
    std::string Ini() const { return env.dir + "/qv_agent.ini"; }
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
    EXPECT_FALSE(FileExists(Ini() + ".tmp"));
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
