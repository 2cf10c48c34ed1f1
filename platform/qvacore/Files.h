// File helpers of the platform library.
#pragma once

#include <wx/string.h>

#include <cstddef>

namespace QvaCore {

// Makes a file or directory the owner's alone: owner root (when the process
// may change it), mode 0600 for files and 0700 for directories. A symbolic
// link is not followed. False when the path cannot be secured.
bool SecureFileOrDirectory(const wxString& path, bool recursive = false);

// Copies the directory tree `source` into `destination` (created when
// missing): regular files with their modes, sub-directories recursively,
// symbolic links as links (with the same target text); special files are
// skipped. False on the first failure.
bool CopyDirectory(const wxString& destination, const wxString& source);

// Copies one entry: a regular file with its mode, a symbolic link as a link,
// a directory as a tree (CopyDirectory). An existing file or link at
// `destination` is replaced. False when the source is missing or special.
bool CopyEntry(const wxString& destination, const wxString& source);

// Removes a file, a link or a whole directory tree. Symbolic links are
// removed themselves, never followed, so nothing outside the tree is
// touched. True when nothing is left at the path (also when there was
// nothing); false on the first entry that cannot be removed.
bool RemoveDirectory(const wxString& path);

// The system error text of an errno value.
wxString ErrnoToString(int err);

// A read-only memory map of a whole file.
class CMappedFile
{
public:
    CMappedFile() = default;
    ~CMappedFile() { Release(); }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Maps the file; false (with nothing mapped) when it cannot be opened
    // or mapped. An empty file maps to a null base of length 0.
    bool Create(const wxString& path);
    void Release();
    const void* GetBase() const { return m_base; }
    size_t GetLength() const { return m_length; }

private:
    void* m_base = nullptr;
    size_t m_length = 0;
};

} // namespace QvaCore
