#include "RelayWebConfig.h"

#include "qvacore/Files.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "RS";
const char kListen[] = "  listen             ";

const char kTemplate[] =
    "daemon                off;\n"
    "worker_processes      1;\n"
    "error_log            \"%ERROR_LOG%\";\n"
    "pid                  \"%PID_FILE%\";\n"
    "events { worker_connections 1024; }\n"
    "http {\n"
    " server_tokens       off;\n"
    " default_type        application/octet-stream;\n"
    " keepalive_timeout   60;\n"
    " access_log          off;\n"
    " log_not_found       off;\n"
    " ssl_certificate          \"%CERT_FILE%\";\n"
    " ssl_certificate_key      \"%KEY_FILE%\";\n"
    " server {\n"
    "%LISTEN_LINES%"
    "  root               \"%PACKAGE_ROOT%\";\n"
    "  location / {\n"
    "%ACCESS_LINES%"
    "  }\n"
    "  location /data/ {\n"
    "    client_body_in_file_only      on;\n"
    "    client_body_temp_path         \"%UPLOAD_DIR%\";\n"
    "    client_max_body_size          1000m;\n"
    "    client_body_timeout           300;\n"
    "    fastcgi_pass                  localhost:%FASTCGI_PORT%;\n"
    "    fastcgi_param URI             $uri;\n"
    "    fastcgi_param REQUEST_METHOD  $request_method;\n"
    "    fastcgi_param CONTENT_LENGTH  $content_length;\n"
    "    fastcgi_param CONTENT_FILE    $request_body_file;\n"
    "    fastcgi_param CONTENT_ROOT    $document_root;\n"
    "  }\n"
    "  location /upload/ {\n"
    "    internal;\n"
    "  }\n"
    " }\n"
    "}\n";

bool IsAddress(int family, const wxString& text)
{
    unsigned char buffer[16];
    return inet_pton(family, text.utf8_str(), buffer) == 1;
}

// "a.b.c.d:" for a valid IPv4 literal, else "" (all addresses).
wxString Ipv4Prefix(const wxString& text)
{
    if (text.empty())
        return wxString();
    if (!IsAddress(AF_INET, text)) {
        wxLogWarning("RelayServer/IPv4Addr is not an IPv4 address; listening on all addresses");
        return wxString();
    }
    return text + ":";
}

// "[v6]:" for a valid IPv6 literal (with or without brackets), else "[::]:".
wxString Ipv6Prefix(const wxString& text)
{
    if (text.empty())
        return "[::]:";
    wxString bare = text;
    if (bare.StartsWith("[") && bare.EndsWith("]"))
        bare = bare.Mid(1, bare.length() - 2);
    if (!IsAddress(AF_INET6, bare)) {
        wxLogWarning("RelayServer/IPv6Addr is not an IPv6 address; listening on all addresses");
        return "[::]:";
    }
    return "[" + bare + "]:";
}

wxString ListenLines(const WebServerConfigInputs& in)
{
    const wxString port = wxString::Format("%u", static_cast<unsigned>(in.relayPort));
    if (in.listenIpVersion == 6) {
        QvaCore::LogTrace(kTrace, "WebServer listening on IPv6");
        return kListen + Ipv6Prefix(in.ipv6Address) + port + " ssl;\n";
    }
    if (in.listenIpVersion == 10) {
        QvaCore::LogTrace(kTrace, "WebServer listening on IPv6 and IPv4");
        return kListen + Ipv6Prefix(in.ipv6Address) + port + " ipv6only=on ssl;\n" + kListen +
               Ipv4Prefix(in.ipv4Address) + port + " ssl;\n";
    }
    QvaCore::LogTrace(kTrace, "WebServer listening on IPv4");
    return kListen + Ipv4Prefix(in.ipv4Address) + port + " ssl;\n";
}

wxString AccessLines(int mode)
{
    if (mode == 0)
        return "    allow              all;\n";
    return "    allow              127.0.0.1;\n"
           "    allow              ::1;\n"
           "    deny               all;\n";
}

void LogFileError(const char* step, const wxString& path, int error)
{
    wxLogError("3006|%s|%s|%d (%s)", step, path, error, strerror(error));
}

} // namespace

wxString BuildWebServerConfig(const WebServerConfigInputs& in, int mode)
{
    wxString text(kTemplate);
    text.Replace("%ERROR_LOG%", in.errorLog);
    text.Replace("%PID_FILE%", in.pidFile);
    text.Replace("%CERT_FILE%", in.certFile);
    text.Replace("%KEY_FILE%", in.keyFile);
    text.Replace("%LISTEN_LINES%", ListenLines(in));
    text.Replace("%PACKAGE_ROOT%", in.packageRoot);
    text.Replace("%ACCESS_LINES%", AccessLines(mode));
    text.Replace("%UPLOAD_DIR%", in.uploadDir);
    text.Replace("%FASTCGI_PORT%", wxString::Format("%u", static_cast<unsigned>(in.relayPort) + 1));
    text.Replace("\\", "/");
    return text;
}

bool WriteWebServerConfig(const wxString& path, const wxString& tmpPath, const wxString& text)
{
    const std::string tmp(tmpPath.fn_str());
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogFileError("create", tmpPath, errno);
        return false;
    }
    QvaCore::SecureFileOrDirectory(tmpPath, false);
    const wxScopedCharBuffer bytes = text.utf8_str();
    const ssize_t written = write(fd, bytes.data(), bytes.length());
    const int writeError = errno;
    if (close(fd) != 0 || written != static_cast<ssize_t>(bytes.length())) {
        LogFileError("write", tmpPath, written < 0 ? writeError : EIO);
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), std::string(path.fn_str()).c_str()) != 0) {
        wxLogSysError("3006|rename|%s -> %s|", tmpPath, path);
        unlink(tmp.c_str());
        return false;
    }
    QvaCore::SecureFileOrDirectory(path, false);
    return true;
}

} // namespace ZRAgent
