// The CEF rules as a check on one message, for the tests that see CEF
// messages: the formatter's own and what a syslog daemon receives.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace logtest {

// Checks a message against the CEF rules: "CEF:0|" then six header fields
// separated by unescaped pipes (a pipe or backslash inside one escaped with
// a backslash), a severity of 0 to 10, then extension pairs "key=value"
// separated by blanks, with alphanumeric keys and every "=" or backslash in
// a value escaped. An empty text when it holds; else what is wrong.
inline std::string CefFault(const std::string& message)
{
    size_t at = message.find("CEF:0|");
    if (at == std::string::npos)
        return "no CEF:0 header";
    at += 6;
    std::vector<std::string> header;
    std::string field;
    for (; at < message.size() && header.size() < 6; ++at) {
        char c = message[at];
        if (c == '\\') {
            if (at + 1 >= message.size() || (message[at + 1] != '|' && message[at + 1] != '\\'))
                return "bad escape in the header";
            field += message[++at];
        } else if (c == '|') {
            header.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (header.size() != 6)
        return "fewer than 7 header fields";
    char* end = nullptr;
    long severity = strtol(header[5].c_str(), &end, 10);
    if (header[5].empty() || *end != '\0' || severity < 0 || severity > 10)
        return "severity " + header[5];
    // Extension: a key starts the text or follows a blank, and ends at an
    // unescaped "=".
    const std::string ext = message.substr(at);
    bool inKey = true;
    std::string key;
    for (size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (inKey) {
            if (c == '=') {
                if (key.empty())
                    return "empty key";
                inKey = false;
                continue;
            }
            if (!isalnum(static_cast<unsigned char>(c)))
                return "bad key character in '" + key + c + "'";
            key += c;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= ext.size() || (ext[i + 1] != '=' && ext[i + 1] != '\\' && ext[i + 1] != 'n' && ext[i + 1] != 'r'))
                return "bad escape in the value of " + key;
            ++i;
        } else if (c == '=') {
            // The end of the value came at the last blank: what follows it
            // was the next key.
            size_t blank = ext.rfind(' ', i);
            if (blank == std::string::npos || blank < ext.rfind('=', i - 1))
                return "unescaped = in the value of " + key;
            std::string next = ext.substr(blank + 1, i - blank - 1);
            for (char k : next)
                if (!isalnum(static_cast<unsigned char>(k)))
                    return "unescaped = in the value of " + key;
            key = next;
        }
    }
    return inKey && !key.empty() ? "key without value: " + key : "";
}

} // namespace logtest
