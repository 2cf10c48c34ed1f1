// URL command handler GetHostInfo: the platform library's host description.
#include "CommandHandler.h"

#include "qvacore/HostInfo.h"

namespace ZRAgent {

bool CCommandHandler::GetHostInfo(CConnectionThread*, const wxString& query, wxInputStream& body, int& status,
                                  wxString& statusText, wxOutputStream& reply, wxInputStream*& replyStream)
{
    return QvaCore::GetHostInfo(query, body, status, statusText, reply, replyStream);
}

} // namespace ZRAgent
