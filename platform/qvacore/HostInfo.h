// The host description of the platform library (URL command GetHostInfo).
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

namespace QvaCore {

// Writes the host description to `reply` as UTF-8 text, one "Name: value"
// line each (LF ends a line), in this order:
//   Hostname         the host's name
//   Platform         "sysname release machine" of the running kernel
//   OperatingSystem  PRETTY_NAME of /etc/os-release (line left out without)
//   Processors       processors online
//   MemoryKiB        physical memory
//   UptimeSeconds    seconds since boot
//   Interface        one line per interface: name, MAC ("-" without one)
//                    and its addresses, separated by blanks
// No query parameter changes it and the body is not read. Status 200 "OK"
// and true, or status 500 with the reason when the host cannot be read.
bool GetHostInfo(const wxString& query, wxInputStream& body, int& status, wxString& statusText, wxOutputStream& reply,
                 wxInputStream*& replyStream);

// The host description text that GetHostInfo writes; false when the host
// cannot be read.
bool DescribeHost(wxString& text);

} // namespace QvaCore
