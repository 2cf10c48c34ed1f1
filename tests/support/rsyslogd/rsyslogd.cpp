#include "rsyslogd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace qva {
namespace test {

namespace {

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

std::string WaitLine(const std::string& path, const std::string& part, int ms)
{
    for (int waited = 0;; waited += 10) {
        for (const std::string& line : ReadLines(path))
            if (line.find(part) != std::string::npos)
                return line;
        if (waited >= ms)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

size_t CountLines(const std::string& path, const std::string& part)
{
    std::ifstream in(path);
    size_t count = 0;
    std::string line;
    while (std::getline(in, line))
        if (line.find(part) != std::string::npos)
            ++count;
    return count;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A UDP port on 127.0.0.1 that nothing holds at the moment.
int FreeUdpPort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

} // namespace

std::string Rsyslogd::Program()
{
    for (const char* path : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

Rsyslogd::Rsyslogd(const std::string& folder) : folder_(folder) {}

Rsyslogd::~Rsyslogd() { Stop(); }

std::string Rsyslogd::WaitPlain(const std::string& part, int ms) const
{
    return WaitLine(folder_ + "/plain.log", part, ms);
}

std::string Rsyslogd::WaitCef(const std::string& part, int ms) const
{
    return WaitLine(folder_ + "/cef.json", part, ms);
}

size_t Rsyslogd::CountPlain(const std::string& part) const { return CountLines(folder_ + "/plain.log", part); }

size_t Rsyslogd::CountCef(const std::string& part) const { return CountLines(folder_ + "/cef.json", part); }

// The parser rule reads the whole received message: the priority, the
// RFC 3164 date and the host name, then the CEF text.
void Rsyslogd::WriteFiles() const
{
    std::ofstream(folder_ + "/cef.rb") << "version=2\n"
                                          "rule=:<%-:number%>%-:date-rfc3164% %-:word% %cef:cef%\n";
    std::ofstream(folder_ + "/rsyslog.conf")
        << "global(workDirectory=\"" << folder_ << "\")\n"
        << "module(load=\"imudp\")\n"
        << "module(load=\"mmnormalize\")\n"
        << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_ << "\" ruleset=\"test\""
        << (receiveBuffer_.empty() ? "" : " rcvbufSize=\"" + receiveBuffer_ + "\"") << ")\n"
        << "template(name=\"plain\" type=\"string\" string=\"%syslogtag%%msg%\\n\")\n"
        << "template(name=\"json\" type=\"string\" string=\"%$!all-json%\\n\")\n"
        << "ruleset(name=\"test\") {\n"
        << "  action(type=\"omfile\" file=\"" << folder_ << "/plain.log\" template=\"plain\")\n"
        << "  if $rawmsg contains \" CEF:0|\" then {\n"
        << "    action(type=\"mmnormalize\" rulebase=\"" << folder_ << "/cef.rb\" useRawMsg=\"on\")\n"
        << "    action(type=\"omfile\" file=\"" << folder_ << "/cef.json\" template=\"json\")\n"
        << "  }\n"
        << "}\n";
}

bool Rsyslogd::SendProbe(const std::string& text) const
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a = Loopback(port_);
    const std::string message = "<134>Jan  1 00:00:00 probe " + text;
    ssize_t n = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    return n == static_cast<ssize_t>(message.size());
}

bool Rsyslogd::StartOn(int port)
{
    port_ = port;
    WriteFiles();
    const std::string program = Program();
    const std::string conf = folder_ + "/rsyslog.conf";
    const std::string pidFile = folder_ + "/rsyslogd.pid";
    const std::string output = folder_ + "/rsyslogd.out";
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid_ == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl(program.c_str(), program.c_str(), "-n", "-f", conf.c_str(), "-i", pidFile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (ProbeArrives("probe-" + std::to_string(port), 5000))
        return true;
    if (pid_ <= 0) {
        error_ = "rsyslogd ended; see " + output;
        return false;
    }
    error_ = "rsyslogd received no probe on port " + std::to_string(port);
    Stop();
    return false;
}

bool Rsyslogd::ProbeArrives(const std::string& text, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        SendProbe(text);
        if (!WaitLine(folder_ + "/plain.log", text, 50).empty())
            return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
    }
    return false;
}

bool Rsyslogd::StartNewFiles()
{
    if (pid_ <= 0)
        return false;
    unlink((folder_ + "/plain.log").c_str());
    unlink((folder_ + "/cef.json").c_str());
    kill(pid_, SIGHUP);
    return CaughtUp(5000);
}

bool Rsyslogd::CaughtUp(int ms)
{
    return pid_ > 0 && ProbeArrives("probe-" + std::to_string(port_) + "-" + std::to_string(++probes_), ms);
}

// A port found free may be taken before the daemon binds it: a few tries.
bool Rsyslogd::Start()
{
    if (Program().empty()) {
        error_ = "rsyslogd is not installed";
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        int port = FreeUdpPort();
        if (port != 0 && StartOn(port))
            return true;
    }
    return false;
}

void Rsyslogd::Stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace test
} // namespace qva
