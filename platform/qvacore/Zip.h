// Zip archives of a directory tree and their safe extraction (wxWidgets
// base zip streams).
#pragma once

#include <wx/string.h>

namespace QvaCore {

// What a Zip filter says about one file.
enum ZRZipAction { ZRZipTake = 0, ZRZipSkip = 1, ZRZipStop = -1 };

// Zip filter: the file's path relative to the directory, beginning with
// "/".
typedef ZRZipAction (*ZipFileCallback)(void* user, const wxString& relativePath);
// Unzip filter: the entry's name, before it is extracted; false stops.
typedef bool (*UnzipEntryCallback)(void* user, const wxString& entryName);

// Writes every regular file below `directory` (symbolic links and special
// files are left out) into `archive` with its relative path as the entry
// name ("a/b.txt"), or with its file name alone when `flat` (two entries
// may then share a name), compressed at `level` (0-9), made by Unix. A
// null callback takes every file. False when the callback stops or writing
// fails; the incomplete archive is removed then.
bool Zip(const wxString& archive, const wxString& directory, ZipFileCallback callback, void* user, int level = 9,
         bool flat = false);

// Extracts `archive` strictly below `directory` (which must exist). The
// whole archive is refused (false) at the first entry that is absolute,
// names "..", is a symbolic link or a special file, or would be written
// through a link; also when the file is not a zip, holds no entry, or an
// entry does not read back whole (size and CRC). What was extracted before
// a refusal stays for the caller to remove.
bool Unzip(const wxString& archive, const wxString& directory, UnzipEntryCallback callback, void* user);

} // namespace QvaCore
