// QvaCore::CHTTP: URL texts of the manager channel.
#pragma once

#include <wx/string.h>

namespace QvaCore {

class CHTTP
{
public:
    // Splits "[scheme://]host[:port][/path]" where host is a name, an IPv4
    // address or a bracketed IPv6 address ("[::1]"). `ipv6` tells whether
    // the host was bracketed; `port` is 0 without one. False for an empty
    // host, an unclosed bracket, or a port that is not 1..65535.
    static bool SplitURL(const wxString& url, wxString& host, bool& ipv6, int& port);
};

} // namespace QvaCore
