// STAND-INS of the URL command handlers not built yet (the log, diagnostic
// and software-update commands). Each answers 200 with "stand-in
// <command>". Inline, so that the programs and the in-process tests get them
// with the command table that includes this header while it exists.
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

#define QVA_STANDIN_HANDLER(name)                                                                                      \
    inline bool CCommandHandler::name(CConnectionThread*, const wxString&, wxInputStream&, int& status,                \
                                      wxString& text, wxOutputStream& reply, wxInputStream*&)                          \
    {                                                                                                                  \
        return standin::StandIn(#name, status, text, reply);                                                           \
    }

QVA_STANDIN_HANDLER(GetDiagnostic)
QVA_STANDIN_HANDLER(GetLogData)
QVA_STANDIN_HANDLER(UpdateAgentSoftware)
#undef QVA_STANDIN_HANDLER

} // namespace ZRAgent
