// URL command handlers that install credential files: SetQVMCert (the
// manager's certificate, which activates the agent) and SetAgentCredentials
// (the agent's own certificate and key).
//
// Both write the body to <target>.tmp and check it. Nothing of the new
// credentials is put in force before the file is in place, and the file
// replaces the old one by a single rename, so a failed install leaves the
// old trust state and its file as they were. The statuses the manager reads:
//   550 tmp not created or written      400 certificate not valid
//   551 not loadable (store, or key)    560 old file not replaceable
//   561 rename failed                   570/571 store not rebuilt
#include "AgentApp.h"
#include "CommandHandler.h"
#include "ConnectionThread.h"
#include "TestFaults.h"

#include "qvacore/Bytes.h"
#include "qvacore/Files.h"
#include "qvacore/Ssl.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

// One install of a credential file.
struct CredentialInstall
{
    const char* handler; // the handler's name in traces and messages
    wxString target;
    wxString tmp;
    int& status;
    wxString& text;

    void Fail(int code, const wxString& why)
    {
        status = code;
        text = why;
    }
    void RemoveTmp() const { unlink(QvaCore::ToBytes(tmp).c_str()); }
};

// A test fault (TestFaults.h) that makes one install step fail with EACCES.
bool Faulted(const char* name)
{
    if (!TestFaultActive(name))
        return false;
    errno = EACCES;
    return true;
}

bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Creates tmp (owner-only, replacing an older one) and copies the body
// into it; false with 550 and the errno text.
bool WriteTmp(CredentialInstall& install, wxInputStream& body)
{
    int fd = -1;
    if (!Faulted("cert-tmp-create"))
        fd = open(QvaCore::ToBytes(install.tmp).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        install.Fail(550, QvaCore::ErrnoToString(errno));
        return false;
    }
    QvaCore::SecureFileOrDirectory(install.tmp, false);
    char buffer[16384];
    bool ok = true;
    while (ok && !body.Eof() && body.Read(buffer, sizeof buffer).LastRead() > 0)
        ok = WriteAll(fd, buffer, body.LastRead());
    ok = close(fd) == 0 && ok;
    if (!ok) {
        install.Fail(550, QvaCore::ErrnoToString(errno));
        install.RemoveTmp();
    }
    return ok;
}

// The certificate of tmp is usable; false with 400 and the OpenSSL or
// X.509 verification text (tmp deleted).
bool CheckCertificate(CredentialInstall& install)
{
    CAgentApp& app = wxGetApp();
    int valid = QvaCore::CSSLCert::IsValid(install.tmp, app.GetSslContext());
    if (valid == 0)
        return true;
    install.Fail(400, valid == -1 ? QvaCore::OpenSSLError() : wxString(X509_verify_cert_error_string(valid)));
    wxLogError("%s - bad certificate: %.128s", install.handler, install.text);
    install.RemoveTmp();
    return false;
}

// Puts tmp in the place of target by one rename. An old file that cannot be
// replaced gives 560 (a missing one too when `missingIsError`), a refused
// rename 561; tmp is deleted on failure.
bool ReplaceTarget(CredentialInstall& install, bool missingIsError)
{
    const std::string target = QvaCore::ToBytes(install.target);
    struct stat st;
    int err = 0;
    if (Faulted("cert-old-undeletable"))
        err = errno;
    else if (lstat(target.c_str(), &st) != 0)
        err = errno != ENOENT || missingIsError ? errno : 0;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    if (err != 0) {
        install.Fail(560, "Deleting '" + install.target + "': " + QvaCore::ErrnoToString(err));
        install.RemoveTmp();
        return false;
    }
    if (Faulted("cert-rename") || rename(QvaCore::ToBytes(install.tmp).c_str(), target.c_str()) != 0) {
        install.Fail(561,
                     "Renaming '" + install.tmp + "' to '" + install.target + "': " + QvaCore::ErrnoToString(errno));
        install.RemoveTmp();
        return false;
    }
    QvaCore::SecureFileOrDirectory(install.target, false);
    return true;
}

// The first certificate of tmp and the private key beside it belong
// together; the TLS context is not touched.
bool CredentialsUsable(const wxString& path)
{
    QvaCore::CMappedFile map;
    if (!map.Create(path))
        return false;
    std::string text(static_cast<const char*>(map.GetBase()), map.GetLength());
    map.Release();
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    X509* cert = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    bool storedEncrypted = false, renewWrap = false;
    EVP_PKEY* key = cert != nullptr ? QvaCore::GetPrivateKey(text, storedEncrypted, renewWrap) : nullptr;
    QvaCore::Scrub(text);
    bool usable = key != nullptr && X509_check_private_key(cert, key) == 1;
    EVP_PKEY_free(key);
    X509_free(cert);
    return usable;
}

void RemoveFile(const wxString& path)
{
    unlink(QvaCore::ToBytes(path).c_str());
}

// Once the agent is activated, only trusted sessions (the manager, the
// session that activated the agent) may replace its credentials; an
// untrusted one, such as the agent's own certificate presented from
// elsewhere, is refused with 403.
bool RefusedAfterActivation(const CConnectionThread* session, int& status, wxString& statusText)
{
    if (!wxGetApp().IsActivated() || !session->IsUntrusted())
        return false;
    status = 403;
    statusText = "Forbidden";
    return true;
}

} // namespace

bool CCommandHandler::SetQVMCert(CConnectionThread* session, const wxString&, wxInputStream& body, int& status,
                                 wxString& statusText, wxOutputStream&, wxInputStream*&)
{
    QvaCore::LogTrace("Cmd", "SetQVMCert()");
    if (RefusedAfterActivation(session, status, statusText))
        return true;
    CAgentApp& app = wxGetApp();
    CredentialInstall install{"SetQVMCert", app.GetManagerCertPath(), app.GetManagerCertPath() + ".tmp", status,
                              statusText};
    if (!WriteTmp(install, body) || !CheckCertificate(install))
        return true;
    // The trust of the new certificate, prepared aside.
    X509_STORE* store = QvaCore::CSSLContext::NewVerifyStore(install.tmp);
    if (store == nullptr) {
        install.Fail(551, QvaCore::OpenSSLError());
        wxLogError("SetQVMCert - LoadVerifyLocations() OpenSSL %.128s", statusText);
        install.RemoveTmp();
        return true;
    }
    if (!ReplaceTarget(install, false)) {
        X509_STORE_free(store);
        return true;
    }
    app.UseNewManagerCertificate(install.target, store);
    // Only this session, which activated the agent, becomes trusted.
    session->NoteActivation();
    return true;
}

bool CCommandHandler::SetAgentCredentials(CConnectionThread* session, const wxString&, wxInputStream& body, int& status,
                                          wxString& statusText, wxOutputStream&, wxInputStream*&)
{
    QvaCore::LogTrace("Cmd", "SetAgentCredentials()");
    if (RefusedAfterActivation(session, status, statusText))
        return true;
    CAgentApp& app = wxGetApp();
    CredentialInstall install{"SetAgentCredentials", app.GetAgentCredentialsPath(),
                              app.GetAgentCredentialsPath() + ".tmp", status, statusText};
    if (!WriteTmp(install, body))
        return true;
    if (!CheckCertificate(install)) {
        if (app.GetSslIsUsingBootstrapCertificate()) {
            // Back to a clean bootstrap state: no manager, fresh bootstrap
            // credentials.
            app.GetSslContext()->ResetVerifyLocations();
            RemoveFile(app.GetManagerCertPath());
            RemoveFile(app.GetAgentCredentialsPath());
            app.LoadCredentials();
        }
        return true;
    }
    if (!CredentialsUsable(install.tmp)) {
        install.Fail(551, QvaCore::OpenSSLError());
        install.RemoveTmp();
        return true;
    }
    if (!ReplaceTarget(install, true))
        return true;
    if (!app.UseNewCertificateAndKey(install.target)) {
        install.Fail(551, QvaCore::OpenSSLError());
        return true;
    }
    QvaCore::CSSLContext* context = app.GetSslContext();
    context->ResetVerifyLocations();
    if (!context->LoadVerifyLocations(app.GetManagerCertPath()))
        install.Fail(570,
                     "LoadVerifyLocations error on '" + app.GetManagerCertPath() + "': " + QvaCore::OpenSSLError());
    if (!context->LoadVerifyLocations(install.target))
        install.Fail(571, "LoadVerifyLocations error on '" + install.target + "': " + QvaCore::OpenSSLError());
    app.OnActivation(session);
    return true;
}

} // namespace ZRAgent
