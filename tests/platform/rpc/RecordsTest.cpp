#include "rpc/AgentEvent.h"
#include "rpc/AgentStatus.h"
#include "rpc/DatabaseInfo.h"
#include "rpc/Events.h"

#include <gtest/gtest.h>

using namespace ZRRpc;

TEST(records, agent_events_round_trip_xml_and_keep_their_class)
{
    CAgentEvents events;
    auto* e = static_cast<CAgentEvent*>(events.Add(std::unique_ptr<QvaCore::XMLObject>(new CAgentEvent)));
    e->SetCode(5000);
    e->SetSeverity(CAgentEvent::ToSeverity(wxLOG_Message));
    e->SetTime(1700000000);
    e->SetTimeMillis(1700000000123LL);
    e->SetData("9.0.0.3500|3.0.0.19|x \"quoted\" & <tag>");
    wxString xml = events.ToXML();

    CAgentEvents back;
    wxString error;
    ASSERT_TRUE(back.FromXML(xml, &error)) << error;
    EXPECT_TRUE(back.Equals(events));
    EXPECT_EQ(xml, back.ToXML());
    ASSERT_EQ(1u, back.Events().size()) << "items are read as CAgentEvent";
    EXPECT_EQ(5000, back.Events()[0]->GetCode());
    EXPECT_EQ(1700000000123LL, back.Events()[0]->GetTimeMillis());

    std::unique_ptr<QvaCore::XMLObject> copy = back.Clone();
    ASSERT_NE(nullptr, dynamic_cast<CAgentEvents*>(copy.get()));
    EXPECT_EQ(1u, static_cast<CAgentEvents*>(copy.get())->Events().size());

    EXPECT_FALSE(back.FromXML("<DatabaseInfos/>")) << "another root element is refused";
    EXPECT_EQ(0u, back.GetCount()) << "and leaves the record at its defaults";
}

TEST(records, attributes_set_from_a_name_or_a_temporary_keep_one_value_each_in_first_set_order)
{
    QvaCore::XMLObject record("Row");
    const wxString held("held");
    record.SetAttribute("a", held);
    record.SetAttribute("b", wxString("temporary"));
    record.SetAttributeInt("c", 42);
    record.SetAttribute("a", wxString("replaced by a temporary"));
    record.SetAttributeInt("c", -7);
    const wxString again("replaced by a name");
    record.SetAttribute("b", again);
    record.SetAttributeBool("d", true);

    const std::vector<std::pair<wxString, wxString>> expected = {
        {"a", "replaced by a temporary"}, {"b", "replaced by a name"}, {"c", "-7"}, {"d", "true"}};
    EXPECT_EQ(expected, record.GetAttributes());
    EXPECT_EQ("held", held) << "a named value is copied, not taken";
    EXPECT_EQ("replaced by a name", again);
}

// A name given as bytes finds what the wxString made from it finds: not a
// longer or shorter name, not another case, a non-ASCII name by its
// conversion; numbers parse as from the held text.
TEST(records, attributes_found_by_a_byte_name_as_by_its_string)
{
    QvaCore::XMLObject record("Row");
    record.SetAttribute("entityId", wxString("17"));
    record.SetAttribute("entityIdx", wxString("not a number"));
    record.SetAttribute("empty", wxString());
    record.SetAttribute(wxString::FromUTF8("gr\xC3\xB6\xC3\x9F" "e"), wxString("-3"));
    const char* const names[] = {"entityId", "entityIdx", "entityI", "EntityId", "empty", "absent", "",
                                 "gr\xC3\xB6\xC3\x9F" "e"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const wxString asString(name);
        EXPECT_EQ(record.HasAttribute(name), record.HasAttribute(asString));
        EXPECT_EQ(record.IsNull(name), record.IsNull(asString));
        EXPECT_EQ(record.GetAttribute(name, "fallback"), record.GetAttribute(asString, "fallback"));
        EXPECT_EQ(record.GetAttributeInt(name, 99), record.GetAttributeInt(asString, 99));
    }
    EXPECT_EQ(record.GetAttributeInt("entityId"), 17);
    EXPECT_EQ(record.GetAttributeInt("entityIdx", 5), 5);
    EXPECT_EQ(record.GetAttributeInt("empty", 6), 6);
    EXPECT_FALSE(record.HasAttribute("entityI"));
}

TEST(records, severity_of_each_level)
{
    struct Case {
        wxLogLevel level;
        int32_t severity;
    } cases[] = {{wxLOG_FatalError, 4}, {wxLOG_Error, 3}, {wxLOG_Warning, 2}, {wxLOG_Message, 1},
                 {wxLOG_Info, 0}, {wxLOG_Debug, 0}, {wxLOG_Trace, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.severity, CAgentEvent::ToSeverity(c.level)) << c.level;
}

TEST(records, sql_statements_bind_every_value)
{
    CAgentEvent e;
    e.SetCode(5003);
    e.SetData("x'); DROP TABLE AgentEvents; --");
    QvaCore::SqlStatement s;
    ASSERT_TRUE(e.SQLInsert(s));
    EXPECT_EQ("INSERT INTO [AgentEvents] ([jTime],[severity],[data],[time],[code]) VALUES (?1,?2,?3,?4,?5);", s.sql);
    ASSERT_EQ(5u, s.values.size());
    EXPECT_TRUE(s.values[0].isNull) << "an unset attribute is NULL";
    EXPECT_FALSE(s.values[2].isNull);
    EXPECT_EQ("x'); DROP TABLE AgentEvents; --", s.values[2].text);
    EXPECT_EQ("5003", s.values[4].text);

    ASSERT_TRUE(e.SQLUpdate("code", s));
    EXPECT_EQ("UPDATE [AgentEvents] SET [jTime]=?1,[severity]=?2,[data]=?3,[time]=?4 WHERE [code]=?5;", s.sql);
    EXPECT_EQ("5003", s.values.back().text);
    ASSERT_TRUE(e.SQLDelete("code", s));
    EXPECT_EQ("DELETE FROM [AgentEvents] WHERE [code]=?1;", s.sql);
    ASSERT_TRUE(e.SQLSelect("ORDER BY [jTime];", s));
    EXPECT_EQ("SELECT [jTime],[severity],[data],[time],[code] FROM [AgentEvents] ORDER BY [jTime];", s.sql);
    EXPECT_FALSE(e.SQLDelete("code]; DROP", s)) << "names must be plain identifiers";

    CAgentEvent loaded;
    loaded.SQLLoad({"jTime", "code", "data"}, {{false, "17"}, {false, "42"}, {true, ""}});
    EXPECT_EQ(17, loaded.GetTimeMillis());
    EXPECT_EQ(42, loaded.GetCode());
    EXPECT_TRUE(loaded.IsNull("data"));
}

TEST(records, database_infos_status_and_events)
{
    CDatabaseInfos infos;
    auto* i = static_cast<CDatabaseInfo*>(infos.Add(std::unique_ptr<QvaCore::XMLObject>(new CDatabaseInfo)));
    i->SetName("qv_agent");
    i->SetGuid("00112233-4455-6677-8899-AABBCCDDEEFF");
    i->SetSchemaVersion(3);
    i->SetCreationTime(1700000000);
    i->SetAutoIncrementSum(12);
    CDatabaseInfos back;
    ASSERT_TRUE(back.FromXML(infos.ToXML()));
    auto* b = dynamic_cast<CDatabaseInfo*>(back.GetItem(0));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(3, b->GetSchemaVersion());
    EXPECT_EQ(12, b->GetAutoIncrementSum());

    CAgentStatus status;
    status.SetVmProtection(2);
    EXPECT_EQ("<AgentStatus vmProtection=\"2\"/>", status.ToXML());

    CSqlAsEvents spyware;
    auto* ev = static_cast<CSqlAsEvent*>(spyware.Add(std::unique_ptr<QvaCore::XMLObject>(new CSqlAsEvent)));
    ev->AddChild(std::unique_ptr<QvaCore::XMLObject>(new CSqlAsEventItem));
    ev->AddChild(std::unique_ptr<QvaCore::XMLObject>(new CSqlAsEventItem));
    ev->SetEventId(77);
    ev->UpdateItemsEventId();
    for (CSqlAsEventItem* item : ev->Items())
        EXPECT_EQ(77, item->GetEventId());
    CSqlAsEvents spyBack;
    ASSERT_TRUE(spyBack.FromXML(spyware.ToXML()));
    auto* evBack = dynamic_cast<CSqlAsEvent*>(spyBack.GetItem(0));
    ASSERT_NE(nullptr, evBack);
    EXPECT_EQ(2u, evBack->Items().size()) << "items are read as CSqlAsEventItem";
    QvaCore::SqlStatement s;
    ASSERT_TRUE(evBack->Items()[0]->SQLInsert(s));
    EXPECT_NE(wxString::npos, s.sql.find("[AntiMalwareSpywareEventItems]"));

    CSqlAmEvents am;
    am.Add(std::unique_ptr<QvaCore::XMLObject>(new CSqlAmEvent));
    am.Add(std::unique_ptr<QvaCore::XMLObject>(new CSqlAmEvent));
    CEvents reply;
    reply.AddEvents(am);
    EXPECT_EQ(0u, am.GetCount()) << "AddEvents moves the events";
    EXPECT_EQ(2u, reply.GetChildren().size());
    EXPECT_EQ("AntiMalwareEvent", reply.GetChildren()[0]->GetElementName());
    EXPECT_EQ("AntiMalwareEvents", CSqlAmEvent().GetSqlTable());
}
