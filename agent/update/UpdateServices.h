// ZRAgent::CUpdateServices: what the update threads use of the application
// (its terminate flag, heartbeat, configuration getters and directories).
// The application's own set is in force unless a test installs another.
#pragma once

#include "udl/Udl.h"

#include <wx/string.h>

#include <cstdint>

namespace ZRAgent {

class CSyncoraThread;

class CUpdateServices
{
public:
    virtual ~CUpdateServices() = default;
    virtual bool IsTerminating() const = 0;
    // Asks for a manager contact within about 2 seconds (now) or restarts
    // the heartbeat interval.
    virtual bool UpdateLastHeartbeatTimestamp(bool now) = 0;
    virtual bool HasConfigThread() const = 0;
    virtual bool GetPatternRegion(wxString& region) const = 0;
    // The arrays of getAgentConfigurationSyncoraSources; the caller frees
    // them with FreeUpdateSources.
    virtual bool GetSources(UDLRELAY_Source** sources, uint64_t** priorities, unsigned& count,
                            UDLRELAY_Proxy** proxies, unsigned& proxyCount) const = 0;
    virtual bool IsRelayEnabled() const = 0;
    // Without a trailing separator.
    virtual wxString GetLibraryDirectory() const = 0;
    virtual wxString GetWorkingDirectory() const = 0;
    virtual CSyncoraThread* GetVxThread() const = 0;
};

// The services in force.
CUpdateServices& GetUpdateServices();
// Installs `services` (null: the application's again). For tests.
void SetUpdateServices(CUpdateServices* services);

} // namespace ZRAgent
