// URL command handlers of the agent's contact with its manager: ResetAgent
// (deactivation), HeartbeatNow and ActivateAgent (agent-initiated
// activation).
#include "AgentApp.h"
#include "CommandHandler.h"
#include "ConfigUpdateThread.h"
#include "ConnectionThread.h"
#include "ReplyText.h"

#include "qvacore/Http.h"
#include "qvacore/Trace.h"

#include <wx/intl.h>

#include <cstdlib>

namespace ZRAgent {

bool CCommandHandler::ResetAgent(CConnectionThread* session, const wxString&, wxInputStream&, int& status,
                                 wxString& statusText, wxOutputStream&, wxInputStream*&)
{
    QvaCore::LogTrace("Cmd", "ResetAgent()");
    // The reply carries whatever status the reset left.
    wxGetApp().ResetConfiguration(session, status, statusText);
    return true;
}

bool CCommandHandler::HeartbeatNow(CConnectionThread* session, const wxString&, wxInputStream&, int& status,
                                   wxString& statusText, wxOutputStream& reply, wxInputStream*&)
{
    QvaCore::LogTrace("Cmd", "HeartbeatNow()");
    CAgentApp& app = wxGetApp();
    CConfigUpdateThread* config = app.GetConfigUpdateThread();
    if (config == nullptr || config->getAgentConfigurationHeartbeatSeconds() == 0) {
        status = 409;
        statusText = "Agent to manager communication is disabled.";
        return true;
    }
    MapStringToString params;
    GetMatchingHttpHeaders(session->GetHttp(), QvaCore::CHTTP::m_HeaderQvaUserdataPrefix, params);
    app.SetHeartbeatUserParams(&params);
    app.UpdateLastHeartbeatTimestamp(true);
    WriteReplyText(reply, wxGetTranslation("Manager contact has been scheduled to occur in the next few seconds."));
    return true;
}

bool CCommandHandler::ActivateAgent(CConnectionThread* session, const wxString& query, wxInputStream&, int& status,
                                    wxString& statusText, wxOutputStream& reply, wxInputStream*&)
{
    QvaCore::LogTrace("Cmd", "ActivateAgent()");
    MapStringToString queryParams;
    if (!ParseQueryString(query, queryParams))
        return false;
    const wxString host = queryParams.count("host") != 0 ? queryParams["host"] : wxString();
    // As C's atoi: a text that is not a number dials port 0.
    const int port = queryParams.count("port") != 0 ? std::atoi(queryParams["port"].utf8_str()) : 4119;
    MapStringToString params;
    GetMatchingHttpHeaders(session->GetHttp(), QvaCore::CHTTP::m_HeaderQvaUserdataPrefix, params);
    wxString log;
    if (!wxGetApp().ActivateWithManager(host, port, &params, log)) {
        status = 500;
        statusText = "Unable to initiate activation.";
    }
    if (!log.empty())
        WriteReplyText(reply, log);
    return true;
}

} // namespace ZRAgent
