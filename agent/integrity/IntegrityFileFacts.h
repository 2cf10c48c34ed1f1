// File names as the file and directory scanners hand them to the host, and
// the entries of one directory. Status, times, owner, permissions and the
// executable test are the host platform's (CAgentApp's file helpers).
#pragma once

#include <wx/string.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZRAgent {
namespace IntegrityFileFacts {

// File names are bytes: keys carry them losslessly (QvaCore::FromBytes),
// and every host call gets them back unchanged.
std::string PathBytes(const wxString& path);
wxString PathText(const char* bytes);

// The entries of a directory (hidden ones included, "." and ".." not),
// split into subdirectories (a symbolic link to a directory counts as one)
// and everything else. False when it cannot be opened.
bool ListDirectory(const wxString& directory, std::vector<wxString>& files, std::vector<wxString>& directories);

} // namespace IntegrityFileFacts
} // namespace ZRAgent
