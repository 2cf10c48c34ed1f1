// The host's newest saved system crash dump, as the Solaris crash-dump
// configuration describes it: a file of name=value lines ("DUMPADM_ENABLE",
// "DUMPADM_SAVDIR") and, in the save directory, pairs unix.N / vmcore.N.
// A host without that file (such as Linux) has no dump to report. Trace
// area "Diag".
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

namespace ZRAgent {

extern const char kDumpAdmConfigPath[]; // "/etc/dumpadm.conf"

// True with the dump's time (the modification time of unix.N) and the two
// paths appended to `files` (unix.N first); false (quietly for a missing
// or disabled configuration, with a warning for an incomplete or undecidable
// dump) leaves both as they were.
bool FindNewestCrashDump(const wxString& configPath, wxDateTime& time, wxArrayString& files);

} // namespace ZRAgent
