// URL command handler AssignQvmProxy: the proxy of the agent's connections
// to its manager (heartbeats and activation), kept in the Settings store.
#include "AgentApp.h"
#include "CommandHandler.h"
#include "ProxyAccount.h"
#include "ReplyText.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

namespace ZRAgent {

namespace {

const char* const kProxySetting = "qvm_proxy";

} // namespace

bool CCommandHandler::AssignQvmProxy(CConnectionThread*, const wxString& query, wxInputStream&, int& status,
                                     wxString& statusText, wxOutputStream& reply, wxInputStream*&)
{
    // The query may hold the proxy credential: it is never traced.
    QvaCore::LogTrace("Cmd", "AssignQvmProxy()");
    MapStringToString params;
    if (!ParseQueryString(query, params))
        return false;
    CAgentApp& app = wxGetApp();
    auto proxy = params.find(kProxySetting);
    if (proxy != params.end()) {
        app.StoreSetting(kProxySetting, proxy->second);
        WriteReplyText(reply,
                       wxString("Add proxy-address:[") + kProxySetting + "] with value:[" + proxy->second + "]\r\n");
    }
    auto account = params.find(kProxyAccountSetting);
    if (account != params.end()) {
        if (StoreProxyAccount(app, account->second))
            WriteReplyText(reply, wxString("Add proxy-account:[") + kProxyAccountSetting + "]\r\n");
        else {
            status = 500;
            statusText = "Unable to protect the proxy account.";
        }
        QvaCore::Scrub(account->second);
    }
    return true;
}

} // namespace ZRAgent
