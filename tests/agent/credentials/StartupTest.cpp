// Runs of the real qv_agent binary: credentials installed on first start,
// the stored signed configuration at start-up (good, corrupt, wrongly
// signed) and a database key that no longer unwraps.
#include "AgentProcess.h"
#include "PkiFixtures.h"
#include "files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using agenttest::AgentProcess;
using agenttest::Exit;
using agenttest::QueryPlainDatabase;
using qva::test::ReadFile;
using qva::test::PathExists;

namespace {

const char* const kIni = "Trace=Appl Cfg\n";

Exit RunUntilRunning(AgentProcess& agent)
{
    if (!agent.Start({"-d", "-t", "-w", agent.Work()}))
        return Exit();
    EXPECT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(agent.Pid(), SIGTERM);
    return agent.Wait();
}

std::string StoredFile(const std::string& base64)
{
    return "<SignedSecurityConfiguration>\n" + base64 + "\n</SignedSecurityConfiguration>\n";
}

const char* const kXml = "<SecurityConfiguration><AgentConfiguration heartbeatSeconds=\"321\"/></SecurityConfiguration>";

} // namespace

TEST(startup, firstStartInstallsEncryptedBootstrapCredentials)
{
    AgentProcess agent;
    agent.WriteIni(kIni);
    Exit e = RunUntilRunning(agent);
    ASSERT_TRUE(e.exited) << agent.Stderr();
    EXPECT_EQ(0, e.status) << agent.Stderr();
    std::string crt = ReadFile(agent.Work() + "/" + agent.Name() + ".crt");
    EXPECT_NE(std::string::npos, crt.find("-----BEGIN CERTIFICATE-----"));
    EXPECT_NE(std::string::npos, crt.find("Proc-Type: 4,ENCRYPTED")) << "the key is stored encrypted";
    EXPECT_NE(std::string::npos, crt.find("Version: 1")) << crt;
    EXPECT_FALSE(PathExists(agent.Work() + "/" + agent.Name() + ".crt.tmp"));
    std::string fp = QueryPlainDatabase(agent.Work() + "/" + agent.Name() + ".db",
                           "select length(value) from Settings where name = \"SslBootstrapFingerprint\";");
    EXPECT_EQ("59\n", fp);
    // A second start keeps the same credentials.
    agent.TakeStderr();
    Exit again = RunUntilRunning(agent);
    ASSERT_TRUE(again.exited);
    EXPECT_EQ(0, again.status) << agent.Stderr();
    EXPECT_EQ(crt, ReadFile(agent.Work() + "/" + agent.Name() + ".crt"));
}

TEST(startup, storedConfiguration)
{
    cfgtest::KeyCert manager("manager");
    cfgtest::KeyCert stranger("stranger");
    struct Case {
        const char* name;
        std::string stored; // empty: none
        bool activated;
        int status;
        const char* message;
    } cases[] = {
        {"none", "", false, 0, "MainLoop() running"},
        {"good", StoredFile(cfgtest::Base64(cfgtest::SignDer(kXml, manager))), true, 0, "MainLoop() running"},
        {"corrupt", "<SignedSecurityConfiguration>\nnot pkcs7", true, 4,
         "Unable to load signed security profile from file"},
        {"wrongly signed", StoredFile(cfgtest::Base64(cfgtest::SignDer(kXml, stranger))), true, 4,
         "Error processing PKCS7 data: "},
        {"not activated", StoredFile(cfgtest::Base64(cfgtest::SignDer(kXml, manager))), false, 4,
         "Error processing PKCS7 data: "},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        agent.WriteIni(kIni);
        // First start: the agent credentials (installing them removes any
        // manager certificate).
        Exit first = RunUntilRunning(agent);
        ASSERT_TRUE(first.exited && first.status == 0) << agent.Stderr();
        agent.TakeStderr();
        if (c.activated)
            agent.WriteFile("work/" + agent.Name() + "_qvm.crt", manager.CertPem());
        if (!c.stored.empty())
            agent.WriteFile("work/" + agent.Name() + ".config", c.stored);
        Exit e;
        if (c.status == 0) {
            e = RunUntilRunning(agent);
        } else {
            e = agent.Run({"-d", "-t", "-w", agent.Work()});
        }
        std::string err = agent.Stderr();
        ASSERT_TRUE(e.exited) << c.name << "\n" << err;
        EXPECT_EQ(c.status, e.status) << c.name << "\n" << err;
        EXPECT_NE(std::string::npos, err.find(c.message)) << c.name << "\n" << err;
        if (c.status != 0) {
            EXPECT_EQ(std::string::npos, err.find("CListenThread created")) << c.name << ": nothing else starts";
        }
    }
}

TEST(startup, aStoredKeyThatNoLongerUnwrapsRefusesTheEncryptedStores)
{
    AgentProcess agent;
    agent.WriteIni(kIni);
    Exit e = RunUntilRunning(agent);
    ASSERT_TRUE(e.exited);
    ASSERT_EQ(0, e.status) << agent.Stderr();
    std::string db = agent.Work() + "/" + agent.Name() + ".db";
    // A wrap of the right size whose bytes are damaged.
    QueryPlainDatabase(db, "update Settings set valueBinary = randomblob(80) where name = \"ZqInfo\";");
    agent.TakeStderr();
    Exit bad = agent.Run({"-d", "-t", "-w", agent.Work()});
    ASSERT_TRUE(bad.exited);
    EXPECT_EQ(255, bad.status) << agent.Stderr();
    EXPECT_NE(std::string::npos, agent.Stderr().find("Unable to access encrypted databases")) << agent.Stderr();
    EXPECT_EQ("80\n", QueryPlainDatabase(db, "select length(valueBinary) from Settings where name = \"ZqInfo\";"))
        << "the stored key is left for a repair, not replaced";
}
