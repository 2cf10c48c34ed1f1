// Offline update bundles of the relay: a bundle is a zip of a package
// root's relative paths (the layout of an update source, with its signed
// index). An administrator drops qvupdate_<n>.zip files into the program
// directory; a mirror run extracts new ones into R/bundle/<name>.tmp/,
// mirrors each of those folders as a local source (the relay library
// checks the publisher's signature there as for any source) and marks a
// bundle installed (the empty folder R/bundle/<name>) only after the
// mirror succeeded.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstddef>

namespace ZRAgent {

class CTraceTrap;

// At most 8 bundles are taken in one run.
const size_t kMaxBundlesPerRun = 8;

// Fills `list` with "bundle/<name>" for up to `maximum` new bundles of
// `programDirectory` (names in order), extracted below `packageRoot`
// (which ends with a separator); installed ones are skipped and stale
// extraction folders removed. A bundle that does not extract whole sets
// `failed`, its folder is removed and "<path> failed extract" goes to
// `trap`. False when there is no bundle file at all.
bool InstallNewUpdateBundles(const wxString& programDirectory, const wxString& packageRoot, size_t maximum,
                             wxArrayString& list, bool& failed, CTraceTrap* trap);

// The extraction folder of a listed bundle, a local source for the mirror.
wxString BundleSourcePath(const wxString& packageRoot, const wxString& entry);

// Marks the listed bundles installed when `success`, then removes their
// extraction folders.
void CleanupUpdateBundles(const wxString& packageRoot, const wxArrayString& list, bool success);

// Zips `packageRoot` (without bundle/ and upload/) into `archive`; false
// when that fails or the agent is stopping (no archive is left then).
bool ZipPackageRoot(const wxString& packageRoot, const wxString& archive);

} // namespace ZRAgent
