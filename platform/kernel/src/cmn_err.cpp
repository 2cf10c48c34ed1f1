// Kernel console messages into a log sink: standard error, syslog, or an
// in-memory capture for tests.
#include <execinfo.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ulk/cmn_err.h"
#include "ulk_internal.h"

namespace {

std::atomic<int> g_target{ULK_LOG_STDERR};
std::mutex g_lock;        // guards g_capture and the order of writes
std::string g_capture;    // [g_lock]

std::string vformat(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

void emit(int level, std::string text)
{
    // A leading '!' (log only) or '^' (console only) selects a channel on the
    // target; here both go to the one sink.
    if (!text.empty() && (text[0] == '!' || text[0] == '^'))
        text.erase(0, 1);
    std::lock_guard<std::mutex> guard(g_lock);
    switch (g_target.load()) {
    case ULK_LOG_CAPTURE:
        g_capture += text;
        break;
    case ULK_LOG_SYSLOG:
        syslog(level >= CE_WARN ? LOG_WARNING : LOG_NOTICE, "%s", text.c_str());
        break;
    default: {
        const char *prefix = level == CE_WARN ? "WARNING: " : level == CE_NOTE ? "NOTICE: "
                             : level == CE_PANIC ? "PANIC: " : "";
        std::string line = prefix + text;
        if (level != CE_CONT && (line.empty() || line.back() != '\n'))
            line += '\n';
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
        break;
    }
    }
}

}  // namespace

extern "C" void vcmn_err(int level, const char *fmt, va_list ap)
{
    emit(level, vformat(fmt, ap));
}

extern "C" void cmn_err(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vcmn_err(level, fmt, ap);
    va_end(ap);
}

extern "C" void ulk_log_backtrace(int level)
{
    void *frames[32];
    int n = backtrace(frames, 32);
    char **names = backtrace_symbols(frames, n);
    for (int i = 1; i < n; i++)
        cmn_err(level, "  [%d] %s\n", i, names ? names[i] : "?");
    free(names);
}

extern "C" void ulk_log_set_target(enum ulk_log_target target)
{
    g_target.store(target);
}

extern "C" char *ulk_log_capture_text(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return strdup(g_capture.c_str());
}

extern "C" void ulk_log_capture_clear(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_capture.clear();
}

namespace ulk {

void panic(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    fprintf(stderr, "ulk panic: %s\n", text.c_str());
    emit(CE_PANIC, "ulk panic: " + text + "\n");
    abort();
}

}  // namespace ulk
