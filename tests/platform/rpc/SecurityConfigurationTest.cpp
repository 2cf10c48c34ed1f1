#include "rpc/IntegrityRecords.h"
#include "rpc/SecurityConfiguration.h"

#include <gtest/gtest.h>

using ZRRpc::CSecurityConfiguration;

namespace {

const char* const kConfig =
    "<SecurityConfiguration>"
    "<Interfaces><Interface id=\"1\" name=\"eth0\" mac=\"00:11:22:aa:bb:cc\"/>"
    "<Interface id=\"2\" name=\"eth1\" mac=\"00-11-22-AA-BB-CD\"/></Interfaces>"
    "<IPLists><IPList id=\"10\" name=\"servers\" items=\"10.0.0.1\"/>"
    "<IPList id=\"11\" name=\"clients\" items=\"10.0.1.0/24\"/></IPLists>"
    "<MacLists><MacList id=\"20\" name=\"gw\" items=\"00:11:22:33:44:55\"/></MacLists>"
    "<PortLists><PortList id=\"30\" name=\"web\" items=\"80,443\"/></PortLists>"
    "<ConnectionTypes><ConnectionType id=\"40\" type=\"1\"/></ConnectionTypes>"
    "<PacketFilters><PacketFilter id=\"50\" name=\"allow web\"/></PacketFilters>"
    "<PayloadFilters><PayloadFilter id=\"60\" connectionTypeId=\"40\"/></PayloadFilters>"
    "<SslCredentials><SslCredential id=\"70\"/></SslCredentials>"
    "<SslHostConfigurations><SslHostConfiguration id=\"80\" sslCredentialId=\"70\"/></SslHostConfigurations>"
    "<IntegrityRules><IntegrityRule id=\"90\" name=\"etc\"/></IntegrityRules>"
    "<LogInspectionRules><LogInspectionRule id=\"100\" name=\"ssh\"/></LogInspectionRules>"
    "<LogInspectionDecoders><LogInspectionDecoder id=\"110\"/></LogInspectionDecoders>"
    "<ScheduledTasks><ScheduledTask id=\"120\" type=\"2\"/></ScheduledTasks>"
    "<AgentConfiguration heartbeatSeconds=\"600\"><HostMetaDatas>"
    "<HostMetaData type=\"environmentVariable\" key=\"TZ\"><Attribute name=\"value\"><Value>UTC</Value></Attribute></HostMetaData>"
    "<HostMetaData type=\"other\" key=\"k\"/>"
    "</HostMetaDatas></AgentConfiguration>"
    "</SecurityConfiguration>";

} // namespace

TEST(configuration, round_trip_and_copy)
{
    CSecurityConfiguration c;
    wxString error;
    ASSERT_TRUE(c.FromXML(kConfig, &error)) << error;
    EXPECT_EQ(wxString(kConfig), c.ToXML());
    CSecurityConfiguration copy;
    ASSERT_TRUE(copy.CopyFrom(c));
    EXPECT_TRUE(copy.Equals(c));
    ASSERT_NE(nullptr, copy.GetSection("IntegrityRules"));
    EXPECT_EQ(1u, copy.GetSection("IntegrityRules")->Items<ZRRpc::CIntegrityRule>().size())
        << "copies keep the item classes";
    EXPECT_EQ(1u, c.GetSection("ScheduledTasks")->Items<ZRRpc::CScheduledTask>().size());

    copy.SetToDefaults();
    EXPECT_FALSE(copy.Equals(c));
    EXPECT_EQ(0u, copy.GetCount("IPLists"));
    ASSERT_NE(nullptr, copy.GetSection("IPLists")) << "defaults hold every section, empty";
    CSecurityConfiguration defaults;
    EXPECT_TRUE(copy.Equals(defaults));
}

TEST(configuration, finders_hit_and_miss)
{
    CSecurityConfiguration c;
    ASSERT_TRUE(c.FromXML(kConfig));
    const uint8_t eth0[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    const uint8_t eth1[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcd};
    const uint8_t none[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_NE(nullptr, c.FindInterface(eth0));
    EXPECT_EQ("eth0", c.FindInterface(eth0)->GetAttribute("name"));
    ASSERT_NE(nullptr, c.FindInterface(eth1));
    EXPECT_EQ(nullptr, c.FindInterface(none));

    struct Case {
        const char* what;
        QvaCore::XMLObject* hit;
        QvaCore::XMLObject* miss;
        const char* element;
    } cases[] = {
        {"ip list", c.FindIPList(11), c.FindIPList(12), "IPList"},
        {"connection type", c.FindConnectionType(40), c.FindConnectionType(41), "ConnectionType"},
        {"packet filter", c.FindPacketFilter(50), c.FindPacketFilter(10), "PacketFilter"},
        {"payload filter", c.FindPayloadFilter(60), c.FindPayloadFilter(0), "PayloadFilter"},
        {"li rule", c.FindLogInspectionRule(100), c.FindLogInspectionRule(110), "LogInspectionRule"},
        {"ssl credential", c.FindSslCredential(70), c.FindSslCredential(80), "SslCredential"},
        {"ssl host", c.FindSslHostConfiguration(80), c.FindSslHostConfiguration(70), "SslHostConfiguration"},
    };
    for (const Case& k : cases) {
        ASSERT_NE(nullptr, k.hit) << k.what;
        EXPECT_EQ(k.element, k.hit->GetElementName()) << k.what;
        EXPECT_EQ(nullptr, k.miss) << k.what;
    }
    CSecurityConfiguration empty;
    EXPECT_EQ(nullptr, empty.FindIPList(11));
    EXPECT_EQ(nullptr, empty.FindInterface(eth0));
}

TEST(configuration, replace_list_changes_only_the_named_list)
{
    CSecurityConfiguration c;
    ASSERT_TRUE(c.FromXML(kConfig));
    CSecurityConfiguration before;
    before.CopyFrom(c);
    EXPECT_TRUE(c.ReplaceIpList("clients", "192.168.0.0/16"));
    EXPECT_EQ("192.168.0.0/16", c.FindIPList(11)->GetAttribute("items"));
    EXPECT_EQ("10.0.0.1", c.FindIPList(10)->GetAttribute("items"));
    EXPECT_FALSE(c.ReplaceIpList("nobody", "1.1.1.1"));
    EXPECT_TRUE(c.ReplaceMacList("gw", "aa:bb:cc:dd:ee:ff"));
    EXPECT_TRUE(c.ReplacePortList("web", "8080"));
    EXPECT_FALSE(c.ReplacePortList("servers", "1")) << "an IP list name is not a port list";
    // Undo the three changes by hand: everything else must be as before.
    c.ReplaceIpList("clients", "10.0.1.0/24");
    c.ReplaceMacList("gw", "00:11:22:33:44:55");
    c.ReplacePortList("web", "80,443");
    EXPECT_TRUE(c.Equals(before));
}

TEST(configuration, host_metadata_records)
{
    CSecurityConfiguration c;
    ASSERT_TRUE(c.FromXML(kConfig));
    QvaCore::CHostMetaDatas records = c.GetHostMetaDatas();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("environmentVariable", records[0].GetType());
    EXPECT_EQ("TZ", records[0].GetKey());
    ASSERT_EQ(1u, records[0].GetAttributes().size());
    ASSERT_EQ(1u, records[0].GetAttributes()[0].values.size());
    EXPECT_EQ("UTC", records[0].GetAttributes()[0].values[0]);
    EXPECT_TRUE(records[1].GetAttributes().empty());
}

TEST(configuration, mac_texts)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"00:11:22:aa:bb:cc", true}, {"00-11-22-AA-BB-CC", true}, {"00:11:22:aa:bb", false},
                 {"00:11:22:aa:bb:cg", false}, {"00.11.22.aa.bb.cc", false}, {"", false}};
    for (const Case& c : cases) {
        uint8_t mac[6];
        EXPECT_EQ(c.ok, CSecurityConfiguration::ParseMac(c.text, mac)) << c.text;
    }
}

TEST(configuration, scheduled_task_next_run_times)
{
    struct Case {
        const char* start;    // null: absent
        const char* interval; // null: absent
        int64_t from;
        bool ok;
        int64_t next;
    } cases[] = {
        {"1000", "60", 500, true, 1000},   // before the first run
        {"1000", "60", 1000, true, 1060},  // exactly at a run: the next one
        {"1000", "60", 1001, true, 1060},
        {"1000", "60", 1119, true, 1120},
        {"1000", "60", 1120, true, 1180},
        {"1000", nullptr, 999, true, 1000}, // once only, still ahead
        {"1000", "0", 1000, false, 0},      // once only, passed
        {nullptr, "60", 0, false, 0},
        {"x", "60", 0, false, 0},
        {"1000", "-5", 0, false, 0},
        {"10", "9223372036854775807", 20, false, 0}, // beyond the clock
    };
    for (const Case& c : cases) {
        ZRRpc::CScheduledTask t;
        if (c.start)
            t.SetAttribute("startTime", c.start);
        if (c.interval)
            t.SetAttribute("intervalSeconds", c.interval);
        int64_t next = -1;
        EXPECT_EQ(c.ok, t.ComputeNextRunTime(c.from, next)) << c.start << "/" << (c.interval ? c.interval : "-") << " from " << c.from;
        if (c.ok) {
            EXPECT_EQ(c.next, next) << c.from;
        }
    }
    ZRRpc::CScheduledTask t;
    t.SetAttribute("startTime", "1700000000");
    t.SetAttribute("intervalSeconds", "3600");
    wxDateTime next;
    ASSERT_TRUE(t.ComputeNextRunTime(wxDateTime(static_cast<time_t>(1700000000)), next));
    EXPECT_EQ(1700003600, static_cast<int64_t>(next.GetTicks()));
}

TEST(integrityRule, readsItsSetsAndElementsAndWritesThemBack)
{
    const char* xml =
        "<IntegrityRule id=\"90\" name=\"web\" identifier=\"1001\" hash=\"abc\" allowOnChange=\"true\" "
        "confidential=\"false\" severity=\"3\" type=\"1\" extra=\"x\">"
        "<FileSet onChange=\"true\" baseDirectory=\"/etc\" followLinks=\"true\" includeRemovable=\"false\">"
        "<Attributes><contents/><lastModified/></Attributes>"
        "<Include key=\"*.conf\" caseSensitive=\"true\"><Pattern>sub/*.conf</Pattern>"
        "<Feature name=\"executable\" value=\"true\"/></Include>"
        "<Exclude key=\"secret.conf\"/>"
        "</FileSet>"
        "<DirectorySet baseDirectory=\"/var\"/>"
        "<UserSet><Attributes><user/></Attributes></UserSet>"
        "<Unknown/>"
        "</IntegrityRule>";
    ZRRpc::CIntegrityRule rule;
    ASSERT_TRUE(rule.FromXMLBytes(xml));
    EXPECT_EQ(rule.GetId(), 90);
    EXPECT_EQ(rule.GetIdentifier(), "1001");
    EXPECT_EQ(rule.GetHash(), "abc");
    EXPECT_TRUE(rule.GetAllowOnChange());
    EXPECT_FALSE(rule.GetConfidential());
    EXPECT_EQ(rule.GetSeverity(), 3);
    EXPECT_EQ(rule.GetType(), 1);
    EXPECT_EQ(rule.GetReportList(0), (ZRRpc::StringSet{"extra"}));
    EXPECT_EQ(rule.GetReportList(1), (ZRRpc::StringSet{"Unknown"}));

    const auto files = rule.GetSets("FileSet");
    ASSERT_EQ(files.size(), 1u);
    const auto* file = dynamic_cast<const ZRRpc::CFileSet*>(files[0]);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetBaseDirectory(), "/etc");
    EXPECT_TRUE(file->GetFollowLinks());
    EXPECT_FALSE(file->GetIncludeRemovable());
    EXPECT_TRUE(file->GetOnChange());
    EXPECT_EQ(file->GetAttributesToMonitor(), (ZRRpc::StringSet{"contents", "lastModified"}));
    ASSERT_EQ(file->GetIncludes().size(), 1u);
    const ZRRpc::CIncludeExclude* include = file->GetIncludes()[0];
    EXPECT_EQ(include->GetKey(), "*.conf");
    EXPECT_EQ(include->GetCaseSensitive(), "true");
    EXPECT_EQ(include->GetPatterns(), (std::vector<wxString>{"sub/*.conf"}));
    ASSERT_EQ(include->GetFeatures().size(), 1u);
    EXPECT_EQ(include->GetFeatures()[0].first, "executable");
    ASSERT_EQ(file->GetExcludes().size(), 1u);
    EXPECT_TRUE(file->GetReportList(0).empty());
    EXPECT_EQ(rule.GetSets("DirectorySet").size(), 1u);
    EXPECT_NE(dynamic_cast<const ZRRpc::CFileOrDirSet*>(rule.GetSets("DirectorySet")[0]), nullptr);
    EXPECT_EQ(rule.GetSets("UserSet")[0]->GetAttributesToMonitor(), (ZRRpc::StringSet{"user"}));

    // Written back and read again, the rule is the same.
    ZRRpc::CIntegrityRule again;
    ASSERT_TRUE(again.FromXMLBytes(rule.ToXMLBytes()));
    EXPECT_TRUE(again.Equals(rule));
    std::unique_ptr<QvaCore::XMLObject> copy = rule.Clone();
    EXPECT_TRUE(copy->Equals(rule));
    EXPECT_NE(dynamic_cast<ZRRpc::CIntegrityRule*>(copy.get()), nullptr);

    ZRRpc::StringSet names;
    ZRRpc::AddStringsToSet("sha1, md5,,sha256", names);
    EXPECT_EQ(names, (ZRRpc::StringSet{"md5", "sha1", "sha256"}));
}

TEST(integrityReplies, entitiesWithAttributesRoundTrip)
{
    ZRRpc::CEntitys entities;
    std::unique_ptr<ZRRpc::CEntity> e(new ZRRpc::CEntity);
    e->SetAttributeInt("entityId", 12);
    e->SetAttribute("key", "/etc/passwd");
    std::unique_ptr<QvaCore::XMLObject> a(new ZRRpc::CEntityAttribute);
    a->SetAttribute("name", "size");
    a->SetAttribute("value", "1024");
    e->AddChild(std::move(a));
    entities.Add(std::move(e));
    ZRRpc::CEntitys back;
    ASSERT_TRUE(back.FromXMLBytes(entities.ToXMLBytes()));
    ASSERT_EQ(back.GetCount(), 1u);
    ZRRpc::CEntity* got = dynamic_cast<ZRRpc::CEntity*>(back.GetItem(0));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->GetAttribute("key"), "/etc/passwd");
    ASSERT_NE(dynamic_cast<ZRRpc::CEntityAttribute*>(got->FindChild("EntityAttribute")), nullptr);
    EXPECT_TRUE(back.Equals(entities));
}
