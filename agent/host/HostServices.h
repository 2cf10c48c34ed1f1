// Host questions the application answers for the other modules: user and
// group names by id (through the two name caches), the periodic cache
// maintenance, the process identifier text of host-metadata records, and
// the file helpers of this platform (no alternate streams; file times in
// nanoseconds).
#pragma once

#include "HostCredCache.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

class CAgentApp;

namespace ZRAgent {

// The process-wide caches: groups (64 entries), users (256).
CHostCredCache& GroupNameCache();
CHostCredCache& UserNameCache();

// Group name of a numeric group id from a group-format file (path empty:
// /etc/group). The group cache resolves through the host's group database
// (CAgentApp::LookupGID); this reads a file of one's choosing.
bool LookupGroupFile(const wxString& path, const wxString& gidText, wxString& name);

bool LookupUserId(const wxString& path, const wxString& uidText, wxString& name);
bool LookupGroupId(const wxString& path, const wxString& gidText, wxString& name);
// Numeric forms: the id as decimal text, then the lookup.
bool LookupUserId(const wxString& path, unsigned long uid, wxString& uidText, wxString& name);
bool LookupGroupId(const wxString& path, unsigned long gid, wxString& gidText, wxString& name);

// The log reader's and the SSL certificate thread's maintenance (when they
// exist), then a cull of both caches. True when both maintenance calls
// succeeded (a missing thread counts as success).
bool PerformCacheMaintenance(const CAgentApp& app);

// "<name><separator><pid>" with the name, else "<pid>".
wxString FormatHmdProcessIdentifier(bool withName, unsigned long pid, const wxString& name);

// This platform has no alternate data streams.
bool FileGetAlternateStreamInfo(const wxString& path, uint64_t& count, uint64_t& bytes);
bool FileGetAlternateStreams(const wxString& path, std::vector<wxString>& names);
// Milliseconds since 1970 of a file time in nanoseconds since 1970.
int64_t FileTimestampToJTime(uint64_t timestamp);
int64_t FileTimestampToJTimeUnix(uint64_t timestamp);
// Milliseconds since 1970 of a file time in 100-ns units since 1601 (0 for
// times before 1970).
int64_t FileTimestampToJTimeWindows(uint64_t timestamp);

} // namespace ZRAgent
