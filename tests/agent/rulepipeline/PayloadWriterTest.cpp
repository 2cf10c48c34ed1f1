// The payload writer over small synthetic configurations: settings, rule
// contexts, connection type numbering and elements, payload filters and SSL
// host configurations as golden texts; rule texts pass byte for byte.
#include "LogCapture.h"
#include "PayloadDriverInterface.h"
#include "WriterFixture.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include <openssl/evp.h>

#include <string>

using namespace ZRAgent;

namespace {

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// ruleText="<base64 of the text>"
std::string RuleText(const std::string& text)
{
    return " ruleText=\"" + Base64(text) + "\"";
}

struct Writer : WriterConfig
{
    CPayloadDriverInterface payload;

    explicit Writer(const std::string& body) : WriterConfig(body) { payload.SetIni(&ini); }

    std::string PreUpdate()
    {
        return StreamText([&](wxSecureTextOutputStream& out) { EXPECT_TRUE(payload.PreUpdate(config, out)); });
    }
    std::string Update(bool& result)
    {
        PreUpdate();
        std::string text = StreamText(
            [&](wxSecureTextOutputStream& out) { result = payload.Update(config, HostInterfaces(config), out); });
        EXPECT_TRUE(payload.PostUpdateCleanup());
        return text;
    }
    std::string Update()
    {
        bool result = false;
        std::string text = Update(result);
        EXPECT_TRUE(result);
        return text;
    }
};

// A profile assigning each filter id (to every interface).
std::string Profile(std::initializer_list<int> filters)
{
    std::string s = "<SecurityProfile>";
    for (int id : filters)
        s += "<PayloadFilterAssignment filterId=\"" + std::to_string(id) + "\" allInterfaces=\"true\"/>";
    return s + "</SecurityProfile>";
}

} // namespace

TEST(payload_writer, settings_and_their_ini_override)
{
    Writer w("<AgentConfiguration dpiEnabled=\"true\"/>"
             "<PayloadFilterSetting SSLSessionTime=\"36000000000\" urepBlockMode=\"2\" debugMode=\"false\"/>");
    EXPECT_EQ(w.PreUpdate(), Setting("firewallEnabled", "false") + Setting("dpiEnabled", "true") +
                                 Setting("SSLSessionTime", "3600000") + Setting("urepBlockMode", "2") +
                                 Setting("debugMode", "false"));

    w.ini.Write(CPayloadDriverInterface::s_IniSettingsKey, "debugMode=\"true\"");
    EXPECT_EQ(w.PreUpdate().substr(w.PreUpdate().rfind(" <SystemSetting name=\"debugMode\"")),
              Setting("debugMode", "true"));

    LogCapture log;
    w.ini.Write(CPayloadDriverInterface::s_IniSettingsKey, "noSuchSetting=\"1\"");
    std::string text = w.PreUpdate();
    EXPECT_EQ(log.Count("Error parsing PayloadFilterSettings value from initialization file - settings ignored."), 1u);
    EXPECT_NE(text.find(Setting("debugMode", "false")), std::string::npos) << "the manager's values stand";
}

// A context text that opens its own element merges with the writer's head;
// any other text is wrapped in a fresh element.
TEST(payload_writer, rule_contexts)
{
    Writer w("<RuleContexts>"
             "<RuleContext id=\"3\" name=\"a&amp;b\" onLocked=\"true\" tableVariableKind=\"2\"" +
             RuleText("<context on_update=\"1\"><rule>x</rule></context>") +
             "/>"
             "<RuleContext id=\"4\" name=\"plain\"" +
             RuleText("eq r1 1") +
             "/>"
             "<RuleContext id=\"5\" name=\"empty\" tableVariableKind=\"9\"/>"
             "</RuleContexts>");
    std::string text = w.PreUpdate();
    std::string contexts = text.substr(text.find(" <context"));
    EXPECT_EQ(contexts,
              " <context  name=\"a&amp;b\" id=\"3\" on_locked=\"1\" byvar=\"sys_context/dc_local\" "
              "on_update=\"1\"><rule>x</rule></context>\n"
              " <context  name=\"plain\" id=\"4\" on_locked=\"0\" >\neq r1 1\n</context>\n"
              " <context  name=\"empty\" id=\"5\" on_locked=\"0\" byvar=\"sys_context/\" >\n</context>\n");
}

// Filters are visited from the largest ordering value; their connection
// types are numbered in that order and written in ascending id, after the
// URL-rating type (number 0) when that is enabled.
TEST(payload_writer, connection_type_numbering)
{
    const std::string types = "<ConnectionTypes>"
                              "<ConnectionType id=\"20\" name=\"web\" protocol=\"6\" portType=\"1\" ports=\"80\"/>"
                              "<ConnectionType id=\"10\" name=\"dns\" protocol=\"17\" portType=\"1\" ports=\"53\"/>"
                              "</ConnectionTypes>"
                              "<PortLists><PortList id=\"30\" name=\"p\" items=\"8080\"/></PortLists>"
                              "<PayloadFilters>"
                              "<PayloadFilter id=\"1\" name=\"f1\" connectionTypeId=\"10\" priority=\"1\"/>"
                              "<PayloadFilter id=\"2\" name=\"f2\" connectionTypeId=\"20\" priority=\"5\"/>"
                              "<PayloadFilter id=\"3\" name=\"f3\" connectionTypeId=\"20\" priority=\"3\"/>"
                              "</PayloadFilters>" +
                              Profile({1, 2, 3});
    struct Case
    {
        const char* urep;
        const char* first; // the first conType line
    } cases[] = {
        {"", " <conType name=\"dns\" ctype=\"2\""},
        {"<UrepConfig enabled=\"true\" portListId=\"30\"/>", " <conType name=\"\" ctype=\"0\""},
        {"<UrepConfig enabled=\"false\" portListId=\"30\"/>", " <conType name=\"dns\" ctype=\"2\""},
        {"<UrepConfig enabled=\"true\"/>", " <conType name=\"dns\" ctype=\"2\""},
    };
    for (const Case& c : cases) {
        Writer w(types + c.urep);
        std::string text = w.Update();
        EXPECT_EQ(text.compare(0, strlen(c.first), c.first), 0) << c.urep << "\n" << text;
        EXPECT_NE(text.find(" <conType name=\"web\" ctype=\"1\" qvm_id=\"20\" inbound=\"0\" tcp=\"1\" udp=\"0\" "
                            "port=\"80\" >\n </conType>\n"),
                  std::string::npos);
        size_t f2 = text.find("<PayloadFilter ctype=\"1\" id=\"2\""), f3 = text.find("<PayloadFilter ctype=\"1\" id=\"3\"");
        size_t f1 = text.find("<PayloadFilter ctype=\"2\" id=\"1\"");
        EXPECT_TRUE(f2 < f3 && f3 < f1) << text;
    }
    Writer w(types + "<UrepConfig enabled=\"true\" portListId=\"30\"/>");
    EXPECT_NE(w.Update().find(" <conType name=\"\" ctype=\"0\" qvm_id=\"0\" inbound=\"0\" tcp=\"1\" udp=\"0\" "
                              "port=\"8080\" >\n"),
              std::string::npos);
}

TEST(payload_writer, connection_type_elements)
{
    struct Case
    {
        const char* type;  // attributes of connection type 7
        const char* text;  // its rule text, or null
        const char* expected;
    } cases[] = {
        {"protocol=\"6\" portType=\"1\" ports=\"80, 8080-8090\"", "<rule>x</rule>",
         " <conType name=\"t\" ctype=\"1\" qvm_id=\"7\" inbound=\"0\" tcp=\"1\" udp=\"0\" port=\"80\"  more=\"1\" />\n"
         " <conType name=\"t\" ctype=\"1\" qvm_id=\"7\" inbound=\"0\" tcp=\"1\" udp=\"0\" port=\"8080-8090\" >\n"
         "\n  <rule>x</rule>\n </conType>\n"},
        {"protocol=\"4358\" direction=\"1\" portType=\"0\" dynamicPort=\"ftp&quot;data\"", nullptr,
         " <conType name=\"t\" ctype=\"1\" qvm_id=\"7\" inbound=\"1\" tcp=\"1\" udp=\"1\" port=\"0-65535\"  "
         "dynamic_port=\"ftp&quot;data\" >\n </conType>\n"},
        {"protocol=\"1\" direction=\"1\" icmpRequestType=\"8\" icmpReplyType=\"0\"", nullptr,
         " <conType name=\"t\" ctype=\"1\" qvm_id=\"7\" inbound=\"1\" icmp_type=\"2048\" />\n"},
        {"protocol=\"1\" direction=\"2\" icmpRequestType=\"8\" icmpReplyType=\"0\"", "eq r1 1",
         " <conType name=\"t\" ctype=\"1\" qvm_id=\"7\" inbound=\"0\" icmp_type=\"8\">\n  eq r1 1\n </conType>\n"},
        {"protocol=\"6\" portType=\"3\" portListId=\"99\"", nullptr, ""},
        {"protocol=\"6\" portType=\"2\"", nullptr, ""},
        {"protocol=\"6\" portType=\"1\" ports=\"\"", nullptr, ""},
        {"protocol=\"6\" unsupported=\"1\"", nullptr, ""},
        {"protocol=\"6\" unavailable=\"1\"", nullptr, ""},
    };
    for (const Case& c : cases) {
        Writer w(std::string("<ConnectionTypes><ConnectionType id=\"7\" name=\"t\" ") + c.type +
                 (c.text != nullptr ? RuleText(c.text) : "") +
                 "/></ConnectionTypes>"
                 "<PayloadFilters><PayloadFilter id=\"1\" name=\"f\" connectionTypeId=\"7\"/></PayloadFilters>" +
                 Profile({1}));
        LogCapture log;
        bool result = false;
        std::string text = w.Update(result);
        std::string types = text.substr(0, text.find(" <PayloadFilter"));
        EXPECT_EQ(types, c.expected) << c.type;
        EXPECT_EQ(result, *c.expected != '\0') << c.type;
        // A rejected or unwritable type leaves its filter in the document.
        EXPECT_NE(text.find(" <PayloadFilter ctype=\"1\" id=\"1\""), std::string::npos) << c.type;
    }
    LogCapture log;
    Writer missing("<ConnectionTypes><ConnectionType id=\"7\" name=\"t\" protocol=\"6\" portType=\"3\" "
                   "portListId=\"99\"/><ConnectionType id=\"8\" name=\"r\" protocol=\"6\" unavailable=\"1\"/>"
                   "<ConnectionType id=\"9\" name=\"q\" protocol=\"5\" portType=\"0\"/></ConnectionTypes>"
                   "<PayloadFilters><PayloadFilter id=\"1\" name=\"f\" connectionTypeId=\"7\"/>"
                   "<PayloadFilter id=\"2\" name=\"g\" connectionTypeId=\"8\"/>"
                   "<PayloadFilter id=\"3\" name=\"h\" connectionTypeId=\"9\"/>"
                   "<PayloadFilter id=\"4\" name=\"i\" connectionTypeId=\"6\"/></PayloadFilters>" +
                   Profile({1, 2, 3, 4}));
    bool result = true;
    missing.Update(result);
    EXPECT_FALSE(result);
    EXPECT_EQ(log.Count("2021|99|${portList}|t|${connectionType}"), 1u);
    EXPECT_EQ(log.Count("2087|r|${connectionType}"), 1u);
    EXPECT_EQ(log.Count("CPayloadDriverInterface::ConnectionTypeToXML() - invalid protocol value '5'"), 1u);
    EXPECT_EQ(log.Count("2020|6|${connectionType}"), 1u);
}

TEST(payload_writer, payload_filter_elements)
{
    const std::string all(168, '1');
    const std::string office = std::string(100, '0') + std::string(68, '1');
    const std::string head = "<ConnectionTypes><ConnectionType id=\"7\" name=\"t\" protocol=\"6\" portType=\"0\"/>"
                             "</ConnectionTypes>"
                             "<Schedules><Schedule id=\"1\" name=\"all\" hourOfWeek=\"" +
                             all + "\"/><Schedule id=\"2\" name=\"office\" hourOfWeek=\"" + office +
                             "\"/><Schedule id=\"3\" name=\"short\" hourOfWeek=\"" + std::string(100, '1') +
                             "\"/></Schedules>" + kInterfaces;
    struct Case
    {
        const char* filter;     // attributes beyond id, name and connection type
        const char* assignment; // the profile's assignment attributes
        std::string expected;   // the element's head after the name
    } cases[] = {
        {"mode=\"1\"", "allInterfaces=\"true\"", " log=\"passive\">"},
        {"disableLog=\"true\" logData=\"true\" mode=\"1\" logPduPeriod=\"5\"", "allInterfaces=\"true\"",
         " log=\"disable,passive\">"},
        {"logData=\"true\" logDrop=\"true\" logModify=\"true\" logDebug=\"true\" logPduPeriod=\"5\"",
         "allInterfaces=\"true\"", " log=\"data,drop,modify,debug\">"},
        {"logDrop=\"true\" logPduPeriod=\"5\"", "allInterfaces=\"true\"",
         " log=\"drop\" log_first_pdu=\"1\" log_first_pdu_time_interval=\"5\">"},
        {"scheduleId=\"1\"", "allInterfaces=\"true\"", ">"},
        {"scheduleId=\"2\"", "allInterfaces=\"true\"", " schedbits=\"" + office + "\">"},
        {"scheduleId=\"55\"", "allInterfaces=\"true\"", ">"},
        {"ruleContextId=\"4\"", "interfaceId=\"2\"", " interfaces=\"0x4\" ruleContextId=\"4\">"},
        {"", "interfaceTypeId=\"7\"", " interfaces=\"0x2\">"},
        {"scheduleId=\"3\"", "allInterfaces=\"true\"", ""},
        {"", "interfaceId=\"3\"", ""}, // no driver index: the filter applies nowhere
    };
    for (const Case& c : cases) {
        Writer w(head + "<PayloadFilters><PayloadFilter id=\"1\" name=\"f&lt;\" connectionTypeId=\"7\" " + c.filter +
                 RuleText("<rule pat=\"GET\">drop</rule>") + "/></PayloadFilters><SecurityProfile>" +
                 "<PayloadFilterAssignment filterId=\"1\" " + c.assignment + "/></SecurityProfile>");
        LogCapture log;
        bool result = false;
        std::string text = w.Update(result);
        size_t at = text.find(" <PayloadFilter");
        if (c.expected.empty()) {
            EXPECT_EQ(at, std::string::npos) << c.filter << c.assignment;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << c.filter << c.assignment;
        EXPECT_EQ(text.substr(at), " <PayloadFilter ctype=\"1\" id=\"1\" name=\"f&lt;\"" + c.expected +
                                       "\n  <rule pat=\"GET\">drop</rule>\n </PayloadFilter>\n")
            << c.filter;
        EXPECT_TRUE(result);
        if (std::string(c.filter) == "scheduleId=\"55\"") {
            EXPECT_EQ(log.Count("2021|55|${schedule}|f<|${payloadFilter}"), 1u);
        }
    }
}

// One failed assignment leaves the whole payload part out.
TEST(payload_writer, failed_assignment_writes_no_payload_part)
{
    Writer w(std::string(kInterfaces) +
             "<ConnectionTypes><ConnectionType id=\"7\" name=\"t\" protocol=\"6\" portType=\"0\"/></ConnectionTypes>"
             "<PayloadFilters><PayloadFilter id=\"1\" name=\"f\" connectionTypeId=\"7\"/></PayloadFilters>"
             "<SslHostConfigurations><SslHostConfiguration id=\"5\" name=\"s\" portType=\"1\" ports=\"443\"/>"
             "</SslHostConfigurations>"
             "<SecurityProfile><PayloadFilterAssignment filterId=\"1\" allInterfaces=\"true\"/>"
             "<PayloadFilterAssignment filterId=\"1\" interfaceId=\"77\"/>"
             "<PayloadFilterAssignment filterId=\"9\" allInterfaces=\"true\"/></SecurityProfile>");
    LogCapture log;
    bool result = true;
    EXPECT_EQ(w.Update(result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(log.Count("2022|f|${payloadFilter}|77|0|0"), 1u);
    EXPECT_EQ(log.Count("2020|9|${payloadFilter}"), 1u);
}

TEST(payload_writer, ssl_host_configurations)
{
    Writer w(std::string(kInterfaces) +
             "<PortLists><PortList id=\"30\" name=\"p\" items=\"443, 8443-8444\"/></PortLists>"
             "<SslHostConfigurations>"
             "<SslHostConfiguration id=\"5\" name=\"s&quot;\" portType=\"3\" portListId=\"30\" "
             "specificIp=\"10.0.0.1&quot; x=&quot;\"/>"
             "<SslHostConfiguration id=\"6\" name=\"all\" allInterfaces=\"true\" portType=\"1\" ports=\"993\"/>"
             "<SslHostConfiguration id=\"8\" name=\"gone\" portType=\"3\" portListId=\"31\"/>"
             "</SslHostConfigurations>"
             "<SslHostConfigurationAssignments>"
             "<SslHostConfigurationAssignment sslHostConfigurationId=\"5\" interfaceId=\"1\"/>"
             "<SslHostConfigurationAssignment sslHostConfigurationId=\"5\" interfaceId=\"2\"/>"
             "<SslHostConfigurationAssignment sslHostConfigurationId=\"6\" interfaceId=\"2\"/>"
             "<SslHostConfigurationAssignment sslHostConfigurationId=\"5\" interfaceId=\"3\"/>"
             "</SslHostConfigurationAssignments>");
    LogCapture log;
    bool result = true;
    EXPECT_EQ(w.Update(result),
              "\t<sslConfig id=\"5\" name=\"s&quot;\" port=\"443\" interfaces=\"0x6\" "
              "specificIP=\"10.0.0.1&quot; x=&quot;\" more = \"1\" />\n"
              "\t<sslConfig id=\"5\" name=\"s&quot;\" port=\"8443-8444\" interfaces=\"0x6\" "
              "specificIP=\"10.0.0.1&quot; x=&quot;\" />\n"
              "\t<sslConfig id=\"6\" name=\"all\" port=\"993\" />\n");
    EXPECT_FALSE(result);
    EXPECT_EQ(log.Count("2021|31|${portList}|gone|${sslHostConfiguration}"), 1u);
}

// Rule texts reach the document as the manager's bytes, markup and bytes
// that are not UTF-8 included; a text that does not decode counts as absent.
TEST(payload_writer, rule_text_bytes_pass_unchanged)
{
    const std::string rule = std::string("<rule pat=\"\\x00|ff|\">&amp; \xff\xfe</rule>");
    Writer w("<ConnectionTypes><ConnectionType id=\"7\" name=\"t\" protocol=\"6\" portType=\"0\"/></ConnectionTypes>"
             "<PayloadFilters><PayloadFilter id=\"1\" name=\"f\" connectionTypeId=\"7\"" +
             RuleText(rule) +
             "/><PayloadFilter id=\"2\" name=\"g\" connectionTypeId=\"7\" ruleText=\"not base64!\"/>"
             "</PayloadFilters>" +
             Profile({1, 2}));
    std::string text = w.Update();
    EXPECT_NE(text.find("id=\"1\" name=\"f\">\n  " + rule + "\n </PayloadFilter>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("id=\"2\" name=\"g\">\n  \n </PayloadFilter>\n"), std::string::npos) << text;
}
