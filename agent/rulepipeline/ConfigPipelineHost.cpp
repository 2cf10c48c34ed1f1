// The configuration thread as the rule pipeline's host.
#include "ConfigPipelineHost.h"

#include "AgentApp.h"
#include "InterfaceList.h"
#include "Urep.h"

#include "qvi.h"

#include <ctime>

namespace ZRAgent {

CRulePipeline& ConfigRulePipeline()
{
    static CRulePipeline pipeline;
    return pipeline;
}

void SendUtcOffsetToDriver(CConfigUpdateThread& thread)
{
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr && thread.IsDriverOpen())
        thread.SetTimeZone(static_cast<int32_t>(local.tm_gmtoff));
}

void CConfigPipelineHost::SetTimeZoneOffset() { SendUtcOffsetToDriver(m_thread); }

bool CConfigPipelineHost::HasConfiguration()
{
    std::lock_guard<std::mutex> hold(m_configLock);
    return m_config != nullptr;
}

bool CConfigPipelineHost::GetHostInterfaces(QvaCore::CInterfaces& interfaces)
{
    int code = 0;
    wxString text;
    return GetInterfaces(interfaces, true, code, text);
}

int CConfigPipelineHost::DriverGetInterfaces(void* table)
{
    return qvi_ifconfig(m_driver.load(), table);
}

int CConfigPipelineHost::DriverLoadConfig(const void* image, uint32_t length)
{
    return qvi_load_config(m_driver.load(), image, length);
}

wxString CConfigPipelineHost::GetWorkDir()
{
    CAgentApp* app = dynamic_cast<CAgentApp*>(wxApp::GetInstance());
    return app != nullptr ? app->GetWorkDir() : wxString(".");
}

void CConfigPipelineHost::UpdateUrepConfig()
{
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        if (m_config)
            if (const auto* urep = dynamic_cast<const ZRRpc::CUrepConfig*>(m_config->GetUrepConfig()))
                enabled = urep->IsEnabled();
    }
    CAgentApp* app = dynamic_cast<CAgentApp*>(wxApp::GetInstance());
    if (app != nullptr)
        CUrep::UpdatePreloadLink(enabled, app->GetWorkDir(), app->GetExeDir());
}

wxString CConfigPipelineHost::GetCompilerPath()
{
    CAgentApp* app = dynamic_cast<CAgentApp*>(wxApp::GetInstance());
    return app != nullptr ? app->GetCompilerPath() : wxString("./qvc");
}

bool CConfigPipelineHost::Execute(const wxString& program, const wxString& arguments, wxString& output)
{
    CAgentApp* app = dynamic_cast<CAgentApp*>(wxApp::GetInstance());
    if (app != nullptr)
        return app->Execute(program, arguments, output);
    return CRulePipelineHost::Execute(program, arguments, output);
}

} // namespace ZRAgent
