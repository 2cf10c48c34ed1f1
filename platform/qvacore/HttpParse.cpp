#include "qvacore/HttpParse.h"

namespace QvaCore {

namespace {

bool IsTokenChar(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

bool ParseRequestLine(const std::string& line, HttpRequestLine& out)
{
    if (line.size() > kHttpMaxRequestLine)
        return false;
    size_t first = line.find(' ');
    if (first == std::string::npos || first == 0)
        return false;
    size_t second = line.find(' ', first + 1);
    if (second == std::string::npos || second == first + 1)
        return false;
    std::string method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    std::string version = line.substr(second + 1);
    for (char c : method)
        if (c < 'A' || c > 'Z')
            return false;
    if (target[0] != '/')
        return false;
    for (unsigned char c : target)
        if (c <= ' ' || c == 0x7f)
            return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    out.method = method;
    out.target = target;
    out.minorVersion = version[7] - '0';
    return true;
}

bool ParseHeaderLine(const std::string& line, std::string& name, std::string& value)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (!IsTokenChar(static_cast<unsigned char>(line[i])))
            return false;
    size_t begin = colon + 1;
    size_t end = line.size();
    while (begin < end && IsBlank(line[begin]))
        ++begin;
    while (end > begin && IsBlank(line[end - 1]))
        --end;
    for (size_t i = begin; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < ' ' && c != '\t') || c == 0x7f)
            return false;
    }
    name = line.substr(0, colon);
    value = line.substr(begin, end - begin);
    return true;
}

bool ParseContentLength(const std::string& text, uint64_t& length)
{
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    length = n;
    return true;
}

bool ParseStatusLine(const std::string& line, int& status, std::string& reason)
{
    // "HTTP/1.x NNN" is 12 bytes; a reason follows after one blank.
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[7] < '0' || line[7] > '9' || line[8] != ' ')
        return false;
    int value = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return false;
        value = value * 10 + (line[i] - '0');
    }
    if (value < 100 || (line.size() > 12 && line[12] != ' '))
        return false;
    for (unsigned char c : line)
        if ((c < ' ' && c != '\t') || c == 0x7f)
            return false;
    status = value;
    reason = line.size() > 13 ? line.substr(13) : std::string();
    return true;
}

std::string OneHeaderLine(const wxString& text)
{
    std::string s = text.ToStdString(wxConvUTF8);
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

} // namespace QvaCore
