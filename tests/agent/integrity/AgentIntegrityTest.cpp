// The real qv_agent, started without test mode on a stored signed
// configuration with integrity rules: its first controller pass ingests
// the rules and runs a full baseline; a removed rule goes and a changed
// rule gets a baseline of its own at the next start; bad base directories
// are reported. The user and group sets are baselined from this host's
// own accounts and groups.
#include "AgentProcess.h"
#include "PkiFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>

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

// The entries of a passwd- or group-format file: lines with at least
// `fields` fields.
unsigned Entries(const char* path, size_t fields)
{
    std::ifstream in(path);
    unsigned count = 0;
    for (std::string line; std::getline(in, line);) {
        size_t colons = static_cast<size_t>(std::count(line.begin(), line.end(), ':'));
        if (!line.empty() && line[0] != '#' && colons + 1 >= fields)
            count++;
    }
    return count;
}

// The entity count at the end of the first line holding `event` ("8000|").
std::string EntityCount(const std::string& err, const std::string& event)
{
    size_t at = err.find(event);
    if (at == std::string::npos)
        return "<none>";
    size_t end = err.find('\n', at);
    std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return line.substr(line.rfind('|') + 1);
}

// A first start in test mode writes the agent's credentials; the
// manager's certificate is then stored beside them.
void Provision(AgentProcess& agent, const cfgtest::KeyCert& manager)
{
    ASSERT_TRUE(agent.Start({"-d", "-t", "-w", agent.Work()}));
    ASSERT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(agent.Pid(), SIGTERM);
    agent.Wait();
    agent.TakeStderr();
    agent.WriteFile("work/" + agent.Name() + "_qvm.crt", manager.CertPem());
}

// Stores `xml` as the agent's configuration, signed by `manager`.
void StoreConfiguration(AgentProcess& agent, const cfgtest::KeyCert& manager, const std::string& xml)
{
    agent.WriteFile("work/" + agent.Name() + ".config",
                    "<SignedSecurityConfiguration>\n" + cfgtest::Base64(cfgtest::SignDer(xml, manager)) +
                        "\n</SignedSecurityConfiguration>\n");
}

// Runs the agent without test mode until `text` shows, then stops it.
// The integrity controller starts before the agent installs its signal
// handlers, and a SIGTERM before them ends the agent at once: the stop
// waits for the main loop, which runs once they are in place.
std::string RunUntil(AgentProcess& agent, const std::string& text)
{
    EXPECT_TRUE(agent.Start({"-d", "-w", agent.Work()}));
    EXPECT_TRUE(agent.WaitForStderr(text, 20000)) << agent.Stderr();
    EXPECT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(agent.Pid(), SIGTERM);
    Exit e = agent.Wait();
    EXPECT_TRUE(e.exited && e.status == 0)
        << "exited " << e.exited << ", status " << e.status << ", signal " << e.signal << "\n" << agent.Stderr();
    return agent.TakeStderr();
}

} // namespace

TEST(integrityAgent, storedRulesAreIngestedAndBaselined)
{
    cfgtest::KeyCert manager("manager");
    AgentProcess agent;
    agent.WriteIni("Trace=Appl SysI\n");
    ASSERT_NO_FATAL_FAILURE(Provision(agent, manager));
    auto store = [&](const std::string& xml) { StoreConfiguration(agent, manager, xml); };

    store(Configuration(std::string(kUsers) + kBadDirectories + kGroups, "123"));
    std::string err = RunUntil(agent, "8000|");
    const unsigned users = Entries("/etc/passwd", 7), groups = Entries("/etc/group", 3);
    // Every account once, every group twice (two rules have a group set).
    EXPECT_EQ(EntityCount(err, "8000|"), std::to_string(users + 2 * groups)) << err;
    EXPECT_NE(err.find("8003|2|files|QVA_IT_SURELY_UNSET"), std::string::npos) << err;
    EXPECT_NE(err.find("8004|2|files|relative/dir"), std::string::npos) << err;
    // The other sets were written: one scanner each for users and groups.
    EXPECT_NE(err.find("Queued a scanner thread for User entities"), std::string::npos) << err;
    EXPECT_NE(err.find("Queued a scanner thread for Group entities"), std::string::npos) << err;

    // A rule removed: its rows go at the next start.
    store(Configuration(std::string(kUsers) + kGroups, "13"));
    err = RunUntil(agent, "in old entity records for rules (2).");

    // One rule of two changed: a baseline of that rule.
    store(Configuration(std::string(kUsersChanged) + kGroups, "13"));
    err = RunUntil(agent, "8001|");
    EXPECT_EQ(EntityCount(err, "8001|"), std::to_string(users)) << "the users rule alone: " << err;
    EXPECT_EQ(err.find("8000|"), std::string::npos) << err;
}

// The process, port and package scanners of the real agent on this host:
// the agent's own process (a root process) and its manager port (a TCP
// port) are included, and every installed package is baselined.
TEST(integrityAgent, hostScannersBaselineThisHostsProcessesPortsAndPackages)
{
    cfgtest::KeyCert manager("manager");
    AgentProcess agent;
    agent.WriteIni("Trace=Appl SysI SysI-Proc SysI-Port\n");
    ASSERT_NO_FATAL_FAILURE(Provision(agent, manager));
    const std::string rules =
        "<IntegrityRule id=\"5\" name=\"host\" hash=\"h1\">"
        "<ProcessSet><Attributes><user/><commandLine/></Attributes>"
        "<Include><Feature name=\"user\" value=\"root\"/></Include>"
        "</ProcessSet>"
        "<PortSet><Attributes><process/><user/></Attributes><Include key=\"tcp*\"/></PortSet>"
        "<InstalledSoftwareSet><Attributes><version/></Attributes></InstalledSoftwareSet></IntegrityRule>";
    StoreConfiguration(agent, manager, Configuration(rules, "5"));
    ASSERT_TRUE(agent.Start({"-d", "-w", agent.Work()}));
    const int pid = agent.Pid(), port = agent.Port();
    EXPECT_TRUE(agent.WaitForStderr("8000|", 20000)) << agent.Stderr();
    EXPECT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(pid, SIGTERM);
    agent.Wait();
    const std::string err = agent.TakeStderr();
    EXPECT_EQ(err.find("Error fetching host data"), std::string::npos) << err;
    // The agent itself runs as root, and listens on its manager port.
    EXPECT_NE(err.find("[SysI-Proc] Including " + agent.Name().substr(0, 15) + "/" + std::to_string(pid) + "\n"),
              std::string::npos)
        << err;
    bool listed = false;
    for (const char* address : {"tcp:0.0.0.0:", "tcp:127.0.0.1:", "tcp6:[::]:", "tcp6:[::1]:"})
        listed = listed || err.find(std::string("[SysI-Port] Including ") + address + std::to_string(port) + "\n") !=
                               std::string::npos;
    EXPECT_TRUE(listed) << err;
    unsigned packages = 0;
    std::ifstream status("/var/lib/dpkg/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 8, "Status: ") == 0 && line.size() > 10 &&
            line.compare(line.size() - 10, 10, " installed") == 0)
            packages++;
    EXPECT_GT(std::stoul(EntityCount(err, "8000|")), packages) << "packages, root's processes and tcp ports";
}
