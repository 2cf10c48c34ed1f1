// STAND-INS of the `cmd` request handlers not built yet: each answers 501
// "Not Implemented" with no record (false where the type reports a result).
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

inline QvaCore::XMLObject* CCommandHandler::GetInstallResult(int& status, wxString& text)
{
    return standin::NotImplemented("GetInstallResult", status, text);
}

inline QvaCore::XMLObject* CCommandHandler::GetInterfaces(int& status, wxString& text)
{
    return standin::NotImplemented("GetInterfaces", status, text);
}

inline bool CCommandHandler::SetSecurityConfiguration(const QvaCore::XMLObject*, int& status, wxString& text)
{
    standin::NotImplemented("SetSecurityConfiguration", status, text);
    return false;
}

inline QvaCore::XMLObject* CCommandHandler::GetSSLCredentialInfo(int& status, wxString& text)
{
    return standin::NotImplemented("GetSSLCredentialInfo", status, text);
}

inline QvaCore::XMLObject* CCommandHandler::SetSSLCredential(const QvaCore::XMLObject&, int& status, wxString& text)
{
    return standin::NotImplemented("SetSSLCredential", status, text);
}

inline QvaCore::XMLObject* CCommandHandler::GetHostMetaData(const QvaCore::XMLObject*, int& status, wxString& text)
{
    return standin::NotImplemented("GetHostMetaData", status, text);
}

inline QvaCore::XMLObject* CCommandHandler::GetHostMetaDataQueryCapabilities(int& status, wxString& text)
{
    return standin::NotImplemented("GetHostMetaDataQueryCapabilities", status, text);
}

inline QvaCore::XMLObject* CCommandHandler::GetEntities(CConnectionThread*, const QvaCore::XMLObject*, int& status,
                                                               wxString& text)
{
    return standin::NotImplemented("GetEntities", status, text);
}

inline QvaCore::XMLObject* CCommandHandler::GetEvents(CConnectionThread*, const QvaCore::XMLObject*, int& status,
                                                      wxString& text)
{
    return standin::NotImplemented("GetEvents", status, text);
}

} // namespace ZRAgent
