// Debian's nginx for tests: in the foreground, one process, with a
// configuration of the test's own and a self-signed "Qorvane Relay"
// certificate, serving a folder over TLS on one loopback port and as plain
// HTTP on another.
#pragma once

#include "loopback_port.h"
#include "process.h"

#include <string>

namespace qva {
namespace test {

extern const char kNginxProgram[]; // /usr/sbin/nginx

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
