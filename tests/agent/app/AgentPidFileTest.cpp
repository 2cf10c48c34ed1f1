// The pid file of a daemonised agent: written, refused while its process
// runs, ignored once that process is gone, removed at the end.
#include "AgentProcess.h"
#include "files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using agenttest::AgentProcess;
using agenttest::Exit;
using qva::test::ReadFile;
using qva::test::PathExists;

namespace {

// Waits for the pid file and returns the pid it names, or -1.
int WaitForPidFile(const AgentProcess& agent, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        std::string text = ReadFile(agent.PidFile());
        if (!text.empty() && text.back() == '\n')
            return std::stoi(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A pid that is certainly not running: a child that has been reaped.
int DeadPid()
{
    pid_t p = fork();
    if (p == 0)
        _exit(0);
    waitpid(p, nullptr, 0);
    return p;
}

} // namespace

TEST(pidfile, daemon_writes_refuses_a_second_start_and_removes_it)
{
    AgentProcess agent;
    agent.WriteIni("Trace=Appl\n");
    Exit parent = agent.Run({"-w", agent.Work()});
    ASSERT_TRUE(parent.exited);
    EXPECT_EQ(0, parent.status) << "the parent of the daemon leaves with 0";
    int daemonPid = WaitForPidFile(agent);
    ASSERT_GT(daemonPid, 0);
    EXPECT_EQ(0, kill(daemonPid, 0));
    EXPECT_EQ(std::to_string(daemonPid) + "\n", ReadFile(agent.PidFile()));

    // Same name, same pid file: refused with status 1, the first untouched.
    Exit second = agent.Run({"-w", agent.Work()});
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(1, second.status);
    EXPECT_EQ(0, kill(daemonPid, 0));
    EXPECT_EQ(std::to_string(daemonPid) + "\n", ReadFile(agent.PidFile()));

    // Test mode neither checks nor writes the pid file, and must not remove
    // the running daemon's file when it ends.
    Exit test = agent.Run({"-d", "-t", "-w", agent.Dir() + "/work2", "-p", "5000"}, 1500);
    (void)test;
    EXPECT_EQ(std::to_string(daemonPid) + "\n", ReadFile(agent.PidFile()));

    kill(daemonPid, SIGTERM);
    Exit end = agent.WaitFor(daemonPid);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(0, end.status);
    EXPECT_FALSE(PathExists(agent.PidFile()));
}

TEST(pidfile, a_stale_pid_file_does_not_block)
{
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"dead process", std::to_string(DeadPid()) + "\n"},
        {"garbage", "not a pid\n"},
        {"empty", ""},
        {"another program", std::to_string(getppid()) + "\n"},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        std::ofstream(agent.PidFile()) << c.content;
        Exit parent = agent.Run({"-w", agent.Work()});
        ASSERT_TRUE(parent.exited) << c.name;
        EXPECT_EQ(0, parent.status) << c.name;
        int daemonPid = -1;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::string text = ReadFile(agent.PidFile());
            if (!text.empty() && text != c.content && text.back() == '\n') {
                daemonPid = std::stoi(text);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(daemonPid, 0) << c.name;
        kill(daemonPid, SIGTERM);
        Exit e = agent.WaitFor(daemonPid);
        EXPECT_TRUE(e.exited) << c.name;
        EXPECT_EQ(0, e.status) << c.name;
    }
}
