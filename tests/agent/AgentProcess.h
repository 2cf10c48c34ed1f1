// Runs a copy of the qv_agent binary as a child process in a temporary
// working directory of its own, under a name of its own (the name gives
// its ini, database and pid file names).
#pragma once

#include "files.h"
#include "tempdir.h"

#include <string>
#include <utility>
#include <vector>

namespace agenttest {

struct Exit
{
    bool exited = false; // normal exit (else killed, or still running)
    int status = -1;     // exit status
    int signal = 0;      // signal that ended it
};

// Runs one SQL text through the sqlite3 program on a plain database file
// (the agent database is plain) and gives its output, errors included.
std::string QueryPlainDatabase(const std::string& db, const std::string& sql);

class AgentProcess
{
public:
    AgentProcess();
    ~AgentProcess();

    const std::string& Dir() const { return m_dir; }
    const std::string& Name() const { return m_name; }
    std::string Binary() const { return m_dir + "/bin/" + m_name; }
    std::string PidDir() const { return m_dir + "/run"; }
    std::string PidFile() const { return PidDir() + "/" + m_name + ".pid"; }
    std::string Work() const { return m_dir + "/work"; }

    void WriteIni(const std::string& text) const;
    void WriteFile(const std::string& relative, const std::string& text) const;

    // Test-only fault switches (QV_AGENT_TEST_FAULT) of the next Start; when
    // set, the start runs the test-only variant qv_agent_testseams instead of
    // qv_agent (and fails in a build without it).
    std::string faults;
    // True when the build has the test-only variant.
    static bool HasTestSeams();
    // Drop the capabilities that let root ignore file modes.
    bool dropFileCapabilities = false;
    // Variables set in the environment of the next Start (name, value).
    std::vector<std::pair<std::string, std::string>> environment;

    // Starts the binary with the arguments; its standard error goes to a
    // file that Stderr() reads.
    bool Start(const std::vector<std::string>& args);
    int Pid() const { return m_pid; }
    // The listen port of the last Start (0 when the test gave "-p" itself).
    int Port() const { return m_port; }
    std::string Stderr() const;
    // Returns standard error so far and starts an empty one.
    std::string TakeStderr();
    // Waits until standard error holds `text`; false after `ms`.
    bool WaitForStderr(const std::string& text, int ms = 10000) const;
    // Waits for the child (or, as subreaper, an orphaned daemon) `pid`.
    Exit WaitFor(int pid, int ms = 20000);
    Exit Wait(int ms = 20000) { return WaitFor(m_pid, ms); }
    // Runs to the end: start, wait.
    Exit Run(const std::vector<std::string>& args, int ms = 20000);


private:
    // Puts the program for `testSeams` in place as Binary().
    bool UseProgram(bool testSeams);

    qva::test::TempDir m_tmp{"qvagent"};
    std::string m_dir = m_tmp.path();
    std::string m_name;
    int m_pid = -1;
    int m_port = 0;
    bool m_testSeams = false; // Binary() is the test-only variant
};

// The lines of `text` that contain `needle`, in order, each cut to what
// follows `needle`.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& needle);

} // namespace agenttest
