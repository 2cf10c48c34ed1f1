#include "rpc/CommandRecords.h"
#include "rpc/SecurityConfiguration.h"

#include <gtest/gtest.h>

using namespace ZRRpc;

TEST(command_records, requests_keep_order_type_reference_and_typed_arguments)
{
    CMessageRequest message;
    ASSERT_TRUE(message.FromXMLBytes("<MessageRequest>"
                                     "<Request type=\"25\" reference=\"a\"><HardenAgent harden=\"true\"/></Request>"
                                     "<Request type=\"24\" reference=\"b\"><RelayServerSettings enable=\"1\"/></Request>"
                                     "<Request type=\"22\"><UpdateComponents rollback=\"true\"/></Request>"
                                     "<Request type=\"11\"><ScanForChanges ruleIds=\"3,4\"/></Request>"
                                     "<Request type=\"99\" reference=\"e\"><Other x=\"1\"/></Request>"
                                     "</MessageRequest>"));
    std::vector<CRequest*> list = message.GetRequests();
    ASSERT_EQ(5u, list.size());
    ASSERT_NE(nullptr, list[0]->GetHardenAgent());
    EXPECT_TRUE(list[0]->GetHardenAgent()->GetHarden());
    EXPECT_EQ("a", list[0]->GetReference());
    ASSERT_NE(nullptr, list[1]->GetRelayServerSettings());
    EXPECT_TRUE(list[1]->GetRelayServerSettings()->GetEnable());
    ASSERT_NE(nullptr, list[2]->GetUpdateComponents());
    EXPECT_TRUE(list[2]->GetUpdateComponents()->GetRollback());
    ASSERT_NE(nullptr, list[3]->GetScanForChanges());
    EXPECT_EQ("3,4", list[3]->GetScanForChanges()->GetRuleIds());
    EXPECT_EQ(99, list[4]->GetCommandType());
    EXPECT_EQ(nullptr, list[4]->GetHardenAgent()) << "absent argument: null";
    EXPECT_NE(nullptr, list[4]->GetArgument("Other")) << "unknown arguments kept as read";
    EXPECT_EQ("HardenAgent", CRequest::toString(25));
    EXPECT_EQ("Unknown", CRequest::toString(21));
}

TEST(command_records, envelopes_refuse_other_roots_and_responses_carry_one_record)
{
    CMessageRequest message;
    EXPECT_FALSE(message.FromXMLBytes("<MessageResponse/>"));
    EXPECT_FALSE(message.FromXMLBytes("<MessageRequest><Request"));

    CMessageResponse out;
    auto* r = static_cast<CResponse*>(out.Add(std::unique_ptr<QvaCore::XMLObject>(new CResponse)));
    r->SetReference("r1");
    r->SetStatus(404, "Unrecognized command");
    r->SetResponseData(std::unique_ptr<QvaCore::XMLObject>(new CHardenAgent));
    r->SetResponseData(std::unique_ptr<QvaCore::XMLObject>(new CScanForChanges));
    CMessageResponse back;
    ASSERT_TRUE(back.FromXMLBytes(out.ToXMLBytes()));
    ASSERT_EQ(1u, back.GetResponses().size());
    CResponse* got = back.GetResponses()[0];
    EXPECT_EQ("r1", got->GetReference());
    EXPECT_EQ(404, got->GetStatusCode());
    EXPECT_EQ("Unrecognized command", got->GetStatusText());
    ASSERT_EQ(1u, got->GetChildren().size()) << "a new record replaces the earlier one";
    EXPECT_EQ("ScanForChanges", got->GetResponseData()->GetElementName());
    EXPECT_EQ(0, CResponse().GetStatusCode());
}

TEST(command_records, request_arguments_of_the_host_and_event_types_are_typed)
{
    CMessageRequest message;
    ASSERT_TRUE(message.FromXMLBytes(
        "<MessageRequest>"
        "<Request type=\"7\"><SSLCredential id=\"4\" type=\"PEM\" data=\"QUJD\" passPhrase=\"p\"/></Request>"
        "<Request type=\"8\"><HostMetaDataQuerys>"
        "<HostMetaDataQuery id=\"1\" name=\"getFileInfo\" arg0=\"/a\" arg2=\"x\"/>"
        "<HostMetaDataQuery id=\"2\" name=\"getUsers\"/>"
        "</HostMetaDataQuerys></Request>"
        "<Request type=\"13\"><EntityState lastEntityId=\"9000000000\" maxCount=\"5\"/></Request>"
        "<Request type=\"14\"><EventState type=\"integrity\" lastEventId=\"3\" maxEntityId=\"4\" fromTime=\"5\""
        " toTime=\"6\" maxCount=\"7\"/></Request>"
        "<Request type=\"5\"><SignedSecurityConfiguration>TUlJ</SignedSecurityConfiguration></Request>"
        "</MessageRequest>"));
    std::vector<CRequest*> list = message.GetRequests();
    ASSERT_EQ(5u, list.size());
    ASSERT_NE(nullptr, list[0]->GetSSLCredential());
    EXPECT_EQ(4, list[0]->GetSSLCredential()->GetId());
    EXPECT_EQ("QUJD", list[0]->GetSSLCredential()->GetData());
    ASSERT_NE(nullptr, list[1]->GetHostMetaDataQuerys());
    std::vector<CHostMetaDataQuery*> queries = list[1]->GetHostMetaDataQuerys()->GetQuerys();
    ASSERT_EQ(2u, queries.size());
    wxString args[CHostMetaDataQuery::kArgumentCount];
    EXPECT_EQ(3, queries[0]->GetArguments(args)) << "the empty argument before the last one counts";
    EXPECT_EQ("/a", args[0]);
    EXPECT_EQ("", args[1]);
    EXPECT_EQ("x", args[2]);
    EXPECT_EQ(0, queries[1]->GetArguments(args));
    ASSERT_NE(nullptr, list[2]->GetEntityState());
    EXPECT_EQ(9000000000LL, list[2]->GetEntityState()->GetLastEntityId());
    EXPECT_EQ(5, list[2]->GetEntityState()->GetMaxCount());
    CEventState* events = list[3]->GetEventState();
    ASSERT_NE(nullptr, events);
    EXPECT_EQ("integrity", events->GetEventType());
    EXPECT_EQ((std::vector<int64_t>{3, 4, 5, 6, 7}),
              (std::vector<int64_t>{events->GetLastEventId(), events->GetMaxEntityId(), events->GetFromTime(),
                                    events->GetToTime(), events->GetMaxCount()}));
    EXPECT_NE(nullptr, dynamic_cast<CSignedSecurityConfiguration*>(list[4]->GetArgument("SignedSecurityConfiguration")));
}

TEST(command_records, host_results_write_the_configuration_form)
{
    QvaCore::CHostMetaDataQueryResult result;
    QvaCore::CHostMetaData record("fileInfo", "/etc/hosts");
    record.AddAttribute("size", {"12"});
    record.AddAttribute("names", {"a", "b"});
    result.AddChild(record);
    result.SetValue(7);
    CHostMetaDataQueryResults results;
    results.AddResult(3, result, "h");
    EXPECT_EQ("<HostMetaDataQueryResults><HostMetaDataQueryResult id=\"3\" value=\"7\" hash=\"h\">"
              "<HostMetaData type=\"fileInfo\" key=\"/etc/hosts\"><Attribute name=\"size\"><Value>12</Value>"
              "</Attribute><Attribute name=\"names\"><Value>a</Value><Value>b</Value></Attribute></HostMetaData>"
              "</HostMetaDataQueryResult></HostMetaDataQueryResults>",
              results.ToXMLBytes());

    QvaCore::CInterface eth;
    eth.name = "eth0";
    const uint8_t mac[6] = {0, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    eth.SetMACBinary(mac, sizeof mac);
    eth.addresses = {"10.0.0.2", "fe80::1"};
    eth.available = true;
    QvaCore::CInterface lo;
    lo.name = "dummy0";
    lo.display = "dummy0 (test)";
    lo.dhcpNull = false;
    lo.dhcp = true;
    CInterfaceList interfaces;
    interfaces.AddInterface(eth);
    interfaces.AddInterface(lo);
    EXPECT_EQ("<Interfaces><Interface name=\"eth0\" display=\"eth0\" mac=\"00:11:22:AA:BB:CC\" available=\"true\""
              " addresses=\"10.0.0.2,fe80::1\"/><Interface name=\"dummy0\" display=\"dummy0 (test)\""
              " available=\"false\" addresses=\"\" dhcp=\"true\"/></Interfaces>",
              interfaces.ToXMLBytes());
    EXPECT_EQ(CInstallResult::kStateUnknown, CInstallResult().GetState());
}
