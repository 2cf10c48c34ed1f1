// CHTTPClient: requests of its own (Get, Post) over a connection it makes
// itself, with TLS as client for "https://" URLs, and their answers read
// with the connection's header reader.
#include "qvacore/Http.h"

#include "qvacore/HttpParse.h"
#include "qvacore/Text.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QvaCore {

namespace {

struct RequestTarget
{
    bool tls = false;
    wxString host;
    bool ipv6 = false;
    int port = 0;
    std::string path; // "/..." with the query, no fragment
};

// "http[s]://host[:port][/path][?query][#fragment]": the scheme decides TLS
// and the default port; the path is sent as it is and must hold no blank
// or control character.
bool ParseRequestURL(const wxString& url, RequestTarget& out)
{
    size_t mark = url.find("://");
    if (mark == wxString::npos)
        return false;
    wxString scheme = url.substr(0, mark).Lower();
    if (scheme != "https" && scheme != "http")
        return false;
    out.tls = scheme == "https";
    if (!CHTTP::SplitURL(url, out.host, out.ipv6, out.port))
        return false;
    if (out.port == 0)
        out.port = out.tls ? 443 : 80;
    std::string rest = url.substr(mark + 3).ToStdString(wxConvUTF8);
    size_t start = rest.find_first_of("/?#");
    std::string path = start == std::string::npos ? std::string() : rest.substr(start);
    path = path.substr(0, path.find('#'));
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    for (unsigned char c : path)
        if (c <= ' ' || c == 0x7f)
            return false;
    out.path = path;
    return true;
}

} // namespace

bool CHTTPClient::Get(const wxString& url, wxOutputStream& answer, bool final)
{
    return Request("GET", url, nullptr, answer, final);
}

bool CHTTPClient::Post(const wxString& url, wxInputStream& body, wxOutputStream& answer, bool final)
{
    std::string bytes;
    char chunk[16384];
    for (;;) {
        body.Read(chunk, sizeof chunk);
        if (body.LastRead() == 0)
            break;
        bytes.append(chunk, body.LastRead());
    }
    if (body.GetLastError() == wxSTREAM_READ_ERROR) {
        m_status = 0;
        m_lastError = "request body not read";
        return false;
    }
    return Request("POST", url, &bytes, answer, final);
}

bool CHTTPClient::Request(const char* method, const wxString& url, const std::string* body, wxOutputStream& answer,
                          bool final)
{
    m_status = 0;
    m_statusText.clear();
    RequestTarget target;
    if (!ParseRequestURL(url, target)) {
        m_lastError = "malformed URL";
        return false;
    }
    // The peer said it closes after its last answer: a new connection.
    if (IsConnected() && m_closeAfterReply)
        Disconnect();
    if (!IsConnected() && !Connect(target.host, target.port, target.tls))
        return false;

    std::string authority = (target.ipv6 ? "[" + target.host + "]" : target.host).ToStdString(wxConvUTF8) + ":" +
                            std::to_string(target.port);
    std::string head = std::string(method) + " " + target.path + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!m_identification.empty())
        head += std::string(m_HeaderUserAgent) + ": " + OneHeaderLine(m_identification) + "\r\n";
    for (const auto& h : m_replyHeaders)
        head += OneHeaderLine(h.first) + ": " + OneHeaderLine(h.second) + "\r\n";
    if (body != nullptr)
        head += std::string(m_HeaderContentLength) + ": " + std::to_string(body->size()) + "\r\n";
    if (final)
        head += "Connection: close\r\n";
    head += "\r\n";
    if (body != nullptr)
        head += *body; // one write: two small ones would wait on a delayed acknowledgement
    bool sent = SendAll(head.data(), head.size());
    Scrub(head); // the authorization header
    return sent && ReadStatusAndHeaders() && ReadAnswerBody(answer);
}

bool CHTTPClient::Connect(const wxString& host, int port, bool tls)
{
    Disconnect();
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.utf8_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
        m_lastError = wxString::Format("resolve: %s", gai_strerror(rc));
        return false;
    }
    bool connected = false;
    for (addrinfo* a = list; a != nullptr && !connected; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (!AttachSocket(fd)) {
            close(fd);
            continue;
        }
        int error = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS && WaitReady(POLLOUT)) {
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
        connected = error == 0;
        if (!connected) {
            if (error != EINPROGRESS) // else the wait said why
                m_lastError = wxString::Format("connect: %s", strerror(error));
            Disconnect();
        }
    }
    freeaddrinfo(list);
    if (!connected)
        return false;
    // A handshake that fails leaves no connection: the peer is not one
    // this client can talk to.
    if (tls && !StartClientTls()) {
        Disconnect();
        return false;
    }
    return true;
}

bool CHTTPClient::ReadStatusAndHeaders()
{
    std::string line, reason;
    // Interim answers (1xx) come before the final one.
    do {
        if (!ReadLine(line, kHttpMaxRequestLine))
            return false;
        if (!ParseStatusLine(line, m_status, reason)) {
            m_status = 0;
            m_lastError = "malformed status line";
            return false;
        }
        if (!ReadHeaders())
            return false;
    } while (m_status < 200);
    m_expectContinue = false; // a request header, never the peer's to set
    m_statusText = wxString::FromUTF8(reason.c_str());
    return true;
}

bool CHTTPClient::ReadAnswerBody(wxOutputStream& answer)
{
    if (m_status == 204 || m_status == 304)
        return true;
    wxString length;
    if (!GetReceivedHeader(m_HeaderContentLength, length))
        return ReadUntilClosed(answer);
    uint64_t size = 0;
    if (!ParseContentLength(length.ToStdString(), size)) {
        m_lastError = "malformed Content-Length";
        return false;
    }
    int status = 0;
    wxString text;
    return ReadContent(answer, status, text);
}

} // namespace QvaCore
