// STAND-INS of the URL command handlers; replaced by the command handlers
// (agent/commands/). Each answers 200 with "stand-in <command>" except
// ExecuteScript, which is never implemented (404), and cmd, whose empty
// body is no request document (the session ends). Inline, so that the
// programs and the in-process tests get them with the command table that
// includes this header while it exists.
#pragma once

#include "CommandHandler.h"

#include "qvacore/Trace.h"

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

#define QVA_STANDIN_HANDLER(name)                                                                                     \
    inline bool CCommandHandler::name(CConnectionThread*, const wxString&, wxInputStream&, int& status, wxString& text,      \
                               wxOutputStream& reply, wxInputStream*&)                                              \
    {                                                                                                                 \
        return standin::StandIn(#name, status, text, reply);                                                                   \
    }

QVA_STANDIN_HANDLER(ActivateAgent)
QVA_STANDIN_HANDLER(GetConfiguration)
QVA_STANDIN_HANDLER(GetDiagnostic)
QVA_STANDIN_HANDLER(GetHostInfo)
QVA_STANDIN_HANDLER(GetLogData)
QVA_STANDIN_HANDLER(HeartbeatNow)
QVA_STANDIN_HANDLER(ResetAgent)
QVA_STANDIN_HANDLER(SetAgentCredentials)
QVA_STANDIN_HANDLER(SetQVMCert)
QVA_STANDIN_HANDLER(UpdateAgentSoftware)
QVA_STANDIN_HANDLER(AssignQvmProxy)
#undef QVA_STANDIN_HANDLER

inline bool CCommandHandler::ExecuteScript(CConnectionThread*, const wxString&, wxInputStream&, int& status, wxString& text,
                                    wxOutputStream&, wxInputStream*&)
{
    status = 404;
    text = "Not Found";
    return true;
}

inline bool CCommandHandler::ProcessRequests(CConnectionThread*, const wxString&, wxInputStream& body, int& status,
                                      wxString& text, wxOutputStream& reply, wxInputStream*&)
{
    if (body.GetLength() <= 0)
        return false;
    return standin::StandIn("cmd", status, text, reply);
}

} // namespace ZRAgent
