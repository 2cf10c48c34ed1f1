#include "testnginx.h"

#include "loopback_port.h"

#include "udlrepo.h"
#include "files.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qva {
namespace test {

const char kNginxProgram[] = "/usr/sbin/nginx";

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
    : tlsPort(HeldLoopbackPort()), plainPort(HeldLoopbackPort())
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
