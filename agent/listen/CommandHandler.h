// ZRAgent::CCommandHandler: the handlers of the URL commands, the
// registration of the protocol command table (Init), and the query-string
// and header helpers the handlers use.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

#include <map>

namespace QvaCore {
class CHTTP;
class XMLObject;
}

namespace ZRRpc {
class CRequest;
class CResponse;
class CAgentEvents;
class CAgentStatus;
class CScanForChanges;
class CHardenAgent;
} // namespace ZRRpc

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
    // Whether an install script has been started (UpdateAgentSoftware).
    static bool CheckInstallInProgresss();

    // One request of `cmd`: authorization, hooks and the handler of its
    // type; false ends the session without a reply.
    static bool ProcessRequest(CConnectionThread* session, ZRRpc::CRequest& request, ZRRpc::CResponse& response);

    // Handlers of the request types. Those returning a record hand it to the
    // caller (null when there is none); all set `status` and `text`.
    static ZRRpc::CAgentEvents* GetAgentEvents(CConnectionThread* session, int& status, wxString& text);
    static ZRRpc::CAgentStatus* GetAgentStatus(CConnectionThread* session, int& status, wxString& text);
    static QvaCore::XMLObject* GetInstallResult(int& status, wxString& text);
    static QvaCore::XMLObject* GetInterfaces(int& status, wxString& text);
    static bool SetSecurityConfiguration(const QvaCore::XMLObject* signedConfiguration, int& status, wxString& text);
    static QvaCore::XMLObject* GetSSLCredentialInfo(int& status, wxString& text);
    static QvaCore::XMLObject* SetSSLCredential(const QvaCore::XMLObject& credential, int& status, wxString& text);
    static QvaCore::XMLObject* GetHostMetaData(const QvaCore::XMLObject* queries, int& status, wxString& text);
    static QvaCore::XMLObject* GetHostMetaDataQueryCapabilities(int& status, wxString& text);
    static QvaCore::XMLObject* CreateDiagnostic(const QvaCore::XMLObject* request, int& status, wxString& text);
    static bool ScanForChanges(const ZRRpc::CScanForChanges* request, int& status, wxString& text);
    static bool RebuildBaseline(int& status, wxString& text);
    static QvaCore::XMLObject* GetEntities(CConnectionThread* session, const QvaCore::XMLObject* state, int& status,
                                           wxString& text);
    static QvaCore::XMLObject* GetEvents(CConnectionThread* session, const QvaCore::XMLObject* state, int& status,
                                         wxString& text);
    static bool HardenAgent(const ZRRpc::CHardenAgent* request, int& status, wxString& text);
    static bool CreateUpdateBundle(int& status, wxString& text);
};

} // namespace ZRAgent
