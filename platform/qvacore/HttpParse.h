// Pure parsers of the HTTP/1.x framing that the command interface and its
// client accept. They take the bytes of one line (without its CRLF) and give
// a record, so the strict rules are tested apart from any socket.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

namespace QvaCore {

// Bounds of one request's framing.
const size_t kHttpMaxRequestLine = 8192;
const size_t kHttpMaxHeaderBlock = 32768;
const size_t kHttpMaxHeaderCount = 100;

struct HttpRequestLine
{
    std::string method;   // upper-case token
    std::string target;   // starts with '/'
    int minorVersion = 1; // HTTP/1.<minor>, 0 or 1
};

// "METHOD SP /target SP HTTP/1.x": one blank between the parts, a method
// of upper-case letters, a target starting with '/' holding no control
// character or blank. False for anything else.
bool ParseRequestLine(const std::string& line, HttpRequestLine& out);

// "name: value": a token name, optional blanks around the value. A line
// starting with a blank (an obsolete continuation) is refused.
bool ParseHeaderLine(const std::string& line, std::string& name, std::string& value);

// A Content-Length value: 1 to 19 decimal digits and nothing else.
bool ParseContentLength(const std::string& text, uint64_t& length);

// "HTTP/1.x SP 3DIGIT [SP reason]": the status (100..999) and the reason
// text (possibly empty). False for anything else.
bool ParseStatusLine(const std::string& line, int& status, std::string& reason);

// A text for one header line (UTF-8): CR and LF would start a header of
// the peer's choosing, so they become blanks.
std::string OneHeaderLine(const wxString& text);

} // namespace QvaCore
