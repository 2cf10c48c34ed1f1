// CAgentControlApp::ConnectToAgent: the TLS client context with the agent's
// own credentials and the HTTPS client on it. The agent presents the same
// certificate as its server, so the credentials file is both the client's
// identity and a trust anchor; the manager certificate beside it is one too
// once the agent is activated.
#include "AgentControlApp.h"

#include "qva_version.h"
#include "qvacore/Http.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <openssl/x509.h>


const char* const CAgentControlApp::kUserAgent = "qva_control (" QVA_VERSION ")";

namespace {

// The manager certificate beside the credentials: "_qvm" before the
// extension (qv_agent.crt -> qv_agent_qvm.crt).
wxString ManagerCertificatePath(const wxString& credentials)
{
    wxFileName name(credentials);
    name.SetName(name.GetName() + "_qvm");
    return name.GetFullPath();
}

// The reason a certificate file failed the validity check.
wxString ValidityError(int code)
{
    return code == -1 ? QvaCore::OpenSSLError() : wxString(X509_verify_cert_error_string(code));
}

} // namespace

bool CAgentControlApp::ConnectToAgent()
{
    m_context = QvaCore::CSSLContext::New(TLS_client_method());
    if (m_context == nullptr) {
        wxLogError("%s", QvaCore::OpenSSLError());
        return false;
    }
    SSL_CTX* context = m_context->Get();
    // TLS 1.2 is the floor of the agent's server.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &QvaCore::CSSLContext::SSLVerifyCallback);
    if (!AddVerifyLocations())
        return false;

    std::string credentials;
    bool storedEncrypted = false, renewWrap = false;
    EVP_PKEY* key = nullptr;
    if (ReadWholeFile(m_credentialsPath, credentials))
        key = QvaCore::GetPrivateKey(credentials, storedEncrypted, renewWrap);
    QvaCore::Scrub(credentials);
    if (key == nullptr) {
        wxLogError(_("Unable to load agent private key.\n%s"), QvaCore::OpenSSLError());
        return false;
    }
    bool loaded = SSL_CTX_use_certificate_chain_file(context, m_credentialsPath.fn_str()) == 1 &&
                  SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    if (!loaded) {
        wxLogError(_("Unable to load agent credentials: %.256s"),
                   wxString::Format("\n\nPath is: %s\n\nError is: %s", m_credentialsPath, QvaCore::OpenSSLError()));
        return false;
    }

    m_client = new QvaCore::CHTTPClient(context);
    m_client->SetIdentification(kUserAgent);
    return true;
}

bool CAgentControlApp::AddVerifyLocations()
{
    const wxString manager = ManagerCertificatePath(m_credentialsPath);
    if (wxFileName::FileExists(manager)) {
        int valid = QvaCore::CSSLCert::IsValid(manager, m_context);
        if (valid != 0 || !m_context->LoadVerifyLocations(manager)) {
            wxString error = valid != 0 ? ValidityError(valid) : QvaCore::OpenSSLError();
            wxLogError(_("Unable to load manager certificate for verification: %s"),
                       wxString::Format("Path is: %s\n\nError is: %s", manager, error));
            return false;
        }
    }
    if (!m_context->LoadVerifyLocations(m_credentialsPath)) {
        wxLogError(_("Unable to load agent certificate for verification.\n%s"),
                   wxString::Format("Path is: %s\nError is: %s", m_credentialsPath, QvaCore::OpenSSLError()));
        return false;
    }
    int valid = QvaCore::CSSLCert::IsValid(m_credentialsPath, m_context);
    if (valid != 0) {
        wxLogError(_("Unable to load agent certificate for verification.\n%s"),
                   wxString::Format("Path is: %s\nError is: %s", m_credentialsPath, ValidityError(valid)));
        return false;
    }
    return true;
}
