#include "CollectEnvInfoThread.h"

#include "AgentApp.h"

#include "qvacore/Host.h"

#include <wx/config.h>

namespace ZRAgent {

bool CCollectEnvInfoThread::EnableHttpLogFromIni(const wxString& value)
{
    return value.IsSameAs("true", false);
}

void CCollectEnvInfoThread::OnRun()
{
    // The framework's current configuration is the agent's ini file; it is
    // created on demand when the agent has not opened one.
    wxConfigBase* ini = wxConfigBase::Get(true);
    wxString value = ini != nullptr ? ini->Read("EnableHTTPLog", "false") : wxString("false");
    CAgentApp* app = RunningAgentApp();
    if (app != nullptr && app->IsTerminating())
        return;
    if (TestDestroy(0))
        return;
    QvaCore::CollectEnvInfo(EnableHttpLogFromIni(value));
}

} // namespace ZRAgent
