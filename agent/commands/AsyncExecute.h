// ZRAgent::AsyncExecute: starts a program detached from the agent (a session
// of its own, no descriptors of the agent's) and does not wait for it.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>

namespace ZRAgent {

// The program's process id, or -1 when it could not be started (fork or
// exec failed; errno tells why). `arguments` follow the program path, which
// is argument 0. Programs started earlier that have ended are reaped first.
int64_t AsyncExecute(const wxString& program, const wxArrayString& arguments);

// Reaps, each by its own id, the programs started here that have ended
// (the periodic maintenance calls it); never waits.
void ReapEndedPrograms();

// Set once an install script has been started; never cleared.
extern int install_in_progress;

} // namespace ZRAgent
