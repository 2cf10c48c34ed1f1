// The host platform's free functions: boot time, host credentials, the
// agent's environment and the platform description. The CAgentApp members
// of the host platform (host-metadata providers, file helpers, id texts)
// are declared in AgentApp.h and defined in this folder.
#pragma once

#include "AgentApp.h"

#include <wx/string.h>

#include <cstdint>

namespace ZRAgent {

// Last boot time in milliseconds since 1970: none on this platform (false),
// so the start-up's reboot check never finds one.
bool GetLastBootTime(int64_t& millis);

// The host's SSL credentials: none on this platform (501 "Not Implemented",
// the record untouched, true).
bool GetPlatformCredentials(void* credentials, int& code, wxString& text);

// Sets one variable of the agent's environment (inherited by the programs
// it starts). An empty name or one holding '=' is refused with a warning;
// an unchanged value, or an empty value for a variable that is not set,
// changes nothing.
// The caller decides which names the manager may set
// (CAgentApp::IsAllowedEnvironmentVariable).
bool SetEnvironmentVariable(const wxString& name, const wxString& value);

// Not available on this platform: false, after a warning.
bool GetBiosUuid(wxString& uuid);

// "name;major;minor;micro;extra;architecture": the name is the first word
// of the platform file (else the kernel's name), the numbers and the extra
// text come from the kernel release ("6.1.0-18-amd64" gives 6, 1, 0,
// "18-amd64"), the architecture from the machine name (amd64 is reported as
// x86_64). A release with fewer than two numbers gives "Solaris".
wxString GetPlatformString(const wxString& platformFile);
// The same with the application's platform file.
wxString GetPlatformString();

} // namespace ZRAgent
