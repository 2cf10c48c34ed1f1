// The packet writer over a small synthetic configuration: its settings,
// stateful configurations, standby adapter and packet filters as golden
// texts, and a document compiled by the real qvc.
#include "LogCapture.h"
#include "WriterFixture.h"
#include "PacketDriverInterface.h"

#include "qvacore/Execute.h"
#include "qvx_image.h"
#include "rpc/PacketEngine.h"
#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/mstream.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

using namespace ZRAgent;
using qva::test::ReadFile;

namespace {

struct Writer : WriterConfig
{
    CPacketDriverInterface packet;

    explicit Writer(const std::string& body) : WriterConfig(body)
    {
        packet.SetListenPort(4118);
        packet.SetIni(&ini);
    }

    template <typename Write> std::string Text(Write write) { return StreamText(write); }
    std::string PreUpdate()
    {
        return Text([&](wxSecureTextOutputStream& out) { EXPECT_TRUE(packet.PreUpdate(config, out)); });
    }
    // PreUpdate (for the assignment maps' reset), Update, PostUpdateCleanup.
    std::string Update(bool& result)
    {
        PreUpdate();
        std::string text =
            Text([&](wxSecureTextOutputStream& out) { result = packet.Update(config, HostInterfaces(config), out); });
        EXPECT_TRUE(packet.PostUpdateCleanup());
        return text;
    }
};

uint32_t Le32(const std::string& b, size_t off)
{
    return static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8 |
           static_cast<uint8_t>(b[off + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[off + 3])) << 24;
}

} // namespace

// agentPort: the update port only when the manager gave one (not 0), then
// the listen port when direct communication is allowed (the default).
TEST(packet_writer, agent_port)
{
    struct Case
    {
        const char* agent;
        const char* expected; // empty: no line
    } cases[] = {
        {"", "4118"},
        {"relayPort=\"4122\"", "4122, 4118"},
        {"relayPort=\"0\"", "4118"},
        {"allowDirectCommunication=\"false\"", ""},
        {"relayPort=\"0\" allowDirectCommunication=\"false\"", ""},
        {"relayPort=\"4122\" allowDirectCommunication=\"false\"", "4122"},
    };
    for (const auto& c : cases) {
        Writer w(std::string("<AgentConfiguration ") + c.agent + "/>");
        std::string expected = c.expected[0] ? Setting("agentPort", c.expected) : "";
        EXPECT_EQ(w.PreUpdate(), expected) << c.agent;
    }
}

// managerPort and standbyDestIp: ports sorted without repeats (no port:
// 4120), the first host with an IPv4 address, resolved before the lock
// only (numeric hosts and "localhost": no DNS).
TEST(packet_writer, manager_port_and_standby_destination)
{
    struct Case
    {
        const char* agent;
        bool prepare;
        const char* ports; // null: neither line
        const char* standby;
    } cases[] = {
        {"heartbeatSeconds=\"600\" managerUrl=\"https://10.0.0.1:4120/,https://10.0.0.2:443/a,"
         "https://10.0.0.1:4120,https://10.0.0.3\"",
         true, "443,4120", "16777226"},
        {"heartbeatSeconds=\"600\" managerUrl=\"https://nohost:/,https://localhost:4119/\"", true, "4119", "16777343"},
        {"heartbeatSeconds=\"600\" managerUrl=\"https://[::ffff:10.0.0.1]:4119/\"", true, "4119", "16777226"},
        {"heartbeatSeconds=\"600\" managerUrl=\"https://[2001:db8::1]:4119/,https://10.0.0.1\"", true, "4119,4120",
         "16777226"},
        {"heartbeatSeconds=\"600\" managerUrl=\"https://10.9.9.9:1/\" managerUrl2=\"https://10.0.0.1:2/\"", true, "2",
         "16777226"},
        {"heartbeatSeconds=\"600\" managerUrl=\"https://10.0.0.1:4120/\"", false, "4120", "0"},
        {"heartbeatSeconds=\"0\" managerUrl=\"https://10.0.0.1:4120/\"", true, nullptr, nullptr},
        {"heartbeatSeconds=\"600\"", true, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Writer w(std::string("<AgentConfiguration allowDirectCommunication=\"false\" ") + c.agent + "/>");
        const QvaCore::XMLObject* agent = w.config.GetAgentConfiguration();
        wxString url = agent->GetAttribute("managerUrl2");
        if (url.empty())
            url = agent->GetAttribute("managerUrl");
        if (c.prepare)
            w.packet.PrepareUnlocked(url, static_cast<int>(agent->GetAttributeInt("heartbeatSeconds")));
        std::string expected = c.ports ? Setting("managerPort", c.ports) + Setting("standbyDestIp", c.standby) : "";
        EXPECT_EQ(w.PreUpdate(), expected) << c.agent;
        EXPECT_EQ(w.PreUpdate(), c.ports ? Setting("managerPort", c.ports) + Setting("standbyDestIp", "0") : "")
            << "the resolved addresses serve one document only: " << c.agent;
    }
}

// The 71 settings: manager values in the record's order (durations from
// 100-ns units to ms), the ini text overriding only the attributes it
// names, and an ini text that does not parse as the record's attributes
// logged and ignored.
TEST(packet_writer, settings_and_ini_override)
{
    const std::string manager =
        Setting("TIMEOUTFRAGMENT", "60000") + Setting("logsPerSec", "100") + Setting("standby", "true");
    struct Case
    {
        const char* ini; // null: no ini value
        std::string expected;
        bool logsError;
    } cases[] = {
        {nullptr, manager, false},
        {"logsPerSec=\"5\"",
         Setting("TIMEOUTFRAGMENT", "60000") + Setting("logsPerSec", "5") + Setting("standby", "true"), false},
        {"TIMEOUTCLOSED=\"20000\" standby=\"0\"",
         Setting("TIMEOUTFRAGMENT", "60000") + Setting("TIMEOUTCLOSED", "2") + Setting("logsPerSec", "100") +
             Setting("standby", "false"),
         false},
        {"logsPerSec=5", manager, true},
        {"logsPerSec=\"many\"", manager, true},
        {"standby=\"maybe\"", manager, true},
        {"agentPort=\"1\"", manager, true},
        {"logsPerSec=\"5\" /><x a=\"1\"", manager, true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Writer w("<AgentConfiguration allowDirectCommunication=\"false\"/>"
                 "<PacketFilterSetting standby=\"true\" logsPerSec=\"100\" TIMEOUTFRAGMENT=\"600000000\" "
                 "agentPort=\"9\"/>");
        if (c.ini != nullptr)
            w.ini.Write(CPacketDriverInterface::s_IniSettingsKey, c.ini);
        EXPECT_EQ(w.PreUpdate(), c.expected) << (c.ini ? c.ini : "no ini");
        EXPECT_EQ(log.Count("parsing the ini value \"PacketFilterSettings\" failed"), c.logsError ? 1u : 0u)
            << (c.ini ? c.ini : "no ini");
    }
}

// A manager value that does not fit its kind is left out, with an error
// that names the setting but not its value (the standby secrets are
// settings).
TEST(packet_writer, manager_setting_of_the_wrong_kind)
{
    LogCapture log;
    Writer w("<AgentConfiguration allowDirectCommunication=\"false\"/>"
             "<PacketFilterSetting standbySecret1=\"s3cr3t\" logsPerSec=\"7\"/>");
    EXPECT_EQ(w.PreUpdate(), Setting("logsPerSec", "7"));
    EXPECT_EQ(log.Count("packet-filter setting standbySecret1: the value is not of its kind"), 1u);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST(packet_writer, setting_names_are_the_compilers)
{
    // Every declared setting is written when present: the compiler
    // takes each without a note (checked by compiling them all).
    ZRRpc::CPacketFilterSetting all;
    std::string attributes;
    for (size_t i = 0; i < all.GetAttributeCount(); ++i) {
        const char* value = all.GetAttributeKind(i) == QvaCore::AttributeKind::Flag ? "false" : "20000";
        attributes += " " + all.GetAttributeName(i).utf8_string() + "=\"" + value + "\"";
    }
    ASSERT_EQ(all.GetAttributeCount(), 71u);
    Writer w("<AgentConfiguration/><PacketFilterSetting" + attributes + "/>");
    std::string text = "<fset>\n" + w.PreUpdate() + "</fset>\n";
    qva::test::TempDir tmp("qva-pkt-");
    std::ofstream(tmp.path() + "/config.xml") << text;
    std::string output;
    QvaCore::ExecuteResult r = QvaCore::RunProgram(
        QVC_BIN, {"-r", "-c", tmp.path() + "/config.xml", "-o", tmp.path() + "/config.bin"}, output, true);
    EXPECT_EQ(r.exitStatus, 0) << output;
    EXPECT_EQ(output.find("unrecognised system setting"), std::string::npos) << output;
    EXPECT_EQ(output.find("not a number"), std::string::npos) << output;
}

// Stateful configurations: global first, then each host interface with a
// driver index, chosen by host-specific, profile-specific, host-all and
// profile-all assignments in that order; disabled ones never match.
TEST(packet_writer, stateful_configuration_search)
{
    const std::string configs = "<StatefulConfigurations>"
                                "<StatefulConfiguration id=\"30\" name=\"strict\" DenyFragmentedPackets=\"true\" "
                                "IncomingConnectionLimit=\"100\" comment=\"not printed\"/>"
                                "<StatefulConfiguration id=\"31\" name=\"open\" EnableTCPStatefulInspection=\"false\"/>"
                                "<StatefulConfiguration id=\"32\" name=\"a&amp;b\"/>"
                                "</StatefulConfigurations>";
    auto line = [](int index, const std::string& config, const std::string& attributes) {
        return " <InterfaceConfig interface=\"" + std::to_string(index) + "\" statefulConfiguration=\"" + config +
               "\"" + attributes + "/>\n";
    };
    const std::string strict0 =
        " id=\"30\" name=\"eth0\" DenyFragmentedPackets=\"true\" IncomingConnectionLimit=\"100\"";
    const std::string strict1 =
        " id=\"30\" name=\"eth1\" DenyFragmentedPackets=\"true\" IncomingConnectionLimit=\"100\"";
    struct Case
    {
        const char* name;
        std::string profile, host, expected;
        bool result;
    } cases[] = {
        {"host by type, profile for all", "<StatefulConfigurationAssignment filterId=\"31\" allInterfaces=\"true\"/>",
         "<StatefulConfigurationAssignment filterId=\"30\" interfaceTypeId=\"8\"/>",
         line(0, "open", " id=\"31\" name=\"global\" EnableTCPStatefulInspection=\"false\"") +
             line(1, "open", " id=\"31\" name=\"eth0\" EnableTCPStatefulInspection=\"false\"") +
             line(2, "strict", strict1),
         true},
        {"host specific before profile specific",
         "<StatefulConfigurationAssignment filterId=\"31\" interfaceId=\"1\"/>",
         "<StatefulConfigurationAssignment filterId=\"30\" interfaceId=\"1\"/>", line(1, "strict", strict0), true},
        {"profile specific before host for all", "<StatefulConfigurationAssignment filterId=\"30\" interfaceId=\"1\"/>",
         "<StatefulConfigurationAssignment filterId=\"31\" allInterfaces=\"true\"/>",
         line(0, "open", " id=\"31\" name=\"global\" EnableTCPStatefulInspection=\"false\"") +
             line(1, "strict", strict0) +
             line(2, "open", " id=\"31\" name=\"eth1\" EnableTCPStatefulInspection=\"false\""),
         true},
        {"disabled assignments skipped",
         "<StatefulConfigurationAssignment filterId=\"30\" interfaceId=\"1\" disabled=\"true\"/>"
         "<StatefulConfigurationAssignment filterId=\"30\" allInterfaces=\"true\" disabled=\"true\"/>",
         "", "", true},
        {"names escaped", "<StatefulConfigurationAssignment filterId=\"32\" interfaceId=\"2\"/>", "",
         line(2, "a&amp;b", " id=\"32\" name=\"eth1\""), true},
        {"missing configuration", "<StatefulConfigurationAssignment filterId=\"39\" interfaceId=\"2\"/>", "", "",
         false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        Writer w(kInterfaces + configs + "<SecurityProfile>" + c.profile + "</SecurityProfile>" +
                 "<HostFilters><HostFilter id=\"1\">" + c.host + "</HostFilter></HostFilters>");
        std::string text = w.Text([&](wxSecureTextOutputStream& out) {
            EXPECT_EQ(w.packet.StatefulConfigurationsToXML(w.config, out, HostInterfaces(w.config)), c.result)
                << c.name;
        });
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(log.Count("2020|39|${statefulFilter}"), c.result ? 0u : 1u) << c.name;
    }
}

// standbyAdapter: the first connected interface with a driver index and a
// standby device key.
TEST(packet_writer, standby_adapter)
{
    struct Case
    {
        const char* name;
        std::string interfaces;
        const char* expected; // null: no line
    } cases[] = {
        {"first with key and index", kInterfaces, "2"},
        {"not connected skipped",
         "<Interfaces><Interface id=\"2\" mac=\"00:11:22:33:44:02\" standbyDeviceKey=\"5\" notConnected=\"true\"/>"
         "<Interface id=\"1\" mac=\"00:11:22:33:44:01\" standbyDeviceKey=\"4\"/></Interfaces>",
         "1"},
        {"no driver index",
         "<Interfaces><Interface id=\"3\" mac=\"00:11:22:33:44:03\" standbyDeviceKey=\"6\"/></Interfaces>", nullptr},
        {"no key", "<Interfaces><Interface id=\"1\" mac=\"00:11:22:33:44:01\"/></Interfaces>", nullptr},
    };
    for (const auto& c : cases) {
        Writer w(c.interfaces);
        bool result = false;
        std::string text = w.Update(result);
        EXPECT_TRUE(result) << c.name;
        std::string expected = (c.expected ? Setting("standbyAdapter", c.expected) : "") +
                               Setting("allowEncryptedDataCollection", "false") + " <PacketEngine>\n </PacketEngine>\n";
        EXPECT_EQ(text, expected) << c.name;
    }
}

// The packet engine part: lists, schedules and logging policies as the
// compiler reads them (undeclared attributes and children left out), then
// address-bound copies and interface-bound filters.
TEST(packet_writer, packet_engine_golden_text)
{
    const std::string week(168, '1');
    LogCapture log;
    Writer w(std::string(kInterfaces) +
             "<IPLists><IPList id=\"10\" name=\"servers\" items=\"10.0.0.0/8\" note=\"x\"/></IPLists>"
             "<MacLists><MacList id=\"20\" name=\"gw\" items=\"00:11:22:33:44:55\"/></MacLists>"
             "<PortLists><PortList id=\"30\" name=\"web\" items=\"80,443\"/></PortLists>"
             "<Schedules><Schedule id=\"40\" name=\"always\" hourOfWeek=\"" +
             week +
             "\" bits=\"old\"/></Schedules>"
             "<LoggingPolicies><LoggingPolicy id=\"50\" name=\"p\" priority=\"1\">"
             "<Field rank=\"1\" name=\"DestPort\" value=\"80\" extra=\"1\"/></LoggingPolicy></LoggingPolicies>"
             "<PacketFilters>"
             "<PacketFilter id=\"100\" name=\"web &lt;in&gt;\" filterAction=\"1\" priority=\"2\" packetDirection=\"1\" "
             "protocol=\"6\" action=\"1\" interfaces=\"0x1\">"
             "<SourceInfo ipListId=\"10\"/><DestInfo ports=\"80\" comment=\"c\"/><Extra a=\"1\"/></PacketFilter>"
             "<PacketFilter id=\"101\" name=\"ssh\" filterAction=\"2\" packetDirection=\"1\">"
             "<DestInfo ip=\"0.0.0.0\" ipListId=\"10\" ipNot=\"true\" ports=\"22\"/></PacketFilter>"
             "<PacketFilter id=\"102\" name=\"dns\" filterAction=\"2\" packetDirection=\"2\">"
             "<SourceInfo ports=\"53\"/></PacketFilter>"
             "<PacketFilter id=\"103\" name=\"nowhere\" filterAction=\"2\"/>"
             "<PacketFilter id=\"104\" name=\"out\" filterAction=\"2\" packetDirection=\"2\"/>"
             "</PacketFilters>"
             "<SecurityProfile><PacketFilterAssignment filterId=\"100\" allInterfaces=\"true\"/></SecurityProfile>"
             "<HostFilters><HostFilter id=\"1\">"
             "<PacketFilterAssignment filterId=\"100\" interfaceId=\"2\"/>"
             "<PacketFilterAssignment filterId=\"101\" interfaceAddressId=\"12\"/>"
             "<PacketFilterAssignment filterId=\"101\" interfaceAddressId=\"11\"/>"
             "<PacketFilterAssignment filterId=\"102\" interfaceId=\"2\"/>"
             "<PacketFilterAssignment filterId=\"102\" interfaceId=\"1\" disabled=\"true\"/>"
             "<PacketFilterAssignment filterId=\"103\" interfaceId=\"3\"/>"
             "<PacketFilterAssignment filterId=\"104\" interfaceAddressId=\"11\"/>"
             "<PacketFilterAssignment filterId=\"999\" allInterfaces=\"true\"/>"
             "</HostFilter></HostFilters>"
             "<AgentConfiguration allowEncryptedDataCollection=\"true\"/>");
    bool result = false;
    std::string text = w.Update(result);
    EXPECT_TRUE(result) << "a missing packet filter does not fail the update";
    EXPECT_EQ(log.Count("2020|999|${packetFilter}"), 1u);
    EXPECT_EQ(text, Setting("standbyAdapter", "2") + Setting("allowEncryptedDataCollection", "true") +
                        " <PacketEngine>\n"
                        "  <IPList id=\"10\" name=\"servers\" items=\"10.0.0.0/8\"/>\n"
                        "  <MacList id=\"20\" name=\"gw\" items=\"00:11:22:33:44:55\"/>\n"
                        "  <PortList id=\"30\" name=\"web\" items=\"80,443\"/>\n"
                        "  <Schedule id=\"40\" name=\"always\" hourOfWeek=\"" +
                        week +
                        "\"/>\n"
                        "  <LoggingPolicy id=\"50\" name=\"p\" priority=\"1\">\n"
                        "   <Field rank=\"1\" name=\"DestPort\" value=\"80\"/>\n"
                        "  </LoggingPolicy>\n"
                        // one copy per address, the incoming filter's destination replaced
                        "  <PacketFilter id=\"101\" name=\"ssh\" filterAction=\"2\" packetDirection=\"1\">\n"
                        "   <DestInfo ip=\"192.168.1.10\" ipNot=\"false\" ipType=\"1\" ports=\"22\"/>\n"
                        "  </PacketFilter>\n"
                        "  <PacketFilter id=\"101\" name=\"ssh\" filterAction=\"2\" packetDirection=\"1\">\n"
                        "   <DestInfo ip=\"192.168.1.11\" ipNot=\"false\" ipType=\"1\" ports=\"22\"/>\n"
                        "  </PacketFilter>\n"
                        // an outgoing filter's source, added when it had none
                        "  <PacketFilter id=\"104\" name=\"out\" filterAction=\"2\" packetDirection=\"2\">\n"
                        "   <SourceInfo ip=\"192.168.1.10\" ipNot=\"false\" ipType=\"1\"/>\n"
                        "  </PacketFilter>\n"
                        // all interfaces and interface 2: once, without a mask
                        "  <PacketFilter id=\"100\" name=\"web &lt;in&gt;\" filterAction=\"1\" priority=\"2\" "
                        "packetDirection=\"1\" protocol=\"6\">\n"
                        "   <SourceInfo ipListId=\"10\"/>\n"
                        "   <DestInfo ports=\"80\"/>\n"
                        "  </PacketFilter>\n"
                        // interface 2 only (the disabled assignment to 1 skipped);
                        // filter 103 is on an interface without driver index
                        "  <PacketFilter interfaces=\"0x4\" id=\"102\" name=\"dns\" filterAction=\"2\" "
                        "packetDirection=\"2\">\n"
                        "   <SourceInfo ports=\"53\"/>\n"
                        "  </PacketFilter>\n"
                        " </PacketEngine>\n");

    // The next document starts from empty assignment maps.
    w.config.RemoveChildren("SecurityProfile");
    w.config.RemoveChildren("HostFilters");
    std::string again = w.Update(result);
    EXPECT_EQ(again.find("<PacketFilter"), std::string::npos) << again;
}

// An interface assignment that names no interface of the host: event 2022
// and a failed update, the rest of the document written.
TEST(packet_writer, unusable_assignment_fails_the_update)
{
    LogCapture log;
    Writer w(std::string(kInterfaces) +
             "<PacketFilters><PacketFilter id=\"100\" name=\"f\" filterAction=\"2\"/></PacketFilters>"
             "<SecurityProfile><PacketFilterAssignment filterId=\"100\" interfaceId=\"77\"/>"
             "<PacketFilterAssignment filterId=\"100\" allInterfaces=\"true\"/></SecurityProfile>");
    bool result = true;
    std::string text = w.Update(result);
    EXPECT_FALSE(result);
    EXPECT_EQ(log.Count("2022|f|${packetFilter}|77|"), 1u);
    EXPECT_NE(text.find("<PacketFilter id=\"100\""), std::string::npos) << text;
}

// A document of settings, stateful configurations and the standby values,
// compiled by the real qvc: variables 60 (standbyDestIp) and 61
// (standbyAdapter) carry what the writer wrote.
TEST(packet_writer, document_compiles_with_qvc)
{
    Writer w(std::string(kInterfaces) +
             "<StatefulConfigurations><StatefulConfiguration id=\"30\" name=\"s\" DenyFragmentedPackets=\"true\"/>"
             "</StatefulConfigurations>"
             "<SecurityProfile><StatefulConfigurationAssignment filterId=\"30\" allInterfaces=\"true\"/>"
             "</SecurityProfile>"
             "<PacketFilterSetting logsPerSec=\"77\" TIMEOUTUDP=\"50000000\" standby=\"true\"/>"
             "<AgentConfiguration heartbeatSeconds=\"60\" managerUrl=\"https://10.0.0.1:4120/\" relayPort=\"4122\"/>");
    w.packet.PrepareUnlocked("https://10.0.0.1:4120/", 60);
    std::string pre = w.PreUpdate();
    bool result = false;
    std::string text = "<fset>\n" + pre + w.Text([&](wxSecureTextOutputStream& out) {
        result = w.packet.Update(w.config, HostInterfaces(w.config), out);
    }) + "</fset>\n";
    ASSERT_TRUE(result);
    EXPECT_NE(text.find("<InterfaceConfig interface=\"2\" statefulConfiguration=\"s\""), std::string::npos) << text;

    qva::test::TempDir tmp("qva-pkt-");
    std::ofstream(tmp.path() + "/config.xml") << text;
    std::string output;
    QvaCore::ExecuteResult r = QvaCore::RunProgram(
        QVC_BIN, {"-r", "-c", tmp.path() + "/config.xml", "-o", tmp.path() + "/config.bin"}, output, true);
    ASSERT_EQ(r.exitStatus, 0) << output << text;
    std::string image = ReadFile(tmp.path() + "/config.bin");
    ASSERT_GT(image.size(), 36u + 4 * 94);
    EXPECT_EQ(Le32(image, 36 + 4 * 60), 16777226u);
    EXPECT_EQ(Le32(image, 36 + 4 * 61), 2u);
    EXPECT_EQ(Le32(image, 36 + 4 * 28), 77u);
    EXPECT_EQ(Le32(image, 36 + 4 * 9), 5000u) << "TIMEOUTUDP: 100-ns units written in ms";
    EXPECT_EQ(Le32(image, 36 + 4 * 51), 1u);
}

// A policy written as the dialect page shows it (docs/security-configuration.md)
// compiles into packet rules: the deny filter with its schedule, and one
// rule per address of an address-bound filter.
TEST(packet_writer, dialect_policy_compiles_into_packet_rules)
{
    const std::string week = std::string(24, '0') + std::string(120, '1') + std::string(24, '0');
    Writer w(std::string(kInterfaces) +
             "<IPLists><IPList id=\"10\" name=\"servers\" items=\"10.0.0.0/8,192.168.1.1-192.168.1.9,2001:db8::1\"/>"
             "</IPLists>"
             "<MacLists><MacList id=\"20\" name=\"gateways\" items=\"00:11:22:33:44:55\"/></MacLists>"
             "<PortLists><PortList id=\"30\" name=\"web\" items=\"80,443,8000-8080\"/></PortLists>"
             "<Schedules><Schedule id=\"35\" name=\"office\" hourOfWeek=\"" +
             week +
             "\"/></Schedules>"
             "<LoggingPolicies><LoggingPolicy id=\"36\" name=\"l\" priority=\"1\" protocol=\"6\" frameType=\"2048\">"
             "<Field rank=\"0\" name=\"DestPort\" from=\"80\" to=\"90\"/></LoggingPolicy></LoggingPolicies>"
             "<PacketFilters>"
             "<PacketFilter id=\"50\" name=\"deny telnet\" type=\"1\" filterAction=\"2\" priority=\"2\" "
             "packetDirection=\"1\" protocol=\"6\" frameType=\"2048\" scheduleId=\"35\">"
             "<SourceInfo ipListId=\"10\" ipNot=\"false\" macListId=\"20\"/><DestInfo ports=\"23\"/>"
             "<Flags anyFlags=\"true\"/></PacketFilter>"
             "<PacketFilter id=\"51\" name=\"web\" type=\"1\" filterAction=\"1\" priority=\"2\" packetDirection=\"1\" "
             "protocol=\"6\" frameType=\"2048\"><DestInfo portListId=\"30\"/></PacketFilter>"
             "</PacketFilters>"
             "<StatefulConfigurations><StatefulConfiguration id=\"55\" name=\"strict\" "
             "EnableTCPStatefulInspection=\"true\" DenyFragmentedPackets=\"true\"/></StatefulConfigurations>"
             "<SecurityProfile><PacketFilterAssignment filterId=\"50\" allInterfaces=\"true\"/>"
             "<StatefulConfigurationAssignment filterId=\"55\" allInterfaces=\"true\"/></SecurityProfile>"
             "<HostFilters><HostFilter id=\"1\">"
             "<PacketFilterAssignment filterId=\"51\" interfaceAddressId=\"11\"/>"
             "<PacketFilterAssignment filterId=\"51\" interfaceAddressId=\"12\"/>"
             "</HostFilter></HostFilters>"
             "<AgentConfiguration/>");
    bool result = false;
    std::string pre = w.PreUpdate();
    std::string text = "<fset>\n" + pre + w.Text([&](wxSecureTextOutputStream& out) {
        result = w.packet.Update(w.config, HostInterfaces(w.config), out);
    }) + "</fset>\n";
    ASSERT_TRUE(result);

    qva::test::TempDir tmp("qva-pkt-");
    std::ofstream(tmp.path() + "/config.xml") << text;
    std::string output;
    QvaCore::ExecuteResult r = QvaCore::RunProgram(
        QVC_BIN, {"-r", "-c", tmp.path() + "/config.xml", "-o", tmp.path() + "/config.bin"}, output, true);
    ASSERT_EQ(r.exitStatus, 0) << output << text;
    std::string bytes = ReadFile(tmp.path() + "/config.bin");
    std::vector<uint64_t> image(bytes.size() / 8 + 1, 0);
    memcpy(image.data(), bytes.data(), bytes.size());
    ASSERT_EQ(qvx_read_filters(bytes.size(), image.data()), 0);
    const uint8_t* engine = static_cast<const uint8_t*>(qvx_get_ptr(image.data(), QVX_HDR_PKTENG));
    ASSERT_NE(engine, nullptr);
    const uint8_t* rules = static_cast<const uint8_t*>(qvx_get_ptr(engine, QVX_PE_RULES));
    uint32_t count = qvx_get_u32(engine, QVX_PE_COUNT(QVX_PE_RULES));
    int deny = 0, web = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rule = rules + 128 * i;
        uint32_t id = qvx_get_u32(rule, QVX_PR_ID);
        if (id == 50) {
            ++deny;
            EXPECT_EQ(qvx_get_u32(rule, QVX_PR_ACTION), 1u) << "deny";
            EXPECT_NE(qvx_get_u32(rule, QVX_PR_SCHED), 0u) << "with its schedule";
        }
        web += id == 51;
    }
    EXPECT_EQ(deny, 1);
    EXPECT_EQ(web, 2) << "one rule per assigned address";
}
