// The update client in the real qv_agent, run as a relay outside test mode
// (only then the thread exists), with a library directory of the test's
// own (-l).
#include "AgentProcess.h"
#include "files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/stat.h>

using agenttest::AgentProcess;
using agenttest::Exit;
using qva::test::ReadFile;
using qva::test::PathExists;

namespace {

const char kIni[] = "Trace=Appl UDL UDLLib Update\n[RelayServer]\nEnabled=1\n";

Exit RunAndStop(AgentProcess& agent, const std::string& lib, const std::string& until)
{
    if (!agent.Start({"-d", "-w", agent.Work(), "-l", lib}))
        return Exit();
    EXPECT_TRUE(agent.WaitForStderr(until)) << agent.Stderr();
    // The agent takes SIGTERM once every thread is started (the relay
    // server's start makes its certificate and launches its web server).
    EXPECT_TRUE(agent.WaitForStderr("MainLoop() running")) << agent.Stderr();
    kill(agent.Pid(), SIGTERM);
    return agent.Wait();
}

TEST(relay_agent, loads_the_library_and_repairs_l_at_start)
{
    AgentProcess agent;
    agent.WriteIni(kIni);
    const std::string lib = agent.Dir() + "/lib";
    mkdir(lib.c_str(), 0755);
    mkdir((lib + "_copy").c_str(), 0755);
    agent.WriteFile("lib/libudl.so", ReadFile(QVA_UDL_LIBRARY));
    agent.WriteFile("lib/state", "mixed");
    agent.WriteFile("lib_copy/libudl.so", ReadFile(QVA_UDL_LIBRARY));
    agent.WriteFile("lib_copy/state", "before the cut attempt");
    Exit e = RunAndStop(agent, lib, "UDL Version: 1.0.1");
    const std::string err = agent.Stderr();
    ASSERT_TRUE(e.exited) << err;
    EXPECT_EQ(0, e.status) << err;
    EXPECT_NE(std::string::npos, err.find("CSyncora::OnRun()")) << err;
    EXPECT_NE(std::string::npos, err.find("9111|Rollback Success")) << err;
    EXPECT_EQ("before the cut attempt", ReadFile(lib + "/state"));
    EXPECT_FALSE(PathExists(lib + "_copy"));
    EXPECT_NE(std::string::npos, err.find("Unloading Syncora")) << err;
    EXPECT_LT(err.find("Unloading Syncora"), err.find("CSyncora terminated")) << err;
}

TEST(relay_agent, runs_on_without_a_library)
{
    AgentProcess agent;
    agent.WriteIni(kIni);
    const std::string lib = agent.Dir() + "/lib";
    mkdir(lib.c_str(), 0755);
    Exit e = RunAndStop(agent, lib, "9101|Failed to load libudl");
    ASSERT_TRUE(e.exited) << agent.Stderr();
    EXPECT_EQ(0, e.status) << agent.Stderr();
}

} // namespace
