#include "rpc/CommandRecords.h"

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
