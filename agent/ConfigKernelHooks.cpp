// Stand-in for the kernel update of the configuration thread, until the
// rule pipeline replaces this file: it stores the configuration in force
// (the part of it that needs no driver). The driver commands are in
// ConfigDriverCommands.cpp. Tests derive from the thread and override these
// members.
#include "ConfigUpdateThread.h"

#include "AgentApp.h"

#include "qvacore/Trace.h"

namespace ZRAgent {

bool CConfigUpdateThread::UpdateKernel()
{
    QvaCore::LogTrace("Cfg", "UpdateKernel()");
    return SaveCurrentConfig();
}

// Tells the other modules through the application (tests override it).
void CConfigUpdateThread::OnSecurityConfigurationChanged()
{
    if (CAgentApp* app = dynamic_cast<CAgentApp*>(wxTheApp))
        app->OnSecurityConfigurationChanged();
}

} // namespace ZRAgent
