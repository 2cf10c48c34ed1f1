// ZRAgent::CLogInspectionHost: what the log-inspection thread needs of the
// application beyond the configuration thread: test mode, the working
// directory, ini values, the Settings store, the early heartbeat, and the
// free-space and file-size queries of its store guards. The default is the
// application's; tests install their own.
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace ZRAgent {

class CLogInspectionHost
{
public:
    virtual ~CLogInspectionHost() = default;

    virtual bool IsTestMode() const = 0;
    // The agent's working directory (the process's current directory).
    virtual wxString GetWorkDir() const = 0;
    virtual long GetIniLong(const wxString& key, long fallback) const = 0;
    virtual wxString GetSetting(const wxString& name) const = 0;
    virtual void StoreSetting(const wxString& name, const wxString& value) const = 0;
    // Asks the listen thread for a heartbeat now.
    virtual void RequestEarlyHeartbeat() const = 0;

    // Free bytes of the file system holding `path` (statvfs, blocks free to
    // unprivileged users); false when it cannot be read.
    virtual bool GetFreeDiskBytes(const wxString& path, uint64_t& bytes) const;
    // Size of the file system entry `path`; false when it cannot be read.
    virtual bool GetFileSize(const wxString& path, int64_t& bytes) const;
};

// The host in use: the one installed, else the application's.
const CLogInspectionHost& GetLogInspectionHost();
// Installs a host (null restores the application's); for tests.
void SetLogInspectionHost(const CLogInspectionHost* host);

} // namespace ZRAgent
