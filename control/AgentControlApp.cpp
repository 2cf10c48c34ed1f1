// CAgentControlApp: construction, start-up and the end of a run.
#include "AgentControlApp.h"

#include "qvacore/Http.h"
#include "qvacore/Life.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"

#include <wx/dynlib.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>

#include <unistd.h>

wxIMPLEMENT_APP_CONSOLE(CAgentControlApp);

const char* const CAgentControlApp::kDefaultAgentURL = "https://localhost:4118/";
const char* const CAgentControlApp::kDefaultCredentials = "/var/opt/qv_agent/qv_agent.crt";

CAgentControlApp::CAgentControlApp() = default;

CAgentControlApp::~CAgentControlApp()
{
    ERR_clear_error();
}

bool CAgentControlApp::OnInit()
{
    // The exec option exists only beside an executable script library.
    wxString library = wxDynamicLibrary::CanonicalizeName("LuaScript");
    m_scriptSupport = access(library.fn_str(), X_OK) == 0;

    {
        wxLogNull quiet;
        wxLocale::AddCatalogLookupPathPrefix("internat");
        wxLocale::AddCatalogLookupPathPrefix("internat/en");
        m_locale = std::make_unique<wxLocale>();
        m_locale->Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
        m_locale->AddCatalog("qva_rpc");
        m_locale->AddCatalog("qva_control");
        m_locale->AddCatalog("qva_oem");
    }
    wxLog::DisableTimestamp();

    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    QvaCore::OpenSSLThreadSetup();

    if (!wxAppConsole::OnInit()) {
        QvaCore::OpenSSLThreadShutdown();
        return false;
    }
    return true;
}

int CAgentControlApp::OnExit()
{
    if (m_client != nullptr) {
        m_client->Disconnect();
        delete m_client;
        m_client = nullptr;
    }
    QvaCore::CSSLContext::Delete(m_context);
    m_context = nullptr;
    QvaCore::Scrub(m_password);
    QvaCore::Scrub(m_proxyAccountText);
    QvaCore::OpenSSLThreadShutdown();
    return wxAppConsole::OnExit();
}

bool CAgentControlApp::ReadWholeFile(const wxString& path, std::string& bytes)
{
    FILE* file = fopen(path.fn_str(), "rb");
    if (file == nullptr)
        return false;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    bool ok = ferror(file) == 0;
    fclose(file);
    QvaCore::ScrubBytes(chunk, sizeof chunk); // the credentials hold the key
    return ok;
}
