#include "qvacore/Http.h"

namespace QvaCore {

namespace {

// "digits" 1..65535 into `port`.
bool ParsePort(const wxString& text, int& port)
{
    if (text.empty() || text.length() > 5)
        return false;
    long value = 0;
    for (wxUniChar c : text)
        if (c < '0' || c > '9')
            return false;
    text.ToLong(&value, 10);
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

bool CHTTP::SplitURL(const wxString& url, wxString& host, bool& ipv6, int& port)
{
    host.clear();
    ipv6 = false;
    port = 0;
    wxString rest = url;
    rest.Trim(true).Trim(false);
    size_t scheme = rest.find("://");
    if (scheme != wxString::npos)
        rest = rest.substr(scheme + 3);
    size_t end = rest.find_first_of("/?#");
    if (end != wxString::npos)
        rest = rest.substr(0, end);

    // The host, then what follows it: nothing or ":port".
    wxString name, tail;
    bool bracketed = rest.StartsWith("[");
    if (bracketed) {
        size_t close = rest.find(']');
        if (close == wxString::npos)
            return false;
        name = rest.substr(1, close - 1);
        tail = rest.substr(close + 1);
    } else {
        size_t colon = rest.find(':');
        name = rest.substr(0, colon);
        if (colon != wxString::npos)
            tail = rest.substr(colon);
    }
    int number = 0;
    if (name.empty() || (!tail.empty() && (tail[0] != ':' || !ParsePort(tail.substr(1), number))))
        return false;
    host = name;
    ipv6 = bracketed;
    port = number;
    return true;
}

wxString URLEncode(const wxString& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxString out;
    for (size_t i = 0; i < utf8.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace QvaCore
