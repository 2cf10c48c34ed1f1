// URL command handler GetConfiguration: a copy of the security
// configuration in force, without the payload rule texts. Sessions that
// are not authorized (a local session under hardening without the
// password) get it without its secrets as well: the hardening password,
// the SSL credentials' keys, data and pass phrases, and proxy passwords.
#include "AgentApp.h"
#include "CommandHandler.h"
#include "ConfigUpdateThread.h"
#include "ConnectionThread.h"

#include "qvacore/Trace.h"
#include "rpc/FilterTexts.h"
#include "rpc/SecurityConfiguration.h"

namespace ZRAgent {

namespace {

// The items of a section and their attributes that hold a secret.
struct SecretFields
{
    const char* list;
    const char* item;
    const char* attributes[4];
};

const SecretFields kSecrets[] = {
    {"SslCredentials", "SslCredential", {"privateKey", "password", "data", "passPhrase"}},
    {"Proxies", "Proxy", {"password", nullptr, nullptr, nullptr}},
};

// Calls `erase` on every item of that element name in the section.
template <typename Erase>
void ForEachItem(const ZRRpc::CSecurityConfiguration& configuration, const char* list, const char* item, Erase erase)
{
    const QvaCore::XMLObject* section = configuration.FindChild(list);
    if (section == nullptr)
        return;
    for (const auto& child : section->GetChildren())
        if (child->GetElementName() == item)
            erase(*child);
}

void EraseSecrets(ZRRpc::CSecurityConfiguration& configuration)
{
    if (QvaCore::XMLObject* agent = configuration.GetAgentConfiguration())
        agent->SetNull("agentHardenPassword");
    for (const SecretFields& fields : kSecrets)
        ForEachItem(configuration, fields.list, fields.item, [&fields](QvaCore::XMLObject& record) {
            for (const char* name : fields.attributes)
                if (name != nullptr)
                    record.SetNull(name);
        });
}

void EraseRuleTexts(ZRRpc::CSecurityConfiguration& configuration)
{
    ForEachItem(configuration, "PayloadFilters", "PayloadFilter",
                [](QvaCore::XMLObject& filter) { ZRRpc::CPayloadFilter::EraseRules(filter); });
}

} // namespace

bool CCommandHandler::GetConfiguration(CConnectionThread* session, const wxString&, wxInputStream&, int&, wxString&,
                                       wxOutputStream& reply, wxInputStream*&)
{
    QvaCore::LogTrace("Cmd", "GetConfiguration()");
    CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
    if (config == nullptr)
        return false;
    ZRRpc::CSecurityConfiguration copy;
    config->getSecurityConfiguration(copy);
    EraseRuleTexts(copy);
    if (!session->IsAuthorized())
        EraseSecrets(copy);
    const std::string xml = copy.ToXMLBytes();
    reply.Write(xml.data(), xml.size());
    return true;
}

} // namespace ZRAgent
