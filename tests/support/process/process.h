// A program run as a child process: standard output and error appended to
// a log file, optionally inside a named network namespace (one made with
// "ip netns add", opened under /var/run/netns).
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace qva::test {

class Process
{
public:
    Process() = default;
    ~Process(); // a child still running is killed
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts argv[0] with the arguments; false when it cannot be forked.
    bool Start(const std::vector<std::string> &argv, const std::string &log, const std::string &netns = "");
    // Waits up to `ms` for the end: the exit status, 128 + the signal that
    // ended it, or -1 when it still runs (or never ran).
    int Wait(int ms);
    // Sends `sig`, then waits as Wait does.
    int Stop(int sig = SIGTERM, int ms = 10000);
    bool Running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Runs the program to its end (killed after `ms`): its status as Wait gives it.
int Run(const std::vector<std::string> &argv, const std::string &log, int ms = 60000, const std::string &netns = "");

// Runs a shell command line to its end; `out` gets its standard output.
// The exit status, or -1 when it could not run or did not exit.
int RunCommand(const std::string &command, std::string &out);

} // namespace qva::test
