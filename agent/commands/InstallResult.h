// The install result of the last software update: the installer's log and
// whether the version file it left shows a version at least as new as this
// agent's.
#pragma once

#include <wx/string.h>

namespace ZRRpc {
class CInstallResult;
}

namespace ZRAgent {

// Fills `result` from the two files: the log as its text (CR LF turned into
// LF), the state 1 when the version file's first word is a.b.c.d at least
// this agent's version (CAgentApp::kAgentVersion), 0 when it is older,
// unchanged with a warning in the text when the word is missing or not four
// numbers. An unreadable log sets `status` to errno and `text` to its
// description and fills nothing.
void ReadInstallResult(const wxString& logPath, const wxString& versionPath, ZRRpc::CInstallResult& result,
                       int& status, wxString& text);

} // namespace ZRAgent
