#include "qvacore/Text.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace QvaCore {

int HexValue(wxUniChar c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c.GetValue() - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c.GetValue() - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c.GetValue() - 'A' + 10);
    return -1;
}

bool Parse(const wxString& text, GUID& guid)
{
    wxString t = text;
    if (t.length() == 38 && t[0] == '{' && t[37] == '}')
        t = t.Mid(1, 36);
    if (t.length() != 36)
        return false;
    GUID out;
    size_t b = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-')
                return false;
            ++i;
            continue;
        }
        int hi = HexValue(t[i]);
        int lo = HexValue(t[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    guid = out;
    return true;
}

wxString toString(const GUID& guid)
{
    wxString hex = toHexString(guid.bytes, 16, false);
    return hex.Mid(0, 8) + "-" + hex.Mid(8, 4) + "-" + hex.Mid(12, 4) + "-" + hex.Mid(16, 4) + "-" + hex.Mid(20, 12);
}

std::string toHexBytes(const void* data, size_t length, bool colons)
{
    static const char digits[] = "0123456789ABCDEF";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (colons && i != 0)
            out += ':';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
    return out;
}

wxString toHexString(const void* data, size_t length, bool colons)
{
    const std::string out = toHexBytes(data, length, colons);
    return wxString::FromAscii(out.data(), out.size());
}

std::string DecimalBytes(int64_t value)
{
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

wxString DecimalString(int64_t value)
{
    const std::string text = DecimalBytes(value);
    return wxString::FromAscii(text.data(), text.size());
}

void ScrubBytes(void* data, size_t length)
{
    if (data == nullptr || length == 0)
        return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < length; ++i)
        p[i] = 0;
}

void Scrub(wxString& text)
{
    for (wxString::iterator it = text.begin(); it != text.end(); ++it)
        *it = wxUniChar(0);
    text.clear();
    text.Shrink();
}

void Scrub(std::string& text)
{
    ScrubBytes(&text[0], text.size());
    text.clear();
    text.shrink_to_fit();
}

void Scrub(wxMemoryBuffer& buf)
{
    ScrubBytes(buf.GetData(), buf.GetBufSize());
    buf.SetDataLen(0);
}

bool strcpy_safe(char* buf, size_t size, const char* src)
{
    if (buf == nullptr || size == 0)
        return false;
    buf[0] = '\0';
    return strcat_safe(buf, size, src);
}

bool strcat_safe(char* buf, size_t size, const char* src)
{
    if (buf == nullptr || size == 0)
        return false;
    size_t used = strnlen(buf, size);
    if (used == size) { // not terminated: terminate at the end, nothing fits
        buf[size - 1] = '\0';
        return false;
    }
    if (src == nullptr)
        return true;
    size_t len = strlen(src);
    size_t room = size - 1 - used;
    size_t n = len < room ? len : room;
    memcpy(buf + used, src, n);
    buf[used + n] = '\0';
    return n == len;
}

bool vsnprintfcat(char* buf, size_t size, const char* format, va_list args)
{
    if (buf == nullptr || size == 0)
        return false;
    size_t used = strnlen(buf, size);
    if (used == size) {
        buf[size - 1] = '\0';
        return false;
    }
    int n = vsnprintf(buf + used, size - used, format, args);
    return n >= 0 && static_cast<size_t>(n) < size - used;
}

bool snprintfcat(char* buf, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = vsnprintfcat(buf, size, format, args);
    va_end(args);
    return ok;
}

bool fromBase64String(const wxString& text, std::string& bytes)
{
    bytes.clear();
    const wxScopedCharBuffer utf8 = text.utf8_str();
    std::string coded;
    coded.reserve(utf8.length());
    for (size_t i = 0; i < utf8.length(); ++i) {
        const char c = utf8.data()[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            coded.push_back(c);
    }
    if (coded.size() % 4 != 0)
        return false;
    if (coded.empty())
        return true;
    const size_t firstPad = coded.find('=');
    const size_t pad = coded.size() - (firstPad == std::string::npos ? coded.size() : firstPad);
    if (pad > 2 || (pad != 0 && coded.find_first_not_of('=', firstPad) != std::string::npos))
        return false;
    bytes.resize(coded.size() / 4 * 3);
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                  reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
    if (n < 0) {
        Scrub(bytes);
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    bytes.resize(static_cast<size_t>(n) - pad);
    return true;
}

wxString toBase64String(const void* data, size_t length)
{
    if (length == 0)
        return wxString();
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), static_cast<const unsigned char*>(data),
                                  static_cast<int>(length));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return wxString::FromAscii(out.c_str());
}

wxString ReplaceBars(const wxString& text)
{
    wxString out = text;
    out.Replace("|", "/");
    return out;
}


bool fromList(const wxString& text, Int64Set& ids)
{
    ids.clear();
    if (text.empty())
        return true;
    if (text.length() < 3 || text[0] != '(' || text.Last() != ')')
        return false;
    const wxString body = text.Mid(1, text.length() - 2);
    size_t start = 0;
    for (;;) {
        size_t comma = body.find(',', start);
        const wxString piece = body.Mid(start, comma == wxString::npos ? wxString::npos : comma - start);
        wxLongLong_t value = 0;
        const bool digitFirst = !piece.empty() && ((piece[0] >= '0' && piece[0] <= '9') || (piece[0] == '-' && piece.length() > 1));
        if (!digitFirst || !piece.ToLongLong(&value, 10)) {
            ids.clear();
            return false;
        }
        ids.insert(static_cast<int64_t>(value));
        if (comma == wxString::npos)
            return true;
        start = comma + 1;
    }
}

} // namespace QvaCore
