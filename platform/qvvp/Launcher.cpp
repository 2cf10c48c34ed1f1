// qvvp, the relay's web-server launcher:
//
//   qvvp <ip>:<port> <package root> <nginx> -p <prefix> -c <configuration>
//
// starts the upload FastCGI service on <ip>:<port> and nginx with the given
// prefix and configuration, both detached (a session of their own, standard
// input and output on /dev/null, no other inherited descriptors), then
// waits until the configuration's pid file names the nginx process it
// started, that process runs and it has started its worker: exit 0. nginx's
// master writes the pid file before it blocks its signals, and a reload
// signalled in between is taken but not acted on; from its first worker on
// it acts on every signal. When nginx ends first, or the wait times out,
// the service is stopped again and the exit code is 1;
// bad arguments give 2. A service left from an earlier start (its pid is
// kept in <prefix>/qvvp-fastcgi.pid) is replaced.
#include "FastCgiService.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kServicePidName[] = "qvvp-fastcgi.pid";
const int kStartSeconds = 15;

struct Arguments
{
    std::string address, port, packageRoot, nginx, prefix, configuration;
};

bool Parse(int argc, char** argv, Arguments& out)
{
    if (argc != 8 || strcmp(argv[4], "-p") != 0 || strcmp(argv[6], "-c") != 0)
        return false;
    const std::string endpoint = argv[1];
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos)
        return false;
    out.address = endpoint.substr(0, colon);
    out.port = endpoint.substr(colon + 1);
    out.packageRoot = argv[2];
    while (out.packageRoot.size() > 1 && out.packageRoot.back() == '/')
        out.packageRoot.pop_back();
    out.nginx = argv[3];
    out.prefix = argv[5];
    out.configuration = argv[7];
    char* end = nullptr;
    const long port = strtol(out.port.c_str(), &end, 10);
    in_addr ignored;
    return !out.port.empty() && *end == 0 && port > 0 && port < 65536 &&
           inet_pton(AF_INET, out.address.c_str(), &ignored) == 1;
}

std::string Joined(const std::string& folder, const char* name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t ReadPid(const std::string& path)
{
    const long pid = strtol(ReadText(path).c_str(), nullptr, 10);
    return pid > 1 ? static_cast<pid_t>(pid) : 0;
}

bool IsQvvp(pid_t pid)
{
    char self[4096], other[4096];
    const ssize_t a = readlink("/proc/self/exe", self, sizeof self - 1);
    const ssize_t b = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), other, sizeof other - 1);
    return a > 0 && a == b && memcmp(self, other, static_cast<size_t>(a)) == 0;
}

// Alive and not a zombie waiting for its parent.
bool Runs(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return false;
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Whether a process whose parent is `parent` runs.
bool HasChild(pid_t parent)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        // "pid (name) state ppid ...": the name may hold anything.
        const std::string stat = ReadText(std::string("/proc/") + e->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 4 < stat.size() &&
            strtol(stat.c_str() + close + 4, nullptr, 10) == parent) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Ends the service of an earlier start, when it still runs.
void StopOldService(const std::string& pidFile)
{
    const pid_t pid = ReadPid(pidFile);
    if (pid == 0 || !IsQvvp(pid))
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 40 && Runs(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Runs(pid))
        kill(pid, SIGKILL);
}

int Listen(const Arguments& a)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(atoi(a.port.c_str())));
    inet_pton(AF_INET, a.address.c_str(), &address.sin_addr);
    for (int i = 0; i < 40; ++i) { // an old service may still hold the port for a moment
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(fd);
    return -1;
}

// In a child: a session of its own, standard descriptors on /dev/null,
// every other descriptor closed except `keep`.
void Detach(int keep)
{
    setsid();
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        dup2(null, fd);
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd)
        if (fd != keep)
            close(fd);
}

pid_t StartService(int listener, const Arguments& a)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    Detach(listener);
    fcntl(listener, F_SETFD, 0);
    signal(SIGPIPE, SIG_IGN);
    qvvp::ServeFastCgi(listener, a.packageRoot);
    _exit(1);
}

pid_t StartNginx(const Arguments& a)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    Detach(-1);
    char* const argv[] = {const_cast<char*>(a.nginx.c_str()), const_cast<char*>("-p"),
                          const_cast<char*>(a.prefix.c_str()), const_cast<char*>("-c"),
                          const_cast<char*>(a.configuration.c_str()), nullptr};
    execv(a.nginx.c_str(), argv);
    _exit(127);
}

// The path of the configuration's "pid" directive, relative to the prefix
// when it is not absolute.
std::string PidFileOf(const Arguments& a)
{
    std::istringstream lines(ReadText(a.configuration));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "pid ") != 0 && line.compare(0, 4, "pid\t") != 0)
            continue;
        std::string value = line.substr(4);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t;") + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value.empty() || value[0] == '/' ? value : Joined(a.prefix, value.c_str());
    }
    return Joined(a.prefix, "logs/nginx.pid");
}

bool WaitForNginx(pid_t nginx, const std::string& pidFile)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(nginx, &status, WNOHANG) == nginx)
            return false; // ended before it was up
        if (ReadPid(pidFile) == nginx && Runs(nginx) && HasChild(nginx))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    Arguments a;
    if (!Parse(argc, argv, a)) {
        fprintf(stderr, "usage: qvvp <ip>:<port> <package root> <nginx> -p <prefix> -c <configuration>\n");
        return 2;
    }
    const std::string servicePid = Joined(a.prefix, kServicePidName);
    StopOldService(servicePid);
    const int listener = Listen(a);
    if (listener < 0) {
        fprintf(stderr, "qvvp: cannot listen on %s:%s: %s\n", a.address.c_str(), a.port.c_str(), strerror(errno));
        return 1;
    }
    const pid_t service = StartService(listener, a);
    close(listener);
    if (service < 0)
        return 1;
    std::ofstream(servicePid, std::ios::trunc) << service << "\n";

    const std::string pidFile = PidFileOf(a);
    const pid_t nginx = StartNginx(a);
    if (nginx > 0 && WaitForNginx(nginx, pidFile))
        return 0;
    fprintf(stderr, "qvvp: %s did not start\n", a.nginx.c_str());
    if (nginx > 0)
        kill(nginx, SIGTERM);
    kill(service, SIGTERM);
    unlink(servicePid.c_str());
    return 1;
}
