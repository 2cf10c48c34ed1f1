// The getters over a fixture configuration, their defaults without one,
// and the ini overrides.
#include "ThreadFixture.h"
#include "DriverInterface.h"
#include "UpdateSources.h"

#include <cwchar>
#include <fstream>

using namespace cfgtest;

namespace {

struct Getters : AppFixture {
    std::unique_ptr<TestThread> t;
    void SetUp() override
    {
        AppFixture::SetUp();
        t.reset(new TestThread);
    }
    void TearDown() override
    {
        t.reset();
        AppFixture::TearDown();
    }
    void Load(const std::string& xml)
    {
        ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
        ASSERT_TRUE(c->FromXMLBytes(xml)) << xml;
        t->SetConfig(c);
    }
};

std::string WithAgent(const std::string& agentAttributes, const std::string& rest = std::string())
{
    return "<SecurityConfiguration>" + rest + "<AgentConfiguration " + agentAttributes +
           "/></SecurityConfiguration>";
}

} // namespace

TEST_F(Getters, defaultsWithoutAConfiguration)
{
    EXPECT_FALSE(t->getAgentHardening());
    EXPECT_EQ("", t->getAgentHardenPassword());
    EXPECT_EQ(0, t->getAgentConfigurationHeartbeatSeconds());
    EXPECT_TRUE(t->getAgentConfigurationAllowDirectCommunication());
    EXPECT_EQ(4122, t->getAgentConfigurationSyncoraPort());
    int a = -7, b = -7;
    EXPECT_FALSE(t->getAgentConfigurationLogInspectionClipLevels(a, b));
    EXPECT_EQ(-7, a);
    wxString text = "untouched";
    EXPECT_FALSE(t->getAgentConfigurationPatternRegion(text));
    EXPECT_EQ("untouched", text);
    EXPECT_FALSE(t->getAgentConfigurationTenantInfo(a, text));
    unsigned long n = 9, m = 9;
    t->getPacketFilterCounts(n);
    EXPECT_EQ(0u, n);
    t->getLogInspectionRuleCounts(n, m);
    EXPECT_EQ(0u, n + m);
    bool on = false;
    int i1 = 0, i2 = 0, i3 = 0, cpu = -5;
    wxString hash;
    t->getAgentConfigurationSystemIntegrity(on, i1, i2, i3, cpu, hash);
    EXPECT_TRUE(on);
    EXPECT_EQ(5000, i1);
    EXPECT_EQ(30000, i2);
    EXPECT_EQ(5, i3);
    EXPECT_EQ(-5, cpu) << "left untouched";
    EXPECT_EQ("sha1", hash);
    EXPECT_FALSE(t->getScheduledTasksNextRunTimes(text));
    EXPECT_EQ("", text);
    EXPECT_TRUE(t->ValidateSslCredentials());
    ZRRpc::CSecurityConfiguration copy;
    t->getSecurityConfiguration(copy);
    EXPECT_TRUE(copy.Equals(ZRRpc::CSecurityConfiguration()));
}

TEST_F(Getters, agentValues)
{
    Load(WithAgent("heartbeatSeconds=\"600\" socketTimeout=\"30\" maxClockShift=\"90\" relayPort=\"0\" "
                   "allowDirectCommunication=\"false\" managerUrl=\"https://m1\" managerUrl2=\"https://m2\" "
                   "tenantId=\"4\" tenantName=\"acme\" agentHardening=\"true\" logInspectionSyslogClipLevel=\"6\" "
                   "logInspectionEventClipLevel=\"8\""));
    EXPECT_EQ(600, t->getAgentConfigurationHeartbeatSeconds());
    EXPECT_EQ(30, t->getAgentConfigurationSocketTimeout());
    EXPECT_EQ(90, t->getAgentConfigurationMaxClockShift());
    EXPECT_EQ(4122, t->getAgentConfigurationSyncoraPort());
    EXPECT_FALSE(t->getAgentConfigurationAllowDirectCommunication());
    EXPECT_EQ("https://m2", t->getAgentConfigurationQvmUrl());
    EXPECT_TRUE(t->getAgentHardening());
    int id = 0, s = 0, e = 0;
    wxString name;
    EXPECT_TRUE(t->getAgentConfigurationTenantInfo(id, name));
    EXPECT_EQ(4, id);
    EXPECT_EQ("acme", name);
    EXPECT_TRUE(t->getAgentConfigurationLogInspectionClipLevels(s, e));
    EXPECT_EQ(6, s);
    EXPECT_EQ(8, e);
    Load(WithAgent("managerUrl=\"https://m1\" managerUrl2=\"\""));
    EXPECT_EQ("https://m1", t->getAgentConfigurationQvmUrl()) << "an empty second URL gives the first";
}

TEST_F(Getters, integrityBounds)
{
    struct Case {
        int onChange, second, minFree;
        int wantOnChange, wantSecond, wantMinFree;
    } cases[] = {
        {500, 5000, 0, 1000, 11000, 1},
        {400000, 5000000, 3, 300000, 3600000, 3},
        {5000, 14999, 5, 5000, 15000, 5},
        {5000, 15000, 5, 5000, 15000, 5},
    };
    for (const Case& c : cases) {
        Load(WithAgent(wxString::Format("integrityOnChangeInterval=\"%d\" integritySecondInterval=\"%d\" "
                                        "integrityMinimumFreeMB=\"%d\" integrityCpuLimit=\"40\" "
                                        "integrityHashAlgorithms=\"sha256\"",
                                        c.onChange, c.second, c.minFree)
                           .ToStdString()));
        bool on = false;
        int a = 0, b = 0, m = 0, cpu = 0;
        wxString hash;
        t->getAgentConfigurationSystemIntegrity(on, a, b, m, cpu, hash);
        EXPECT_EQ(c.wantOnChange, a) << c.onChange;
        EXPECT_EQ(c.wantSecond, b) << c.second;
        EXPECT_EQ(c.wantMinFree, m) << c.minFree;
        EXPECT_EQ(40, cpu);
        EXPECT_EQ("sha256", hash);
    }
}

TEST_F(Getters, syslogEntryOrder)
{
    const std::string global = "syslogEnabled=\"true\" syslogHost=\"global\" syslogPort=\"514\"";
    const std::string named = "<SyslogSetting name=\"pnp\" syslogHost=\"named\" syslogPort=\"1\"/>";
    const std::string nameless1 = "<SyslogSetting syslogHost=\"nameless1\" syslogPort=\"2\"/>";
    const std::string nameless2 = "<SyslogSetting syslogHost=\"nameless2\" syslogPort=\"3\"/>";
    struct Case {
        std::string entries;
        const char* source;
        const char* host;
    } cases[] = {
        {named + nameless1, "pnp", "named"},
        {nameless1 + named, "pnp", "named"},
        {named + nameless1, "integrity", "nameless1"},
        {nameless1 + nameless2, "integrity", "nameless2"},
        {named, "", "global"},
        {"", "pnp", "global"},
    };
    for (const Case& c : cases) {
        Load(WithAgent(global, "<SyslogSettings>" + c.entries + "</SyslogSettings>"));
        bool enabled = false;
        wxString host;
        int port = 0, facility = 0, format = 0;
        t->getAgentConfigurationSyslog(enabled, host, port, facility, format, c.source);
        EXPECT_EQ(c.host, host) << c.entries << " / " << c.source;
    }
}

TEST_F(Getters, listsAndLookups)
{
    Load("<SecurityConfiguration>"
         "<IntegrityRules><IntegrityRule id=\"1\" name=\"a\"/><IntegrityRule id=\"2\" name=\"b\"/>"
         "<IntegrityRule id=\"3\" name=\"c\"/></IntegrityRules>"
         "<HostFilters><HostFilter id=\"9\"><IntegrityRuleAssignment ruleId=\"3\"/>"
         "<IntegrityRuleAssignment ruleId=\"1\"/></HostFilter></HostFilters>"
         "<SecurityProfile><IntegrityRuleAssignment ruleId=\"1\"/></SecurityProfile>"
         "<ConnectionTypes><ConnectionType id=\"40\" type=\"2\"/></ConnectionTypes>"
         "<PacketFilters><PacketFilter id=\"50\" name=\"deny\" filterAction=\"1\"/></PacketFilters>"
         "<PayloadFilters><PayloadFilter id=\"60\" name=\"p\" connectionTypeId=\"40\" action=\"2\" application=\"x\"/>"
         "<PayloadFilter id=\"61\" name=\"q\" connectionTypeId=\"99\"/></PayloadFilters>"
         "<SslCredentials><SslCredential id=\"70\" name=\"c|1\" privateKey=\"junk\"/></SslCredentials>"
         "<SslHostConfigurations><SslHostConfiguration id=\"80\" name=\"web|a\" sslCredentialId=\"70\"/>"
         "<SslHostConfiguration id=\"81\" name=\"lost|b\" sslCredentialId=\"71\"/></SslHostConfigurations>"
         "<ScheduledTasks><ScheduledTask id=\"5\" type=\"2\" startTime=\"4000000000\"/>"
         "<ScheduledTask id=\"6\" type=\"3\" startTime=\"10\"/>"
         "<ScheduledTask id=\"7\" type=\"19\" startTime=\"5000000000\"/></ScheduledTasks>"
         "<AgentConfiguration/></SecurityConfiguration>");
    QvaCore::XMLObjectList rules("IntegrityRules", "IntegrityRule");
    t->getIntegrityRules(rules);
    ASSERT_EQ(2u, rules.GetCount()) << "assigned both ways, returned once";
    EXPECT_EQ("a", rules.GetItem(0)->GetAttribute("name")) << "in configuration order";
    EXPECT_EQ("c", rules.GetItem(1)->GetAttribute("name"));

    wxString name, app;
    int action = 0;
    bool typeOne = true;
    EXPECT_TRUE(t->getPacketFilterInfo(50, name, action));
    EXPECT_EQ("deny", name);
    EXPECT_EQ(1, action);
    EXPECT_FALSE(t->getPacketFilterInfo(51, name, action));
    EXPECT_TRUE(t->getPayloadFilterInfo(60, name, typeOne, action, app));
    EXPECT_FALSE(typeOne);
    EXPECT_EQ(2, action);
    EXPECT_EQ("x", app);
    EXPECT_TRUE(t->getPayloadFilterInfo(61, name, typeOne, action, app));
    EXPECT_TRUE(typeOne) << "a missing connection type counts as type 1";

    QvaCore::XMLObject host("SslHostConfiguration"), cred("SslCredential");
    EXPECT_TRUE(t->getSSLCredential(80, host, cred));
    EXPECT_EQ("c|1", cred.GetAttribute("name"));
    EXPECT_FALSE(t->getSSLCredential(81, host, cred));
    harness->messages.clear();
    EXPECT_FALSE(t->ValidateSslCredentials());
    EXPECT_TRUE(Logged("2089|lost_b")) << "'|' in names becomes '_'";
    EXPECT_TRUE(Logged("2088|web_a|c_1|${agentErrorUnableToLoadCredentials}"));

    int32_t type = 0;
    int64_t next = 0;
    EXPECT_TRUE(t->getScheduledTask(5, type, next));
    EXPECT_EQ(2, type);
    EXPECT_EQ(4000000000LL, next);
    EXPECT_FALSE(t->getScheduledTask(6, type, next)) << "a one-off in the past";
    wxString times;
    EXPECT_TRUE(t->getScheduledTasksNextRunTimes(times));
    EXPECT_EQ("4000000000,5,5000000000,7,", times) << "times past 32 bits are written whole";
}

TEST_F(Getters, updateSources)
{
    Load("<SecurityConfiguration><UpdateSources><UpdateSource url=\"https://r1\" proxyId=\"7\" priority=\"-1\"/>"
         "<UpdateSource url=\"https://r2\" proxyId=\"8\" priority=\"2\"/></UpdateSources>"
         "<Proxies><Proxy id=\"7\" protocol=\"1\" server=\"px\" port=\"3128\" user=\"u\" password=\"pw\"/></Proxies>"
         "<AgentConfiguration/></SecurityConfiguration>");
    ZRAgent::UDLRELAY_Source* sources = nullptr;
    ZRAgent::UDLRELAY_Proxy* proxies = nullptr;
    uint64_t* priorities = nullptr;
    unsigned count = 0, proxyCount = 0;
    // "relaylist" is written in the working directory.
    struct Cwd {
        wxString old = wxGetCwd();
        ~Cwd() { wxSetWorkingDirectory(old); }
    } cwd;
    ASSERT_TRUE(wxSetWorkingDirectory(dir.path()));
    ASSERT_TRUE(t->getAgentConfigurationSyncoraSources(&sources, &priorities, count, &proxies, proxyCount));
    ASSERT_EQ(2u, count);
    ASSERT_EQ(1u, proxyCount);
    EXPECT_EQ(0, wcscmp(L"https://r1", sources[0].url));
    EXPECT_EQ(&proxies[0], sources[0].proxy);
    EXPECT_EQ(nullptr, sources[1].proxy) << "proxy 8 does not exist";
    EXPECT_EQ(UINT64_MAX, priorities[0]) << "sign-extended";
    EXPECT_EQ(1u, proxies[0].type);
    EXPECT_EQ(3128, proxies[0].port);
    EXPECT_EQ(0, wcscmp(L"pw", proxies[0].password));
    ZRAgent::FreeUpdateSources(sources, count, priorities, proxies, proxyCount);
    std::ifstream in(dir.path() + "/relaylist");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("https://r1\nhttps://r2\n", all);
}

TEST_F(Getters, applyOverrides)
{
    const std::string lists = "<IPLists><IPList id=\"10\" name=\"servers\" items=\"1.1.1.1\"/>"
                              "<IPList id=\"11\" name=\"other\" items=\"2.2.2.2\"/></IPLists>"
                              "<MacLists><MacList id=\"20\" name=\"gw\" items=\"00:11:22:33:44:55\"/></MacLists>"
                              "<PortLists><PortList id=\"30\" name=\"web\" items=\"80\"/></PortLists>";
    Ini().Write("/Override/IP:servers", "10.0.0.1");
    Ini().Write("/Override/MAC:gw", "aa:bb:cc:dd:ee:ff");
    Ini().Write("/Override/Port:web", "8080");
    Ini().Write("/Override/Other:web", "1");
    Ini().SetPath("/Elsewhere");
    struct Case {
        const char* allow;
        const char* ip;
        const char* mac;
        const char* port;
    } cases[] = {
        {"true", "10.0.0.1", "aa:bb:cc:dd:ee:ff", "8080"},
        {"false", "1.1.1.1", "00:11:22:33:44:55", "80"},
    };
    for (const Case& c : cases) {
        Load(WithAgent(std::string("allowOverrides=\"") + c.allow + "\"", lists));
        t->ApplyOverridesLocked();
        ZRRpc::CSecurityConfiguration copy;
        t->getSecurityConfiguration(copy);
        EXPECT_EQ(c.ip, copy.FindIPList(10)->GetAttribute("items")) << c.allow;
        EXPECT_EQ("2.2.2.2", copy.FindIPList(11)->GetAttribute("items")) << "other lists keep their items";
        EXPECT_EQ(c.mac, copy.GetSection("MacLists")->GetItem(0)->GetAttribute("items")) << c.allow;
        EXPECT_EQ(c.port, copy.GetSection("PortLists")->GetItem(0)->GetAttribute("items")) << c.allow;
    }
    EXPECT_EQ("/Elsewhere", Ini().GetPath()) << "the ini group is given back";
}

TEST_F(Getters, trafficAnalysisAndFilterLogHostLists)
{
    Load("<SecurityConfiguration><IPLists><IPList id=\"10\" name=\"a\" items=\"10.0.0.1, 10.0.1.0/24\"/>"
         "<IPList id=\"11\" name=\"bad\" items=\"10.0.0.1-\"/></IPLists>"
         "<TrafficAnalysis firstIpListId=\"10\" secondIpListId=\"11\"><ProbeConfigurations>"
         "<ProbeConfiguration id=\"1\"/><ProbeConfiguration id=\"2\"/></ProbeConfigurations></TrafficAnalysis>"
         "<PacketFilterLogSettings fileSize=\"100\" fileCount=\"3\" ipListId=\"10\" cacheSize=\"-1\" cacheTime=\"5\""
         " secondCacheTime=\"6\"/><AgentConfiguration/></SecurityConfiguration>");
    std::list<ZRAgent::IpSpace>* first = new std::list<ZRAgent::IpSpace>(1);
    std::list<ZRAgent::IpSpace>* second = nullptr;
    QvaCore::XMLObjectList probes("ProbeConfigurations", "ProbeConfiguration");
    t->getAgentConfigurationTrafficAnalysis(first, second, probes);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(2u, first->size());
    EXPECT_EQ(nullptr, second) << "a list that does not parse gives null";
    EXPECT_EQ(2u, probes.GetCount());
    int size = 0, files = 0, c1 = 0, c2 = 0;
    unsigned long cache = 0;
    std::list<ZRAgent::IpSpace>* hosts = nullptr;
    t->getAgentConfigurationPacketFilterLog(size, files, hosts, cache, c1, c2);
    EXPECT_EQ(100, size);
    EXPECT_EQ(3, files);
    ASSERT_NE(nullptr, hosts);
    EXPECT_EQ(2u, hosts->size());
    EXPECT_EQ(static_cast<unsigned long>(-1), cache) << "sign-extended";
    EXPECT_EQ(5, c1);
    EXPECT_EQ(6, c2);
    size = -9;
    t->getAgentConfigurationPayloadFilterLog(size, files, hosts, cache, c1, c2);
    EXPECT_EQ(nullptr, hosts) << "no payload-filter log settings: the list is dropped";
    EXPECT_EQ(-9, size) << "and the values left untouched";
    delete first;
}

TEST_F(Getters, expandEnvariable)
{
    setenv("QVA_TEST_NET", "10.9.0.0/16", 1);
    QvaCore::XMLObjectList lists("IPLists", "IPList");
    struct Case {
        const char* items;
        const char* want;
    } cases[] = {
        {"${qva_test_net},1.1.1.1,${QVA_TEST_NET}", "10.9.0.0/16,1.1.1.1,10.9.0.0/16"},
        {"1.1.1.1", "1.1.1.1"},
        {"${QVA_NOT_SET_ANYWHERE}", "${QVA_NOT_SET_ANYWHERE}"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QvaCore::XMLObject> item(new QvaCore::XMLObject("IPList"));
        item->SetAttribute("items", c.items);
        lists.Add(std::move(item));
    }
    ZRAgent::ExpandEnvariable(lists);
    for (size_t i = 0; i < lists.GetCount(); ++i)
        EXPECT_EQ(cases[i].want, lists.GetItem(i)->GetAttribute("items")) << cases[i].items;
    unsetenv("QVA_TEST_NET");
}
