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
    size_t slash = rest.find_first_of("/?#");
    if (slash != wxString::npos)
        rest = rest.substr(0, slash);

    wxString portText;
    bool hasPort = false;
    if (rest.StartsWith("[")) {
        size_t close = rest.find(']');
        if (close == wxString::npos)
            return false;
        host = rest.substr(1, close - 1);
        ipv6 = true;
        wxString tail = rest.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':')
                return false;
            portText = tail.substr(1);
            hasPort = true;
        }
    } else {
        size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != wxString::npos) {
            portText = rest.substr(colon + 1);
            hasPort = true;
        }
    }
    if (host.empty() || (hasPort && !ParsePort(portText, port))) {
        host.clear();
        port = 0;
        return false;
    }
    return true;
}

} // namespace QvaCore
