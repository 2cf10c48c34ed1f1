// The traffic event logger: record texts, which records are logged, the
// settings it takes from the configuration, its syslog and CEF messages,
// and the conversion of legacy files.
#include "MpnpFixture.h"
#include "UdpListener.h"
#include "logreader/CefRules.h"

#include <unistd.h>

using namespace logtest;
using ZRAgent::CLogMpnpThreadAccess;

namespace {

struct Mpnp : MpnpFixture {
    std::string Text(const Record& r) { return CLogMpnpThreadAccess::Text(*log, r); }
    std::string Syslog(int format, const Record& r)
    {
        std::string line;
        EXPECT_TRUE(CLogMpnpThreadAccess::Syslog(*log, format, r, line));
        return line;
    }
};

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

TEST_F(Mpnp, record_texts_have_25_columns)
{
    struct Case {
        const char* name;
        Record record;
        std::string text;
    } cases[] = {
        {"IPv4 TCP with Ethernet", Ipv4Tcp(),
         "f, 1, 0, 00 11 22 33 44 55, IP, 00 11 22 33 44 55, AA BB CC DD EE FF, TCP, ACK SYN DF=1, 10.0.0.1, 1234, "
         "10.0.0.2, 80, 60, 1, 0, 50, 0, , 0, 0, 0, 7, , "},
        {"IPv6 UDP without Ethernet", Ipv6Udp(),
         "f, 0, 1, , IPv6, , , UDP, , 0:0:0:0:0:0:0:1, 53, 0:0:0:0:0:0:0:1, 5353, 0, 0, 0, 0, 0, , 0, 0, 0, 0, , "},
        {"ICMP has no ports", Icmp(),
         "f, 0, 1, , IP, , , ICMP, Type:8 Code:0, 192.168.7.1, , 192.168.7.2, , 0, 0, 123, 0, 0, , 0, 0, 0, 0, , "},
        {"fragment reason", Fragment(),
         "f, 0, 1, , IP, , , ICMP, DF=0 MF=1 FragOffs=128 IPTotalLen=60, 192.168.7.1, , 192.168.7.2, , 0, 0, 110, 0, "
         "0, , 0, 0, 0, 0, , "},
        {"payload note of 20 bytes shows 16", Payload("ABCDEFGHIJKLMNOPQRST"),
         "d, 1, 0, 00 11 22 33 44 55, IP, 00 11 22 33 44 55, AA BB CC DD EE FF, TCP, ACK SYN DF=1, 10.0.0.1, 1234, "
         "10.0.0.2, 80, 60, 1, -1, 7, 0, 4142434445464748494A4B4C4D4E4F50, 2, 300, 0, 7, , "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Text(c.record)) << c.name;
}

TEST_F(Mpnp, packet_data_is_never_cut_and_never_read_beyond_what_was_handed_over)
{
    std::string data(2048, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    Record full = Ipv4Tcp();
    full.Put8(kDataFlags, kDfData).Put16(kDataLen, 2048).Put16(kDataLogId, 9).Data(data);
    std::string text = Text(full);
    EXPECT_GT(text.size(), 1024u);
    EXPECT_EQ(", 0, 8, 7, 9, " + Hex(data), text.substr(text.find(", 0, 8, 7, 9, ")));
    // The header announces 100 bytes, 10 were handed over.
    Record cut = Ipv4Tcp();
    cut.Put8(kDataFlags, kDfData).Put16(kDataLen, 100).Data(data.substr(0, 10));
    text = Text(cut);
    EXPECT_EQ(Hex(data.substr(0, 10)), text.substr(text.rfind(", ") + 2));
    // Data in an earlier record: its id, no data.
    Record earlier = Ipv4Tcp();
    earlier.Put8(kDataFlags, kDfDataEarlier).Put16(kDataLogId, 4);
    text = Text(earlier);
    EXPECT_EQ(", 0, 16, 7, 4, ", text.substr(text.size() - 15));
}

TEST_F(Mpnp, agent_signals_scan_records_ignored_and_excluded_records_are_not_logged)
{
    config->SetConfig("<SecurityConfiguration><IPLists><IPList id=\"10\" name=\"quiet\" items=\"10.0.0.0/8\"/></IPLists>"
                      "<AgentConfiguration/><PacketFilterLogSettings fileSize=\"2\" fileCount=\"3\" ipListId=\"10\" "
                      "cacheSize=\"5\" cacheTime=\"120000\" secondCacheTime=\"20000\"/></SecurityConfiguration>",
                      9);
    EXPECT_FALSE(CLogMpnpThreadAccess::Logged(*log, Ipv4Tcp())) << "source 10.0.0.1 is excluded";
    EXPECT_EQ(2, log->GetMaxFileSize());
    EXPECT_EQ(2, log->GetNumberOfOldCopies());
    uint64_t records = 0;
    uint32_t age = 0, idle = 0;
    log->GetCacheParameters(records, age, idle);
    EXPECT_EQ(5u, records);
    EXPECT_EQ(120000u, age);
    EXPECT_EQ(20000u, idle);

    EXPECT_TRUE(CLogMpnpThreadAccess::Logged(*log, Icmp()));
    struct Case {
        int16_t reason;
        uint8_t flags;
        uint32_t vm;
    } cases[] = {{-5000, 0, 1}, {-5010, 0, 2}, {10000, 0, 2}, {10001, 0, 2}, {-3, kDfIgnore, 2}, {0, kDfIgnore, 2}};
    for (const Case& c : cases) {
        Record r = Icmp();
        r.Put16(kReason, static_cast<uint16_t>(c.reason)).Put8(kDataFlags, c.flags);
        EXPECT_FALSE(CLogMpnpThreadAccess::Logged(*log, r)) << c.reason;
        EXPECT_EQ(c.vm, CAgentAppTestAccess::VmProtection(*harness->app)) << c.reason;
    }
}

TEST_F(Mpnp, plain_and_cef_firewall_messages)
{
    Record r = Ipv4Tcp();
    EXPECT_EQ("REASON=PKT:50 HOSTID=0 act=Deny IN= OUT= MAC=AABBCCDDEEFF:001122334455:08:00 SRC=10.0.0.1 "
              "DST=10.0.0.2 LEN=60 DF FRAG=0 PROTO=TCP SPT=1234 DPT=80 RES=0x00 ACK SYN CNT=1",
              Syslog(0, r));
    const std::string cef = Syslog(1, r);
    EXPECT_EQ(0u, cef.find("CEF:0|")) << cef;
    EXPECT_NE(std::string::npos, cef.find("|9.0.0.3500|21|50|5|cn1=0")) << cef;
    EXPECT_EQ(std::string::npos, cef.find(" act=")) << "level 1 has no action";
    EXPECT_NE(std::string::npos, cef.find(" dmac=AABBCCDDEEFF smac=001122334455 src=10.0.0.1 dst=10.0.0.2 out=60 "
                                          "cs3=DF 0 proto=TCP spt=1234 dpt=80 cs2=0x00 ACK SYN cnt=1"))
        << cef;
    const std::string labelled = Syslog(2, r);
    for (const char* part : {" act=Deny", " VeltraneQvFrameType=IP", " cs3Label=Fragmentation Bits",
                             " cs2Label=TCP Flags"})
        EXPECT_NE(std::string::npos, labelled.find(part)) << part << "\n" << labelled;

    // Signature and severity by rule and action type.
    struct Case {
        uint32_t rule;
        int16_t type, reason;
        const char* head;
    } cases[] = {
        {50, 1, 0, "|21|50|5|"}, {50, 6, 0, "|20|50|0|"}, {0, 0, 123, "|123|Out Of Allowed Policy|5|"},
    };
    for (const Case& c : cases) {
        Record k = Icmp();
        k.Put32(kRuleId, c.rule).Put16(kType, static_cast<uint16_t>(c.type)).Put16(kReason, static_cast<uint16_t>(c.reason));
        EXPECT_NE(std::string::npos, Syslog(1, k).find(c.head)) << c.head << "\n" << Syslog(1, k);
    }
}

// The rule name, the interface name and the host id that a message shows
// come from the configuration installed when it is made, also when the
// look-ups are kept between records: each configuration in turn (the last
// the same as the first) shows in the next message.
TEST_F(Mpnp, messages_follow_each_installed_configuration)
{
    struct Case {
        const char* configuration;
        const char* head;
    } cases[] = {
        {"<AgentConfiguration hostId=\"7\"/><Interfaces><Interface id=\"1\" name=\"lan one\" "
         "mac=\"00:11:22:33:44:55\"/></Interfaces><PacketFilters><PacketFilter id=\"50\" name=\"deny web\" "
         "filterAction=\"2\"/></PacketFilters>",
         "REASON=PKT:deny_web HOSTID=7 act=Deny IN= OUT=lan_one MAC="},
        {"<AgentConfiguration hostId=\"8\"/><Interfaces><Interface id=\"1\" name=\"wan\" "
         "mac=\"00:11:22:33:44:55\"/></Interfaces><PacketFilters><PacketFilter id=\"50\" name=\"block\" "
         "filterAction=\"2\"/></PacketFilters>",
         "REASON=PKT:block HOSTID=8 act=Deny IN= OUT=wan MAC="},
        {"<AgentConfiguration/>", "REASON=PKT:50 HOSTID=0 act=Deny IN= OUT= MAC="},
        {"<AgentConfiguration hostId=\"7\"/><Interfaces><Interface id=\"1\" name=\"lan one\" "
         "mac=\"00:11:22:33:44:55\"/></Interfaces><PacketFilters><PacketFilter id=\"50\" name=\"deny web\" "
         "filterAction=\"2\"/></PacketFilters>",
         "REASON=PKT:deny_web HOSTID=7 act=Deny IN= OUT=lan_one MAC="},
    };
    uint32_t tick = 10;
    for (const Case& c : cases) {
        config->SetConfig(std::string("<SecurityConfiguration>") + c.configuration + "</SecurityConfiguration>", tick++);
        for (int repeat = 0; repeat < 2; ++repeat) {
            std::string line = Syslog(0, Ipv4Tcp());
            EXPECT_EQ(0u, line.find(c.head)) << line;
        }
    }
    // A configuration installed again under the same tick counts as well.
    config->SetConfig("<SecurityConfiguration><AgentConfiguration hostId=\"9\"/></SecurityConfiguration>", tick - 1);
    EXPECT_EQ(0u, Syslog(0, Ipv4Tcp()).find("REASON=PKT:50 HOSTID=9 act=Deny IN= OUT= MAC=")) << Syslog(0, Ipv4Tcp());
    // Payload rules alike.
    for (const char* name : {"web", "mail"}) {
        config->SetConfig(std::string("<SecurityConfiguration><PayloadFilters><PayloadFilter id=\"7\" name=\"") +
                              name + "\" action=\"3\"/></PayloadFilters></SecurityConfiguration>",
                          tick);
        std::string line = Syslog(0, Payload("abc"));
        EXPECT_EQ(0u, line.find("REASON=PLD:" + std::string(name) + " FWD ")) << line;
    }
}

TEST_F(Mpnp, payload_messages_with_notes_severities_and_packet_data)
{
    config->SetConfig("<SecurityConfiguration><AgentConfiguration hostId=\"42\"/><PayloadFilters>"
                      "<PayloadFilter id=\"7\" name=\"web rule\" action=\"3\" application=\"1009\"/>"
                      "<PayloadFilter id=\"8\" name=\"odd\" action=\"7\"/></PayloadFilters></SecurityConfiguration>",
                      3);
    std::string plain = Syslog(0, Payload("abc def"));
    EXPECT_EQ(0u, plain.find("REASON=PLD:web_rule FWD HOSTID=42 IN= OUT= MAC=")) << plain;
    EXPECT_NE(std::string::npos, plain.find(" CNT=1 act=Drop POS=2 SPOS=300 NOTE=abc_def FLAGS=0")) << plain;
    EXPECT_NE(std::string::npos, Syslog(0, Payload(std::string("a\x01", 2))).find(" NOTE=YQE= ")) << "Base64";

    struct Case {
        uint32_t rule;
        const char* head;
    } cases[] = {{7, "|1009|web rule|8|"}, {8, "|10|odd|9|"}, {99, "|10|99|9|"}};
    for (const Case& c : cases) {
        Record r = Payload("n");
        r.Put32(kRuleId, c.rule);
        EXPECT_NE(std::string::npos, Syslog(1, r).find(c.head)) << c.head << "\n" << Syslog(1, r);
    }
    Record data = Payload("");
    data.Put8(kDataFlags, kDfData).Put16(kDataLen, 3).Data("xyz");
    std::string labelled = Syslog(2, data);
    EXPECT_NE(std::string::npos, labelled.find(" act=Drop cn3=2 cn3Label=DPI Packet Position cs5=300")) << labelled;
    EXPECT_EQ(labelled.size() - strlen(" VeltraneQvPacketData=eHl6"), labelled.rfind(" VeltraneQvPacketData=eHl6"));
    EXPECT_EQ(std::string::npos, Syslog(1, data).find("VeltraneQvPacketData")) << "level 2 only";
}

TEST_F(Mpnp, legacy_lines_convert_to_record_texts)
{
    std::string fw = "2011/03/13, 07:06:40";
    for (int i = 2; i <= 16; ++i)
        fw += ", " + (i == 14 ? std::string("-123") : "a" + std::to_string(i));
    std::string pl = "2011/03/13, 07:06:40";
    for (int i = 2; i <= 16; ++i)
        pl += ", p" + std::to_string(i);
    struct Case {
        std::string line;
        bool payload, ok;
        std::string text;
        int64_t last, first;
    } cases[] = {
        {fw + ", 3, 1300000000, 1300000001", false, true,
         "f, a2, , a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a15, 123, 0, , , 0, 0, 0, 0, , ",
         1300000000000000, 1300000001000000},
        {pl + ", 3, 1300000000000, 1300000000", true, true,
         "d, , p2, p3, IP, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, 0, p15, p16", 1300000000000000,
         1300000000000000},
        {fw + ", x, 1300000000, 1300000001", false, false, "", 0, 0},
        {"2011/3/13, 07:06:40, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, 1, 2, 3", false, false, "", 0, 0},
        {"2011/03/13, 07:06:40, too, few, 1, 2, 3", false, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        std::string text;
        uint32_t count = 0;
        int64_t last = 0, first = 0;
        bool nonPrintable = true;
        EXPECT_EQ(c.ok, ZRAgent::ConvertLegacyLine(c.line, c.payload, text, count, last, first, nonPrintable))
            << c.line;
        EXPECT_FALSE(nonPrintable);
        if (!c.ok)
            continue;
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(3u, count);
        EXPECT_EQ(c.last, last);
        EXPECT_EQ(c.first, first);
    }
    std::string text;
    uint32_t count;
    int64_t last, first;
    bool nonPrintable = false;
    EXPECT_FALSE(ZRAgent::ConvertLegacyLine(fw + "\x01, 3, 1, 2", false, text, count, last, first, nonPrintable));
    EXPECT_TRUE(nonPrintable);
}

TEST_F(Mpnp, legacy_files_convert_once_and_bad_ones_are_set_aside)
{
    std::string fw = "2011/03/13, 07:06:40";
    for (int i = 2; i <= 16; ++i)
        fw += ", f" + std::to_string(i);
    WriteFile(LogPath("qva_mpf.1"), fw + ", 1, 1300000000, 1300000000\n");
    WriteFile(LogPath("qva_mpf"), fw + ", 2, 1300000000, 1300000000\nnot a legacy line\n");
    std::string pl = "2011/03/13, 07:06:40";
    for (int i = 2; i <= 16; ++i)
        pl += ", p" + std::to_string(i);
    WriteFile(LogPath("qva_mpld"), pl + ", 4, 1300000000, 1300000000\n");
    WriteFile(LogPath("qva_mpfile"), "not ours\n");
    EXPECT_TRUE(CLogMpnpThreadAccess::Convert(*log));
    EXPECT_EQ(-1, access(LogPath("qva_mpf.1").c_str(), F_OK)) << "clean: deleted";
    EXPECT_EQ(-1, access(LogPath("qva_mpld").c_str(), F_OK));
    EXPECT_EQ(-1, access(LogPath("qva_mpf").c_str(), F_OK));
    EXPECT_EQ("not a legacy line\n", ReadFile(LogPath("qva_bad_mpf")).substr(ReadFile(LogPath("qva_bad_mpf")).find('\n') + 1));
    EXPECT_EQ("not ours\n", ReadFile(LogPath("qva_mpfile")));
    std::vector<std::string> lines = Lines(ReadFile(LogPath("qva_mpnp")));
    ASSERT_EQ(3u, lines.size());
    // Oldest copy first, then the file, then the payload file.
    EXPECT_EQ(0u, lines[0].find("2011/03/13, 07:06:40, f, f2, , f3, "));
    EXPECT_NE(std::string::npos, lines[0].find(", 1, 1300000000000000, 1300000000000000"));
    EXPECT_NE(std::string::npos, lines[1].find(", 2, 1300000000000000, 1300000000000000"));
    EXPECT_EQ(0u, lines[2].find("2011/03/13, 07:06:40, d, , p2, p3, IP, "));
    // Nothing left to convert at the next start.
    EXPECT_TRUE(CLogMpnpThreadAccess::Convert(*log));
    EXPECT_EQ(3u, Lines(ReadFile(LogPath("qva_mpnp"))).size());
}

namespace {

// Syslog settings of the "pnp" source: enabled, to a port on 127.0.0.1.
class SyslogSource : public ZRAgent::CSyslogConfigSource
{
public:
    int port = 0, format = 0;
    uint32_t tick = 1;
    bool GetConfigurationTick(uint32_t& t) const override
    {
        t = tick;
        return true;
    }
    void GetSyslogSettings(bool& e, wxString& h, int& p, int& f, int& fmt, const wxString& source) const override
    {
        e = source == "pnp";
        h = "127.0.0.1";
        p = port;
        f = 16;
        fmt = format;
    }
    void GetHostIdentity(wxString& text, int& id) const override
    {
        text.clear();
        id = 0;
    }
    void GetTenantInfo(int& id, wxString& name) const override
    {
        id = 0;
        name.clear();
    }
    bool IsTestMode() const override { return true; }
    wxString GetVendorDisplayName() const override { return "Veltrane"; }
    wxString GetProductDisplayName() const override { return "Qorvane Agent"; }
};

using Receiver = agenttest::UdpListener;

} // namespace

// The whole pipeline of one record: a plain message with the logger's
// prefix, a CEF message without it, and nothing for an agent signal.
TEST_F(Mpnp, records_are_sent_to_syslog_plain_and_cef)
{
    Receiver receiver;
    SyslogSource source;
    source.port = receiver.port;
    ZRAgent::SetSyslogConfigSource(&source);
    log->SetCacheParameters(0, 0, 0);
    Record r = Ipv4Tcp();
    ZRAgent::CLoggerThreadAccess::Record(*log, r.data(), r.size());
    std::string plain = receiver.Next();
    EXPECT_EQ(0u, plain.find("<134>Mar 13 07:06:40 ")) << plain;
    EXPECT_NE(std::string::npos, plain.find(" qva_mpnp: REASON=PKT:50 HOSTID=0 act=Deny ")) << plain;

    source.format = 1;
    source.tick = 2;
    ZRAgent::CLoggerThreadAccess::Record(*log, r.data(), r.size());
    std::string cef = receiver.Next();
    EXPECT_NE(std::string::npos, cef.find(" CEF:0|Veltrane|Qorvane Agent|9.0.0.3500|21|50|5|cn1=0 dmac=")) << cef;
    EXPECT_EQ(std::string::npos, cef.find("qva_mpnp:"));

    Record vm = Icmp();
    vm.Put16(kReason, static_cast<uint16_t>(-5000));
    ZRAgent::CLoggerThreadAccess::Record(*log, vm.data(), vm.size());
    EXPECT_EQ("<none>", receiver.Next());
    EXPECT_EQ(2u, Lines(ReadFile(LogPath("qva_mpnp"))).size()) << "the signal has no line either";
    ZRAgent::SetSyslogConfigSource(nullptr);
}

// Within a burst the messages and the event lines are held; the burst's
// end sends and writes all of them, also when its last record is one that
// is not logged.
TEST_F(Mpnp, a_burst_is_sent_and_written_whole_at_its_end)
{
    Receiver receiver;
    SyslogSource source;
    source.port = receiver.port;
    ZRAgent::SetSyslogConfigSource(&source);
    log->SetCacheParameters(0, 0, 0);
    Record vm = Icmp();
    vm.Put16(kReason, static_cast<uint16_t>(-5000));
    for (const Record* last : {static_cast<const Record*>(&vm), static_cast<const Record*>(nullptr)}) {
        std::vector<Record> burst;
        for (uint16_t port = 1; port <= 3; ++port) {
            burst.push_back(Ipv4Tcp());
            burst.back().Net16(kTransport, port);
        }
        const size_t linesBefore = Lines(ReadFile(LogPath("qva_mpnp"))).size();
        for (size_t i = 0; i < burst.size(); ++i) {
            if (i + 1 < burst.size() || last != nullptr)
                ZRAgent::CLoggerThreadAccess::RecordOfBurst(*log, burst[i].data(), burst[i].size());
            else
                ZRAgent::CLoggerThreadAccess::Record(*log, burst[i].data(), burst[i].size());
        }
        if (last != nullptr) {
            EXPECT_EQ(linesBefore, Lines(ReadFile(LogPath("qva_mpnp"))).size()) << "held within the burst";
            ZRAgent::CLoggerThreadAccess::Record(*log, last->data(), last->size());
        }
        for (uint16_t port = 1; port <= 3; ++port) {
            std::string message = receiver.Next();
            EXPECT_NE(std::string::npos, message.find(" SPT=" + std::to_string(port) + " ")) << message;
        }
        EXPECT_EQ("<none>", receiver.Next());
        EXPECT_EQ(linesBefore + 3, Lines(ReadFile(LogPath("qva_mpnp"))).size());
    }
    ZRAgent::SetSyslogConfigSource(nullptr);
}

TEST_F(Mpnp, cef_messages_keep_the_cef_rules_with_names_and_notes_that_need_escapes)
{
    config->SetConfig("<SecurityConfiguration><AgentConfiguration hostId=\"7\" hostIdentity=\"h|=1\"/>"
                      "<PacketFilters><PacketFilter id=\"50\" name=\"deny a|b=c\\d\" filterAction=\"2\"/></PacketFilters>"
                      "<PayloadFilters><PayloadFilter id=\"7\" name=\"x|y\" action=\"2\" application=\"9|9\"/>"
                      "</PayloadFilters></SecurityConfiguration>",
                      4);
    Record firewall = Ipv4Tcp();
    Record payload = Payload("k=v\\w");
    payload.Put8(kDataFlags, kDfData).Put16(kDataLen, 2).Data("\x01\x02");
    for (int format : {1, 2}) {
        for (const Record* r : {&firewall, &payload}) {
            std::string line = Syslog(format, *r);
            EXPECT_EQ("", CefFault(line)) << line;
        }
    }
    EXPECT_NE(std::string::npos, Syslog(1, firewall).find("|21|deny a\\|b=c\\\\d|5|")) << Syslog(1, firewall);
    EXPECT_NE(std::string::npos, Syslog(1, payload).find(" cs1=k\\=v\\\\w")) << Syslog(1, payload);
    EXPECT_NE(std::string::npos, Syslog(1, payload).find("|9\\|9|x\\|y|6|")) << Syslog(1, payload);
    // The checker itself refuses what the rules forbid.
    EXPECT_NE("", CefFault("CEF:0|a|b|c|d|e|5|k=v=w"));
    EXPECT_NE("", CefFault("CEF:0|a|b|c|d|e|11|k=v"));
    EXPECT_NE("", CefFault("CEF:0|a|b|c|d|e"));
    EXPECT_EQ("", CefFault("CEF:0|a\\|b|c|d|e|f|3|k=v w x=y\\=z"));
}
