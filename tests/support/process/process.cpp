#include "process.h"

#include <fcntl.h>
#include <cstdio>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace qva::test {

Process::~Process()
{
    if (pid_ > 0)
        Stop(SIGKILL, 5000);
}

bool Process::Start(const std::vector<std::string> &argv, const std::string &log, const std::string &netns)
{
    if (pid_ > 0 || argv.empty())
        return false;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const std::string ns = netns.empty() ? std::string() : "/var/run/netns/" + netns;
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        if (!ns.empty()) {
            int nfd = open(ns.c_str(), O_RDONLY);
            if (nfd < 0 || setns(nfd, CLONE_NEWNET) != 0)
                _exit(125);
            close(nfd);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    return true;
}

int Process::Wait(int ms)
{
    if (pid_ <= 0)
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int Process::Stop(int sig, int ms)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, sig);
    int rc = Wait(ms);
    if (pid_ > 0) { // it did not end: no child is left behind
        kill(pid_, SIGKILL);
        Wait(5000);
    }
    return rc;
}

int Run(const std::vector<std::string> &argv, const std::string &log, int ms, const std::string &netns)
{
    Process p;
    if (!p.Start(argv, log, netns))
        return -1;
    int rc = p.Wait(ms);
    if (p.Running())
        p.Stop(SIGKILL);
    return rc;
}

int RunCommand(const std::string &command, std::string &out)
{
    out.clear();
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}


} // namespace qva::test
