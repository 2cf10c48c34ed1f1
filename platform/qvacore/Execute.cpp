#include "qvacore/Execute.h"

#include "qvacore/Bytes.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace QvaCore {

bool SplitArguments(const std::string& text, std::vector<std::string>& args, std::vector<bool>* quoted)
{
    args.clear();
    if (quoted != nullptr)
        quoted->clear();
    std::string current;
    bool inArg = false;
    bool inQuotes = false;
    bool sawQuote = false;
    auto finish = [&] {
        args.push_back(current);
        if (quoted != nullptr)
            quoted->push_back(sawQuote);
        current.clear();
        inArg = false;
        sawQuote = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            current += text[++i];
            inArg = true;
            sawQuote = true;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            inArg = true;
            sawQuote = true;
        } else if (!inQuotes && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inArg)
                finish();
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inQuotes) {
        args.clear();
        if (quoted != nullptr)
            quoted->clear();
        return false;
    }
    if (inArg)
        finish();
    return true;
}

namespace {

void CloseFrom(int lowest)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0u, 0) == 0)
        return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = lowest; fd < (max > 0 ? max : 65536); ++fd)
        close(static_cast<int>(fd));
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const char* program, char* const* argv, int outFd, int errFd)
{
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0)
        dup2(devnull, 0);
    dup2(outFd, 1);
    dup2(errFd >= 0 ? errFd : (devnull >= 0 ? devnull : outFd), 2);
    CloseFrom(3);
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        sigaction(s, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program, argv);
    _exit(127);
}

} // namespace

ExecuteResult RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& output,
                         bool mergeStderr, const std::string* stdoutFile, size_t maxOutput)
{
    ExecuteResult result;
    output.clear();
    if (program.empty())
        return result;

    // Everything the child needs is built before the fork.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return result;
    int fileFd = -1;
    if (stdoutFile != nullptr) {
        // Never follow a symlink planted at the target: this runs as root.
        fileFd = open(stdoutFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fileFd < 0) {
            close(pipefd[0]);
            close(pipefd[1]);
            return result;
        }
    }
    if (access(program.c_str(), X_OK) != 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        if (fileFd >= 0)
            close(fileFd);
        return result;
    }

    pid_t pid = fork();
    if (pid == 0) {
        int outFd = fileFd >= 0 ? fileFd : pipefd[1];
        int errFd = mergeStderr ? pipefd[1] : -1;
        ExecChild(program.c_str(), argv.data(), outFd, errFd);
    }
    close(pipefd[1]);
    if (fileFd >= 0)
        close(fileFd);
    if (pid < 0) {
        close(pipefd[0]);
        return result;
    }
    result.started = true;

    char buf[16384];
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t room = maxOutput > output.size() ? maxOutput - output.size() : 0;
        output.append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    close(pipefd[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.exitStatus = -1;
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

bool Execute(const wxString& program, const wxString& arguments, wxString& output, bool mergeStderr)
{
    output.clear();
    std::vector<std::string> args;
    std::vector<bool> quoted;
    if (!SplitArguments(ToBytes(arguments), args, &quoted))
        return false;
    // An unquoted ">" and the path after it send standard output to a file.
    std::string redirect;
    bool haveRedirect = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != ">" || quoted[i])
            continue;
        if (i + 1 >= args.size())
            return false; // ">" without a path
        redirect = args[i + 1];
        haveRedirect = true;
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        break;
    }
    std::string captured;
    ExecuteResult r = RunProgram(ToBytes(program), args, captured, mergeStderr, haveRedirect ? &redirect : nullptr);
    output = FromBytes(captured);
    return r.started && r.exitStatus == 0;
}

} // namespace QvaCore
