// The update threads' services as the application provides them.
#include "UpdateServices.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include <atomic>

namespace ZRAgent {

namespace {

class CAppUpdateServices : public CUpdateServices
{
public:
    bool IsTerminating() const override { return wxGetApp().IsTerminating(); }
    bool UpdateLastHeartbeatTimestamp(bool now) override { return wxGetApp().UpdateLastHeartbeatTimestamp(now); }
    bool HasConfigThread() const override { return wxGetApp().GetConfigUpdateThread() != nullptr; }
    bool GetPatternRegion(wxString& region) const override
    {
        CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
        return config != nullptr && config->getAgentConfigurationPatternRegion(region);
    }
    bool GetSources(UDLRELAY_Source** sources, uint64_t** priorities, unsigned& count, UDLRELAY_Proxy** proxies,
                    unsigned& proxyCount) const override
    {
        count = proxyCount = 0;
        CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
        return config != nullptr &&
               config->getAgentConfigurationSyncoraSources(sources, priorities, count, proxies, proxyCount);
    }
    bool IsRelayEnabled() const override { return wxGetApp().IsRelayEnabled(); }
    wxString GetLibraryDirectory() const override { return wxGetApp().GetLibDir(); }
    wxString GetWorkingDirectory() const override { return wxGetApp().GetWorkDir(); }
    CSyncoraThread* GetVxThread() const override { return wxGetApp().GetVxThread(); }
};

CAppUpdateServices s_appServices;
std::atomic<CUpdateServices*> s_services{nullptr};

} // namespace

CUpdateServices& GetUpdateServices()
{
    CUpdateServices* s = s_services.load(std::memory_order_acquire);
    return s != nullptr ? *s : s_appServices;
}

void SetUpdateServices(CUpdateServices* services)
{
    s_services.store(services, std::memory_order_release);
}

} // namespace ZRAgent
