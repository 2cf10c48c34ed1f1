// Debian's nginx for tests: in the foreground, one process, with a
// configuration of the test's own and a self-signed "Qorvane Relay"
// certificate, serving a folder over TLS on one loopback port and as plain
// HTTP on another.
#pragma once

#include "process.h"

#include <string>

namespace qva {
namespace test {

extern const char kNginxProgram[]; // /usr/sbin/nginx

// A loopback TCP port held for this process (see loopback_port.h).
int FreeLoopbackPort();
// A loopback TCP port P free at the time of the call with P + 1 free too
// (a relay's web server on P, its upload service on P + 1), both bound to
// be sure, from below the ephemeral range and claimed for this process.
// From that range, another test's port (the kernel hands out odd ports for
// a bind to port 0) could take P, and a client connection (even ones) P + 1
// or leave it in TIME-WAIT for a minute, where no listener can bind it even
// with SO_REUSEADDR, before the relay started.
int FreeLoopbackPortPair();
bool LoopbackListening(int port);

class TestNginx
{
public:
    // `dir` holds the configuration, certificate and logs; `root` is served.
    TestNginx(const std::string& dir, const std::string& root);
    ~TestNginx();
    TestNginx(const TestNginx&) = delete;
    TestNginx& operator=(const TestNginx&) = delete;

    std::string Url() const { return "https://127.0.0.1:" + std::to_string(tlsPort) + "/"; }
    // The plain HTTP port addressed as HTTPS (a handshake that fails).
    std::string PlainAsTls() const { return "https://127.0.0.1:" + std::to_string(plainPort) + "/"; }

    int tlsPort, plainPort;
    bool up = false;

private:
    Process m_process;
};

} // namespace test
} // namespace qva
