// ZRAgent::CCommandHandler: the handlers of the URL commands, the
// registration of the protocol command table (Init), and the query-string
// and header helpers the handlers use.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include <map>

namespace QvaCore {
class CHTTP;
}

namespace ZRAgent {

class CConnectionThread;

using MapStringToString = std::map<wxString, wxString>;

// Reply content types of the command table.
extern const char* const s_ContentTypeText;     // text/plain
extern const char* const s_ContentTypeTextUTF8; // text/plain; charset="UTF-8"
extern const char* const s_ContentTypeXML;      // text/xml; charset="UTF-8"
extern const char* const s_ContentTypeZip;      // application/zip

class CCommandHandler
{
public:
    // Registers the URL commands of the command interface in the table.
    static void Init();

    // "k=v&k2=v2" into `params` (percent-decoded); false for a token with
    // more than one '=' (the pairs before it stay).
    static bool ParseQueryString(const wxString& query, MapStringToString& params);
    // The received headers whose names start with `prefix` (without case),
    // keyed by the lower-cased name without the prefix.
    static bool GetMatchingHttpHeaders(const QvaCore::CHTTP* http, const char* prefix, MapStringToString& params);

    // Handlers: (session, query, body, status, status text, reply, reply
    // stream the handler may supply instead of writing to the reply).
#define QVA_COMMAND_HANDLER(name)                                                                                      \
    static bool name(CConnectionThread* session, const wxString& query, wxInputStream& body, int& status,              \
                     wxString& statusText, wxOutputStream& reply, wxInputStream*& replyStream)
    QVA_COMMAND_HANDLER(ActivateAgent);
    QVA_COMMAND_HANDLER(ProcessRequests);
    QVA_COMMAND_HANDLER(ExecuteScript);
    QVA_COMMAND_HANDLER(GetConfiguration);
    QVA_COMMAND_HANDLER(GetDiagnostic);
    QVA_COMMAND_HANDLER(GetHostInfo);
    QVA_COMMAND_HANDLER(GetLogData);
    QVA_COMMAND_HANDLER(HeartbeatNow);
    QVA_COMMAND_HANDLER(ResetAgent);
    QVA_COMMAND_HANDLER(SetAgentCredentials);
    QVA_COMMAND_HANDLER(SetQVMCert);
    QVA_COMMAND_HANDLER(UpdateAgentSoftware);
    QVA_COMMAND_HANDLER(AssignQvmProxy);
#undef QVA_COMMAND_HANDLER
};

} // namespace ZRAgent
