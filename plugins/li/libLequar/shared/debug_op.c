/* Diagnostic output: verbose, debug1, debug2 -> the shim's _log. */
#include "shared/debug_op.h"

#include <stdarg.h>

#include "shim/lequar2zr.h"

int dbg_flag = 10;

void verbose(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    _log(fmt, ap);
    va_end(ap);
}

void debug1(const char *fmt, ...)
{
    if (dbg_flag < 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    _log(fmt, ap);
    va_end(ap);
}

void debug2(const char *fmt, ...)
{
    if (dbg_flag < 2)
        return;
    va_list ap;
    va_start(ap, fmt);
    _log(fmt, ap);
    va_end(ap);
}
