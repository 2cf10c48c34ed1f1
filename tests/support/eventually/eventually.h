// Waiting in a test for what another thread does (the callout thread, a
// worker, a daemon): the condition is polled until it holds or a deadline
// passes, so that no test guesses how long a loaded machine takes to get
// round to it. The deadline only bounds how long a failing test hangs.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace qva::test {

// Polls done() every millisecond; false when it still does not hold once
// `limit` has passed.
template <class Done>
bool Eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The kernel's id of the calling thread, for Asleep.
inline pid_t ThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether thread `tid` of this process sleeps in a blocking call (on a
// lock, a condition variable, a timer): its state in /proc reads "S". A test
// waits for this to know that a thread has got as far as the one place where
// it can block.
inline bool Asleep(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // "tid (name) S ...": the name may hold anything, the state follows the last ')'.
    auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

} // namespace qva::test
