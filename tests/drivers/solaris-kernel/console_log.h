// The kernel console captured by the user-space kernel layer: the text so
// far, and how often a message appears in it.
#ifndef CONSOLE_LOG_H
#define CONSOLE_LOG_H

#include <cstdlib>
#include <string>

#include "ulk/cmn_err.h"

// The captured text since the last call; the capture starts afresh.
inline std::string take_log()
{
    char *t = ulk_log_capture_text();
    std::string s = t ? t : "";
    free(t);
    ulk_log_capture_clear();
    return s;
}

inline size_t count_in(const std::string &log, const std::string &what)
{
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        n++;
    return n;
}

// Driver assertions (ZR_ASSERT, NEVER) that fired in the text.
inline size_t assertions(const std::string &log)
{
    return count_in(log, "assertion condition met");
}

#endif
