// The per-record appenders give snprintf's text for the same value, and
// cut it at the buffer's end the same way, after what the buffer holds.
#include "LineAppend.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

using namespace ZRAgent::LineAppend;

namespace {

// What snprintf appends after "ab" in a buffer of `size` bytes.
std::string Printf(size_t size, const char* format, long long value)
{
    std::vector<char> buffer(size, '\0');
    int used = snprintf(buffer.data(), size, "ab");
    if (used >= 0 && static_cast<size_t>(used) < size)
        snprintf(buffer.data() + used, size - used, format, value);
    return buffer.data();
}

} // namespace

TEST(LineAppend, numbers_read_and_cut_as_printf_gives_them)
{
    const long long values[] = {0, 7, -1, 65535, 4294967295LL, LLONG_MAX, LLONG_MIN, -2147483648LL};
    for (long long value : values) {
        for (size_t size = 1; size <= 26; ++size) {
            std::vector<char> buffer(size, '\0');
            snprintf(buffer.data(), size, "ab");
            AppendDecimal(buffer.data(), size, value);
            EXPECT_EQ(Printf(size, "%lld", value), buffer.data()) << value << " in " << size;
            snprintf(buffer.data(), size, "ab");
            AppendUnsigned(buffer.data(), size, static_cast<unsigned long long>(value));
            EXPECT_EQ(Printf(size, "%llu", value), buffer.data()) << value << " in " << size;
        }
    }
}

TEST(LineAppend, hex_bytes_with_and_without_a_separator)
{
    const uint8_t bytes[18] = {0x00, 0x0A, 0xFF, 0x5c, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    struct Case {
        size_t count;
        char separator;
        size_t size;
        const char* text;
    } cases[] = {
        {4, ' ', 64, "ab00 0A FF 5C"},
        {4, '\0', 64, "ab000AFF5C"},
        {0, ' ', 64, "ab"},
        {18, '\0', 64, "ab000AFF5C0102030405060708090A0B0C"}, // 16 bytes at most
        {4, ' ', 7, "ab00 0"},
        {4, ' ', 2, "a"},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(c.size, '\0');
        snprintf(buffer.data(), c.size, "ab");
        AppendHexBytes(buffer.data(), c.size, bytes, c.count, c.separator);
        EXPECT_STREQ(c.text, buffer.data()) << c.count << " bytes in " << c.size;
    }
}
