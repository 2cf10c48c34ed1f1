// What the Linux /proc files tell of one process: /proc/<pid>/stat (name,
// parent, threads, start), status (effective ids), cmdline (arguments),
// exe (program path); and the boot time from /proc/stat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QvaCore {

struct CProcessStat
{
    unsigned long pid = 0;
    long ppid = 0;
    int threads = 0;
    unsigned long euid = 0, egid = 0;
    std::string name;        // the kernel's short name (at most 15 bytes)
    uint64_t startTicks = 0; // clock ticks after boot
};

// `dir` is /proc/<pid> (or a fixture copy). False when stat or status
// cannot be read or parsed, e.g. for a process that has ended.
bool ReadProcessStat(const std::string& dir, CProcessStat& process);
// The arguments joined by blanks, at most `largest` bytes of them; false
// when the file cannot be read.
bool ReadProcessArguments(const std::string& dir, size_t largest, std::string& arguments);
// The program's path (the exe link); empty when it cannot be read.
std::string ReadProcessExecutable(const std::string& dir);
// Seconds since 1970 of the boot, from `procRoot`/stat ("btime"); 0 when
// unknown.
int64_t ReadBootTime(const std::string& procRoot);
// Nanoseconds since 1970 of a process start.
int64_t ProcessStartNanos(int64_t bootSeconds, uint64_t startTicks);

// Up to `largest` bytes of a file; false when it cannot be opened.
bool ReadFilePrefix(const std::string& path, size_t largest, std::string& content);

} // namespace QvaCore
