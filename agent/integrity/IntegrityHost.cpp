#include "IntegrityHost.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include <wx/filefn.h>
#include <wx/utils.h>

#include <atomic>

namespace ZRAgent {

namespace {

class CAppIntegrityHost : public IIntegrityHost
{
public:
    bool IsTerminating() const override { return wxGetApp().IsTerminating(); }
    bool IsTestMode() const override { return wxGetApp().IsTestMode(); }
    bool HasConfiguration() const override { return wxGetApp().GetConfigUpdateThread() != nullptr; }
    wxString GetWorkingDirectory() const override { return wxGetApp().GetWorkDir(); }
    void UpdateLastHeartbeatTimestamp(bool now) override { wxGetApp().UpdateLastHeartbeatTimestamp(now); }
    void StopThread(QvaCore::CRunnable* thread) override { wxGetApp().StopThread(thread); }
    bool GetIntegritySettings(SIntegritySettings& s) const override
    {
        CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
        if (config == nullptr)
            return false;
        config->getAgentConfigurationSystemIntegrity(s.onChangeEnabled, s.onChangeIntervalMs, s.secondIntervalMs,
                                                     s.minimumFreeMb, s.cpuLimit, s.hashAlgorithms);
        return true;
    }
    void GetIntegrityRules(QvaCore::XMLObjectList& rules) const override
    {
        rules.ClearChildren();
        if (CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread())
            config->getIntegrityRules(rules);
    }
    bool GetFreeDiskSpace(const wxString& directory, int64_t& freeBytes) const override
    {
        wxDiskspaceSize_t total, free;
        if (!wxGetDiskSpace(directory, &total, &free))
            return false;
        freeBytes = free.GetValue();
        return true;
    }
    bool IsIntegrityScanRunning() const override { return wxGetApp().IsSystemIntegrityScanRunning(); }
    bool ManagerVersionIsGreaterOrEqual(int32_t major, int32_t minor, int32_t build) const override
    {
        return wxGetApp().ManagerVersionIsGreaterOrEqual(major, minor, build);
    }
};

CAppIntegrityHost s_appHost;
std::atomic<IIntegrityHost*> s_host{nullptr};

} // namespace

IIntegrityHost& GetIntegrityHost()
{
    IIntegrityHost* host = s_host.load(std::memory_order_acquire);
    return host ? *host : s_appHost;
}

void SetIntegrityHost(IIntegrityHost* host)
{
    s_host.store(host, std::memory_order_release);
}

} // namespace ZRAgent
