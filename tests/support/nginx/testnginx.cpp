#include "testnginx.h"

#include "udlrepo.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qva {
namespace test {

const char kNginxProgram[] = "/usr/sbin/nginx";

namespace {

// A socket bound to 127.0.0.1:port (0: any free port), or -1.
int BoundLoopbackSocket(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

int BoundPort(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
}

} // namespace

int FreeLoopbackPort()
{
    const int fd = BoundLoopbackSocket(0);
    const int port = fd >= 0 ? BoundPort(fd) : 0;
    if (fd >= 0)
        close(fd);
    return port;
}

int FreeLoopbackPortPair()
{
    // Below the kernel's ephemeral ports (32768 on): no bind to port 0 and
    // no outgoing connection takes one of these between the choice and the
    // start. The tests that use the range at the same time claim a pair
    // with an abstract socket of their name, held until the process ends.
    const int first = 15000, pairs = 2500;
    const int start = static_cast<int>(std::random_device{}() % pairs);
    for (int i = 0; i < pairs; ++i) {
        const int port = first + 2 * ((start + i) % pairs);
        const int claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        const int length = snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "qva-test-port-%d", port);
        if (claim < 0 || bind(claim, reinterpret_cast<sockaddr*>(&name),
                              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0) {
            if (claim >= 0)
                close(claim);
            continue;
        }
        const int a = BoundLoopbackSocket(port), b = BoundLoopbackSocket(port + 1);
        for (int fd : {a, b})
            if (fd >= 0)
                close(fd);
        if (a >= 0 && b >= 0)
            return port; // the claim stays open
        close(claim);
    }
    return 0;
}

bool LoopbackListening(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TestNginx::TestNginx(const std::string& dir, const std::string& root)
    : tlsPort(FreeLoopbackPort()), plainPort(FreeLoopbackPort())
{
    std::string out;
    const std::string subject = "/CN=Qorvane Relay";
    if (RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '" + subject + "' -keyout '" + dir +
                       "/key.pem' -out '" + dir + "/cert.pem' 2>&1",
                   out) != 0)
        return;
    WriteFile(dir + "/nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " +
                  dir + "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
                  " client_body_temp_path " + dir + "/tmp-body;\n proxy_temp_path " + dir + "/tmp-proxy;\n"
                  " fastcgi_temp_path " + dir + "/tmp-fcgi;\n uwsgi_temp_path " + dir + "/tmp-uwsgi;\n"
                  " scgi_temp_path " + dir + "/tmp-scgi;\n"
                  " server {\n  listen 127.0.0.1:" + std::to_string(tlsPort) + " ssl;\n  ssl_certificate " + dir +
                  "/cert.pem;\n  ssl_certificate_key " + dir + "/key.pem;\n  ssl_protocols TLSv1.2 TLSv1.3;\n"
                  "  root " + root + ";\n }\n server {\n  listen 127.0.0.1:" + std::to_string(plainPort) +
                  ";\n  root " + root + ";\n }\n}\n");
    if (!m_process.Start({kNginxProgram, "-p", dir, "-c", dir + "/nginx.conf"}, dir + "/nginx.out"))
        return;
    for (int i = 0; i < 100 && !(LoopbackListening(tlsPort) && LoopbackListening(plainPort)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    up = LoopbackListening(tlsPort) && LoopbackListening(plainPort);
}

TestNginx::~TestNginx()
{
    m_process.Stop(SIGTERM, 5000);
}

} // namespace test
} // namespace qva
