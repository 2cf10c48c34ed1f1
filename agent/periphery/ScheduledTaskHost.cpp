// The scheduled-task thread's host in the agent: the application object,
// its Settings store and its configuration thread.
#include "ScheduledTaskThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include <ctime>

namespace ZRAgent {

namespace {

class CApplicationTaskHost : public CScheduledTaskHost
{
public:
    int64_t Now() override { return static_cast<int64_t>(time(nullptr)); }
    wxString GetSetting(const wxString& name) override { return RunningAgentApp() ? RunningAgentApp()->GetSetting(name) : wxString(); }
    void StoreSetting(const wxString& name, const wxString& value) override
    {
        if (RunningAgentApp())
            RunningAgentApp()->StoreSetting(name, value);
    }
    bool HasConfiguration() override { return Config() != nullptr; }
    bool GetScheduledTask(int64_t id, int32_t& type) override
    {
        int64_t next = 0;
        return Config() != nullptr && Config()->getScheduledTask(id, type, next);
    }
    bool GetNextRunTimes(wxString& text) override
    {
        return Config() != nullptr && Config()->getScheduledTasksNextRunTimes(text);
    }
    int GetHeartbeatSeconds() override { return Config() ? Config()->getAgentConfigurationHeartbeatSeconds() : 0; }
    int64_t GetLastAgentToMgr() override { return RunningAgentApp() ? RunningAgentApp()->GetLastAgentToMgrSession() : 0; }
    int64_t GetLastMgrToAgent() override { return RunningAgentApp() ? RunningAgentApp()->GetLastMgrToAgentSession() : 0; }
    bool RequestVxUpdate(const ZRRpc::CVxUpdateComponents& request, int& code, wxString& text) override
    {
        return RunningAgentApp() != nullptr && RunningAgentApp()->RequestVxUpdate(&request, false, code, text);
    }

private:
    static CConfigUpdateThread* Config() { return RunningAgentApp() ? RunningAgentApp()->GetConfigUpdateThread() : nullptr; }
};

} // namespace

std::unique_ptr<CScheduledTaskHost> MakeApplicationTaskHost()
{
    return std::unique_ptr<CScheduledTaskHost>(new CApplicationTaskHost);
}

} // namespace ZRAgent
