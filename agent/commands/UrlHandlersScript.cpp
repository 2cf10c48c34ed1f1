// URL command handler ExecuteScript (debug and test mode only): the script
// of the body is never run.
#include "CommandHandler.h"

namespace ZRAgent {

bool CCommandHandler::ExecuteScript(CConnectionThread*, const wxString& query, wxInputStream&, int& status,
                                    wxString& statusText, wxOutputStream&, wxInputStream*&)
{
    MapStringToString params;
    if (!ParseQueryString(query, params))
        return false;
    status = 404;
    statusText = "Not implemented";
    return true;
}

} // namespace ZRAgent
