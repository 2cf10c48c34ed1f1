#include "qvacore/Life.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> s_initialised{false};
char s_crashFile[1024];

// Async-signal-safe: only open, write, backtrace_symbols_fd and raise.
void CrashSignal(int sig)
{
    int fd = open(s_crashFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[32] = "signal ";
        size_t n = 7;
        char digits[12];
        int d = 0;
        unsigned v = static_cast<unsigned>(sig);
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && d < 11);
        while (d > 0)
            line[n++] = digits[--d];
        line[n++] = '\n';
        (void)!write(fd, line, n);
        void* frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void QvaCore_Init() { s_initialised.store(true); }
void QvaCore_Term() { s_initialised.store(false); }

namespace QvaCore {

bool IsInitialised() { return s_initialised.load(); }

void InitCrashHandler(const char* crashFile, const wxString& /*productName*/)
{
    if (crashFile == nullptr || *crashFile == '\0')
        return;
    strncpy(s_crashFile, crashFile, sizeof s_crashFile - 1);
    s_crashFile[sizeof s_crashFile - 1] = '\0';
    // backtrace() loads its unwinder on first use; do it now, not in the handler.
    void* warm[1];
    (void)backtrace(warm, 1);
    struct sigaction sa = {};
    sa.sa_handler = CrashSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    for (int s : signals)
        sigaction(s, &sa, nullptr);
}

void OpenSSLThreadSetup() {}
void OpenSSLThreadShutdown() {}

} // namespace QvaCore
