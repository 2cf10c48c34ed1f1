// The log-inspection thread with the real engine: a policy for sshd, su and
// sudo (policy/), a tailed log file to which real-format lines are appended,
// rows in lca.db read back through GetEvents and plain syslog lines on a
// loopback listener.
#include "LiFixture.h"
#include "FakeSyslogSource.h"
#include "UdpListener.h"

#include "Syslogger.h"

#include "qvacore/Trace.h"
#include "rpc/LogInspectionEvent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace litest;
using ZRAgent::CLogInspectionThread;

namespace {

std::string ReadPolicy(const char* name)
{
    std::ifstream in(std::string(LI_POLICY_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using SyslogSource = agenttest::FakeSyslogSource;

using Listener = agenttest::UdpListener;

struct Expected {
    const char* message; // after "<program>[pid]: "
    const char* program;
    int rule;            // engine rule id
    int managerRule;
    const char* srcip;
    const char* srcuser;
    const char* dstuser;
};

// One pass of an authentication story: lines as Debian 12's sshd, su and
// sudo write them.
const Expected kStory[] = {
    {"Failed password for invalid user admin from 192.0.2.7 port 50001 ssh2", "sshd", 210001, 100, "192.0.2.7", "",
     "admin"},
    {"Failed password for root from 192.0.2.7 port 50002 ssh2", "sshd", 210001, 100, "192.0.2.7", "", "root"},
    // The third failure from one address is the correlated alert; the
    // failures it counted do not count again.
    {"Failed publickey for root from 192.0.2.7 port 50003 ssh2: ED25519 SHA256:q0Lw4m7Tt1", "sshd", 210005, 100,
     "192.0.2.7", "", "root"},
    {"Failed password for root from 192.0.2.7 port 50004 ssh2", "sshd", 210001, 100, "192.0.2.7", "", "root"},
    {"Invalid user guest from 192.0.2.8 port 50010", "sshd", 210003, 100, "192.0.2.8", "", "guest"},
    {"Connection closed by invalid user guest 192.0.2.8 port 50010 [preauth]", "sshd", 210004, 100, "192.0.2.8", "",
     "guest"},
    {"Disconnected from authenticating user root 192.0.2.7 port 50004 [preauth]", "sshd", 210004, 100, "192.0.2.7",
     "", "root"},
    {"Connection closed by 192.0.2.10 port 50020 [preauth]", "sshd", 210004, 100, "192.0.2.10", "", ""},
    {"pam_unix(sshd:auth): authentication failure; logname= uid=0 euid=0 tty=ssh ruser= rhost=192.0.2.7  user=root",
     "sshd", 210101, 100, "192.0.2.7", "", "root"},
    {"Accepted password for alice from 192.0.2.9 port 50030 ssh2", "sshd", 210006, 100, "192.0.2.9", "", "alice"},
    {"Accepted publickey for alice from 192.0.2.9 port 50031 ssh2: ED25519 SHA256:Zt9v1kQ", "sshd", 210002, 100,
     "192.0.2.9", "", "alice"},
    {"FAILED SU (to root) alice on pts/1", "su", 210201, 101, "", "alice", "root"},
    {"pam_unix(su:auth): authentication failure; logname=alice uid=1000 euid=0 tty=/dev/pts/1 ruser=alice rhost=  "
     "user=root",
     "su", 210101, 100, "", "alice", "root"},
    {"(to root) alice on pts/1", "su", 210202, 101, "", "alice", "root"},
    {"pam_unix(su:session): session opened for user root(uid=0) by alice(uid=1000)", "su", 210102, 100, "", "",
     "root"},
    {"   alice : TTY=pts/1 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id", "sudo", 210301, 102, "", "alice",
     "root"},
    {"   alice : 1 incorrect password attempt ; TTY=pts/1 ; PWD=/home/alice ; USER=root ; COMMAND=/usr/bin/id",
     "sudo", 210302, 102, "", "alice", "root"},
    {"    bob : user NOT in sudoers ; TTY=pts/2 ; PWD=/home/bob ; USER=root ; COMMAND=/usr/bin/id", "sudo", 210303,
     102, "", "bob", "root"},
};

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct Engine : LiFixture {
    SyslogSource source;
    Listener listener;
    std::unique_ptr<CLogInspectionThread> t;
    std::string logFile;

    void SetUp() override
    {
        LiFixture::SetUp();
        source.port = listener.port;
        ZRAgent::SetSyslogConfigSource(&source);
        host.testMode = false;
        logFile = dir.path() + "/auth.log";
        std::ofstream(logFile) << "";
    }
    void TearDown() override
    {
        if (t) {
            if (t->isRunning())
                t->StopThread();
            cfgtest::WaitFor([&] { return !t->isRunning(); });
            t->join();
            t.reset();
        }
        QvaCore::DisableAllTraceAreas();
        ZRAgent::SetSyslogConfigSource(nullptr);
        LiFixture::TearDown();
    }
    std::string Localfile(const std::string& location) const
    {
        return "<localfile>\n  <log_format>syslog</log_format>\n  <location>" + location +
               "</location>\n</localfile>\n";
    }
    void ConfigurePolicy()
    {
        const std::string collector = Localfile(logFile);
        Configure(RuleItem(100, "5001", ReadPolicy("rules-sshd.xml"), collector,
                           "210001,210002,210003,210004,210005,210006,210101,210102") +
                      RuleItem(101, "5002", ReadPolicy("rules-su.xml"), collector, "210201,210202") +
                      RuleItem(102, "1000123", ReadPolicy("rules-sudo.xml"), "", "210301,210302,210303"),
                  DecoderItem(110, ReadPolicy("decoders.xml")));
    }
    void Append(const std::string& lines)
    {
        std::ofstream(logFile, std::ios::app) << lines;
    }
    std::vector<ZRRpc::CSqlLogInspectionEvent*> Rows(std::unique_ptr<ZRRpc::CEvents>& holder)
    {
        int status = 200;
        wxString message;
        holder.reset(CLogInspectionThread::GetEvents(static_cast<const QvaCore::CRunnable*>(nullptr), 0, 0, 0, 1000,
                                                     status, message));
        std::vector<ZRRpc::CSqlLogInspectionEvent*> rows;
        if (holder)
            if (auto* list = dynamic_cast<ZRRpc::CSqlLogInspectionEvents*>(
                    holder->FindChild(ZRRpc::CSqlLogInspectionEvents::ElementName)))
                rows = list->Items<ZRRpc::CSqlLogInspectionEvent>();
        return rows;
    }
};

} // namespace

TEST_F(Engine, realLinesBecomeRowsAndSyslogLines)
{
    ConfigurePolicy();
    QvaCore::EnableTraceArea("LCA"); // for the collector's trace of the opened file
    t.reset(new CLogInspectionThread(config.get()));
    ASSERT_TRUE(t->start(50));
    ASSERT_TRUE(cfgtest::WaitFor([&] { return Count("8102|") == 1; })) << "the engine did not start: " << Messages("8100|") << Messages("8101|");
    ASSERT_TRUE(cfgtest::WaitFor([&] { return !t->IsEngineStopped(); }));
    EXPECT_TRUE(!Exists("LAconf.xml") && !Exists("LAdecoders.xml") && !Exists("LArules.xml"));
    // The collector opens the file at its end and reads what is appended
    // after that: its trace of the file comes once the file is open.
    ASSERT_TRUE(cfgtest::WaitFor([&] { return Count("Analyzing file: '" + logFile + "'.") == 1; }));

    // The story twice: traditional time stamps, then rsyslog's RFC 3339 ones
    // (other addresses and users, so that correlation and first-time-seen
    // start afresh).
    const struct {
        const char* header;
        const char* net;
        const char* user;
    } passes[] = {{"Dec 27 10:00:01 deb12 ", "192.0.2.", "alice"},
                  {"2026-12-27T10:00:01.123456+00:00 deb12 ", "198.51.100.", "carol"}};
    std::vector<Expected> expected;
    std::vector<std::string> texts;
    for (const auto& pass : passes) {
        std::string lines;
        for (const Expected& e : kStory) {
            const std::string message = Replace(Replace(e.message, "192.0.2.", pass.net), "alice", pass.user);
            lines += std::string(pass.header) + e.program + "[4242]: " + message + "\n";
            expected.push_back(e);
            texts.push_back(message);
        }
        Append(lines);
    }

    std::unique_ptr<ZRRpc::CEvents> h;
    std::vector<ZRRpc::CSqlLogInspectionEvent*> rows;
    cfgtest::WaitFor([&] { return (rows = Rows(h)).size() >= expected.size(); }, 20000);
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Expected& e = expected[i];
        const ZRRpc::CSqlLogInspectionEvent& r = *rows[i];
        const bool second = i >= sizeof(kStory) / sizeof(kStory[0]);
        auto field = [&](const char* value) {
            return Replace(Replace(value, "192.0.2.", second ? "198.51.100." : "192.0.2."), "alice",
                           second ? "carol" : "alice");
        };
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(e.rule, r.GetAttributeInt("ruleId"));
        EXPECT_EQ(e.managerRule, r.GetAttributeInt("logInspectionRuleId"));
        EXPECT_EQ("deb12", r.GetAttribute("hostname").utf8_string());
        EXPECT_EQ(e.program, r.GetAttribute("programName").utf8_string());
        EXPECT_EQ(logFile, r.GetAttribute("location").utf8_string());
        EXPECT_EQ(field(e.srcip), r.GetAttribute("sourceIP").utf8_string());
        EXPECT_EQ(field(e.srcuser), r.GetAttribute("sourceUser").utf8_string());
        EXPECT_EQ(field(e.dstuser), r.GetAttribute("destinationUser").utf8_string());
        EXPECT_EQ(texts[i], r.GetAttribute("log").utf8_string());
    }
    // The correlation alert lists the earlier failures it counted, newest
    // first.
    EXPECT_EQ(std::string("Dec 27 10:00:01 deb12 sshd[4242]: ") + kStory[2].message +
                  "\nDec 27 10:00:01 deb12 sshd[4242]: " + kStory[1].message,
              rows[2]->GetAttribute("fullLog").utf8_string());

    std::vector<std::string> lines = listener.Drain();
    ASSERT_EQ(expected.size(), lines.size());
    EXPECT_NE(std::string::npos,
              lines[2].find("qva_lca: Alert Level: 10; Rule: 5001 - rule 100 - sshd: repeated authentication failures "
                            "from one address; Location: " +
                            logFile + "; srcip: 192.0.2.7; user: root; Dec 27 10:00:01 deb12 sshd[4242]: " +
                            kStory[2].message))
        << lines[2];
    EXPECT_NE(std::string::npos, lines[15].find("Rule: 3000123 - rule 102 - sudo: command run;")) << lines[15];
}

TEST_F(Engine, badTextsEndTheRunWithTheStartTrace)
{
    struct Case {
        const char* name;
        std::string rules, decoders;
        const char* error;    // event 8100 starts with it
        const char* trapText; // and holds this line of the start trace
    } cases[] = {
        {"a rule text that is not the engine's XML", "<group name=\"x,\"><rule id=\"1\" level=\"3\">",
         ReadPolicy("decoders.xml"), "8100|plugins/li/libLequar/analysisd/analysisd(1220): Error loading the rules",
         "\nplugins/li/libLequar/analysisd/analysisd: INFO: Reading rules file: 'LArules.xml'"},
        {"a decoder whose parent is missing", ReadPolicy("rules-sshd.xml"),
         "<decoder name=\"orphan\"><parent>nosuch</parent><prematch>^x</prematch></decoder>",
         "8100|plugins/li/libLequar/analysisd/analysisd(1202): Configuration error at",
         "\nplugins/li/libLequar/analysisd/analysisd: AnalysisdRulesInit.."},
    };
    for (const Case& c : cases) {
        log->Clear();
        Configure(RuleItem(100, "1", c.rules, Localfile(logFile), "1"), DecoderItem(110, c.decoders));
        t.reset(new CLogInspectionThread(config.get()));
        ASSERT_TRUE(t->start(50)) << c.name;
        ASSERT_TRUE(cfgtest::WaitFor([&] { return !t->isRunning(); })) << c.name;
        t->join();
        const std::string fatal = Messages("8100|");
        EXPECT_EQ(0u, fatal.find(c.error)) << c.name << ": " << fatal;
        EXPECT_NE(std::string::npos, fatal.find(c.trapText)) << c.name << ": " << fatal;
        EXPECT_EQ(0, Count("8102|")) << c.name;
        EXPECT_EQ("true", host.GetSetting("LIrecovered")) << c.name;
        EXPECT_TRUE(!Exists("LAconf.xml") && !Exists("LAdecoders.xml") && !Exists("LArules.xml")) << c.name;
    }
    // The next configuration starts again; the recovery is acknowledged.
    host.heartbeats = 0;
    ConfigurePolicy();
    t.reset(new CLogInspectionThread(config.get()));
    ASSERT_TRUE(t->start(50));
    ASSERT_TRUE(cfgtest::WaitFor([&] { return Count("8102|") == 1; }));
    EXPECT_EQ("false", host.GetSetting("LIrecovered"));
    EXPECT_EQ(1, host.heartbeats.load());
}
