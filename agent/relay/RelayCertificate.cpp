#include "RelayCertificate.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "RS";
const long kValidSeconds = 153792000; // 1,780 days

std::string Path(const wxString& path)
{
    return std::string(path.fn_str());
}

bool StoredPairUsable(const std::string& cert, const std::string& key)
{
    if (access(cert.c_str(), F_OK) != 0)
        return false;
    FILE* f = fopen(key.c_str(), "rb");
    if (f == nullptr)
        return false;
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    const bool ok = pkey != nullptr && EVP_PKEY_get_bits(pkey) >= kRelayKeyBits;
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return ok;
}

// A new file, mode 0600 whatever the umask, for PEM output.
FILE* CreatePrivate(const std::string& path, const char* what)
{
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        wxLogError("CRelayServer::MakeCertificate() %s - %.128s: %.128s", what, path, strerror(errno));
        if (fd >= 0)
            close(fd);
    }
    return f;
}

bool WriteKey(EVP_PKEY* key, const std::string& path)
{
    FILE* f = CreatePrivate(path, "key");
    if (f == nullptr)
        return false;
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = fclose(f) == 0 && ok;
    return ok && QvaCore::SecureFileOrDirectory(wxString(path.c_str(), wxConvFile), false);
}

X509* BuildCertificate(EVP_PKEY* key)
{
    X509* cert = X509_new();
    BIGNUM* serial = BN_new();
    bool ok = cert != nullptr && serial != nullptr && X509_set_version(cert, 2) == 1 &&
              BN_rand(serial, 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr &&
              X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert), kValidSeconds) != nullptr &&
              X509_set_pubkey(cert, key) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(cert) : nullptr;
    ok = ok && name != nullptr &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("Qorvane Relay"), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    BN_free(serial);
    if (!ok) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

bool WriteCertificate(X509* cert, const std::string& path)
{
    FILE* f = CreatePrivate(path, "cert");
    if (f == nullptr)
        return false;
    bool ok = PEM_write_X509(f, cert) == 1;
    ok = fclose(f) == 0 && ok;
    return ok && QvaCore::SecureFileOrDirectory(wxString(path.c_str(), wxConvFile), false);
}

void LogTlsErrors()
{
    char text[256];
    while (unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, text, sizeof text);
        wxLogError("CRelayServer::MakeCertificate() - OpenSSL %.128s", text);
    }
}

} // namespace

bool MakeRelayCertificate(const wxString& certPath, const wxString& keyPath)
{
    const std::string cert = Path(certPath), key = Path(keyPath);
    if (StoredPairUsable(cert, key))
        return true;
    QvaCore::LogTrace(kTrace, "%.64s::MakeCertificate()", "CRelayServer");
    EVP_PKEY* pkey = EVP_RSA_gen(kRelayKeyBits);
    X509* x509 = pkey != nullptr ? BuildCertificate(pkey) : nullptr;
    const bool ok = x509 != nullptr && WriteKey(pkey, key) && WriteCertificate(x509, cert);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    LogTlsErrors();
    if (!ok) {
        wxLogError("CRelayServer::MakeCertificate() - Failed");
        unlink(key.c_str());
        unlink(cert.c_str());
    }
    return ok;
}

} // namespace ZRAgent
