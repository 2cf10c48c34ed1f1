// The packet engine records: typed on reading, printed with only their
// declared attributes and children, and their value kinds.
#include "rpc/PacketEngine.h"
#include "rpc/SecurityConfiguration.h"

#include <gtest/gtest.h>

using namespace ZRRpc;

TEST(packet_engine, sections_read_typed_records_and_print_declared_names)
{
    const char* const xml =
        "<SecurityConfiguration>"
        "<MacLists><MacList id=\"20\" name=\"gw\" items=\"00:11:22:33:44:55\" extra=\"kept\"/></MacLists>"
        "<PacketFilters><PacketFilter comment=\"x\" id=\"5\" name=\"a &quot;b&quot; &amp; &lt;c&gt;\" "
        "filterAction=\"2\"><Flags tcpFlags=\"2\" bogus=\"1\"/><Unknown a=\"1\"><Flags/></Unknown>"
        "<DestInfo portType=\"1\" ports=\"80\"/></PacketFilter>"
        "<PacketFilter id=\"6\"/></PacketFilters>"
        "<LoggingPolicies><LoggingPolicy id=\"1\"><Field name=\"Note\"/></LoggingPolicy></LoggingPolicies>"
        "<PacketFilterSetting logsPerSec=\"3\"/>"
        "</SecurityConfiguration>";
    CSecurityConfiguration c;
    wxString error;
    ASSERT_TRUE(c.FromXML(xml, &error)) << error;
    EXPECT_EQ(wxString(xml), c.ToXML()) << "the XML form keeps every attribute and child";
    EXPECT_EQ(1u, c.GetSection("MacLists")->Items<CMacList>().size());
    ASSERT_EQ(2u, c.GetSection("PacketFilters")->Items<CPacketFilter>().size());
    EXPECT_NE(nullptr, dynamic_cast<CPacketFilterSetting*>(c.GetPacketFilterSetting()));
    EXPECT_NE(nullptr, dynamic_cast<CLogField*>(c.GetSection("LoggingPolicies")->GetItem(0)->FindChild("Field")));
    std::unique_ptr<QvaCore::XMLObject> copy = c.GetSection("PacketFilters")->GetItem(0)->Clone();
    EXPECT_NE(nullptr, dynamic_cast<CDestInfo*>(copy->FindChild("DestInfo"))) << "copies keep the classes";

    std::string printed;
    c.GetSection("MacLists")->PrintChildElements(printed, 2);
    c.GetSection("PacketFilters")->PrintChildElements(printed, 1);
    c.GetSection("LoggingPolicies")->PrintChildElements(printed, 0);
    EXPECT_EQ(printed, "  <MacList id=\"20\" name=\"gw\" items=\"00:11:22:33:44:55\"/>\n"
                       " <PacketFilter id=\"5\" name=\"a &quot;b&quot; &amp; &lt;c&gt;\" filterAction=\"2\">\n"
                       "  <Flags tcpFlags=\"2\"/>\n"
                       "  <DestInfo ports=\"80\" portType=\"1\"/>\n"
                       " </PacketFilter>\n"
                       " <PacketFilter id=\"6\"/>\n"
                       "<LoggingPolicy id=\"1\">\n"
                       " <Field name=\"Note\"/>\n"
                       "</LoggingPolicy>\n");

    std::string attributes;
    QvaCore::XMLObject plain("Plain");
    plain.SetAttribute("b", "1");
    plain.SetAttribute("a", "x\ty");
    plain.PrintAttributes(attributes);
    EXPECT_EQ(attributes, " b=\"1\" a=\"x&#x09;y\"") << "a record without a declaration prints what it holds";
}

TEST(packet_engine, setting_kinds)
{
    using QvaCore::AttributeKind;
    struct Case
    {
        AttributeKind kind;
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {AttributeKind::Flag, "TRUE", true, 1},         {AttributeKind::Flag, "0", true, 0},
        {AttributeKind::Flag, "yes", false, 0},         {AttributeKind::Int32, "-2147483648", true, INT32_MIN},
        {AttributeKind::Int32, "2147483648", false, 0}, {AttributeKind::Int64, "9223372036854775807", true, INT64_MAX},
        {AttributeKind::Int64, "0x10", false, 0},       {AttributeKind::Duration, "600000000", true, 600000000},
        {AttributeKind::Duration, "1.5", false, 0},     {AttributeKind::Duration, "", false, 0},
        {AttributeKind::Text, "anything", true, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(QvaCore::CDeclaredRecord::ParseKind(c.kind, c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }

    CPacketFilterSetting s;
    ASSERT_EQ(71u, s.GetAttributeCount());
    wxString offending;
    ASSERT_TRUE(s.FromXML("<PacketFilterSetting logsPerSec=\"5\" standby=\"true\"/>"));
    EXPECT_TRUE(s.CheckDeclared(&offending));
    size_t logs = s.FindAttribute("logsPerSec");
    EXPECT_TRUE(s.WasParsed(logs));
    EXPECT_FALSE(s.WasParsed(s.FindAttribute("TIMEOUTUDP")));
    ASSERT_TRUE(s.FromXML("<PacketFilterSetting logsPerSec=\"5\" standby=\"maybe\"/>"));
    EXPECT_FALSE(s.CheckDeclared(&offending));
    EXPECT_EQ("standby", offending);
    ASSERT_TRUE(s.FromXML("<PacketFilterSetting agentPort=\"1\"/>"));
    EXPECT_FALSE(s.CheckDeclared(&offending)) << "an undeclared setting";
    EXPECT_EQ("agentPort", offending);
}
