// Debian's rsyslogd as a foreground child of the test: its own
// configuration, pid and work files in a folder of the test's, listening
// with imudp on a free loopback port. Every message it receives goes, as
// tag and text, to one file; CEF messages are also parsed by mmnormalize's
// "cef" parser and written as JSON to another.
#pragma once

#include <sys/types.h>

#include <string>

namespace qva {
namespace test {

class Rsyslogd
{
public:
    // The daemon's path, or an empty text when it is not installed.
    static std::string Program();

    explicit Rsyslogd(const std::string& folder);
    ~Rsyslogd();
    Rsyslogd(const Rsyslogd&) = delete;
    Rsyslogd& operator=(const Rsyslogd&) = delete;

    // Starts the daemon and waits until it has received a probe message;
    // false, with the reason in error(), when it does not come up.
    bool Start();
    void Stop();

    int port() const { return port_; }
    const std::string& error() const { return error_; }
    // Waits for a received message ("tag text") with `part`, or for the
    // JSON of a parsed CEF message with it; that line, or an empty text
    // after `ms` milliseconds.
    std::string WaitPlain(const std::string& part, int ms = 10000) const;
    std::string WaitCef(const std::string& part, int ms = 10000) const;

private:
    bool StartOn(int port);
    void WriteFiles() const;
    bool SendProbe(const std::string& text) const;

    std::string folder_;
    std::string error_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace test
} // namespace qva
