// ZRAgent::IIntegrityHost: what integrity monitoring needs of the agent
// application. The application's own host (the default) answers from the
// application object; tests install theirs with SetIntegrityHost.
#pragma once

#include "rpc/XMLObject.h"

#include <wx/string.h>

#include <cstdint>

namespace QvaCore {
class CRunnable;
}

namespace ZRAgent {

struct SIntegritySettings
{
    bool onChangeEnabled = true;
    int onChangeIntervalMs = 5000;
    int secondIntervalMs = 30000;
    int minimumFreeMb = 5;
    int cpuLimit = 0;
    wxString hashAlgorithms = "sha1";
};

class IIntegrityHost
{
public:
    virtual ~IIntegrityHost() = default;
    virtual bool IsTerminating() const = 0;
    virtual bool IsTestMode() const = 0;
    // False while the application has no configuration thread.
    virtual bool HasConfiguration() const = 0;
    virtual wxString GetWorkingDirectory() const = 0;
    virtual void UpdateLastHeartbeatTimestamp(bool now) = 0;
    // requestExit, interrupt, wait until it no longer runs, join.
    virtual void StopThread(QvaCore::CRunnable* thread) = 0;
    // The integrity block of the security configuration; false (settings
    // untouched) without a configuration.
    virtual bool GetIntegritySettings(SIntegritySettings& settings) const = 0;
    // The integrity rules assigned to the host (ZRRpc::CIntegrityRule items).
    virtual void GetIntegrityRules(QvaCore::XMLObjectList& rules) const = 0;
    // Free bytes on the volume of `directory`; false when unknown.
    virtual bool GetFreeDiskSpace(const wxString& directory, int64_t& freeBytes) const = 0;
    // True while the application's integrity controller runs a scan.
    virtual bool IsIntegrityScanRunning() const = 0;
    // True when the manager's version is at least major.minor.build.
    virtual bool ManagerVersionIsGreaterOrEqual(int32_t major, int32_t minor, int32_t build) const = 0;
};

// The host in force (the application's unless one was installed).
IIntegrityHost& GetIntegrityHost();
// Installs a host (null: the application's again); the caller keeps it.
void SetIntegrityHost(IIntegrityHost* host);

} // namespace ZRAgent
