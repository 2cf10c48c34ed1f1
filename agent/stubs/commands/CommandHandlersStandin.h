// STAND-INS of the URL command handlers; replaced by the command handlers
// (agent/commands/). Each answers 200 with "stand-in <command>" except
// ExecuteScript, which is never implemented (404), and the two that reach the
// listener: ActivateAgent starts the activation with host and port of the
// query and answers with its captured messages, HeartbeatNow hands the
// user-data headers to the next heartbeat and makes it due soon, and
// SetQVMCert installs the body as the manager's certificate (activating the
// agent, in this session). Inline, so that the
// programs and the in-process tests get them with the command table that
// includes this header while it exists.
#pragma once

#include "AgentApp.h"
#include "CommandHandler.h"
#include "ConnectionThread.h"
#include "ListenThread.h"

#include "qvacore/Trace.h"

#include <wx/filefn.h>
#include <wx/wfstream.h>

namespace ZRAgent {

namespace standin {

inline bool StandIn(const char* name, int& status, wxString& text, wxOutputStream& reply)
{
    QvaCore::LogTrace("Cmd", "stand-in %s", name);
    status = 200;
    text = "OK";
    wxString body = wxString::Format("stand-in %s", name);
    reply.Write(body.utf8_str().data(), body.utf8_str().length());
    return true;
}

} // namespace standin

#define QVA_STANDIN_HANDLER(name)                                                                                      \
    inline bool CCommandHandler::name(CConnectionThread*, const wxString&, wxInputStream&, int& status,                \
                                      wxString& text, wxOutputStream& reply, wxInputStream*&)                          \
    {                                                                                                                  \
        return standin::StandIn(#name, status, text, reply);                                                           \
    }

QVA_STANDIN_HANDLER(GetConfiguration)
QVA_STANDIN_HANDLER(GetHostInfo)
QVA_STANDIN_HANDLER(ResetAgent)
QVA_STANDIN_HANDLER(SetAgentCredentials)
QVA_STANDIN_HANDLER(AssignQvmProxy)
#undef QVA_STANDIN_HANDLER

inline bool CCommandHandler::ActivateAgent(CConnectionThread* session, const wxString& query, wxInputStream&,
                                           int& status, wxString& text, wxOutputStream& reply, wxInputStream*&)
{
    MapStringToString query_params, params;
    if (!ParseQueryString(query, query_params))
        return false;
    long port = 4119;
    if (query_params.count("port") != 0 && !query_params["port"].ToLong(&port))
        return false;
    GetMatchingHttpHeaders(session->GetHttp(), QvaCore::CHTTP::m_HeaderQvaUserdataPrefix, params);
    wxString log;
    if (!wxGetApp().ActivateWithManager(query_params["host"], static_cast<int>(port), &params, log)) {
        status = 500;
        text = log.empty() ? wxString("Unable to initiate activation.") : log;
        return true;
    }
    status = 200;
    text = "OK";
    reply.Write(log.utf8_str().data(), log.utf8_str().length());
    return true;
}

inline bool CCommandHandler::HeartbeatNow(CConnectionThread* session, const wxString&, wxInputStream&, int& status,
                                          wxString& text, wxOutputStream&, wxInputStream*&)
{
    MapStringToString params;
    GetMatchingHttpHeaders(session->GetHttp(), QvaCore::CHTTP::m_HeaderQvaUserdataPrefix, params);
    wxGetApp().SetHeartbeatUserParams(&params);
    if (CListenThread* listener = wxGetApp().GetListenThread())
        listener->UpdateLastHeartbeatTimestamp(false, true);
    status = 200;
    text = "OK";
    return true;
}

inline bool CCommandHandler::SetQVMCert(CConnectionThread* session, const wxString&, wxInputStream& body, int& status,
                                        wxString& text, wxOutputStream&, wxInputStream*&)
{
    CAgentApp& app = wxGetApp();
    {
        wxFileOutputStream out(app.GetManagerCertPath());
        if (!out.IsOk() || !out.Write(body).IsOk() || !out.Close())
            return false;
    }
    if (!app.LoadCredentials()) {
        wxRemoveFile(app.GetManagerCertPath());
        app.LoadCredentials();
        status = 400;
        text = "Bad Request";
        return true;
    }
    session->NoteActivation();
    status = 200;
    text = "OK";
    return true;
}

inline bool CCommandHandler::ExecuteScript(CConnectionThread*, const wxString&, wxInputStream&, int& status,
                                           wxString& text, wxOutputStream&, wxInputStream*&)
{
    status = 404;
    text = "Not Found";
    return true;
}

} // namespace ZRAgent
