#include "qvacore/ProcessFiles.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace QvaCore {

bool ReadFilePrefix(const std::string& path, size_t largest, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(largest, '\0');
    in.read(&content[0], static_cast<std::streamsize>(largest));
    content.resize(static_cast<size_t>(in.gcount()));
    return true;
}

bool ReadProcessStat(const std::string& dir, CProcessStat& p)
{
    std::string stat, status;
    if (!ReadFilePrefix(dir + "/stat", 4096, stat) || !ReadFilePrefix(dir + "/status", 65536, status))
        return false;
    // "pid (name) state ppid ..."; the name may hold blanks and ')'.
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> f{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
    // Fields after the name, counted from 3: ppid 4, num_threads 20, starttime 22.
    if (f.size() < 20)
        return false;
    p.pid = strtoul(stat.c_str(), nullptr, 10);
    p.name = stat.substr(open + 1, close - open - 1);
    p.ppid = strtol(f[1].c_str(), nullptr, 10);
    p.threads = atoi(f[17].c_str());
    p.startTicks = strtoull(f[19].c_str(), nullptr, 10);
    bool uid = false, gid = false;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        unsigned long real = 0, effective = 0;
        if (sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2)
            p.euid = effective, uid = true;
        else if (sscanf(line.c_str(), "Gid: %lu %lu", &real, &effective) == 2)
            p.egid = effective, gid = true;
    }
    return uid && gid;
}

bool ReadProcessArguments(const std::string& dir, size_t largest, std::string& arguments)
{
    if (!ReadFilePrefix(dir + "/cmdline", largest, arguments))
        return false;
    while (!arguments.empty() && arguments.back() == '\0')
        arguments.pop_back();
    for (char& c : arguments)
        if (c == '\0')
            c = ' ';
    return true;
}

std::string ReadProcessExecutable(const std::string& dir)
{
    std::vector<char> buffer(PATH_MAX);
    ssize_t n = readlink((dir + "/exe").c_str(), buffer.data(), buffer.size());
    return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

int64_t ReadBootTime(const std::string& procRoot)
{
    std::ifstream in(procRoot + "/stat");
    for (std::string line; std::getline(in, line);) {
        long long seconds = 0;
        if (sscanf(line.c_str(), "btime %lld", &seconds) == 1)
            return seconds;
    }
    return 0;
}

int64_t ProcessStartNanos(int64_t bootSeconds, uint64_t startTicks)
{
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        hz = 100;
    int64_t ticks = static_cast<int64_t>(startTicks);
    return bootSeconds * 1000000000 + ticks / hz * 1000000000 + ticks % hz * (1000000000 / hz);
}

} // namespace QvaCore
