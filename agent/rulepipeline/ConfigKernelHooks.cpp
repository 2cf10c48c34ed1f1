// The kernel update of the configuration thread: the rule pipeline
// (RulePipeline.cpp) over this thread's configuration, lock and driver. The
// driver commands are in ConfigDriverCommands.cpp. Tests derive from the
// thread and override these members.
#include "ConfigUpdateThread.h"

#include "AgentApp.h"

#include "ConfigPipelineHost.h"

namespace ZRAgent {

bool CConfigUpdateThread::UpdateKernel()
{
    CConfigPipelineHost host(*this, m_configLock, m_config, m_signedDocument, m_driver, m_imageSizeWarningLimit);
    return ConfigRulePipeline().UpdateKernel(host);
}

// Tells the other modules through the application (tests override it).
void CConfigUpdateThread::OnSecurityConfigurationChanged()
{
    if (CAgentApp* app = dynamic_cast<CAgentApp*>(wxTheApp))
        app->OnSecurityConfigurationChanged();
}

} // namespace ZRAgent
