// A printer record of the driver dumps that collects their text.
#pragma once

#include "zr_dump.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace dumptest {

struct Text {
    zr_dump_s dump;
    std::string out;
};

inline void Print(zr_dump_s* d, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    reinterpret_cast<Text*>(d)->out += buffer;
}

// `&dump` is the printer record to hand to a dump; out() its text so far.
struct Dump {
    Text t{{Print}, {}};
    zr_dump_s* operator&() { return &t.dump; }
    const std::string& out() const { return t.out; }
};

} // namespace dumptest
