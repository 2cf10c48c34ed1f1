// Detached program start. The child of this multi-threaded process does only
// what is safe after fork (setsid, close, execv, write, _exit); an exec
// failure comes back to the parent through a close-on-exec pipe, and the
// parent reports it.
#include "AsyncExecute.h"

#include <wx/log.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ZRAgent {

int install_in_progress = 0;

namespace {

const int kHighestDescriptor = 65535;

std::mutex s_childLock;
std::set<pid_t> s_children; // [s_childLock] started and not yet reaped

} // namespace

void ReapEndedPrograms()
{
    std::lock_guard<std::mutex> hold(s_childLock);
    for (auto it = s_children.begin(); it != s_children.end();) {
        int status = 0;
        pid_t got = waitpid(*it, &status, WNOHANG);
        if (got == *it || (got < 0 && errno == ECHILD))
            it = s_children.erase(it);
        else
            ++it;
    }
}

namespace {

[[noreturn]] void RunChild(const char* path, char* const argv[], int report)
{
    if (setsid() < 0)
        _exit(1);
    for (int fd = 0; fd <= kHighestDescriptor; fd++)
        if (fd != report)
            close(fd);
    execv(path, argv);
    int err = errno;
    ssize_t ignored = write(report, &err, sizeof err);
    (void)ignored;
    _exit(2);
}

// The errno the child reported, or 0 once the exec closed the pipe.
int ReadExecError(int fd)
{
    int err = 0;
    ssize_t got;
    do {
        got = read(fd, &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof err) ? err : 0;
}

} // namespace

int64_t AsyncExecute(const wxString& program, const wxArrayString& arguments)
{
    ReapEndedPrograms();
    // Everything the child needs is made before the fork.
    std::vector<std::string> texts;
    texts.push_back(program.fn_str().data());
    for (const wxString& a : arguments)
        texts.push_back(a.fn_str().data());
    std::vector<char*> argv;
    for (std::string& t : texts)
        argv.push_back(&t[0]);
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        wxLogSysError("AsyncExecute() - pipe2() failed");
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        errno = err;
        wxLogSysError("AsyncExecute() - fork() failed");
        return -1;
    }
    if (pid == 0)
        RunChild(texts[0].c_str(), argv.data(), report[1]);
    close(report[1]);
    int err = ReadExecError(report[0]);
    close(report[0]);
    if (err != 0) {
        waitpid(pid, nullptr, 0);
        errno = err;
        wxLogSysError("AsyncExecute() - exec() failed");
        errno = err;
        return -1;
    }
    std::lock_guard<std::mutex> hold(s_childLock);
    s_children.insert(pid);
    return pid;
}

} // namespace ZRAgent
