// The relay's work on its package tree between and after mirror runs:
// making the tree readable for the web server's worker, the placeholder
// index, the purge of legacy packages, the manifest of extra products and
// the rotation of the web server's logs.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>

namespace ZRAgent {

// The size above which a web-server log is rotated (5 MiB).
const uint64_t kRelayLogRotateBytes = 5242880;

// Gives `directory` and every directory below it mode 0711 and every file
// 0644. Symbolic links are neither followed nor changed.
void PublishTree(const wxString& directory);

// Writes the placeholder index "server.ini" (replacing it, mode 0666).
// False with the system's reason in `error` when it cannot be created.
bool WriteServerIniPlaceholder(const wxString& path, wxString& error);

// Removes the files directly in `packages` whose names end in ".zip" but
// not in "_merged.zip"; returns their names.
wxArrayString PurgeLegacyPackages(const wxString& packages);

// The product identities of the manifest: each line cut at its first '#'
// and trimmed, empty rests left out. False when the file cannot be read.
bool ReadManifestEntries(const wxString& path, wxArrayString& entries);

// Moves a log larger than kRelayLogRotateBytes to its name with ".old"
// appended (replacing an older one; when that fails the log is removed).
// True when the log was rotated or removed.
bool RotateLogIfLarge(const wxString& path);

} // namespace ZRAgent
