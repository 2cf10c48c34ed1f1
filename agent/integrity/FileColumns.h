// The monitor columns of directory and file sets as the two scanners use
// them: an id per column, its name made once, and what reading it needs.
#pragma once

#include <wx/string.h>

#include <vector>

namespace ZRAgent {
namespace FileColumns {

enum Id {
    // Directory and file sets.
    CREATED,
    LAST_MODIFIED,
    LAST_ACCESSED,
    OWNER,
    GROUP,
    PERMISSIONS,
    SYMLINK_PATH,
    INODE_NUMBER,
    INODE_GENERATION_NUMBER,
    DEVICE_NUMBER,
    // File sets only.
    SIZE,
    SHA1,
    SHA256,
    MD5,
    BLOCKS_ALLOCATED,
    GROWING,
    SHRINKING,
    COUNT
};
const Id kDirectoryCount = SIZE;

// "monitorCreated" and so on.
const wxString& Name(Id id);
// The id of a column name, COUNT for one the scanners do not know; at once
// for the string Name gives.
Id Find(const wxString& column);
// The ids in the order of their names (the order of a map of names).
const std::vector<Id>& ByName();
// Whether the column is read from the path's status (lstat).
bool NeedsStatus(Id id);
// Whether it is read with the owner, group and permissions.
bool NeedsOwnership(Id id);

} // namespace FileColumns
} // namespace ZRAgent
