// CCommandHandler's helpers: the query string and the matching headers.
#include "CommandHandler.h"

#include "AgentHelpers.h"

#include "qvacore/Http.h"
#include "qvacore/Trace.h"

#include <wx/log.h>
#include <wx/uri.h>

#include <vector>

namespace ZRAgent {

bool CCommandHandler::ParseQueryString(const wxString& query, MapStringToString& params)
{
    params.clear();
    std::vector<wxString> tokens;
    Tokenize(tokens, query, "&");
    for (const wxString& token : tokens) {
        std::vector<wxString> parts;
        Tokenize(parts, token, "=");
        if (parts.size() == 1) {
            params[wxURI::Unescape(parts[0])] = wxString();
        } else if (parts.size() == 2) {
            params[wxURI::Unescape(parts[0])] = wxURI::Unescape(parts[1]);
        } else {
            wxLogWarning("ParseQueryString() - Badly formed parameters");
            return false;
        }
    }
    return true;
}

bool CCommandHandler::GetMatchingHttpHeaders(const QvaCore::CHTTP* http, const char* prefix, MapStringToString& params)
{
    params.clear();
    if (http == nullptr || prefix == nullptr)
        return false;
    const wxString lowPrefix = wxString(prefix).Lower();
    wxString name, value;
    for (size_t i = 0; http->GetReceivedHeader(i, name, value); ++i) {
        wxString low = name.Lower();
        if (low.StartsWith(lowPrefix))
            params[low.substr(lowPrefix.length())] = value;
    }
    return true;
}

} // namespace ZRAgent
