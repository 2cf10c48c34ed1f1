// What the file and directory scanners read of one path: its status and
// times, its owner, group and permissions, and whether it is an ELF
// executable. The times are nanoseconds since 1970; the status comes from
// lstat, so a symbolic link describes itself, not its target.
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

// lstat of `path` into `status` (or a local record); false, with nothing
// set, when it fails. Every output may be null.
bool GetFileTimestamps(const wxString& path, int64_t* accessed, int64_t* modified, int64_t* changed, int64_t* size,
                       struct stat* status);

// Owner and group as "%lu" ids and their names (empty when an id has
// none), and the permissions as the mode in "%#lo" (type bits included).
// False, with nothing set, when lstat fails.
bool FileGetSecurityInfo(const wxString& path, wxString& ownerId, wxString& ownerName, wxString& groupId,
                         wxString& groupName, wxString& permissions, wxString& friendlyPermissions);

// Whether the 52 bytes at offset 0 of `fd` form an ELF header: magic, class
// 1 or 2, data 1 (little-endian) or 2 (big-endian), type at most 4 and
// machine at most 94. The path is not used; -1 gives false.
bool FileIsExecutable(const wxString& path, int fd);

} // namespace IntegrityFileFacts
} // namespace ZRAgent
