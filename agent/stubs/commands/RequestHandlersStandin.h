// STAND-IN of the `cmd` request handler not built yet (CreateDiagnostic):
// it answers 501 "Not Implemented" with no record.
// Inline, for the dispatch that includes this header while it exists.
#pragma once

#include "CommandHandler.h"

#include "qvacore/Trace.h"

namespace ZRAgent {

namespace standin {

inline QvaCore::XMLObject* NotImplemented(const char* name, int& status, wxString& text)
{
    QvaCore::LogTrace("Cmd", "stand-in %s", name);
    status = 501;
    text = "Not Implemented";
    return nullptr;
}

} // namespace standin

inline QvaCore::XMLObject* CCommandHandler::CreateDiagnostic(const QvaCore::XMLObject*, int& status, wxString& text)
{
    return standin::NotImplemented("CreateDiagnostic", status, text);
}

} // namespace ZRAgent
