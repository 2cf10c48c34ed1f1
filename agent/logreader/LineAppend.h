// Bounded appends of numbers and hex bytes to a NUL-terminated buffer for
// the per-record path: the same text as snprintfcat with "%d"/"%u" or
// "%02X", cut the same way when the buffer is full, without printf's
// format parsing for every field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvacore/Text.h"

namespace ZRAgent {
namespace LineAppend {

// The decimal digits of `magnitude`, after a '-' when `negative`.
inline bool AppendDigits(char* buffer, size_t size, unsigned long long magnitude, bool negative)
{
    char digits[24];
    char* at = digits + sizeof digits;
    *--at = '\0';
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--at = '-';
    return QvaCore::strcat_safe(buffer, size, at);
}

// "%lld" of `value`.
inline bool AppendDecimal(char* buffer, size_t size, long long value)
{
    return AppendDigits(buffer, size,
                        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value),
                        value < 0);
}

// "%llu" of `value`.
inline bool AppendUnsigned(char* buffer, size_t size, unsigned long long value)
{
    return AppendDigits(buffer, size, value, false);
}

// `text` then the decimal digits of `value`.
inline bool AppendKeyDecimal(char* buffer, size_t size, const char* text, long long value)
{
    QvaCore::strcat_safe(buffer, size, text);
    return AppendDecimal(buffer, size, value);
}

// Up to 16 bytes as two upper-case hex digits each, `separator` (when not
// '\0') between them.
inline bool AppendHexBytes(char* buffer, size_t size, const uint8_t* bytes, size_t count, char separator)
{
    static const char kDigits[] = "0123456789ABCDEF";
    char text[16 * 3 + 1];
    size_t at = 0;
    for (size_t i = 0; i < count && i < 16; ++i) {
        if (i != 0 && separator != '\0')
            text[at++] = separator;
        text[at++] = kDigits[bytes[i] >> 4];
        text[at++] = kDigits[bytes[i] & 0x0F];
    }
    text[at] = '\0';
    return QvaCore::strcat_safe(buffer, size, text);
}

} // namespace LineAppend
} // namespace ZRAgent
