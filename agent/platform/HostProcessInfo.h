// One process as the process provider reads it, and the reader of the
// Solaris process-information record (/proc/<pid>/psinfo, psinfo_t of a
// 64-bit system, in the host's byte order).
//
//   offset  size  field       used as
//        4     4  pr_nlwp     threads
//        8     4  pr_pid      process id
//       12     4  pr_ppid     parent process id
//       28     4  pr_euid     effective user id
//       36     4  pr_egid     effective group id
//      136    16  pr_fname    process name (NUL-terminated unless full)
//      152    80  pr_psargs   first 80 characters of the arguments
//      416        (size of the record)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZRAgent {

const size_t kPsinfoSize = 416;
const size_t kPsinfoNlwp = 4, kPsinfoPid = 8, kPsinfoPpid = 12, kPsinfoEuid = 28, kPsinfoEgid = 36;
const size_t kPsinfoFname = 136, kPsFnameSize = 16;
const size_t kPsinfoPsargs = 152, kPsArgsSize = 80;

struct SProcessInfo
{
    unsigned long pid = 0;
    long ppid = 0;
    int threads = 0;
    unsigned long euid = 0, egid = 0;
    std::string name;
    std::string arguments;
};

// False for a record shorter than kPsinfoSize.
bool ParsePsinfo(const char* data, size_t length, SProcessInfo& process);

} // namespace ZRAgent
