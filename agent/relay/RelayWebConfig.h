// The relay web server's configuration text (nginx.conf) and its writing
// through a temporary sibling and a rename.
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace ZRAgent {

struct WebServerConfigInputs
{
    wxString errorLog, pidFile, certFile, keyFile;
    wxString packageRoot, uploadDir; // each with its trailing separator
    wxString ipv4Address;            // ini "RelayServer/IPv4Addr", may be empty
    wxString ipv6Address;            // ini "RelayServer/IPv6Addr", may be empty
    int listenIpVersion = 4;         // 4, 6 or 10 (dual stack)
    uint16_t relayPort = 4122;       // FastCGI on the next port
};

// Mode 0 open to every client; any other value local-only (loopback
// clients alone). Addresses that are not address literals are left out
// (the default address is used), so an ini text cannot add directives; a
// bare IPv6 literal is put in brackets. Backslashes become slashes.
wxString BuildWebServerConfig(const WebServerConfigInputs& in, int mode);

// Writes `text` to `tmpPath` and renames it over `path`; both secured.
// Errors are logged as "3006|create|...", "3006|write|..." or
// "3006|rename|..."; a failed write leaves `path` as it was.
bool WriteWebServerConfig(const wxString& path, const wxString& tmpPath, const wxString& text);

} // namespace ZRAgent
