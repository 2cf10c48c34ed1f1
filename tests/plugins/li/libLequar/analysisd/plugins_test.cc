// The four plugin decoders on lines in their formats.
#include <gtest/gtest.h>

#include <cstring>

#include "../lq_case_name.h"
#include "lq_test_host.h"

extern "C" {
#include "config/config.h"
}

namespace {

// An event from a text without syslog header (the log is the whole text).
Eventinfo *event_of(const std::string &text, const char *location = "/l")
{
    Eventinfo *lf = static_cast<Eventinfo *>(_zr_calloc(1, sizeof(Eventinfo)));
    Zero_Eventinfo(lf);
    std::string msg = std::string("1:") + location + ":" + text;
    EXPECT_EQ(LQ_CleanMSG(&msg[0], lf), 0);
    return lf;
}

struct Fields {
    const char *action, *srcip, *srcport, *dstip, *dstport, *protocol;
};

struct PfCase {
    const char *name;
    const char *log;
    Fields f;
};

const PfCase kPf[] = {
    {"udp", "rule 0/0(match) pass in on em0: 10.0.0.1.5353 > 10.0.0.2.53: udp 48",
     {"pass", "10.0.0.1", "5353", "10.0.0.2", "53", "UDP"}},
    {"colon_after_rule", "rule 0/0(match): pass in on em0: 10.0.0.1.5353 > 10.0.0.2.53: udp 48",
     {"", "", "", "", "", ""}},
    {"no_port_icmp", "rule 2/0(match) block in on em0: 10.0.0.1 > 10.0.0.2: icmp: echo request",
     {"block", "10.0.0.1", "", "10.0.0.2", "", "ICMP"}},
    {"tcp", "rule 1/0(match) block out on em1: 10.0.0.1.4000 > 10.0.0.2.22: S 1:1(0) win 512",
     {"block", "10.0.0.1", "4000", "10.0.0.2", "22", "TCP"}},
    {"ends_after_colon", "rule 1/0(match) pass in on em1: 10.0.0.1.4000 > 10.0.0.2.22:",
     {"pass", "10.0.0.1", "4000", "10.0.0.2", "22", ""}},
};

LQ_CASE_PRINTS_NAME(PfCase)

class Pf : public ::testing::TestWithParam<PfCase> {};

TEST_P(Pf, fields)
{
    const PfCase &c = GetParam();
    lqt::Bare bare;
    Eventinfo *lf = event_of(c.log);
    PF_Decoder_Exec(lf);
    EXPECT_EQ(lqt::str(lf->action), c.f.action);
    EXPECT_EQ(lqt::str(lf->srcip), c.f.srcip);
    EXPECT_EQ(lqt::str(lf->srcport), c.f.srcport);
    EXPECT_EQ(lqt::str(lf->dstip), c.f.dstip);
    EXPECT_EQ(lqt::str(lf->dstport), c.f.dstport);
    EXPECT_EQ(lqt::str(lf->protocol), c.f.protocol);
    Free_Eventinfo(lf);
}

INSTANTIATE_TEST_SUITE_P(lines, Pf, ::testing::ValuesIn(kPf), LqCaseName());

TEST(plugins, symantecws_items)
{
    lqt::Bare bare;
    struct {
        const char *log, *dstuser, *srcip, *url, *id;
    } cases[] = {
        {"20090112,10=alice,11=10.0.0.9,60=http://x/y,3=123456789012", "alice", "10.0.0.9",
         "http://x/y", "3=1234567"},
        {"x,10=alice,10=bob", "alice", "", "", ""},
        // an id item at the very end: only what is there is copied
        {"x,2=1", "", "", "", "2=1"},
        {"x,2=1,10=carol", "", "", "", "2=1,10=ca"},
        {"no items here", "", "", "", ""},
    };
    for (auto &c : cases) {
        Eventinfo *lf = event_of(c.log);
        SymantecWS_Decoder_Exec(lf);
        EXPECT_EQ(lqt::str(lf->dstuser), c.dstuser) << c.log;
        EXPECT_EQ(lqt::str(lf->srcip), c.srcip) << c.log;
        EXPECT_EQ(lqt::str(lf->url), c.url) << c.log;
        EXPECT_EQ(lqt::str(lf->id), c.id) << c.log;
        Free_Eventinfo(lf);
    }
}

TEST(plugins, sonicwall_types_and_fields)
{
    lqt::Bare bare;
    SonicWall_Decoder_Init();
    struct {
        const char *log;
        int type;
        const char *status, *id, *srcip, *srcport, *dstip, *dstport, *protocol, *action, *url;
    } cases[] = {
        {"id=firewall pri=1 c=32 m=82 msg=\"scan\" src=10.0.0.5:1234:X1 dst=10.0.0.6:80:X0 n=1", 2,
         "1", "82", "10.0.0.5", "1234", "10.0.0.6", "80", "", "", ""},
        {"id=firewall pri=6 c=1024 m=97 msg=\"hit\" src=10.0.0.5:1234:X1 dst=10.0.0.6:80:X0 "
         "result=200 dstname=www.example.com arg=/index.html",
         8, "6", "200", "10.0.0.5", "1234", "10.0.0.6", "80", "", "", "www.example.com/index.html"},
        {"id=firewall pri=6 c=1024 m=537 msg=\"closed\" src=10.0.0.5:1234:X1 dst=10.0.0.6:22:X0 "
         "proto=tcp/ssh sent=1",
         3, "6", "537", "10.0.0.5", "1234", "10.0.0.6", "22", "tcp", "close", ""},
        {"id=firewall pri=6 c=1024 m=98 msg=\"ping\" src=10.0.0.5:8:X1 dst=10.0.0.6:0:X0 "
         "proto=icmp rcvd=1",
         3, "6", "98", "10.0.0.5", "8", "10.0.0.6", "0", "icmp", "pass", ""},
        {"id=firewall pri=6 c=1024 m=36 msg=\"drop\" src=10.0.0.5:8:X1 dst=10.0.0.6:0:X0", 3, "6",
         "36", "10.0.0.5", "8", "10.0.0.6", "0", "", "drop", ""},
        {"id=firewall pri=6 c=1024 m=5 msg=\"other\"", 1, "6", "5", "", "", "", "", "", "", ""},
        {"no sonicwall text", 1, "", "", "", "", "", "", "", "", ""},
    };
    for (auto &c : cases) {
        LQDecoder dec{};
        dec.type = 9;
        lq_plugin_current = &dec;
        Eventinfo *lf = event_of(c.log);
        SonicWall_Decoder_Exec(lf);
        EXPECT_EQ(dec.type, c.type) << c.log;
        EXPECT_EQ(lqt::str(lf->status), c.status) << c.log;
        EXPECT_EQ(lqt::str(lf->id), c.id) << c.log;
        EXPECT_EQ(lqt::str(lf->srcip), c.srcip) << c.log;
        EXPECT_EQ(lqt::str(lf->srcport), c.srcport) << c.log;
        EXPECT_EQ(lqt::str(lf->dstip), c.dstip) << c.log;
        EXPECT_EQ(lqt::str(lf->dstport), c.dstport) << c.log;
        EXPECT_EQ(lqt::str(lf->protocol), c.protocol) << c.log;
        EXPECT_EQ(lqt::str(lf->action), c.action) << c.log;
        EXPECT_EQ(lqt::str(lf->url), c.url) << c.log;
        Free_Eventinfo(lf);
        lq_plugin_current = nullptr;
    }
}

TEST(plugins, alert_line_rewrites_location_and_log)
{
    lqt::Bare bare;
    snprintf(__shost, sizeof(__shost), "%s", "h");
    RuleInfo rule{};
    rule.id = 100101;
    Config.rule_hash = LQHash_Create();
    LQHash_Add(Config.rule_hash, "100101", &rule);
    LQDecoder dec{};
    lq_plugin_current = &dec;

    const std::string line =
        "Jan 11 10:00:01 deb12 sshd[4242]: Failed password for root from 192.0.2.7 port 1 ssh2";
    Eventinfo *lf = event_of("Alert Level: 5; Rule: 100101 - sshd failed; Location: (agent) "
                             "10.0.0.1->/var/log/secure; srcip: 10.0.0.1; user: root;  " + line,
                             "/var/log/alerts.log");
    LequarAlert_Decoder_Exec(lf);
    EXPECT_EQ(dec.type, 12);
    EXPECT_EQ(lf->generated_rule, &rule);
    EXPECT_STREQ(lf->location, "h->/var/log/alerts.log|(agent) 10.0.0.1->/var/log/secure");
    EXPECT_EQ(lf->hostname, lf->location);
    EXPECT_EQ(lqt::str(lf->srcip), "10.0.0.1");
    EXPECT_EQ(lqt::str(lf->dstuser), "root");
    EXPECT_EQ(lqt::str(lf->log), line);
    EXPECT_EQ(lqt::str(lf->full_log), line);
    Free_Eventinfo(lf);

    Eventinfo *missing = event_of("Alert Level: 5; Rule: 999 - x; Location: l;  y");
    LequarAlert_Decoder_Exec(missing);
    EXPECT_EQ(missing->generated_rule, nullptr);
    EXPECT_TRUE(bare.has_error("Rule id '999' not found internally."));
    Free_Eventinfo(missing);

    // an item without its closing ";" ends decoding without rule
    Eventinfo *open_item = event_of("Alert Level: 5; Rule: 100101 - x; Location: l; srcip: 1");
    LequarAlert_Decoder_Exec(open_item);
    EXPECT_EQ(open_item->generated_rule, nullptr);
    Free_Eventinfo(open_item);
    lq_plugin_current = nullptr;
}

// Alert lines through the engine: the embedded rule alerts, the location is
// rewritten, and an alert line naming an unknown rule is dropped.
TEST(plugins, alert_lines_through_the_engine)
{
    lqt::Host h;
    std::string decoders =
        "<decoder name=\"lequar-alert\"><prematch>^Alert Level: </prematch>"
        "<plugin_decoder>LequarAlert_Decoder</plugin_decoder></decoder>\n" +
        lqt::read_fixture("LAdecoders.xml");
    h.write_files(decoders, lqt::read_fixture("LArules.xml"));
    h.start();
    snprintf(__shost, sizeof(__shost), "%s", "h");
    h.line("Alert Level: 5; Rule: 100101 - sshd failed; Location: (agent) 10.0.0.1->/var/log/"
           "secure; srcip: 10.0.0.1;  Jan 11 10:00:01 x sshd[1]: Failed password",
           "/var/log/alerts.log");
    h.line("Alert Level: 5; Rule: 424242 - x; Location: l;  y", "/var/log/alerts.log");
    h.line("Alert Level: 2; no rule here", "/var/log/alerts.log");
    h.line("Jan 11 10:00:01 deb12 sshd[4242]: Failed password for root from 192.0.2.7 port 1 ssh2");
    ASSERT_EQ(h.alerts.size(), 2u);
    EXPECT_EQ(h.alerts[0].rule_id, 100101);
    EXPECT_EQ(h.alerts[0].location, "h->/var/log/alerts.log|(agent) 10.0.0.1->/var/log/secure");
    EXPECT_EQ(h.alerts[0].log, "Jan 11 10:00:01 x sshd[1]: Failed password");
    EXPECT_EQ(h.alerts[1].rule_id, 100101);
    EXPECT_EQ(h.alerts[1].dstuser, "root");
    EXPECT_TRUE(h.has_error("Rule id '424242' not found internally."));
}

}  // namespace
