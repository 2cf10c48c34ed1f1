// The application's log-inspection host, and the file-system queries every
// host shares.
#include "LogInspectionHost.h"

#include "AgentApp.h"

#include <wx/fileconf.h>

#include <atomic>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace ZRAgent {

bool CLogInspectionHost::GetFreeDiskBytes(const wxString& path, uint64_t& bytes) const
{
    struct statvfs fs;
    if (statvfs(path.utf8_str(), &fs) != 0)
        return false;
    bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return true;
}

bool CLogInspectionHost::GetFileSize(const wxString& path, int64_t& bytes) const
{
    struct stat st;
    if (stat(path.utf8_str(), &st) != 0)
        return false;
    bytes = static_cast<int64_t>(st.st_size);
    return true;
}

namespace {

class CAppLogInspectionHost : public CLogInspectionHost
{
public:
    bool IsTestMode() const override
    {
        CAgentApp* app = RunningAgentApp();
        return app != nullptr && app->IsTestMode();
    }
    wxString GetWorkDir() const override
    {
        CAgentApp* app = RunningAgentApp();
        return app != nullptr ? app->GetWorkDir() : wxString();
    }
    long GetIniLong(const wxString& key, long fallback) const override
    {
        CAgentApp* app = RunningAgentApp();
        wxFileConfig* ini = app != nullptr ? app->GetIniConfig() : nullptr;
        return ini != nullptr ? ini->ReadLong(key, fallback) : fallback;
    }
    wxString GetSetting(const wxString& name) const override
    {
        CAgentApp* app = RunningAgentApp();
        return app != nullptr ? app->GetSetting(name) : wxString();
    }
    void StoreSetting(const wxString& name, const wxString& value) const override
    {
        if (CAgentApp* app = RunningAgentApp())
            app->StoreSetting(name, value);
    }
    void RequestEarlyHeartbeat() const override
    {
        if (CAgentApp* app = RunningAgentApp())
            app->UpdateLastHeartbeatTimestamp(true);
    }
};

const CAppLogInspectionHost s_AppHost;
std::atomic<const CLogInspectionHost*> s_Host{nullptr};

} // namespace

const CLogInspectionHost& GetLogInspectionHost()
{
    const CLogInspectionHost* host = s_Host.load(std::memory_order_acquire);
    return host != nullptr ? *host : s_AppHost;
}

void SetLogInspectionHost(const CLogInspectionHost* host)
{
    s_Host.store(host, std::memory_order_release);
}

} // namespace ZRAgent
