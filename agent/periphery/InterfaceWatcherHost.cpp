// The interface watcher's host in the agent: the application object, its
// configuration thread and the platform library.
#include "InterfaceWatcherThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "CreateDiagnosticThread.h"
#include "InterfaceList.h"

#include "qvacore/Time.h"
#include "rpc/XMLObject.h"

namespace ZRAgent {

namespace {

class CApplicationWatcherHost : public CInterfaceWatcherHost
{
public:
    uint32_t Tick() override { return QvaCore::SystemTickCount(); }
    bool HasConfiguration() override { return RunningAgentApp() != nullptr && RunningAgentApp()->GetConfigUpdateThread() != nullptr; }
    void CheckForClockChange() override { RunningAgentApp()->CheckForClockChange(false); }
    void PerformCacheMaintenance() override { RunningAgentApp()->PerformCacheMaintenance(); }
    bool GetInterfaces(QvaCore::CInterfaces& interfaces) override
    {
        int code = 0;
        wxString text;
        return ZRAgent::GetInterfaces(interfaces, true, code, text);
    }
    void GetProfile(QvaCore::XMLObjectList& interfaces) override
    {
        if (CConfigUpdateThread* config = RunningAgentApp()->GetConfigUpdateThread())
            config->getInterfaces(interfaces);
    }
    bool GetTcpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) override
    {
        return QvaCore::GetTcpTable(false, v4, v6);
    }
    bool GetUdpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) override
    {
        return QvaCore::GetUdpTable(false, v4, v6);
    }
    bool IsInterfacesChanged() override { return RunningAgentApp()->IsInterfacesChanged(); }
    void SetInterfacesChanged(bool changed) override { RunningAgentApp()->SetInterfacesChanged(changed); }
    void SetIMUTCOffset() override { RunningAgentApp()->SetIMUTCOffset(); }
    void ReapplyConfiguration() override
    {
        if (CConfigUpdateThread* config = RunningAgentApp()->GetConfigUpdateThread())
            config->Update();
    }
    void CleanUpUnclaimedReports() override { CCreateDiagnosticThread::CleanUpUnclaimedReports(); }

private:
};

} // namespace

std::unique_ptr<CInterfaceWatcherHost> MakeApplicationWatcherHost()
{
    return std::unique_ptr<CInterfaceWatcherHost>(new CApplicationWatcherHost);
}

} // namespace ZRAgent
