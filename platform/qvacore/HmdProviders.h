// Host-metadata providers of the platform library: the host's environment,
// file information, file contents and directory listings, and the list of
// queries the agent answers.
//
// Each provider is (result, argument count, arguments): it appends its
// records to the result and answers whether the query could be answered.
// Record forms (type / key / attributes):
//   getEnvironment        "environmentVariable" / NAME / "value"
//                         argument 0: one variable name (optional)
//   getFileInfo           "fileInfo" / resolved path / "type" (file,
//                         directory, symlink, other), "size", "mode" (octal),
//                         "uid", "gid", "mtime", "ctime" (seconds since 1970)
//                         argument 0: the path
//   getFileContents       "fileContents" / resolved path / "size" (bytes
//                         sent), "truncated" ("true"/"false"), "data" (Base64)
//                         argument 0: the path
//   getDirectoryListing   "directoryEntry" / entry path / "name", "type"
//                         argument 0: the directory; the result's value is the
//                         number of entries the directory holds
//
// Paths must be absolute; they are resolved (links, "." and "..") before
// use, and paths under a refused prefix are not read: the kernel's pseudo
// file systems (/proc, /sys, /dev), the shadow password files, the host's
// SSH keys and what the application adds (its own credentials and keys).
// File contents are sent up to kHmdMaxFileBytes of a regular file, listings
// up to kHmdMaxDirectoryEntries entries.
#pragma once

#include "qvacore/HostMetaData.h"

#include <wx/string.h>

#include <cstddef>
#include <vector>

namespace QvaCore {

const size_t kHmdMaxFileBytes = 1024 * 1024;
const size_t kHmdMaxDirectoryEntries = 10000;

bool GetHmdEnvironment(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments);
bool GetHmdFileInfo(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments);
bool GetHmdFileContents(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments);
bool GetHmdDirectoryListing(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments);

// Adds path prefixes the file providers refuse (resolved when they exist).
void AddHmdRefusedPaths(const std::vector<wxString>& prefixes);
// The resolved form of `path` when the file providers may read it; false
// for a relative, unresolvable or refused path.
bool ResolveHmdPath(const wxString& path, wxString& resolved);

// One query the agent answers: its name and how many arguments it takes.
struct CHostMetaDataQueryCapability
{
    wxString name;
    int minArguments = 0;
    int maxArguments = 0;
};
using CHostMetaDataQueryCapabilitys = std::vector<CHostMetaDataQueryCapability>;

// The queries this platform answers, in the order of the query table.
bool GetHmdQueryCapabilities(CHostMetaDataQueryCapabilitys& capabilities);

} // namespace QvaCore
