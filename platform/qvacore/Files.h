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
// missing): regular files with their modes, sub-directories recursively;
// symbolic links and special files are skipped. False on the first failure.
bool CopyDirectory(const wxString& destination, const wxString& source);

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
