#include "AgentProcess.h"

#include "../support/ports/loopback_port.h"
#include "files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace agenttest {

using qva::test::ReadFile;

std::string QueryPlainDatabase(const std::string& db, const std::string& sql)
{
    std::string out;
    if (FILE* p = popen(("sqlite3 '" + db + "' '" + sql + "' 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

namespace {

std::atomic<int> s_counter{0};

void CopyBinary(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    chmod(to.c_str(), 0755);
}

// The program a start runs: the test-only variant when faults are asked
// for, else the shipped qv_agent.
const char* ProgramFor(bool testSeams)
{
#ifdef QV_AGENT_TESTSEAMS_BINARY
    if (testSeams)
        return QV_AGENT_TESTSEAMS_BINARY;
#endif
    return testSeams ? nullptr : QV_AGENT_BINARY;
}

} // namespace

AgentProcess::AgentProcess()
{
    m_name = "qvt" + std::to_string(getpid()) + "_" + std::to_string(s_counter++);
    mkdir((m_dir + "/bin").c_str(), 0755);
    mkdir(PidDir().c_str(), 0755);
    mkdir(Work().c_str(), 0700);
    CopyBinary(QV_AGENT_BINARY, Binary());
    // Orphaned daemons are reparented to this process, so it can reap them
    // and see their exit status.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

AgentProcess::~AgentProcess()
{
    if (m_pid > 0 && kill(m_pid, 0) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void AgentProcess::WriteIni(const std::string& text) const
{
    WriteFile("work/" + m_name + ".ini", text);
}

void AgentProcess::WriteFile(const std::string& relative, const std::string& text) const
{
    qva::test::WriteFile(m_dir + "/" + relative, text);
}

bool AgentProcess::Start(const std::vector<std::string>& args)
{
    if (!UseProgram(!faults.empty()))
        return false;
    std::vector<std::string> argvStore;
    argvStore.push_back(Binary());
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    // Agents of tests run in parallel: each listens on a free port of its
    // own unless the test names one.
    if (std::find(args.begin(), args.end(), "-p") == args.end()) {
        m_port = qva::test::HeldLoopbackPort();
        argvStore.push_back("-p");
        argvStore.push_back(std::to_string(m_port));
    }
    std::vector<char*> argv;
    for (std::string& a : argvStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string errPath = m_dir + "/stderr.txt";
    std::string pidDir = PidDir();
    std::string faultList = faults;
    bool drop = dropFileCapabilities;
    std::vector<std::pair<std::string, std::string>> env = environment;

    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0)
            dup2(err, 2);
        setenv("QV_AGENT_PID_DIR", pidDir.c_str(), 1);
        if (!faultList.empty())
            setenv("QV_AGENT_TEST_FAULT", faultList.c_str(), 1);
        else
            unsetenv("QV_AGENT_TEST_FAULT");
        setenv("QVA_FINGERPRINT_FILE", (m_dir + "/fingerprint.key").c_str(), 1);
        setenv("LUA_PATH", (m_dir + "/work/?.lua").c_str(), 1);
        for (const auto& var : env)
            setenv(var.first.c_str(), var.second.c_str(), 1);
        // Outside test mode the agent writes its event files under
        // /var/log/<name>: the child gets a /var/log of its own (a tmpfs in
        // a mount namespace) where it may make one, so no test leaves a
        // folder on the host.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            mount("tmpfs", "/var/log", "tmpfs", 0, "size=16m,mode=0755");
        if (drop) {
            // Out of the bounding set, the program runs as root without them.
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0);
        }
        execv(argv[0], argv.data());
        _exit(99);
    }
    m_pid = pid;
    return true;
}

bool AgentProcess::HasTestSeams()
{
    return ProgramFor(true) != nullptr;
}

bool AgentProcess::UseProgram(bool testSeams)
{
    if (testSeams == m_testSeams)
        return true;
    const char* program = ProgramFor(testSeams);
    if (program == nullptr)
        return false;
    // A copy may still run (a daemon): unlinking leaves its text alone.
    unlink(Binary().c_str());
    CopyBinary(program, Binary());
    m_testSeams = testSeams;
    return true;
}

std::string AgentProcess::Stderr() const
{
    return ReadFile(m_dir + "/stderr.txt");
}

std::string AgentProcess::TakeStderr()
{
    std::string text = Stderr();
    unlink((m_dir + "/stderr.txt").c_str());
    return text;
}

bool AgentProcess::WaitForStderr(const std::string& text, int ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (Stderr().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Exit AgentProcess::WaitFor(int pid, int ms)
{
    Exit e;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) {
                e.exited = true;
                e.status = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                e.signal = WTERMSIG(status);
            }
            if (pid == m_pid)
                m_pid = -1;
            return e;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (pid == m_pid)
        m_pid = -1;
    return e;
}

Exit AgentProcess::Run(const std::vector<std::string>& args, int ms)
{
    if (!Start(args))
        return Exit();
    return Wait(ms);
}

std::vector<std::string> LinesAfter(const std::string& text, const std::string& needle)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find(needle);
        if (p != std::string::npos)
            out.push_back(line.substr(p + needle.size()));
    }
    return out;
}

} // namespace agenttest
