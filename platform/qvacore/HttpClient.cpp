// CHTTPClient: the CONNECT tunnel through an HTTP proxy.
#include "qvacore/Http.h"

#include "qvacore/HttpParse.h"

#include <wx/base64.h>

namespace QvaCore {

bool CHTTPClient::Attach(int socket, const wxString& host, int port)
{
    m_proxyHost = host;
    m_proxyPort = port;
    m_status = 0;
    return AttachSocket(socket);
}

bool CHTTPClient::Redirect(const wxString& url, const wxString& account)
{
    m_status = 0;
    wxString host;
    bool ipv6 = false;
    int port = 0;
    if (!SplitURL(url, host, ipv6, port) || port == 0) {
        m_lastError = "no host and port in the manager URL";
        return false;
    }
    for (wxUniChar c : host)
        if (c == ' ' || c == '\r' || c == '\n')
            return false;
    wxString authority = (ipv6 ? "[" + host + "]" : host) + wxString::Format(":%d", port);
    std::string request =
        "CONNECT " + authority.ToStdString() + " HTTP/1.1\r\nHost: " + authority.ToStdString() + "\r\n";
    if (!account.empty()) {
        std::string plain = account.ToStdString(wxConvUTF8);
        request += "Proxy-Authorization: Basic " + wxBase64Encode(plain.data(), plain.size()).ToStdString() + "\r\n";
    }
    request += "\r\n";
    if (!SendAll(request.data(), request.size()))
        return false;

    // "HTTP/1.x NNN text", then headers up to the blank line. The reply is
    // read line by line from the buffer; the tunnel's first bytes (the
    // manager's TLS hello) come only after the proxy's answer.
    std::string line, reason;
    if (!ReadLine(line, kHttpMaxRequestLine))
        return false;
    if (!ParseStatusLine(line, m_status, reason)) {
        m_lastError = "malformed proxy answer";
        return false;
    }
    size_t total = 0;
    do {
        if (!ReadLine(line, kHttpMaxHeaderBlock))
            return false;
        total += line.size() + 2;
    } while (!line.empty() && total < kHttpMaxHeaderBlock);
    return line.empty() && m_status >= 200 && m_status <= 299;
}

} // namespace QvaCore
