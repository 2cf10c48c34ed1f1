// The relay server's services as the application provides them.
#include "RelayServices.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include <atomic>

namespace ZRAgent {

namespace {

const int kDefaultRelayPort = 4122;

class CAppRelayServices : public CRelayServices
{
public:
    wxString GetProgramDirectory() const override { return wxGetApp().GetExeDir(); }
    bool IsRelayPatternOnly() const override { return wxGetApp().IsRelayPatternOnly(); }
    bool GetConfigPatternOnly() const override
    {
        CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
        return config != nullptr && config->getAgentConfigurationSyncoraPatternOnly();
    }
    int GetRelayPort() const override
    {
        CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
        return config != nullptr ? config->getAgentConfigurationSyncoraPort() : kDefaultRelayPort;
    }
    wxString GetRelayIPv4Address() const override { return wxGetApp().GetRelayIPv4Address(); }
    wxString GetRelayIPv6Address() const override { return wxGetApp().GetRelayIPv6Address(); }
    int GetListenIpVersion() const override { return wxGetApp().GetListenIpVersion(); }
    CRelayServer* GetRelayServer() const override { return wxGetApp().GetRelayServer(); }
};

CAppRelayServices s_appServices;
std::atomic<CRelayServices*> s_services{nullptr};

} // namespace

CRelayServices& GetRelayServices()
{
    CRelayServices* s = s_services.load(std::memory_order_acquire);
    return s != nullptr ? *s : s_appServices;
}

void SetRelayServices(CRelayServices* services)
{
    s_services.store(services, std::memory_order_release);
}

} // namespace ZRAgent
