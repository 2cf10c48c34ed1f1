// The real qv_agent, started without test mode on a stored signed
// configuration with the sshd, su and sudo policy of policy/: lines appended
// to the watched file come out as its plain syslog lines on a loopback
// listener, with the levels, the correlation and first-time-seen alerts;
// the engine files are gone once the engine runs, and a stop ends it.
#include "AgentProcess.h"
#include "PkiFixtures.h"
#include "UdpListener.h"
#include "files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

using agenttest::AgentProcess;
using agenttest::Exit;
using qva::test::PathExists;

namespace {

std::string ReadPolicy(const char* name)
{
    std::ifstream in(std::string(LI_POLICY_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Attr(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + value + "\"";
}

std::string B64(const std::string& text)
{
    return cfgtest::Base64(text, true);
}

std::string Rule(int id, const std::string& identifier, const std::string& rules, const std::string& collector,
                 const std::string& ids)
{
    return "<LogInspectionRule" + Attr("id", std::to_string(id)) + Attr("name", "rule " + std::to_string(id)) +
           Attr("identifier", identifier) + Attr("ruleText", B64(rules)) + Attr("collectorText", B64(collector)) +
           Attr("engineRuleIds", ids) + "/>";
}

std::string Configuration(const std::string& logFile, int syslogPort)
{
    const std::string collector =
        "<localfile><log_format>syslog</log_format><location>" + logFile + "</location></localfile>";
    return "<SecurityConfiguration><LogInspectionRules>" +
           Rule(100, "5001", ReadPolicy("rules-sshd.xml"), collector,
                "210001,210002,210003,210004,210005,210006,210101,210102") +
           Rule(101, "5002", ReadPolicy("rules-su.xml"), "", "210201,210202") +
           Rule(102, "1000123", ReadPolicy("rules-sudo.xml"), "", "210301,210302,210303") +
           "</LogInspectionRules><LogInspectionDecoders><LogInspectionDecoder id=\"110\"" +
           Attr("decoderText", B64(ReadPolicy("decoders.xml"))) +
           "/></LogInspectionDecoders><AgentConfiguration syslogEnabled=\"true\" syslogHost=\"127.0.0.1\"" +
           Attr("syslogPort", std::to_string(syslogPort)) +
           " syslogFacility=\"16\" syslogFormat=\"0\"/></SecurityConfiguration>";
}

// The message of a datagram "<pri>Mmm dd HH:MM:SS host message".
std::string Message(const std::string& datagram)
{
    size_t at = datagram.find("qva_lca: ");
    return at == std::string::npos ? datagram : datagram.substr(at);
}

} // namespace

TEST(logInspectionAgent, appendedLinesBecomeSyslogAlerts)
{
    cfgtest::KeyCert manager("manager");
    agenttest::UdpListener receiver;
    AgentProcess agent;
    agent.WriteIni("Trace=Appl LCA\n");
    // First start: the agent's credentials.
    ASSERT_TRUE(agent.Start({"-d", "-t", "-w", agent.Work()}));
    ASSERT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(agent.Pid(), SIGTERM);
    agent.Wait();
    agent.TakeStderr();
    agent.WriteFile("work/" + agent.Name() + "_qvm.crt", manager.CertPem());
    const std::string logFile = agent.Dir() + "/auth.log";
    agent.WriteFile("auth.log", "");
    agent.WriteFile("work/" + agent.Name() + ".config",
                    "<SignedSecurityConfiguration>\n" +
                        cfgtest::Base64(cfgtest::SignDer(Configuration(logFile, receiver.port), manager)) +
                        "\n</SignedSecurityConfiguration>\n");

    ASSERT_TRUE(agent.Start({"-d", "-w", agent.Work()}));
    ASSERT_TRUE(agent.WaitForStderr("8102|", 20000)) << agent.Stderr();
    // The stop at the end needs the agent's signal handlers, which come
    // after the collector's start.
    ASSERT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    // The collector opens the file at its end and reads what is appended
    // after that: its trace of the file comes once the file is open.
    ASSERT_TRUE(agent.WaitForStderr("Analyzing file: '" + logFile + "'.", 5000)) << agent.Stderr();
    for (const char* name : {"LAconf.xml", "LAdecoders.xml", "LArules.xml"})
        EXPECT_FALSE(PathExists(agent.Work() + "/" + name)) << name;
    const struct {
        const char* line;
        const char* expected; // part of the syslog line it raises
    } cases[] = {
        {"Dec 27 10:00:01 deb12 sshd[7]: Failed password for invalid user admin from 192.0.2.7 port 50001 ssh2",
         "Alert Level: 5; Rule: 5001 - rule 100 - "},
        {"Dec 27 10:00:02 deb12 sshd[7]: Failed password for root from 192.0.2.7 port 50002 ssh2", "; user: root; "},
        {"Dec 27 10:00:03 deb12 sshd[7]: Failed password for root from 192.0.2.7 port 50003 ssh2",
         "Alert Level: 10; Rule: 5001 - rule 100 - sshd: repeated authentication failures from one address"},
        {"2026-12-27T10:00:04.000001+00:00 deb12 sshd[8]: Accepted password for alice from 192.0.2.9 port 50030 ssh2",
         "; srcip: 192.0.2.9; user: alice; "},
        {"Dec 27 10:00:05 deb12 su[9]: FAILED SU (to root) alice on pts/1", "Rule: 5002 - rule 101 - "},
        {"Dec 27 10:00:06 deb12 sudo[10]:    bob : user NOT in sudoers ; TTY=pts/2 ; PWD=/home/bob ; USER=root ; "
         "COMMAND=/usr/bin/id",
         "Rule: 3000123 - rule 102 - "},
    };
    {
        std::ofstream out(logFile, std::ios::app);
        for (const auto& c : cases)
            out << c.line << "\n";
    }
    std::vector<std::string> lines;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines.size() < sizeof(cases) / sizeof(cases[0]) && std::chrono::steady_clock::now() < limit)
        for (const std::string& d : receiver.Drain(500))
            lines.push_back(Message(d));
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), lines.size()) << agent.Stderr();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(0u, lines[i].find("qva_lca: Alert Level: ")) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find(cases[i].expected)) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find(cases[i].line)) << lines[i];
    }

    kill(agent.Pid(), SIGTERM);
    Exit e = agent.Wait();
    EXPECT_TRUE(e.exited && e.status == 0) << agent.Stderr();
    const std::string err = agent.TakeStderr();
    EXPECT_EQ(std::string::npos, err.find("8100|")) << err;
    EXPECT_EQ(std::string::npos, err.find("8101|")) << err;
    EXPECT_EQ(std::string::npos, err.find("Lequar id does not map")) << err;
    EXPECT_EQ(std::string::npos, err.find("!3010!")) << err;
}
