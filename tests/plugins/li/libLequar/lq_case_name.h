// Stable, readable names for the engine's table tests.
//
// GoogleTest lists a parameterised case as "<name>  # GetParam() = <value>",
// and CTest's test discovery keeps that whole text as the test's name. A case
// record without a printer is shown as its raw bytes, pointers included, so
// the names changed with every build and every run. Each table therefore
// names its cases with LqCaseName (the record's `name` field, else its index)
// and gives its record a PrintTo that prints only that name or a short,
// cleaned text of the record's inputs.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

template <class T, class = void> struct lq_case_has_name : std::false_type {};
template <class T>
struct lq_case_has_name<T, std::void_t<decltype(std::declval<const T &>().name)>> : std::true_type {};

struct LqCaseName {
    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &info) const
    {
        if constexpr (lq_case_has_name<T>::value)
            return info.param.name;
        else
            return "case" + std::to_string(info.index);
    }
};

// The inputs of a case as a test-name-safe text: letters, digits and "_.:/-!"
// are kept, every other byte becomes "_" (the name passes through CMake, where
// ";", "$", "@", brackets and braces have meanings); each part is cut at 40
// characters and the parts are joined by " on ". A null part prints as "null".
inline std::string lq_case_text(std::initializer_list<const char *> parts)
{
    std::string out;
    for (const char *p : parts) {
        if (!out.empty())
            out += " on ";
        if (p == nullptr) {
            out += "null";
            continue;
        }
        size_t n = 0;
        for (; p[n] && n < 40; n++) {
            unsigned char c = (unsigned char)p[n];
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        (c && std::char_traits<char>::find("_.:/-!", 6, (char)c));
            out += keep ? (char)c : '_';
        }
        if (p[n])
            out += "...";
    }
    return out;
}

// Declares the PrintTo of a named case record, in the namespace of the record
// (where GoogleTest looks for it).
#define LQ_CASE_PRINTS_NAME(Type)                                                                  \
    [[maybe_unused]] void PrintTo(const Type &c, std::ostream *os) { *os << c.name; }
