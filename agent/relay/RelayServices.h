// ZRAgent::CRelayServices: what the relay server uses of the application
// beside the update threads' services (CUpdateServices): the program
// directory that holds nginx and qvvp, the relay's ini settings, the update
// port and pattern-only flag of the configuration, the listen socket's IP
// version and the relay server itself (for its static callbacks). The
// application's own set is in force unless a test installs another.
#pragma once

#include <wx/string.h>

namespace ZRAgent {

class CRelayServer;

class CRelayServices
{
public:
    virtual ~CRelayServices() = default;
    // Without a trailing separator.
    virtual wxString GetProgramDirectory() const = 0;
    // The ini flag "RelayServer/PatternOnly".
    virtual bool IsRelayPatternOnly() const = 0;
    // The configuration's pattern-only flag.
    virtual bool GetConfigPatternOnly() const = 0;
    // The configuration's update port (4122 when the configuration sets none).
    virtual int GetRelayPort() const = 0;
    // The ini texts "RelayServer/IPv4Addr" and "RelayServer/IPv6Addr".
    virtual wxString GetRelayIPv4Address() const = 0;
    virtual wxString GetRelayIPv6Address() const = 0;
    // 4, 6 or 10 (dual stack); 0 while the agent does not listen.
    virtual int GetListenIpVersion() const = 0;
    virtual CRelayServer* GetRelayServer() const = 0;
};

// The services in force.
CRelayServices& GetRelayServices();
// Installs `services` (null: the application's again). For tests.
void SetRelayServices(CRelayServices* services);

} // namespace ZRAgent
