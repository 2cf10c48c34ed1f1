// Handlers of the `cmd` request types that take configuration from the
// manager: the signed security configuration (type 5) and the SSL
// credentials (types 6 and 7).
#include "AgentApp.h"
#include "CommandHandler.h"
#include "ConfigUpdateThread.h"
#include "HandlerStatus.h"
#include "RSAKey.h"

#include "qvacore/Trace.h"
#include "rpc/CommandRecords.h"
#include "rpc/SecurityConfiguration.h"

#include <wx/log.h>

#include <memory>

namespace ZRAgent {

namespace {

// The credential's fields the key loader reads, each set: the data only
// when there is some, the pass phrase only for types that take one.
ZRRpc::CSSLCredential* CopyCredential(const QvaCore::XMLObject& credential)
{
    auto* copy = new ZRRpc::CSSLCredential;
    copy->SetId(credential.GetAttributeInt("id"));
    copy->SetType(credential.GetAttribute("type"));
    copy->SetFilePath(credential.GetAttribute("filePath"));
    copy->SetName(credential.GetAttribute("name"));
    const wxString data = credential.GetAttribute("data");
    if (!data.empty())
        copy->SetData(data);
    if (copy->GetType() != "CAPI")
        copy->SetPassPhrase(credential.GetAttribute("passPhrase"));
    return copy;
}

} // namespace

bool CCommandHandler::SetSecurityConfiguration(const QvaCore::XMLObject* signedConfiguration, int& status,
                                               wxString& text)
{
    QvaCore::LogTrace("Cmd", "SetSecurityConfiguration()");
    // The record is complete once its element was read with its PKCS#7 text.
    const auto* record = dynamic_cast<const ZRRpc::CSignedSecurityConfiguration*>(signedConfiguration);
    if (record == nullptr || record->GetPkcs7().empty()) {
        wxLogError("Invalid SecurityConfiguration XML.");
        return false;
    }
    CAgentApp& app = wxGetApp();
    text.clear();
    CConfigUpdateThread* thread = app.GetConfigUpdateThread();
    if (thread != nullptr && thread->Update(*record, text)) {
        app.SetInterfacesReported(false);
        return true;
    }
    if (thread == nullptr)
        text = "Configuration thread not running";
    status = 400;
    return true;
}

QvaCore::XMLObject* CCommandHandler::GetSSLCredentialInfo(int& status, wxString& text)
{
    QvaCore::LogTrace("Cmd", "GetSSLCredentialInfo()");
    std::unique_ptr<ZRRpc::CSSLCredentials> list(new ZRRpc::CSSLCredentials);
    SetOk(status, text);
    if (!wxGetApp().GetHostCredentialInfo(list.get(), status, text))
        return nullptr;
    return list.release();
}

QvaCore::XMLObject* CCommandHandler::SetSSLCredential(const QvaCore::XMLObject& credential, int& status,
                                                      wxString& text)
{
    QvaCore::LogTrace("Cmd", "SetSSLCredential()");
    std::unique_ptr<ZRRpc::CSSLCredential> copy(CopyCredential(credential));
    CRSAKey::FailureReason reason = CRSAKey::UnableToLoadCredentials;
    std::unique_ptr<CRSAKey> key(CRSAKey::Create(*copy, &reason));
    if (!key) {
        status = reason;
        text = CRSAKey::toString(reason);
        return nullptr;
    }
    return copy.release();
}

} // namespace ZRAgent
