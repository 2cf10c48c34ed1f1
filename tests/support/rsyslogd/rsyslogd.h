// Debian's rsyslogd as a foreground child of the test: its own
// configuration, pid and work files in a folder of the test's, listening
// with imudp on a free loopback port. Every message it receives goes, as
// tag and text, to one file; CEF messages are also parsed by mmnormalize's
// "cef" parser and written as JSON to another. The socket's receive buffer
// is the system's default unless one is set before the start.
#pragma once

#include <sys/types.h>

#include <cstddef>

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
    // Starts both files anew: removes them, has the daemon close its files
    // (SIGHUP) and waits until a probe reaches the new one; false when it
    // does not.
    bool StartNewFiles();
    // Sends probes until one is written: every message the daemon received
    // before it has then been handled. False after `ms` milliseconds.
    bool CaughtUp(int ms);
    // imudp's rcvbufSize ("32m"); an empty text keeps the default.
    void SetReceiveBuffer(const std::string& size) { receiveBuffer_ = size; }

    int port() const { return port_; }
    const std::string& error() const { return error_; }
    // Waits for a received message ("tag text") with `part`, or for the
    // JSON of a parsed CEF message with it; that line, or an empty text
    // after `ms` milliseconds.
    std::string WaitPlain(const std::string& part, int ms = 10000) const;
    std::string WaitCef(const std::string& part, int ms = 10000) const;
    // The number of received messages, or of parsed CEF messages, with
    // `part` written so far.
    size_t CountPlain(const std::string& part) const;
    size_t CountCef(const std::string& part) const;

private:
    bool StartOn(int port);
    void WriteFiles() const;
    bool SendProbe(const std::string& text) const;
    // Sends probes until one is written; false after `ms` milliseconds, or
    // when the daemon ended (then reaped).
    bool ProbeArrives(const std::string& text, int ms);

    std::string folder_;
    std::string error_;
    std::string receiveBuffer_;
    int port_ = 0;
    pid_t pid_ = -1;
    int probes_ = 0;
};

} // namespace test
} // namespace qva
