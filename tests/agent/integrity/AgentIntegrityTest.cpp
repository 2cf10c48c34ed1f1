// The real qv_agent, started without test mode on a stored signed
// configuration with integrity rules: its first controller pass ingests
// the rules and runs a full baseline; a removed rule goes and a changed
// rule gets a baseline of its own at the next start; bad base directories
// are reported. The user and group sets of these rules have no scanner in
// the agent yet, so their subscans are dropped with a warning and the scan
// completes at once.
#include "AgentProcess.h"
#include "PkiFixtures.h"

#include <gtest/gtest.h>

#include <csignal>

using agenttest::AgentProcess;
using agenttest::Exit;

namespace {

std::string Configuration(const std::string& rules, const std::string& ids)
{
    std::string assignments;
    for (char id : ids)
        assignments += std::string("<IntegrityRuleAssignment ruleId=\"") + id + "\"/>";
    return "<SecurityConfiguration><SecurityProfile>" + assignments + "</SecurityProfile><IntegrityRules>" + rules +
           "</IntegrityRules></SecurityConfiguration>";
}

const char* const kUsers =
    "<IntegrityRule id=\"1\" name=\"users\" hash=\"u1\"><UserSet><Attributes><user/></Attributes></UserSet>"
    "</IntegrityRule>";
const char* const kUsersChanged =
    "<IntegrityRule id=\"1\" name=\"users\" hash=\"u2\"><UserSet><Attributes><user/></Attributes></UserSet>"
    "</IntegrityRule>";
const char* const kGroups =
    "<IntegrityRule id=\"3\" name=\"groups\" hash=\"g1\"><GroupSet><Attributes><members/></Attributes></GroupSet>"
    "</IntegrityRule>";
const char* const kBadDirectories =
    "<IntegrityRule id=\"2\" name=\"files\" hash=\"f1\">"
    "<FileSet baseDirectory=\"${env.QVA_IT_SURELY_UNSET}/x\"/><FileSet baseDirectory=\"relative/dir\"/>"
    "<GroupSet><Attributes><members/></Attributes></GroupSet></IntegrityRule>";

// Runs the agent without test mode until `text` shows, then stops it.
std::string RunUntil(AgentProcess& agent, const std::string& text)
{
    EXPECT_TRUE(agent.Start({"-d", "-w", agent.Work()}));
    EXPECT_TRUE(agent.WaitForStderr(text, 20000)) << agent.Stderr();
    kill(agent.Pid(), SIGTERM);
    Exit e = agent.Wait();
    EXPECT_TRUE(e.exited && e.status == 0) << agent.Stderr();
    return agent.TakeStderr();
}

} // namespace

TEST(integrityAgent, storedRulesAreIngestedAndBaselined)
{
    cfgtest::KeyCert manager("manager");
    AgentProcess agent;
    agent.WriteIni("Trace=Appl SysI\n");
    // First start: the agent's credentials.
    ASSERT_TRUE(agent.Start({"-d", "-t", "-w", agent.Work()}));
    ASSERT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(agent.Pid(), SIGTERM);
    agent.Wait();
    agent.TakeStderr();
    agent.WriteFile("work/" + agent.Name() + "_qvm.crt", manager.CertPem());
    auto store = [&](const std::string& xml) {
        agent.WriteFile("work/" + agent.Name() + ".config",
                        "<SignedSecurityConfiguration>\n" + cfgtest::Base64(cfgtest::SignDer(xml, manager)) +
                            "\n</SignedSecurityConfiguration>\n");
    };

    store(Configuration(std::string(kUsers) + kBadDirectories + kGroups, "123"));
    std::string err = RunUntil(agent, "8000|");
    EXPECT_NE(err.find("8000|00:00|0"), std::string::npos) << err;
    EXPECT_NE(err.find("8003|2|files|QVA_IT_SURELY_UNSET"), std::string::npos) << err;
    EXPECT_NE(err.find("8004|2|files|relative/dir"), std::string::npos) << err;
    // The other sets were written: one subscan each for users and groups.
    EXPECT_NE(err.find("of type User"), std::string::npos) << err;
    EXPECT_NE(err.find("of type Group"), std::string::npos) << err;

    // A rule removed: its rows go at the next start.
    store(Configuration(std::string(kUsers) + kGroups, "13"));
    err = RunUntil(agent, "in old entity records for rules (2).");

    // One rule of two changed: a baseline of that rule.
    store(Configuration(std::string(kUsersChanged) + kGroups, "13"));
    err = RunUntil(agent, "8001|");
    EXPECT_NE(err.find("8001|00:00|0"), std::string::npos) << err;
    EXPECT_EQ(err.find("8000|"), std::string::npos) << err;
}
